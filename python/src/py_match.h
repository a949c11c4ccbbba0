#pragma once
// PyMatch: the native value behind the Python class Match, one match result.
// It holds a strong reference to the searched str instead of a copy (a str
// is immutable, so sharing it is safe and findall over n bytes with k
// matches costs k references, not k copies), and every position as a str
// index, so `string[m.start:m.end] == m.text` on any text. It refers to no
// Regex, so it outlives the pattern and the caller's variable.
// Tested by python/tests/test_module.py and the shared cases.

#include <cstddef>
#include <optional>
#include <vector>

#include "binding.h"
#include "engine/regex.h"
#include "positions.h"

namespace quarn::python {

// A half-open range of str indices.
struct CharSpan {
    std::size_t start;
    std::size_t end;
};

struct PyMatch {
    PyRef input;  // the searched str, shared
    // Entry g - 1 holds group g, up to the highest group that took part, so
    // its length is that of the `groups` list. Group 0 is never here.
    std::vector<std::optional<CharSpan>> group_spans;
    std::size_t start = 0;
    std::size_t end = 0;

    // Converts the byte offsets of core match m of `input` with `positions`,
    // which must walk the UTF-8 form of that same str.
    [[nodiscard]] static PyMatch new_(const Match& m, PyRef input, CharPositions& positions);
};

// The Match type object, created on first use.
[[nodiscard]] PyTypeObject* match_type();

// A new Match instance holding `value`.
[[nodiscard]] PyRef wrap_match(PyMatch value);

}  // namespace quarn::python
