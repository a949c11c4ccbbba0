// quarn_re's Pattern: the search operations that both its methods and the
// module functions run, and the class itself. Searches of texts of
// kDetachBytes or more run with the thread detached, as in quarn's Regex;
// loops that build a Python object per match (findall, split, a callable
// replacement) stay attached. Every search polls for signals (signals.h),
// so Ctrl-C stops a long one with KeyboardInterrupt.

#include <algorithm>
#include <string>
#include <utility>

#include "../signals.h"
#include "re_types.h"
#include "replace/replace.h"

namespace quarn::python::re {
namespace {

// Runs regex operations over the UTF-8 of a Python str and hands the results back as Python
// objects. A method entry unpacks its arguments under the guard and calls the matching pattern_
// function, which checks them, turns pos and endpos into a Window where it takes them, and lets
// the engine search those bytes. The engine reports byte offsets, and CharPositions turns them
// into str indices before a slice or Match is built. compile_pattern constructs the C++ members of
// a Pattern inside memory from Python's allocator and dealloc destroys them by hand, so the two
// must change together.
const Regex& self_regex(PyObject* self) { return as_pattern(self).regex; }

// Windows of at most this many bytes from pos are searched rather than
// attempted at pos for match and fullmatch (see pattern_search).
constexpr std::size_t kShortWindow = 256;

// A str index argument clamped to 0..length: the standard library's reading
// of pos and endpos. TypeError for anything without __index__.
Py_ssize_t index_argument(const char* function, const char* param, PyObject* value,
                          Py_ssize_t absent, Py_ssize_t length) {
    // None counts as absent for both pos and endpos; the caller chooses the default, 0 for pos and
    // the length for endpos.
    if (value == nullptr || value == Py_None) return absent;
    if (!PyIndex_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be an integer, not %.200s", function,
                     param, Py_TYPE(value)->tp_name);
        throw PythonErrorSet{};
    }
    const Py_ssize_t n = PyNumber_AsSsize_t(value, nullptr);  // clipped, never overflows
    // -1 is also a valid index, so only a pending exception, such as one raised inside __index__,
    // marks a failure.
    if (n == -1 && PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    // A negative index does not count from the end: for a length of 5, -3 becomes 0 and 99 becomes
    // 5.
    return std::clamp<Py_ssize_t>(n, 0, length);
}

// The byte offset of str index `chars` in `text`.
std::size_t byte_offset(const Text& text, Py_ssize_t chars) {
    // In ASCII text each character is one byte, so the index is the offset and no walk is needed.
    if (text.ascii) return static_cast<std::size_t>(chars);
    std::size_t i = 0;
    // Each round steps over one lead byte and then its continuation bytes (10xxxxxx). For "aéb"
    // and chars = 2, i goes to 1 for the a, then to 2 and on to 3 for the two bytes of é. The cost
    // grows with the index, and chars must not exceed the length of the str.
    for (Py_ssize_t n = 0; n < chars; ++n) {
        ++i;
        while (i < text.utf8.size() && (static_cast<unsigned char>(text.utf8[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

// How many matches a `count` or `maxsplit` lets through: 0 (or absent) is
// no limit.
std::optional<std::uint64_t> limit_argument(const char* function, const char* param, PyObject* value) {
    // Only an absent argument means no limit here. An explicit None has no __index__ and gets the
    // TypeError below, unlike pos and endpos.
    if (value == nullptr) return std::nullopt;
    if (!PyIndex_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be an integer, not %.200s", function,
                     param, Py_TYPE(value)->tp_name);
        throw PythonErrorSet{};
    }
    const auto n = count_argument(function, param, value);
    // Callers loop while `!limit || done < *limit`, so a 0 passed through as a number would stop
    // them before the first match.
    if (n && *n == 0) return std::nullopt;
    return n;
}

PyRef none() { return PyRef::borrow(Py_None); }

// Every group's text for findall: '' for a group that took no part, as the
// standard library gives.
PyRef findall_item(PyObject* string, const Match& m, Py_ssize_t groups, CharPositions& positions) {
    // Captures are indexed by group number and hold byte offsets, so both ends go through
    // positions before the str is sliced. The size test comes first because it protects the
    // indexing after it.
    const auto text_of = [&](std::size_t g) {
        if (g >= m.captures.size() || !m.captures[g]) return str_from("");
        const auto& c = *m.captures[g];
        const auto start = static_cast<Py_ssize_t>(positions.char_pos(c.first));
        return substring(string, start, static_cast<Py_ssize_t>(positions.char_pos(c.second)));
    };
    // Without groups only the bounds of the match are read, which is why want_for can ask the
    // engine for no captures in that case.
    if (groups == 0) {
        const auto start = static_cast<Py_ssize_t>(positions.char_pos(m.start));
        return substring(string, start, static_cast<Py_ssize_t>(positions.char_pos(m.end)));
    }
    if (groups == 1) return text_of(1);
    PyRef tuple = PyRef::steal(PyTuple_New(groups));
    // PyTuple_SET_ITEM takes over the reference, hence release(). Group g goes to slot g - 1, as
    // group 0 is left out. If text_of throws midway, the tuple is still freed properly, since
    // slots not yet filled are null.
    for (Py_ssize_t g = 1; g <= groups; ++g)
        PyTuple_SET_ITEM(tuple.get(), g - 1, text_of(static_cast<std::size_t>(g)).release());
    return tuple;
}

}  // namespace

Window window(const char* function, const Text& text, PyObject* pos, PyObject* endpos) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.object);
    const Py_ssize_t p = index_argument(function, "pos", pos, 0, length);
    const Py_ssize_t e = index_argument(function, "endpos", endpos, length, length);
    // The default endpos takes the byte size directly, which spares a walk over the whole of a
    // non-ASCII text.
    const std::size_t end_byte = e == length ? text.utf8.size() : byte_offset(text, e);
    // The two indices are clamped separately, so they can cross: pos=4, endpos=2 is empty. Equal
    // indices are not: on a str of length 5, pos=9 becomes 5, equals endpos, and an empty match at
    // the end can still be found. The crossed case reports endpos for both, which keeps pos_byte
    // within utf8.
    if (p > e) return Window{text.utf8.substr(0, end_byte), end_byte, e, e, true};
    return Window{text.utf8.substr(0, end_byte), byte_offset(text, p), p, e, false};
}

PyRef pattern_search(const char* function, PyObject* pattern, Anchor anchor, PyObject* string,
                     PyObject* pos, PyObject* endpos) {
    const Text text = text_argument(function, "string", string);
    const Window w = window(function, text, pos, endpos);
    if (w.empty) return none();
    const Regex& regex = self_regex(pattern);
    std::optional<Match> m;
    {
        const SignalPolling signals;
        DetachedThread detached(w.utf8.size() >= kDetachBytes);
        if (anchor == Anchor::Search) {
            m = regex.find_at(w.utf8, w.pos_byte, Want::Bounds);
        } else if (w.utf8.size() - w.pos_byte <= kShortWindow) {
            // The leftmost match from pos starts at pos exactly when an
            // attempt there matches, and is then the same match; on a short
            // window that search costs less than setting up the attempt.
            m = regex.find_at(w.utf8, w.pos_byte, Want::Bounds);
            if (m && m->start != w.pos_byte) m.reset();
        } else {
            m = regex.match_at(w.utf8, w.pos_byte, Want::Bounds);
        }
        // The match that begins at pos is the longest one from there, so a
        // full match exists exactly when that one reaches endpos.
        if (m && anchor == Anchor::Full && m->end != w.utf8.size()) m.reset();
    }
    if (!m) return none();
    CharPositions positions(w.utf8, text.ascii);
    return new_match(pattern, text.object, w, *m, positions,
                     group_source(pattern, text.object, w.utf8, text.ascii));
}

PyRef pattern_finditer(const char* function, PyObject* pattern, PyObject* string, PyObject* pos,
                       PyObject* endpos) {
    Text text = text_argument(function, "string", string);
    // The window must be taken before text is moved into the iterator. An empty window is not
    // answered here, as it is in search and findall, but passed on with its flag set.
    const Window w = window(function, text, pos, endpos);
    return new_iterator(pattern, std::move(text), w);
}

PyRef pattern_findall(const char* function, PyObject* pattern, PyObject* string, PyObject* pos,
                      PyObject* endpos) {
    const Text text = text_argument(function, "string", string);
    const Window w = window(function, text, pos, endpos);
    PyRef list = PyRef::steal(PyList_New(0));
    if (w.empty) return list;
    const PatternObject& p = as_pattern(pattern);
    const SignalPolling signals;
    Matches matches(p.regex, w.utf8, want_for(p.regex), w.pos_byte);
    CharPositions positions(w.utf8, text.ascii);
    while (std::optional<Match> m = matches.next()) {
        PyRef item = findall_item(text.object, *m, p.groups, positions);
        ok(PyList_Append(list.get(), item.get()));
    }
    return list;
}

PyRef pattern_split(const char* function, PyObject* pattern, PyObject* string, PyObject* maxsplit) {
    const Text text = text_argument(function, "string", string);
    const auto limit = limit_argument(function, "maxsplit", maxsplit);
    const PatternObject& p = as_pattern(pattern);
    PyRef list = PyRef::steal(PyList_New(0));
    const SignalPolling signals;
    Matches matches(p.regex, text.utf8, want_for(p.regex));
    CharPositions positions(text.utf8, text.ascii);
    Py_ssize_t last = 0;
    std::uint64_t done = 0;
    while (!limit || done < *limit) {
        std::optional<Match> m = matches.next();
        if (!m) break;
        ++done;
        const auto start = static_cast<Py_ssize_t>(positions.char_pos(m->start));
        ok(PyList_Append(list.get(), substring(text.object, last, start).get()));
        for (std::size_t g = 1; g <= static_cast<std::size_t>(p.groups); ++g) {
            PyRef item = none();
            if (g < m->captures.size() && m->captures[g]) {
                const auto& c = *m->captures[g];
                const auto from = static_cast<Py_ssize_t>(positions.char_pos(c.first));
                item = substring(text.object, from, static_cast<Py_ssize_t>(positions.char_pos(c.second)));
            }
            ok(PyList_Append(list.get(), item.get()));
        }
        last = static_cast<Py_ssize_t>(positions.char_pos(m->end));
    }
    ok(PyList_Append(list.get(), substring(text.object, last, PyUnicode_GET_LENGTH(text.object)).get()));
    return list;
}

PyRef pattern_sub(const char* function, PyObject* pattern, PyObject* repl, PyObject* string,
                  PyObject* count, bool with_count) {
    const bool callable = !PyUnicode_Check(repl) && PyCallable_Check(repl);
    if (!callable && !PyUnicode_Check(repl)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'repl' must be str or callable, not %.200s",
                     function, Py_TYPE(repl)->tp_name);
        throw PythonErrorSet{};
    }
    const Text text = text_argument(function, "string", string);
    const auto limit = limit_argument(function, "count", count);
    const PatternObject& p = as_pattern(pattern);
    std::string out;
    std::uint64_t done = 0;
    std::size_t last = 0;
    if (callable) {
        const Window w = window(function, text, nullptr, nullptr);
        // Polled only while it steps: the groups that the function reads
        // are placed with no Interrupt in force, by the source's own search
        // state (lazy_groups.h).
        SignalledMatches matches(p.regex, text.utf8, Want::Bounds);
        CharPositions positions(text.utf8, text.ascii);
        const SourceRef source = group_source(pattern, text.object, text.utf8, text.ascii);
        while (!limit || done < *limit) {
            std::optional<Match> m = matches.next();
            if (!m) break;
            ++done;
            const std::size_t match_start = m->start;
            const std::size_t match_end = m->end;
            PyRef found = new_match(pattern, text.object, w, *m, positions, source);
            PyRef replacement = PyRef::steal(PyObject_CallOneArg(repl, found.get()));
            if (!PyUnicode_Check(replacement.get())) {
                PyErr_Format(PyExc_TypeError, "%s(): the replacement function must return str, not %.200s",
                             function, Py_TYPE(replacement.get())->tp_name);
                throw PythonErrorSet{};
            }
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(replacement.get(), &size);
            if (data == nullptr) throw PythonErrorSet{};
            out.append(text.utf8.substr(last, match_start - last));
            out.append(data, static_cast<std::size_t>(size));
            last = match_end;
        }
    } else {
        const Text t = text_argument(function, "repl", repl);
        const Replacement replacement = Replacement::parse(t.utf8);
        const SignalPolling signals;
        DetachedThread detached(text.utf8.size() >= kDetachBytes);
        const Want want = replacement.uses_groups() ? want_for(p.regex) : Want::Bounds;
        Matches matches(p.regex, text.utf8, want);
        while (!limit || done < *limit) {
            std::optional<Match> m = matches.next();
            if (!m) break;
            ++done;
            out.append(text.utf8.substr(last, m->start - last));
            replacement.expand_into(out, text.utf8, *m, p.regex.nfa().group_names);
            last = m->end;
        }
    }
    out.append(text.utf8.substr(last));
    PyRef result = str_from(out);
    if (!with_count) return result;
    PyRef n = PyRef::steal(PyLong_FromUnsignedLongLong(done));
    return PyRef::steal(PyTuple_Pack(2, result.get(), n.get()));
}

namespace {

// The name in each signature appears in argument errors. The last number agrees with the
// parameters that have no default in the docstrings below, so the two should be changed together.
// The constants sit at namespace scope because the method templates take them by reference as
// template arguments, which needs static storage.
constexpr Signature<3> kSearch{"Pattern.search", {"string", "pos", "endpos"}, 1};
constexpr Signature<3> kMatch{"Pattern.match", {"string", "pos", "endpos"}, 1};
constexpr Signature<3> kFullmatch{"Pattern.fullmatch", {"string", "pos", "endpos"}, 1};
constexpr Signature<3> kFinditer{"Pattern.finditer", {"string", "pos", "endpos"}, 1};
constexpr Signature<3> kFindall{"Pattern.findall", {"string", "pos", "endpos"}, 1};
constexpr Signature<2> kSplit{"Pattern.split", {"string", "maxsplit"}, 1};
constexpr Signature<3> kSub{"Pattern.sub", {"repl", "string", "count"}, 2};
constexpr Signature<3> kSubn{"Pattern.subn", {"repl", "string", "count"}, 2};

// A method table entry carries no extra data for its function, so the signature and anchor are
// template arguments: each instantiation is a separate C function with its own behaviour.
template <const Signature<3>& sig, Anchor anchor>
PyObject* method_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Errors travel as C++ exceptions inside the lambda and must not reach the interpreter's C
    // code, where a null result signals failure. On success release() hands the only reference to
    // the caller.
    return guarded<PyObject*>(nullptr, [&] {
        const auto [string, pos, endpos] = match_arguments(sig, args, nargs, kwnames);
        return pattern_search(sig.function, self, anchor, string, pos, endpos).release();
    });
}

PyObject* method_finditer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [string, pos, endpos] = match_arguments(kFinditer, args, nargs, kwnames);
        return pattern_finditer(kFinditer.function, self, string, pos, endpos).release();
    });
}

