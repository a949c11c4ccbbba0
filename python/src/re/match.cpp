// quarn_re's Match and MatchIterator. A Match keeps every span as str
// indices, (-1, -1) for a group that took no part, so each accessor is one
// slice; it also keeps the core match's byte offsets, which templates
// expand against the UTF-8 of the same str. The iterator owns one core
// Matches walk over the searched text, so lookaround answers and scratch
// space carry over from match to match and nothing is collected up front.

#include <array>
#include <new>
#include <string>
#include <utility>

#include "re_types.h"
#include "replace/replace.h"

namespace quarn::python::re {
namespace {

struct Span {
    Py_ssize_t start;
    Py_ssize_t end;
};

// One span per group, group 0 included; up to kInline of them held in
// place, so a match of a pattern with few groups costs no allocation of its
// own.
class Spans {
public:
    explicit Spans(std::size_t n) : n_(n) {
        if (n > kInline) heap_.assign(n, Span{-1, -1});
    }
    [[nodiscard]] Span& operator[](std::size_t i) { return n_ > kInline ? heap_[i] : inline_[i]; }
    [[nodiscard]] const Span& operator[](std::size_t i) const { return n_ > kInline ? heap_[i] : inline_[i]; }
    [[nodiscard]] std::size_t size() const { return n_; }

private:
    static constexpr std::size_t kInline = 4;
    std::size_t n_;
    std::array<Span, kInline> inline_{Span{-1, -1}, Span{-1, -1}, Span{-1, -1}, Span{-1, -1}};
    std::vector<Span> heap_;
};

struct MatchValue {
    PyRef pattern;  // the Pattern
    PyRef string;   // the searched str, exact
    Py_ssize_t pos;
    Py_ssize_t endpos;
    Spans spans;              // index 0: the whole match; then one per group
    Match core;               // byte offsets into the UTF-8 of `string`
};

struct MatchObject {
    PyObject ob_base;
    MatchValue value;
};

const MatchValue& self_match(PyObject* self) { return reinterpret_cast<MatchObject*>(self)->value; }

PyObject* group_names(const MatchValue& m) { return as_pattern(m.pattern.get()).group_names.get(); }

// A group number, or a name resolved through the pattern; IndexError for
// anything that names no group.
Py_ssize_t group_index(const MatchValue& m, PyObject* key) {
    Py_ssize_t n = -1;
    if (PyUnicode_Check(key)) {
        PyObject* number = PyDict_GetItemWithError(group_names(m), key);  // borrowed
        if (number == nullptr && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
        if (number != nullptr) n = PyLong_AsSsize_t(number);
    } else if (PyIndex_Check(key)) {
        n = PyNumber_AsSsize_t(key, nullptr);
        if (n == -1 && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    }
    if (n < 0 || static_cast<std::size_t>(n) >= m.spans.size()) {
        PyErr_SetString(PyExc_IndexError, "no such group");
        throw PythonErrorSet{};
    }
    return n;
}

PyRef group_text(const MatchValue& m, Py_ssize_t g, PyObject* missing) {
    const Span s = m.spans[static_cast<std::size_t>(g)];
    if (s.start < 0) return PyRef::borrow(missing);
    return substring(m.string.get(), s.start, s.end);
}

PyObject* group(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
            PyErr_SetString(PyExc_TypeError, "Match.group() takes no keyword arguments");
            throw PythonErrorSet{};
        }
        const MatchValue& m = self_match(self);
        if (nargs == 0) return group_text(m, 0, Py_None).release();
        if (nargs == 1) return group_text(m, group_index(m, args[0]), Py_None).release();
        PyRef tuple = PyRef::steal(PyTuple_New(nargs));
        for (Py_ssize_t i = 0; i < nargs; ++i)
            PyTuple_SET_ITEM(tuple.get(), i, group_text(m, group_index(m, args[i]), Py_None).release());
        return tuple.release();
    });
}

PyObject* subscript(PyObject* self, PyObject* key) {
    return guarded<PyObject*>(nullptr, [&] {
        const MatchValue& m = self_match(self);
        return group_text(m, group_index(m, key), Py_None).release();
    });
}

constexpr Signature<1> kGroups{"Match.groups", {"default"}, 0};
constexpr Signature<1> kGroupdict{"Match.groupdict", {"default"}, 0};
constexpr Signature<1> kStart{"Match.start", {"group"}, 0};
constexpr Signature<1> kEnd{"Match.end", {"group"}, 0};
constexpr Signature<1> kSpan{"Match.span", {"group"}, 0};
constexpr Signature<1> kExpand{"Match.expand", {"template"}};

PyObject* groups(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [dflt] = match_arguments(kGroups, args, nargs, kwnames);
        const MatchValue& m = self_match(self);
        const auto n = static_cast<Py_ssize_t>(m.spans.size()) - 1;
        PyRef tuple = PyRef::steal(PyTuple_New(n));
        for (Py_ssize_t g = 1; g <= n; ++g)
            PyTuple_SET_ITEM(tuple.get(), g - 1, group_text(m, g, dflt ? dflt : Py_None).release());
        return tuple.release();
    });
}

