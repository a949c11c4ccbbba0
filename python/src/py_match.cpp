// The Python class Match: read-only properties over a PyMatch, the group
// and span methods, m[n], a repr in the style of the standard library's
// matches, and no constructor (instances come only from searches). The type
// is immutable and cannot be subclassed; it takes part in no reference
// cycle (it refers to a str and, through its GroupSource, to a Regex, which
// refers to nothing), so it stays outside the cycle collector. Only the
// group readers place the groups; bounds, text and repr never do.

#include "py_match.h"

#include <new>
#include <utility>

namespace quarn::python {
namespace {

// A PyMatch as an object holds it without its bounds in bytes, which only
// placing the groups reads and which are the str indices themselves on an
// ASCII text: a match of a pattern with groups on a text that is not ASCII
// keeps them after the rest (MatchWithBytes). Every other match is six
// words, so findall's list of many thousand short matches takes a quarter
// less memory than with the bounds in every match.
struct MatchObject {
    PyObject ob_base;
    PyRef input;
    std::size_t start;
    std::size_t end;
    LazyGroups groups;
};

struct MatchWithBytes {
    MatchObject match;
    std::size_t byte_start;
    std::size_t byte_end;
};

// Both facts are fixed when the match is made.
bool keeps_bytes(const PyRef& input, const LazyGroups& groups) {
    return !groups.none() && !PyUnicode_IS_ASCII(input.get());
}

MatchObject& self_match(PyObject* self) { return *reinterpret_cast<MatchObject*>(self); }

PyRef substring(const MatchObject& m, std::size_t start, std::size_t end) {
    return PyRef::steal(PyUnicode_Substring(m.input.get(), static_cast<Py_ssize_t>(start),
                                            static_cast<Py_ssize_t>(end)));
}

// The placed groups of the match `self`, placing them if they wait: all of
// them, or those up to group `upto` at least.
PlacedGroups placed(PyObject* self, std::size_t upto = kAllGroups) {
    MatchObject& m = self_match(self);
    if (keeps_bytes(m.input, m.groups)) {
        const auto& with = *reinterpret_cast<const MatchWithBytes*>(self);
        return m.groups.get(self, with.byte_start, with.byte_end, m.start, upto);
    }
    return m.groups.get(self, m.start, m.end, m.start, upto);
}

// The number of the highest group that took part (0 when none did): the
// length of the `groups` list.
std::size_t highest_group(const PlacedGroups& groups) {
    std::size_t highest = 0;
    for (std::size_t g = 1; g < groups.size(); ++g)
        if (groups.chars(g)) highest = g;
    return highest;
}

PyRef group_text(const MatchObject& m, const PlacedGroups& groups, std::uint32_t n) {
    const std::optional<CharSpan> span = groups.chars(n);
    if (!span) return PyRef::borrow(Py_None);
    return substring(m, span->start, span->end);
}

// Group n of the match `self`: None for group 0 (without placing anything),
// for a group the pattern lacks and for one that took no part.
PyRef group_text(PyObject* self, std::uint32_t n) {
    if (n == 0) return PyRef::borrow(Py_None);
    const PlacedGroups groups = placed(self, n);
    return group_text(self_match(self), groups, n);
}

PyObject* get_start(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        return PyRef::steal(PyLong_FromSize_t(self_match(self).start)).release();
    });
}

PyObject* get_end(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        return PyRef::steal(PyLong_FromSize_t(self_match(self).end)).release();
    });
}

PyObject* get_text(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        const MatchObject& m = self_match(self);
        return substring(m, m.start, m.end).release();
    });
}

PyObject* get_groups(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        const PlacedGroups groups = placed(self);
        const MatchObject& m = self_match(self);
        const std::size_t highest = highest_group(groups);
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(highest)));
        for (std::size_t g = 1; g <= highest; ++g) {
            PyRef item = group_text(m, groups, static_cast<std::uint32_t>(g));
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(g - 1), item.release());
        }
        return list.release();
    });
}

constexpr Signature<1> kGroup{"Match.group", {"n"}};

