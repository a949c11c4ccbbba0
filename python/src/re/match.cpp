// quarn_re's Match and MatchIterator. A Match keeps the whole match's span
// as str indices and its bounds in bytes; its groups are placed the first
// time one is read (lazy_groups.h), as str indices, (-1, -1) for a group
// that took no part, so each accessor is then one slice, and with the core
// match's byte offsets, which templates expand against the UTF-8 of the
// same str. The iterator owns one core Matches walk over the searched text,
// so lookaround answers and scratch space carry over from match to match
// and nothing is collected up front; its matches share one GroupSource.

#include <new>
#include <string>
#include <utility>

#include "../lazy_groups.h"
#include "../signals.h"
#include "re_types.h"
#include "replace/replace.h"

namespace quarn::python::re {
namespace {

// A half-open pair of str indices. Both fields are -1 together for a group that took no part, so
// testing start alone is enough to tell that case from an empty group such as (2, 2).
struct Span {
    Py_ssize_t start;
    Py_ssize_t end;
};

// Filled in one step by new_match, whose braces list the values by position, so a field added or
// moved here must be added or moved there too. After that the fields stay as they are, except
// groups, which placed() fills on demand.
struct MatchValue {
    PyRef pattern;  // the Pattern
    PyRef string;   // the searched str, exact
    Py_ssize_t pos;
    Py_ssize_t endpos;
    Span whole;               // the whole match, str indices
    // Bytes and str indices part as soon as the text leaves ASCII: for "1" found in "é1", whole is
    // (1, 2) while the byte bounds are 2 and 3, since é takes two bytes.
    std::size_t byte_start;   // and in the UTF-8 of `string`
    std::size_t byte_end;
    LazyGroups groups;
};

// The object header must come first, because a PyObject* is cast straight to this struct. The
// value is a C++ object inside memory that Python allocates, so new_match constructs it in place
// and match_dealloc destroys it by hand.
struct MatchObject {
    PyObject ob_base;
    MatchValue value;
};

// The cast is unchecked: self must be a Match. That holds because the callers here are slots,
// methods and getters of the Match type.
MatchValue& self_match(PyObject* self) { return reinterpret_cast<MatchObject*>(self)->value; }

// The Pattern's dict from group name to group number, as a borrowed pointer. It stays valid
// because the match holds a reference to the Pattern.
PyObject* group_names(const MatchValue& m) { return as_pattern(m.pattern.get()).group_names.get(); }

// The number of groups, group 0 included.
std::size_t group_count(const MatchValue& m) {
    // The Pattern's own count leaves group 0 out. A pattern with two groups gives 3 here, and the
    // valid numbers are 0 to 2.
    return static_cast<std::size_t>(as_pattern(m.pattern.get()).groups) + 1;
}

// The placed groups of the match `self`, placing them if they wait: all of
// them, or those up to group `upto` at least.
PlacedGroups placed(PyObject* self, std::size_t upto = kAllGroups) {
    MatchValue& m = self_match(self);
    return m.groups.get(self, m.byte_start, m.byte_end, static_cast<std::size_t>(m.whole.start), upto);
}

// Group g's span, placing the groups when g is not 0.
Span span_of_group(PyObject* self, Py_ssize_t g) {
    const MatchValue& m = self_match(self);
    if (g == 0) return m.whole;
    const std::optional<CharSpan> c = placed(self, static_cast<std::size_t>(g)).chars(static_cast<std::size_t>(g));
    if (!c) return Span{-1, -1};
    return Span{static_cast<Py_ssize_t>(c->start), static_cast<Py_ssize_t>(c->end)};
}

// A group number, or a name resolved through the pattern; IndexError for
// anything that names no group.
Py_ssize_t group_index(const MatchValue& m, PyObject* key) {
    // Starting at -1 lets an unknown name and a key of an unsuitable type, such as a float, fall
    // through to the range check below, which raises the one IndexError for all of them.
    Py_ssize_t n = -1;
    if (PyUnicode_Check(key)) {
        // A null result means either that the name is absent or that the lookup itself failed.
        // Only the second leaves an exception set, and that one must be passed on rather than
        // replaced by IndexError.
        PyObject* number = PyDict_GetItemWithError(group_names(m), key);  // borrowed
        if (number == nullptr && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
        if (number != nullptr) n = PyLong_AsSsize_t(number);
    } else if (PyIndex_Check(key)) {
        // With a null exception type, a number too large for Py_ssize_t is clipped instead of
        // raising OverflowError. 10**100 becomes the largest Py_ssize_t and is then refused as no
        // such group.
        n = PyNumber_AsSsize_t(key, nullptr);
        // -1 is both a possible value and the error mark, so the exception state decides. A plain
        // -1 goes on to the range check.
        if (n == -1 && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    }
    // Negative numbers do not count from the end: m[-1] is an IndexError. With two groups, 3 is
    // the first number refused at the upper end.
    if (n < 0 || static_cast<std::size_t>(n) >= group_count(m)) {
        PyErr_SetString(PyExc_IndexError, "no such group");
        throw PythonErrorSet{};
    }
    return n;
}

// Returns a new reference in both cases: a slice of the searched str, or `missing` itself. A group
// that matched nothing at index 2 has the span (2, 2) and gives '', not `missing`.
PyRef group_text(PyObject* self, Py_ssize_t g, PyObject* missing) {
    const Span s = span_of_group(self, g);
    if (s.start < 0) return PyRef::borrow(missing);
    return substring(self_match(self).string.get(), s.start, s.end);
}

// The number of arguments decides the shape of the result, so this reads args directly instead of
// going through a Signature. Keywords still arrive because of the calling convention and are
// refused by hand.
PyObject* group(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
            PyErr_SetString(PyExc_TypeError, "Match.group() takes no keyword arguments");
            throw PythonErrorSet{};
        }
        const MatchValue& m = self_match(self);
        if (nargs == 0) return group_text(self, 0, Py_None).release();
        if (nargs == 1) return group_text(self, group_index(m, args[0]), Py_None).release();
        // PyTuple_SET_ITEM takes over the reference, hence the release() on each text. If a later
        // key names no group, the exception unwinds through `tuple`, which frees the texts already
        // stored; slots not yet filled are null, which a tuple's deallocation accepts.
        PyRef tuple = PyRef::steal(PyTuple_New(nargs));
        for (Py_ssize_t i = 0; i < nargs; ++i)
            PyTuple_SET_ITEM(tuple.get(), i, group_text(self, group_index(m, args[i]), Py_None).release());
        return tuple.release();
    });
}

// Accepts the same keys as group(), but exactly one. m[1, 2] arrives as a single tuple key, which
// is neither a str nor an index, and so raises IndexError.
PyObject* subscript(PyObject* self, PyObject* key) {
    return guarded<PyObject*>(nullptr, [&] {
        const MatchValue& m = self_match(self);
        return group_text(self, group_index(m, key), Py_None).release();
    });
}

// The trailing 0 is the number of arguments that must be given. An optional argument left out
// reaches the method as a null pointer, which each one replaces by its own default. kExpand has no
// such number, as its template is required.
constexpr Signature<1> kGroups{"Match.groups", {"default"}, 0};
constexpr Signature<1> kGroupdict{"Match.groupdict", {"default"}, 0};
constexpr Signature<1> kStart{"Match.start", {"group"}, 0};
constexpr Signature<1> kEnd{"Match.end", {"group"}, 0};
constexpr Signature<1> kSpan{"Match.span", {"group"}, 0};
constexpr Signature<1> kExpand{"Match.expand", {"template"}};

PyObject* groups(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [dflt] = match_arguments(kGroups, args, nargs, kwnames);
        // Group 0 is taken off again, so a pattern without groups gives an empty tuple. Group g
        // lands in slot g - 1.
        const auto n = static_cast<Py_ssize_t>(group_count(self_match(self))) - 1;
        PyRef tuple = PyRef::steal(PyTuple_New(n));
        for (Py_ssize_t g = 1; g <= n; ++g)
            PyTuple_SET_ITEM(tuple.get(), g - 1, group_text(self, g, dflt ? dflt : Py_None).release());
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
        // PyDict_Next hands out borrowed references and needs the dict it walks to stay unchanged;
        // the loop writes to the new dict alone. Groups without a name are not in the walked dict
        // and so do not appear in the result.
        while (PyDict_Next(group_names(m), &pos, &name, &number)) {
            PyRef text = group_text(self, PyLong_AsSsize_t(number), dflt ? dflt : Py_None);
            // PyDict_SetItem takes a reference of its own, so `text` keeps its reference and drops
            // it at the end of each round, unlike the tuple code above.
            ok(PyDict_SetItem(dict.get(), name, text.get()));
        }
        return dict.release();
    });
}