PyObject* groupdict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [dflt] = match_arguments(kGroupdict, args, nargs, kwnames);
        const MatchValue& m = self_match(self);
        PyRef dict = PyRef::steal(PyDict_New());
        Py_ssize_t pos = 0;
        PyObject* name = nullptr;
        PyObject* number = nullptr;
        while (PyDict_Next(group_names(m), &pos, &name, &number)) {
            PyRef text = group_text(m, PyLong_AsSsize_t(number), dflt ? dflt : Py_None);
            ok(PyDict_SetItem(dict.get(), name, text.get()));
        }
        return dict.release();
    });
}

Span span_of(PyObject* self, PyObject* g) {
    const MatchValue& m = self_match(self);
    return m.spans[static_cast<std::size_t>(g ? group_index(m, g) : 0)];
}

PyObject* start(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [g] = match_arguments(kStart, args, nargs, kwnames);
        return PyRef::steal(PyLong_FromSsize_t(span_of(self, g).start)).release();
    });
}

PyObject* end(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [g] = match_arguments(kEnd, args, nargs, kwnames);
        return PyRef::steal(PyLong_FromSsize_t(span_of(self, g).end)).release();
    });
}

PyObject* span(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [g] = match_arguments(kSpan, args, nargs, kwnames);
        const Span s = span_of(self, g);
        return PyRef::steal(Py_BuildValue("(nn)", s.start, s.end)).release();
    });
}

PyObject* expand(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [tmpl] = match_arguments(kExpand, args, nargs, kwnames);
        const Text t = text_argument(kExpand.function, "template", tmpl);
        const MatchValue& m = self_match(self);
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(m.string.get(), &size);
        if (data == nullptr) throw PythonErrorSet{};
        const std::string out = Replacement::parse(t.utf8).expand(
            {data, static_cast<std::size_t>(size)}, m.core,
            as_pattern(m.pattern.get()).regex.nfa().group_names);
        return str_from(out).release();
    });
}

// The group that closed last: the greatest end among the groups that took
// part; of groups ending together, the outermost (the lowest number).
Py_ssize_t last_index(const MatchValue& m) {
    Py_ssize_t best = -1;
    for (std::size_t g = 1; g < m.spans.size(); ++g) {
        if (m.spans[g].start < 0) continue;
        if (best < 0 || m.spans[g].end > m.spans[static_cast<std::size_t>(best)].end)
            best = static_cast<Py_ssize_t>(g);
    }
    return best;
}

PyObject* get_lastindex(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        const Py_ssize_t g = last_index(self_match(self));
        if (g < 0) return PyRef::borrow(Py_None).release();
        return PyRef::steal(PyLong_FromSsize_t(g)).release();
    });
}