PyObject* group(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [n] = match_arguments(kGroup, args, nargs, kwnames);
        const std::uint32_t number = group_number_argument(kGroup.function, "n", n);
        return group_text(self, number).release();
    });
}

PyObject* span(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&] {
        const MatchObject& m = self_match(self);
        return PyRef::steal(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(m.start),
                                          static_cast<Py_ssize_t>(m.end)))
            .release();
    });
}

// m[n] is group(n), except that m[0] is the whole match.
PyObject* subscript(PyObject* self, PyObject* key) {
    return guarded<PyObject*>(nullptr, [&] {
        const std::uint32_t number = group_number_argument("Match.__getitem__", "n", key);
        const MatchObject& m = self_match(self);
        if (number == 0) return substring(m, m.start, m.end).release();
        return group_text(self, number).release();
    });
}

PyObject* repr(PyObject* self) {
    return guarded<PyObject*>(nullptr, [&] {
        const MatchObject& m = self_match(self);
        PyRef text = substring(m, m.start, m.end);
        return PyRef::steal(PyUnicode_FromFormat("<quarn.Match span=(%zu, %zu) text=%R>", m.start,
                                                 m.end, text.get()))
            .release();
    });
}

void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // The bounds in bytes, when kept, need no destruction.
    self_match(self).~MatchObject();
    type->tp_free(self);
    Py_DECREF(type);
}

PyGetSetDef getset[] = {
    {"group0", get_text, nullptr, "The matched text", nullptr},
    {"start", get_start, nullptr, "Start position of the match", nullptr},
    {"end", get_end, nullptr, "End position of the match", nullptr},
    {"text", get_text, nullptr, "The matched text", nullptr},
    {"groups", get_groups, nullptr, "All captured groups as a list", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"group", as_pycfunction(group),
     METH_FASTCALL | METH_KEYWORDS, "group($self, n)\n--\n\nGet a group by index"},
    {"span", span, METH_NOARGS,
     "span($self)\n--\n\nThe pair (start, end)"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("A match result")},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
    {Py_tp_getset, getset},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec type_spec = {
    "quarn.Match",
    sizeof(MatchObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

PyMatch PyMatch::new_(const Match& m, PyRef input, CharPositions& positions, const SourceRef& source) {
    PyMatch out;
    out.input = std::move(input);
    out.start = positions.char_pos(m.start);
    out.end = positions.char_pos(m.end);
    out.byte_start = m.start;
    out.byte_end = m.end;
    if (source) out.groups = LazyGroups(source.share());
    return out;
}

PyTypeObject* match_type() {
    static PyObject* type = PyType_FromSpec(&type_spec);
    if (type == nullptr) {
        // A failed first attempt leaves its exception set; report that one.
        if (PyErr_Occurred() == nullptr)
            PyErr_SetString(PyExc_SystemError, "quarn: the Match type could not be created");
        throw PythonErrorSet{};
    }
    return reinterpret_cast<PyTypeObject*>(type);
}

PyRef wrap_match(PyMatch value) {
    PyTypeObject* type = match_type();
    // What tp_alloc does for a type outside the cycle collector, without
    // zeroing memory that the value is constructed over at once (findall
    // makes one Match per match). tp_free releases it as it does.
    const bool bytes = keeps_bytes(value.input, value.groups);
    void* memory = PyObject_Malloc(bytes ? sizeof(MatchWithBytes) : sizeof(MatchObject));
    if (memory == nullptr) {
        PyErr_NoMemory();
        throw PythonErrorSet{};
    }
    PyObject* object = PyObject_Init(static_cast<PyObject*>(memory), type);
    MatchObject& match = self_match(object);
    new (&match.input) PyRef(std::move(value.input));
    match.start = value.start;
    match.end = value.end;
    new (&match.groups) LazyGroups(std::move(value.groups));
    if (bytes) {
        auto& with = *reinterpret_cast<MatchWithBytes*>(object);
        with.byte_start = value.byte_start;
        with.byte_end = value.byte_end;
    }
    return PyRef::steal(object);
}

}  // namespace quarn::python