// The shared step of start(), end() and span(): a null g, meaning no argument, stands for the
// whole match.
Span span_of(PyObject* self, PyObject* g) {
    return span_of_group(self, g ? group_index(self_match(self), g) : 0);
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
        // The format unit n reads a Py_ssize_t, matching the type of both fields. A unit for int
        // would read the wrong width on 64-bit platforms.
        return PyRef::steal(Py_BuildValue("(nn)", s.start, s.end)).release();
    });
}

PyObject* expand(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [tmpl] = match_arguments(kExpand, args, nargs, kwnames);
        const Text t = text_argument(kExpand.function, "template", tmpl);
        // The template is parsed before anything else because the parsed form tells whether the
        // groups are needed at all.
        const Replacement replacement = Replacement::parse(t.utf8);
        const MatchValue& m = self_match(self);
        Py_ssize_t size = 0;
        // The UTF-8 buffer is cached inside the str and belongs to it: it must not be freed, and
        // it lives as long as m.string does. A null result comes with an exception already set.
        const char* data = PyUnicode_AsUTF8AndSize(m.string.get(), &size);
        if (data == nullptr) throw PythonErrorSet{};
        // A template that reads no group needs only the bounds.
        const PlacedGroups groups = replacement.uses_groups() ? placed(self) : PlacedGroups(nullptr);
        // The expansion slices the UTF-8 text, so it needs a match in byte offsets; the str
        // indices in m.whole would cut at the wrong places after the first non-ASCII character.
        const Match core = groups.core(m.byte_start, m.byte_end);
        const std::string out = replacement.expand({data, static_cast<std::size_t>(size)}, core,
                                                   as_pattern(m.pattern.get()).regex.nfa().group_names);
        return str_from(out).release();
    });
}

