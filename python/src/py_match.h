#pragma once
// PyMatch: the native value behind the Python class Match, one match result.
// It holds a strong reference to the searched str instead of a copy (a str
// is immutable, so sharing it is safe and findall over n bytes with k
// matches costs k references, not k copies), and its bounds as str indices,
// so `string[m.start:m.end] == m.text` on any text. Its groups are placed
// the first time one is read (lazy_groups.h): until then it holds its bounds
// in bytes too and shares its search's GroupSource, which keeps the Regex's
// compiled pattern alive, so a Match outlives the Regex and the caller's
// variables either way.
// Tested by python/tests/test_module.py, test_lazy_groups.py and the shared
// cases.

#include <cstddef>

#include "binding.h"
#include "engine/regex.h"
#include "lazy_groups.h"
#include "positions.h"

namespace quarn::python {

struct PyMatch {
    PyRef input;  // the searched str, shared
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t byte_start = 0;  // the bounds in the UTF-8 of input
    std::size_t byte_end = 0;
    LazyGroups groups;

    // Converts the bounds of core match m of `input` (found with bounds
    // only) with `positions`, which must walk the UTF-8 form of that same
    // str; the groups wait on `source`, none when it is empty.
    [[nodiscard]] static PyMatch new_(const Match& m, PyRef input, CharPositions& positions,
                                      const SourceRef& source);
};

// The Match type object, created on first use.
[[nodiscard]] PyTypeObject* match_type();

// A new Match instance holding `value`.
[[nodiscard]] PyRef wrap_match(PyMatch value);

}  // namespace quarn::python
