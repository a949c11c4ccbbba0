// The Python class Match: read-only properties over a PyMatch, the group
// and span methods, m[n], a repr in the style of the standard library's
// matches, and no constructor (instances come only from searches). The type
// is immutable and cannot be subclassed; it takes part in no reference
// cycle (it refers only to a str), so it stays outside the cycle collector.

#include "py_match.h"

#include <new>
#include <utility>

namespace quarn::python {
namespace {

struct MatchObject {
    PyObject ob_base;
    PyMatch value;
};

const PyMatch& self_match(PyObject* self) { return reinterpret_cast<MatchObject*>(self)->value; }

PyRef substring(const PyMatch& m, std::size_t start, std::size_t end) {
    return PyRef::steal(PyUnicode_Substring(m.input.get(), static_cast<Py_ssize_t>(start),
                                            static_cast<Py_ssize_t>(end)));
}

PyRef group_text(const PyMatch& m, std::uint32_t n) {
    if (n == 0 || n > m.group_spans.size() || !m.group_spans[n - 1]) return PyRef::borrow(Py_None);
    const CharSpan span = *m.group_spans[n - 1];
    return substring(m, span.start, span.end);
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
        const PyMatch& m = self_match(self);
        return substring(m, m.start, m.end).release();
    });
}

PyObject* get_groups(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        const PyMatch& m = self_match(self);
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(m.group_spans.size())));
        for (std::size_t i = 0; i < m.group_spans.size(); ++i) {
            PyRef item = group_text(m, static_cast<std::uint32_t>(i + 1));
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
        }
        return list.release();
    });
}

constexpr Signature<1> kGroup{"Match.group", {"n"}};

PyObject* group(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [n] = match_arguments(kGroup, args, nargs, kwnames);
        const std::uint32_t number = group_number_argument(kGroup.function, "n", n);
        return group_text(self_match(self), number).release();
    });
}

PyObject* span(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&] {
        const PyMatch& m = self_match(self);
        return PyRef::steal(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(m.start),
                                          static_cast<Py_ssize_t>(m.end)))
            .release();
    });
}

// m[n] is group(n), except that m[0] is the whole match.
PyObject* subscript(PyObject* self, PyObject* key) {
    return guarded<PyObject*>(nullptr, [&] {
        const std::uint32_t number = group_number_argument("Match.__getitem__", "n", key);
        const PyMatch& m = self_match(self);
        if (number == 0) return substring(m, m.start, m.end).release();
        return group_text(m, number).release();
    });
}

PyObject* repr(PyObject* self) {
    return guarded<PyObject*>(nullptr, [&] {
        const PyMatch& m = self_match(self);
        PyRef text = substring(m, m.start, m.end);
        return PyRef::steal(PyUnicode_FromFormat("<quarn.Match span=(%zu, %zu) text=%R>", m.start,
                                                 m.end, text.get()))
            .release();
    });
}

void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<MatchObject*>(self)->value.~PyMatch();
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

PyMatch PyMatch::new_(const Match& m, PyRef input, CharPositions& positions) {
    PyMatch out;
    out.input = std::move(input);
    out.start = positions.char_pos(m.start);
    std::size_t highest = 0;
    for (std::size_t g = 1; g < m.captures.size(); ++g)
        if (m.captures[g]) highest = g;
    out.group_spans.reserve(highest);
    for (std::size_t g = 1; g <= highest; ++g) {
        const auto& span = m.captures[g];
        if (!span) {
            out.group_spans.emplace_back();
            continue;
        }
        const std::size_t start = positions.char_pos(span->first);
        const std::size_t end = positions.char_pos(span->second);
        out.group_spans.push_back(CharSpan{start, end});
    }
    out.end = positions.char_pos(m.end);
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
    PyRef object = PyRef::steal(type->tp_alloc(type, 0));
    new (&reinterpret_cast<MatchObject*>(object.get())->value) PyMatch(std::move(value));
    return object;
}

}  // namespace quarn::python