// The group that closed last: the greatest end among the groups that took
// part; of groups ending together, the outermost (the lowest number).
Py_ssize_t last_index(PyObject* self) {
    const PlacedGroups groups = placed(self);
    Py_ssize_t best = -1;
    std::size_t best_end = 0;
    for (std::size_t g = 1; g < groups.size(); ++g) {
        const std::optional<CharSpan> c = groups.chars(g);
        // The test for best < 0 lets in a first group that ends at 0, which is not greater than
        // the initial best_end. The strict comparison keeps the lower number on a tie: for ((a))
        // on "a" both groups end at 1 and group 1 stays. For (a)(b) on "ab" the ends are 1 and 2,
        // so group 2 wins.
        if (c && (best < 0 || c->end > best_end)) {
            best = static_cast<Py_ssize_t>(g);
            best_end = c->end;
        }
    }
    return best;
}

PyObject* get_lastindex(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        const Py_ssize_t g = last_index(self);
        if (g < 0) return PyRef::borrow(Py_None).release();
        return PyRef::steal(PyLong_FromSsize_t(g)).release();
    });
}

PyObject* get_lastgroup(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        const MatchValue& m = self_match(self);
        const Py_ssize_t g = last_index(self);
        Py_ssize_t pos = 0;
        PyObject* name = nullptr;
        PyObject* number = nullptr;
        // The dict maps names to numbers, so finding the name of a number takes a walk. When the
        // last group has no name the walk runs out and the result is None; when no group took
        // part, g is -1 and the walk does not start.
        while (g >= 0 && PyDict_Next(group_names(m), &pos, &name, &number))
            if (PyLong_AsSsize_t(number) == g) return PyRef::borrow(name).release();
        return PyRef::borrow(Py_None).release();
    });
}

// The getter must return a new reference, since the caller drops it while the match keeps its own.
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

// Reads group 0 alone, so printing a match does not place its groups. %R inserts the repr of the
// text, quotes included, as in span=(1, 2), match='1'.
PyObject* repr(PyObject* self) {
    return guarded<PyObject*>(nullptr, [&] {
        const MatchValue& m = self_match(self);
        PyRef text = group_text(self, 0, Py_None);
        return PyRef::steal(PyUnicode_FromFormat("<quarn_re.Match object; span=(%zd, %zd), match=%R>",
                                                 m.whole.start, m.whole.end, text.get()))
            .release();
    });
}

// The order matters. The type is read while the object still exists, the destructor releases the
// references the value holds, then the memory goes. The type is released last: an instance of a
// heap type owns a reference to it, and tp_free is reached through it.
void match_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<MatchObject*>(self)->value.~MatchValue();
    type->tp_free(self);
    Py_DECREF(type);
}

// The null in the setter place makes each attribute read-only, so assigning to one raises
// AttributeError.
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

// The first line of each docstring, up to the "--" line, is the signature that Python's
// introspection reads. copy_self serves two conventions: the second parameter is null for __copy__
// and the memo for __deepcopy__, and it is ignored both times.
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

