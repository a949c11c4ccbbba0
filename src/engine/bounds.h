#pragma once
// BoundsScan: the bounds of the leftmost-longest match in one forward pass
// over the text, every start position at once, without captures. Threads
// carry the position they started at; when two reach the same state at the
// same position only the earlier start is kept, because both have the same
// future and the earlier one is the better match. Once some start has
// matched, no later start is begun and threads from later starts are
// dropped; the scan ends when no thread from the best start or an earlier
// one is alive. Cost: O(text x states) per search, where one attempt per
// start position would be quadratic.
//
// Refuses automata with backreferences: what a backreference consumes
// depends on the thread's captures, so threads in one state are no longer
// interchangeable. Lookaround and anchors are predicates on positions and
// are decided through the same SearchContext as the exact search.
// Tested against NfaSimulator by tests/unit/differential_test.cpp.

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "engine/closure.h"
#include "engine/simulator.h"
#include "nfa/nfa.h"

namespace quarn {

class BoundsScan {
public:
    BoundsScan(const Nfa& nfa, SearchContext& context);

    // The leftmost-longest match starting at or after `from`, as (start, end).
    // `first_bytes`, when given, lists the bytes a match can begin with
    // (positions with any other byte are not started at). With
    // `first_accept`, the first match found is enough (existence only).
    // No start after `last_start` is begun (the threads of earlier starts
    // run on).
    std::optional<std::pair<std::size_t, std::size_t>> find(std::size_t from,
                                                            const std::array<bool, 256>* first_bytes,
                                                            bool first_accept = false,
                                                            std::size_t last_start = kNoPos);
    // The position the last find got to.
    std::size_t stopped_at() const { return stopped_at_; }

private:
    void close(std::size_t pos);

    const Nfa& nfa_;
    SearchContext& context_;
    std::string_view text_;
    // Threads at the current position, ordered by start (earliest first).
    std::vector<std::size_t> states_, starts_;
    std::vector<std::size_t> next_states_, next_starts_;
    std::vector<std::size_t> stack_;
    StateSet seen_;
    std::size_t stopped_at_ = 0;
};

}  // namespace quarn
