#pragma once
// The pruned span replica: the exact simulation replayed over a match whose
// bounds are known, [start, end], pushing only threads that can still reach
// the accepting state at `end`.
//
// The idea. The captures the simulation reports are those of the accept
// thread at the last accepting position, and with the end known they depend
// only on the run from start to end. Call live(p) the states from which the
// accepting state is reached at `end` by reading text[p, end), zero-width
// transitions taken under the assertions at each position on the way. A
// backward pass over the span computes live(p) for every position; the
// forward pass is then the simulation itself (same closure walk, same
// double closure, same capture sets) except that a state outside live(p) is
// never pushed. That is exact: a path to a live state passes only through
// live states, so a dead state never blocks a live one, its subtree holds no
// live state, and the pushes and pops of live states keep their order.
//
// Invariants: no backreference in the automaton (what a thread consumes
// would depend on its captures, and liveness on the thread); capture sets
// are flat slot arrays in one arena that is reused from match to match and
// compacted to the sets the current threads use, so a position costs the
// live threads' writes times the set width, linear in the group count. When
// the live sets of a span would exceed a budget the caller runs the full
// simulation instead (run reports it).
// Tested by tests/unit/captures_engines_test.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/closure.h"
#include "engine/regex.h"
#include "engine/simulator.h"
#include "nfa/nfa.h"

namespace quarn {

// What the replica reads of the automaton, built once per Regex: its edges
// reversed (for each state, the (source state, transition index) pairs that
// lead into it, consuming and zero-width apart), and the start's closure
// with every assertion assumed to hold, a superset of where any run stands
// at its start, with the states its first step reaches for each byte.
struct SpanTables {
    struct Edge {
        std::uint32_t from;
        std::uint32_t transition;
    };
    std::vector<std::uint32_t> consuming_begin, zero_width_begin;  // by state, states + 1 entries
    std::vector<Edge> consuming, zero_width;
    std::vector<std::uint8_t> in_start_closure;  // by state
    std::vector<Edge> start_moves;               // the closure's consuming transitions
    std::vector<std::uint32_t> first_step_begin;  // by character below 256, 257 entries
    std::vector<std::uint32_t> first_step;

    [[nodiscard]] static SpanTables build(const Nfa& nfa);
};

class SpanReplica {
public:
    SpanReplica(const Nfa& nfa, const SpanTables& tables, SearchContext& context);

    enum class Outcome : std::uint8_t { Matched, NoMatch, OverBudget };
    // The match [start, end] with the captures NfaSimulator::run(start,
    // {.captures = true, .limit = end}) reports, in `out`.
    Outcome run(std::size_t start, std::size_t end, Match& out);

private:
    // live(p) for every position of the span into live_, false past the budget.
    bool compute_live(std::size_t start, std::size_t end);
    void mark_live(std::size_t k, StateSet& set) const;
    void closure(const ThreadList& threads, std::size_t pos, const StateSet& live, ThreadList& out);
    void compact_arena();

    const Nfa& nfa_;
    const SpanTables& tables_;
    SearchContext& context_;
    std::string_view text_;
    std::size_t width_;

    // Scratch reused across runs.
    std::vector<std::size_t> positions_;     // the span's character boundaries, start first, end last
    std::vector<std::uint32_t> reach_;       // every reach(p) after the start's, the first position's first
    std::vector<std::pair<std::size_t, std::size_t>> reach_range_;
    std::vector<std::uint32_t> live_;        // every live(p), the last position's first
    std::vector<std::pair<std::size_t, std::size_t>> live_range_;  // by position index: its states in live_
    std::vector<std::uint32_t> work_;
    StateSet seen_, in_reach_, live_here_, live_next_;
    ThreadList initial_, next_, first_, second_, current_;
    std::vector<std::size_t> stack_states_, stack_sets_;
    std::vector<std::size_t> arena_, fresh_, moved_;
    std::size_t compact_at_ = 0;
};

}  // namespace quarn