// Subscripting is given as a mapping slot and no length or sequence slot is set, so m["name"] and
// m[1] work alike while len(m) is a TypeError.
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

// Forbidding instantiation leaves new_match as the one place that makes a Match. An object made by
// calling the type would hold a value whose constructor never ran, and match_dealloc would still
// destroy it.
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
    SignalledMatches matches;  // each step polls for signals in the call of next()
    CharPositions positions;
    SourceRef source;  // shared by the matches for their groups
    bool done;
    // Set while the walk takes a step: a signal handler that the step's
    // polling runs may call next() on this same iterator, which must not
    // step the walk again from inside its own step.
    bool advancing = false;
};

struct IteratorObject {
    PyObject ob_base;
    IteratorValue value;
};

PyObject* iterator_next(PyObject* self) {
    IteratorValue& it = reinterpret_cast<IteratorObject*>(self)->value;
    if (it.done) return nullptr;
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (it.advancing) {
            PyErr_SetString(PyExc_ValueError, "MatchIterator already executing");
            throw PythonErrorSet{};
        }
        std::optional<Match> m;
        {
            it.advancing = true;
            const struct Done {
                bool& advancing;
                ~Done() { advancing = false; }
            } done{it.advancing};
            m = it.matches.next();
        }
        if (!m) {
            it.done = true;
            return nullptr;  // exhausted: no exception set
        }
        return new_match(it.pattern.get(), it.string.get(), it.window, *m, it.positions, it.source).release();
    });
}

void iterator_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<IteratorObject*>(self)->value.~IteratorValue();
    type->tp_free(self);
    Py_DECREF(type);
}

// The iterator returns itself from iter(), so a second loop over it goes on where the first one
// stopped.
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

// The type is made at the first call and kept for the life of the process. If making it throws,
// the static stays uninitialised and the next call tries again.
PyTypeObject* match_type() {
    static PyTypeObject* type = type_from(match_type_spec);
    return type;
}

PyTypeObject* iterator_type() {
    static PyTypeObject* type = type_from(iterator_type_spec);
    return type;
}

SourceRef group_source(PyObject* pattern, PyObject* string, std::string_view utf8, bool ascii) {
    // With no groups there is nothing to place later, so the matches get an empty source.
    if (as_pattern(pattern).groups == 0) return {};
    return SourceRef(pattern, as_pattern(pattern).regex, string, utf8, ascii);
}

PyRef new_match(PyObject* pattern, PyObject* string, const Window& w, const Match& m,
                CharPositions& positions, const SourceRef& source) {
    const auto start = static_cast<Py_ssize_t>(positions.char_pos(m.start));
    const auto end = static_cast<Py_ssize_t>(positions.char_pos(m.end));
    // Everything that can fail comes before the allocation, so a new object
    // always holds a complete value. What tp_alloc does for a type outside
    // the cycle collector, without zeroing memory that the value is
    // constructed over at once (a finditer makes one Match per step);
    // tp_free releases it as it does.
    PyTypeObject* type = match_type();
    void* memory = PyObject_Malloc(sizeof(MatchObject));
    if (memory == nullptr) {
        PyErr_NoMemory();
        throw PythonErrorSet{};
    }
    PyRef object = PyRef::steal(PyObject_Init(static_cast<PyObject*>(memory), type));
    new (&reinterpret_cast<MatchObject*>(object.get())->value)
        MatchValue{PyRef::borrow(pattern), PyRef::borrow(string), w.pos, w.endpos, Span{start, end},
                   m.start, m.end, LazyGroups(source.share())};
    return object;
}

PyRef new_iterator(PyObject* pattern, Text text, const Window& w) {
    PyRef string = text.owned ? std::move(text.owned) : PyRef::borrow(text.object);
    const Regex& regex = as_pattern(pattern).regex;
    SourceRef source = group_source(pattern, string.get(), w.utf8, text.ascii);
    IteratorValue value{PyRef::borrow(pattern), std::move(string), w,
                        SignalledMatches(regex, w.utf8, Want::Bounds, w.pos_byte),
                        CharPositions(w.utf8, text.ascii), std::move(source), w.empty};
    PyTypeObject* type = iterator_type();
    PyRef object = PyRef::steal(type->tp_alloc(type, 0));
    new (&reinterpret_cast<IteratorObject*>(object.get())->value) IteratorValue(std::move(value));
    return object;
}

}  // namespace quarn::python::re