PyObject* get_lastgroup(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        const MatchValue& m = self_match(self);
        const Py_ssize_t g = last_index(m);
        Py_ssize_t pos = 0;
        PyObject* name = nullptr;
        PyObject* number = nullptr;
        while (g >= 0 && PyDict_Next(group_names(m), &pos, &name, &number))
            if (PyLong_AsSsize_t(number) == g) return PyRef::borrow(name).release();
        return PyRef::borrow(Py_None).release();
    });
}

PyObject* get_string(PyObject* self, void*) { return PyRef::borrow(self_match(self).string.get()).release(); }
PyObject* get_re(PyObject* self, void*) { return PyRef::borrow(self_match(self).pattern.get()).release(); }

PyObject* get_pos(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] { return PyRef::steal(PyLong_FromSsize_t(self_match(self).pos)).release(); });
}

PyObject* get_endpos(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        return PyRef::steal(PyLong_FromSsize_t(self_match(self).endpos)).release();
    });
}

// A Match never changes, so a copy is the Match itself.
PyObject* copy_self(PyObject* self, PyObject*) { return PyRef::borrow(self).release(); }

PyObject* repr(PyObject* self) {
    return guarded<PyObject*>(nullptr, [&] {
        const MatchValue& m = self_match(self);
        PyRef text = group_text(m, 0, Py_None);
        return PyRef::steal(PyUnicode_FromFormat("<quarn_re.Match object; span=(%zd, %zd), match=%R>",
                                                 m.spans[0].start, m.spans[0].end, text.get()))
            .release();
    });
}

void match_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<MatchObject*>(self)->value.~MatchValue();
    type->tp_free(self);
    Py_DECREF(type);
}