PyObject* method_findall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [string, pos, endpos] = match_arguments(kFindall, args, nargs, kwnames);
        return pattern_findall(kFindall.function, self, string, pos, endpos).release();
    });
}

PyObject* method_split(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [string, maxsplit] = match_arguments(kSplit, args, nargs, kwnames);
        return pattern_split(kSplit.function, self, string, maxsplit).release();
    });
}

template <const Signature<3>& sig, bool with_count>
PyObject* method_sub(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [repl, string, count] = match_arguments(sig, args, nargs, kwnames);
        return pattern_sub(sig.function, self, repl, string, count, with_count).release();
    });
}

// Returns a new reference to the str kept since compilation. Nothing is allocated, so no guard is
// needed.
PyObject* get_pattern(PyObject* self, void*) { return PyRef::borrow(as_pattern(self).pattern.get()).release(); }

PyObject* get_groups(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] { return PyRef::steal(PyLong_FromSsize_t(as_pattern(self).groups)).release(); });
}

PyObject* get_groupindex(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        // The proxy is a read-only view of the Pattern's own dict, so no copy is made and callers
        // cannot assign through it.
        return PyRef::steal(PyDictProxy_New(as_pattern(self).group_names.get())).release();
    });
}

PyObject* repr(PyObject* self) {
    return guarded<PyObject*>(nullptr, [&] {
        // %R inserts the repr of the pattern, so quotes and escapes appear as in Python source:
        // a'b shows as quarn_re.compile("a'b").
        return PyRef::steal(PyUnicode_FromFormat("quarn_re.compile(%R)", as_pattern(self).pattern.get())).release();
    });
}

