#pragma once
// LongestEnds: for every start position at once, the end of the longest
// match that begins there, in one backward pass over the text. find_all
// under leftmost-longest resumes a forward search after each match, and a
// forward search cannot stop before every thread of its start has died:
// on ".*[^A-Z]|[A-Z]" over a run of capitals each of the n matches reads
// the rest of the text, n²/2 characters in all. With every start's longest
// end known, find_all is a walk over them instead.
//
// The pass: M(q, p), the farthest position at which a run in state q at
// position p can reach the accepting state, is computed from right to left.
// At p it is the farthest of (p, when q accepts), M(q', p + w) over the
// consuming transitions q -> q' that take the character at p, and M of
// every state q reaches at p through zero-width transitions that hold
// there; the end of the longest match from b is M(start, b). Each column
// needs only the next one, so the pass costs O(text x automaton) time.
//
// Memory is bounded by blocks: the first pass keeps only the column at each
// block's right edge; the lengths of one block at a time are computed again
// from that column when the walk reaches it, so the text is passed twice
// and a few columns plus one block of lengths are kept.
//
// Exact because, without backreferences, which states a run holds at a
// position does not depend on captures, and the exact run reports the last
// position at which it holds the accepting state. Refuses (the caller keeps
// its forward searches) automata with backreferences, texts that are not
// valid UTF-8 after the first start, and blocks of 2^32 bytes or more.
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
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

    // Nothing when the automaton or the text is refused (see above).
    // `context` must outlive the result.
    [[nodiscard]] static std::optional<LongestEnds> compute(const Nfa& nfa, SearchContext& context, std::size_t from,
                                                            std::size_t block_bytes = kBlockBytes);

    // The leftmost-longest match that starts at or after p, as (start, end);
    // p is at least the position the pass was computed from. Walks that
    // move forward cost one pass over each block in all.
    [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> first_from(std::size_t p);

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // One column: the states with a farthest end, and those ends.
    using Column = std::vector<std::pair<std::size_t, std::size_t>>;

    LongestEnds(const Nfa& nfa, SearchContext& context, std::size_t from, std::size_t block_bytes);
    // From `right` (a character boundary whose column is `start`, or one
    // past the end of the text with nothing there) back to `left`, each
    // column in turn, handing each position and M(start state, p) to
    // `visit`, which may read the column in far_ and live_.
    template <typename Visit>
    void pass(std::size_t right, std::size_t left, const Column& start, Visit&& visit);
    // The lengths of block k.
    void fill_block(std::size_t k);

    const Nfa* nfa_;
    SearchContext* context_;
    std::string_view text_;
    std::size_t from_, block_bytes_;
    using Edges = std::vector<std::vector<std::pair<const Transition*, std::size_t>>>;
    Edges zero_width_into_, consuming_into_;
    // Block k covers [from_ + k * block_bytes_, its right edge), edges moved
    // forward to character boundaries; edges_[k] is its right edge, and
    // columns_[k] the column there.
    std::vector<std::size_t> edges_;
    std::vector<Column> columns_;
    // The lengths of block `block_`, by byte from its left edge: the
    // longest match from there, kNone where none begins.
    std::size_t block_ = static_cast<std::size_t>(-1);
    std::size_t block_left_ = 0;
    std::vector<std::uint32_t> lengths_;
    // Scratch of the pass.
    std::vector<std::size_t> far_, after_, live_, live_after_, stack_;
    std::vector<std::pair<std::size_t, std::size_t>> bases_;
    StateSet done_;
};

}  // namespace quarn