PyGetSetDef match_getset[] = {
    {"string", get_string, nullptr, "The str that was searched.", nullptr},
    {"re", get_re, nullptr, "The Pattern whose search produced this match.", nullptr},
    {"pos", get_pos, nullptr, "The pos given to the search (a str index).", nullptr},
    {"endpos", get_endpos, nullptr, "The endpos given to the search (a str index).", nullptr},
    {"lastindex", get_lastindex, nullptr,
     "The number of the group that closed last (the greatest end; of groups\n"
     "ending together, the outermost), or None when no group took part.",
     nullptr},
    {"lastgroup", get_lastgroup, nullptr, "The name of the lastindex group, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef match_methods[] = {
    {"group", as_pycfunction(group), METH_FASTCALL | METH_KEYWORDS,
     "group($self, /, *groups)\n--\n\n"
     "The text of one or more groups, by number or name: with no argument the\n"
     "whole match (group 0), with one a str or None (the group took no part),\n"
     "with several a tuple. IndexError for a group the pattern does not have."},
    {"groups", as_pycfunction(groups), METH_FASTCALL | METH_KEYWORDS,
     "groups($self, default=None)\n--\n\n"
     "A tuple of the texts of groups 1 to n; `default` for a group that took\n"
     "no part."},
    {"groupdict", as_pycfunction(groupdict), METH_FASTCALL | METH_KEYWORDS,
     "groupdict($self, default=None)\n--\n\n"
     "A dict from each group name to its text; `default` for a group that\n"
     "took no part."},
    {"start", as_pycfunction(start), METH_FASTCALL | METH_KEYWORDS,
     "start($self, group=0)\n--\n\nWhere the group begins (a str index), or -1 when it took no part."},
    {"end", as_pycfunction(end), METH_FASTCALL | METH_KEYWORDS,
     "end($self, group=0)\n--\n\nWhere the group ends (a str index), or -1 when it took no part."},
    {"span", as_pycfunction(span), METH_FASTCALL | METH_KEYWORDS,
     "span($self, group=0)\n--\n\nThe pair (start(group), end(group))."},
    {"expand", as_pycfunction(expand), METH_FASTCALL | METH_KEYWORDS,
     "expand($self, template)\n--\n\n"
     "The template with its group references filled in from this match, as\n"
     "sub() does: \\1 or \\g{1} a group by number, \\g{name} by name, \\G or \\0\n"
     "the whole match, a backslash before any other character that character."},
    {"__copy__", copy_self, METH_NOARGS, "__copy__($self, /)\n--\n\nThe match itself: it never changes."},
    {"__deepcopy__", copy_self, METH_O, "__deepcopy__($self, memo, /)\n--\n\nThe match itself: it never changes."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot match_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "One match of a Pattern: its groups' texts and spans (str indices),\n"
                    "the searched string, pos, endpos and the pattern. m[g] is m.group(g).")},
    {Py_tp_dealloc, reinterpret_cast<void*>(match_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
    {Py_tp_getset, match_getset},
    {Py_tp_methods, match_methods},
    {0, nullptr},
};

PyType_Spec match_type_spec = {
    "quarn_re.Match",
    sizeof(MatchObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    match_slots,
};

// --- MatchIterator --------------------------------------------------------

struct IteratorValue {
    PyRef pattern;
    PyRef string;
    Window window;
    Matches matches;
    CharPositions positions;
    bool done;
};

struct IteratorObject {
    PyObject ob_base;
    IteratorValue value;
};

PyObject* iterator_next(PyObject* self) {
    IteratorValue& it = reinterpret_cast<IteratorObject*>(self)->value;
    if (it.done) return nullptr;
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::optional<Match> m = it.matches.next();
        if (!m) {
            it.done = true;
            return nullptr;  // exhausted: no exception set
        }
        return new_match(it.pattern.get(), it.string.get(), it.window, std::move(*m), it.positions).release();
    });
}

void iterator_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<IteratorObject*>(self)->value.~IteratorValue();
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot iterator_slots[] = {
    {Py_tp_doc, const_cast<char*>("The matches of Pattern.finditer, one at a time.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(iterator_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(iterator_next)},
    {0, nullptr},
};

PyType_Spec iterator_type_spec = {
    "quarn_re.MatchIterator",
    sizeof(IteratorObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    iterator_slots,
};

}  // namespace

PyTypeObject* match_type() {
    static PyTypeObject* type = type_from(match_type_spec);
    return type;
}

PyTypeObject* iterator_type() {
    static PyTypeObject* type = type_from(iterator_type_spec);
    return type;
}

PyRef new_match(PyObject* pattern, PyObject* string, const Window& w, Match&& m,
                CharPositions& positions) {
    const auto groups = static_cast<std::size_t>(as_pattern(pattern).groups);
    Spans spans(groups + 1);
    const auto at = [&](std::size_t byte) { return static_cast<Py_ssize_t>(positions.char_pos(byte)); };
    spans[0].start = at(m.start);
    for (std::size_t g = 1; g < m.captures.size() && g <= groups; ++g)
        if (const auto& c = m.captures[g]) spans[g] = Span{at(c->first), at(c->second)};
    spans[0].end = at(m.end);
    // Everything that can fail comes before the allocation, so a new object
    // always holds a complete value.
    MatchValue value{PyRef::borrow(pattern), PyRef::borrow(string), w.pos, w.endpos, std::move(spans), std::move(m)};
    PyTypeObject* type = match_type();
    PyRef object = PyRef::steal(type->tp_alloc(type, 0));
    new (&reinterpret_cast<MatchObject*>(object.get())->value) MatchValue(std::move(value));
    return object;
}

PyRef new_iterator(PyObject* pattern, Text text, const Window& w) {
    PyRef string = text.owned ? std::move(text.owned) : PyRef::borrow(text.object);
    const Regex& regex = as_pattern(pattern).regex;
    IteratorValue value{PyRef::borrow(pattern), std::move(string), w,
                        Matches(regex, w.utf8, want_for(regex), w.pos_byte),
                        CharPositions(w.utf8, text.ascii), w.empty};
    PyTypeObject* type = iterator_type();
    PyRef object = PyRef::steal(type->tp_alloc(type, 0));
    new (&reinterpret_cast<IteratorObject*>(object.get())->value) IteratorValue(std::move(value));
    return object;
}

}  // namespace quarn::python::re