// Patterns are equal when they were written alike.
PyObject* richcompare(PyObject* self, PyObject* other, int op) {
    // The type test must come before as_pattern(other), which is an unchecked cast. With
    // NotImplemented, Python tries the other operand; == then falls back to identity and < raises
    // TypeError.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, pattern_type()))
        Py_RETURN_NOTIMPLEMENTED;
    // Only the spelling counts: a|b and b|a match the same texts but are not equal.
    const int equal = PyUnicode_Compare(as_pattern(self).pattern.get(), as_pattern(other).pattern.get()) == 0;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// Hashes the same str that richcompare compares, so equal Patterns have equal hashes, as dict and
// set need. Changing what equality looks at means changing this too.
Py_hash_t hash(PyObject* self) { return PyObject_Hash(as_pattern(self).pattern.get()); }

// Pickles and copies as a call of quarn_re.compile with the pattern: the
// receiving process compiles it again.
PyObject* reduce(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&] {
        PyRef module = PyRef::steal(PyImport_ImportModule("quarn_re"));
        PyRef compile = PyRef::steal(PyObject_GetAttrString(module.get(), "compile"));
        // Builds (compile, (pattern,)), the callable and argument tuple that pickle expects. The
        // regex, group names and group count are not stored; compiling makes them anew.
        return PyRef::steal(Py_BuildValue("(O(O))", compile.get(), as_pattern(self).pattern.get())).release();
    });
}

