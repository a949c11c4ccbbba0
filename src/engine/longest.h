#pragma once
// LongestEnds: for every start position at once, the end of the longest
// match that begins there, in one backward pass over the text. find_all
// under leftmost-longest resumes a forward search after each match, and a
// forward search cannot stop before every thread of its start has died:
// on ".*[^A-Z]|[A-Z]" over a run of capitals each of the n matches reads
// the rest of the text, n²/2 characters in all. With every start's longest
// end known, find_all is a walk over the array instead.
//
// The pass: M(q, p), the farthest position at which a run in state q at
// position p can reach the accepting state, is computed from right to left.
// At p it is the farthest of (p, when q accepts), M(q', p + w) over the
// consuming transitions q -> q' that take the character at p, and M of
// every state q reaches at p through zero-width transitions that hold
// there; the end of the longest match from b is M(start, b). Each column
// needs only the next one, so the pass costs O(text x automaton) time and
// one entry per text byte for the answers.
//
// Exact because, without backreferences, which states a run holds at a
// position does not depend on captures, and the exact run reports the last
// position at which it holds the accepting state. Refuses (the caller keeps
// its forward searches) automata with backreferences, texts that are not
// valid UTF-8 after the first start, and texts of 2^32 bytes or more.
// Tested against the exact simulation by tests/unit/longest_test.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/closure.h"
#include "engine/simulator.h"
#include "nfa/nfa.h"

namespace quarn {

class LongestEnds {
public:
    // Nothing when the automaton or the text is refused (see above).
    [[nodiscard]] static std::optional<LongestEnds> compute(const Nfa& nfa, SearchContext& context, std::size_t from);

    // The leftmost-longest match that starts at or after p (p >= the first
    // start the pass was computed from), as (start, end).
    [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> first_from(std::size_t p) const;

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    LongestEnds(std::size_t from, std::vector<std::uint32_t> lengths) : from_(from), lengths_(std::move(lengths)) {}

    std::size_t from_;
    // By byte position from from_: the length of the longest match that
    // starts there, kNone where none does (or inside a character).
    std::vector<std::uint32_t> lengths_;
};

}  // namespace quarn
