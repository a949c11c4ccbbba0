#pragma once
// The module quarn_re: the standard library's regular-expression interface
// (compile, search, match, fullmatch, finditer, findall, split, sub, subn,
// escape) over quarn's engine, with quarn's dialect and leftmost-longest
// matches. Three classes live here:
//
//   Pattern        one compiled pattern with the text it was written as and
//                  its group names; immutable, refers to no mutable object.
//   Match          one match: its span as str indices and in bytes, its groups
//                  placed when first read (lazy_groups.h), the searched str,
//                  pos, endpos and its Pattern.
//   MatchIterator  what finditer returns: one core Matches walk, advanced one
//                  match per step, so memory stays constant per match; each
//                  step polls for signals in its own call (signals.h).
//
// pos and endpos are str indices. The text after endpos is cut off (as if
// the str ended there); the text before pos stays visible to anchors, word
// boundaries and lookbehind, since the core search starts at pos over the
// whole prefix.
//
// Reference rules and the guard are the binding layer's (binding.h).
// Tested by python/tests/test_quarn_re.py.

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "../binding.h"
#include "../lazy_groups.h"
#include "../positions.h"
#include "engine/regex.h"

namespace quarn::python::re {

struct PatternObject {
    PyObject ob_base;
    Regex regex;
    PyRef pattern;      // the pattern as written, an exact str
    PyRef group_names;  // a dict from group name to number, in number order
    Py_ssize_t groups;  // capturing groups, group 0 not counted
};

[[nodiscard]] inline PatternObject& as_pattern(PyObject* self) {
    return *reinterpret_cast<PatternObject*>(self);
}

// A type object made from its description; throws PythonErrorSet when that fails,
// so a function-local static holding it is tried again on the next call.
[[nodiscard]] inline PyTypeObject* type_from(PyType_Spec& type_spec) {
    PyObject* type = PyType_FromSpec(&type_spec);
    if (type == nullptr) throw PythonErrorSet{};
    return reinterpret_cast<PyTypeObject*>(type);
}

// The three types, each created on first use.
[[nodiscard]] PyTypeObject* pattern_type();
[[nodiscard]] PyTypeObject* match_type();
[[nodiscard]] PyTypeObject* iterator_type();

// A new Pattern for the exact str `pattern` (ValueError with the engine's
// text when it does not compile).
[[nodiscard]] PyRef compile_pattern(PyObject* pattern);

// The slice of a text that a search sees: the UTF-8 up to endpos, and pos
// and endpos as both str indices and byte offsets.
struct Window {
    std::string_view utf8;  // the text up to endpos
    std::size_t pos_byte;
    Py_ssize_t pos;
    Py_ssize_t endpos;
    bool empty;  // pos beyond endpos: nothing can match
};

// pos and endpos as the standard library reads them: clamped to
// 0..len(string); None or absent endpos is the end.
[[nodiscard]] Window window(const char* function, const Text& text, PyObject* pos, PyObject* endpos);

// What a search reads: captures only when the pattern has groups.
[[nodiscard]] inline Want want_for(const Regex& regex) {
    return regex.nfa().group_count > 1 ? Want::Captures : Want::Bounds;
}

// The source that the matches of one search of the exact str `string`
// (whose UTF-8, cut at endpos, is `utf8`) share for their groups; none when
// the pattern has no groups.
[[nodiscard]] SourceRef group_source(PyObject* pattern, PyObject* string, std::string_view utf8,
                                     bool ascii);

// A new Match for core match m (bounds only) of the exact str `string`;
// `positions` walks its UTF-8; its groups wait on `source`.
[[nodiscard]] PyRef new_match(PyObject* pattern, PyObject* string, const Window& w, const Match& m,
                              CharPositions& positions, const SourceRef& source);

// A new MatchIterator over `text` within `w`.
[[nodiscard]] PyRef new_iterator(PyObject* pattern, Text text, const Window& w);

// A str slice of `string`, str indices.
[[nodiscard]] inline PyRef substring(PyObject* string, Py_ssize_t start, Py_ssize_t end) {
    return PyRef::steal(PyUnicode_Substring(string, start, end));
}

// A new str from UTF-8.
[[nodiscard]] inline PyRef str_from(std::string_view utf8) {
    return PyRef::steal(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

// The operations behind both the Pattern methods and the module functions,
// on unconverted (borrowed) arguments; `function` names the caller in
// argument errors. Absent optional arguments are nullptr.
enum class Anchor { Search, Match, Full };
[[nodiscard]] PyRef pattern_search(const char* function, PyObject* pattern, Anchor anchor,
                                   PyObject* string, PyObject* pos, PyObject* endpos);
[[nodiscard]] PyRef pattern_finditer(const char* function, PyObject* pattern, PyObject* string,
                                     PyObject* pos, PyObject* endpos);
[[nodiscard]] PyRef pattern_findall(const char* function, PyObject* pattern, PyObject* string,
                                    PyObject* pos, PyObject* endpos);
[[nodiscard]] PyRef pattern_split(const char* function, PyObject* pattern, PyObject* string,
                                  PyObject* maxsplit);
// The new str, and with `with_count` the pair (new str, number of replacements).
[[nodiscard]] PyRef pattern_sub(const char* function, PyObject* pattern, PyObject* repl,
                                PyObject* string, PyObject* count, bool with_count);

}  // namespace quarn::python::re