// A Pattern never changes, so a copy is the Pattern itself.
PyObject* copy_self(PyObject* self, PyObject*) { return PyRef::borrow(self).release(); }

void dealloc(PyObject* self) {
    // The type is read first because self is gone after tp_free. An instance of a heap type owns a
    // reference to its type, which is dropped last.
    PyTypeObject* type = Py_TYPE(self);
    PatternObject& p = as_pattern(self);
    // tp_free only returns memory and runs no C++ destructors, so each member that compile_pattern
    // builds with placement new has to be destroyed here. A new non-trivial field needs a line in
    // both places.
    p.regex.~Regex();
    p.pattern.~PyRef();
    p.group_names.~PyRef();
    type->tp_free(self);
    Py_DECREF(type);
}

// The part of each docstring before "--" is the signature that CPython exposes to help() and
// inspect, so it must keep that form. as_pycfunction is needed because fast-call functions with
// keywords have a different C type from the one the table stores. The null entry ends the table.
PyMethodDef methods[] = {
    {"search", as_pycfunction(method_search<kSearch, Anchor::Search>), METH_FASTCALL | METH_KEYWORDS,
     "search($self, /, string, pos=0, endpos=None)\n--\n\n"
     "The leftmost-longest match in string[:endpos] that starts at pos or later,\n"
     "or None.\n\n"
     "pos and endpos are str indices: the search starts at pos, with the text\n"
     "before it still visible to ^, \\b and lookbehind; the text ends at endpos."},
    {"match", as_pycfunction(method_search<kMatch, Anchor::Match>), METH_FASTCALL | METH_KEYWORDS,
     "match($self, /, string, pos=0, endpos=None)\n--\n\n"
     "The longest match that starts exactly at pos, or None.\n\n"
     "pos and endpos are str indices: the search starts at pos, with the text\n"
     "before it still visible to ^, \\b and lookbehind; the text ends at endpos."},
    {"fullmatch", as_pycfunction(method_search<kFullmatch, Anchor::Full>), METH_FASTCALL | METH_KEYWORDS,
     "fullmatch($self, /, string, pos=0, endpos=None)\n--\n\n"
     "The match that spans exactly pos to endpos, or None.\n\n"
     "pos and endpos are str indices: the search starts at pos, with the text\n"
     "before it still visible to ^, \\b and lookbehind; the text ends at endpos."},
    {"finditer", as_pycfunction(method_finditer), METH_FASTCALL | METH_KEYWORDS,
     "finditer($self, /, string, pos=0, endpos=None)\n--\n\n"
     "An iterator over the non-overlapping matches, left to right, found one at\n"
     "a time as it is advanced (memory stays constant however many there are).\n"
     "After an empty match the search resumes one character on; an empty match\n"
     "right after a non-empty one is reported.\n\n"
     "pos and endpos are str indices: the search starts at pos, with the text\n"
     "before it still visible to ^, \\b and lookbehind; the text ends at endpos."},
    {"findall", as_pycfunction(method_findall), METH_FASTCALL | METH_KEYWORDS,
     "findall($self, /, string, pos=0, endpos=None)\n--\n\n"
     "A list with one item per match of finditer: the matched str when the\n"
     "pattern has no group, the text of group 1 when it has one, else a tuple\n"
     "of every group's text; '' for a group that took no part."},
    {"split", as_pycfunction(method_split), METH_FASTCALL | METH_KEYWORDS,
     "split($self, /, string, maxsplit=0)\n--\n\n"
     "The pieces of string between the matches, with the texts of the groups\n"
     "of each match (None for a group that took no part) between them; at most\n"
     "maxsplit splits when it is not 0."},
    {"sub", as_pycfunction(method_sub<kSub, false>), METH_FASTCALL | METH_KEYWORDS,
     "sub($self, /, repl, string, count=0)\n--\n\n"
     "string with its first count matches (all when count is 0) replaced. repl\n"
     "is a template (\\1 or \\g{1} a group by number, \\g{name} by name, \\G or \\0\n"
     "the whole match, a backslash before any other character that character;\n"
     "a missing group inserts nothing) or a function called with each Match\n"
     "that returns the replacement str."},
    {"subn", as_pycfunction(method_sub<kSubn, true>), METH_FASTCALL | METH_KEYWORDS,
     "subn($self, /, repl, string, count=0)\n--\n\n"
     "The pair (sub(repl, string, count), number of replacements made)."},
    {"__reduce__", reduce, METH_NOARGS, "__reduce__($self, /)\n--\n\nPickles as quarn_re.compile(pattern)."},
    {"__copy__", copy_self, METH_NOARGS, "__copy__($self, /)\n--\n\nThe pattern itself: it never changes."},
    {"__deepcopy__", copy_self, METH_O, "__deepcopy__($self, memo, /)\n--\n\nThe pattern itself: it never changes."},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make the attributes read-only: assigning to one raises AttributeError.
PyGetSetDef getset[] = {
    {"pattern", get_pattern, nullptr, "The pattern as written.", nullptr},
    {"groups", get_groups, nullptr, "The number of capturing groups.", nullptr},
    {"groupindex", get_groupindex, nullptr, "A read-only mapping from each group name to its number.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("A compiled pattern, made by quarn_re.compile(pattern).")},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(hash)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

// Instantiation is disallowed, so Pattern() from Python raises TypeError and cannot yield an
// object whose C++ members were never constructed. The type does not take part in garbage
// collection, which fits while a Pattern holds just a str and a dict of str to int; a field that
// could refer back to the Pattern would need that support.
PyType_Spec type_spec = {
    "quarn_re.Pattern",
    sizeof(PatternObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

PyTypeObject* pattern_type() {
    // The static keeps its reference to the type for the life of the process, so callers get a
    // borrowed pointer and must not release it.
    static PyTypeObject* type = type_from(type_spec);
    return type;
}

PyRef compile_pattern(PyObject* pattern) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(pattern, &size);
    if (data == nullptr) throw PythonErrorSet{};
    auto regex = Regex::new_({data, static_cast<std::size_t>(size)});
    // raise_regex_error has to leave by an exception, as the code below dereferences regex without
    // another test.
    if (!regex) raise_regex_error(regex.error());

    // The number comes first in the pair so that sorting orders by group number; a dict keeps
    // insertion order, so groupindex lists names in that order. The views point into the regex's
    // own names and must be used before the regex is moved below.
    std::vector<std::pair<std::uint32_t, std::string_view>> names;
    for (const auto& [name, number] : regex->nfa().group_names) names.emplace_back(number, name);
    std::sort(names.begin(), names.end());
    PyRef group_names = PyRef::steal(PyDict_New());
    for (const auto& [number, name] : names) {
        PyRef key = str_from(name);
        PyRef value = PyRef::steal(PyLong_FromUnsignedLong(number));
        ok(PyDict_SetItem(group_names.get(), key.get(), value.get()));
    }
    // The engine counts the whole match as group 0: a pattern with two groups has a group_count of
    // 3 and gives 2 here.
    const auto groups = static_cast<Py_ssize_t>(regex->nfa().group_count) - 1;

    PyTypeObject* type = pattern_type();
    // Allocated only after the regex is compiled and the dict is filled, because dealloc destroys
    // all three members unconditionally. A step that can fail should stay above this line, or
    // dealloc would run on members not yet constructed.
    PyRef object = PyRef::steal(type->tp_alloc(type, 0));
    PatternObject& p = as_pattern(object.get());
    // tp_alloc returns zeroed memory in which no constructor has run, so the members are built in
    // place; plain assignment would act on objects that do not exist yet.
    new (&p.regex) Regex(std::move(*regex));
    new (&p.pattern) PyRef(PyRef::borrow(pattern));
    new (&p.group_names) PyRef(std::move(group_names));
    p.groups = groups;
    return object;
}

}  // namespace quarn::python::re
