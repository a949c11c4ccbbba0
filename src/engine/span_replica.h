#pragma once
// The pruned span replica: the exact simulation replayed over a match whose
// bounds are known, [start, end], pushing only threads that can still reach
// the accepting state at `end`.
//
// The idea. The captures the simulation reports are those of the accept
// thread at the last accepting position, and with the end known they depend
// only on the run from start to end. Call live(p) the states from which the
// accepting state is reached at `end` by reading text[p, end), zero-width
// transitions taken under the assertions at each position on the way. Two
// passes over the span, states only, find it: forward, the states a run
// can stand in at each position (a superset is enough; it keeps the second
// pass from walking back through every alternative that ends at the
// accept); backward, those of them that reach the accept at `end`. The run
// is then the simulation itself (the same closure walk, the same double
// closure) except that a state outside live(p) is never pushed. That is
// exact: a path to a live state passes only through live states, so a dead
// state never blocks a live one, its subtree holds no live state, and the
// pushes and pops of live states keep their order.
//
// Captures are chains, not slot arrays: a thread's captures are a node
// (its last group mark: group, start or end, position) and the node before
// it, so a mark costs one node whatever the number of groups, and the slots
// are read once, from the accept thread at `end`, newest mark first. Read
// that way the chain gives the simulation's slots exactly: its rule that an
// end counts only for a group already started is kept by reading, since a
// start found later (older) leaves the end it finds set alone and an end
// with no older start leaves the group absent. Nodes no thread leads to are
// dropped when the chain store has doubled, so memory follows the live
// threads' histories.
//
// Invariants: no backreference in the automaton (what a thread consumes
// would depend on its captures, and liveness on the thread); scratch is
// kept from match to match, so a search allocates only while it grows.
// When the states of a span's liveness lists would exceed a budget the run
// goes unpruned (every state taken for live): slower, still exact. Both
// passes and the run charge their work, per position, to the search's
// InterruptCheck (interrupt.h), so placing the groups of one long match can
// be stopped like a search.
// Tested by tests/unit/captures_engines_test.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/closure.h"
#include "engine/regex.h"
#include "engine/simulator.h"
#include "nfa/nfa.h"

namespace quarn {

// What the replica reads of the automaton, built once per Regex: every
// transition as a flat edge (its kind decoded once, the characters below 256
// a consuming one takes as a bitmap), listed by source in transition order
// and by target, consuming and zero-width apart; and the start's closure
// with every assertion assumed to hold, a superset of where any run stands
// at its start, with the states its first step reaches for each byte.
struct SpanTables {
    enum class Kind : std::uint8_t {
        Epsilon,
        Always,  // a group mark of no reported group: holds, writes nothing
        Start,
        End,
        Assertion,
        Consuming,
    };
    struct Edge {
        std::uint32_t from, to;
        std::uint32_t transition;  // index among the source's transitions
        std::uint32_t aux;         // Start, End: the group; Consuming: its bitmap
        Kind kind;
    };
    std::vector<std::uint32_t> out_begin;  // by state, states + 1 entries
    std::vector<Edge> out;
    std::vector<std::uint32_t> in_consuming_begin, in_zero_width_begin;
    std::vector<Edge> in_consuming, in_zero_width;
    std::vector<std::array<std::uint64_t, 4>> below_256;
    // By state: the state whose Epsilon-closure list, seen states left out,
    // is this state's own list after the state itself. A state with one
    // Epsilon transition, to t, has list [s] + list(t) (s dropped from it),
    // so the walk may scan t's list instead and share what it learns about
    // it; any other state is its own.
    std::vector<std::uint32_t> list_of;
    std::vector<std::uint8_t> in_start_closure;  // by state
    std::vector<Edge> start_moves;               // the closure's consuming edges
    std::vector<std::uint32_t> first_step_begin;  // by character below 256, 257 entries
    std::vector<std::uint32_t> first_step;

    [[nodiscard]] static SpanTables build(const Nfa& nfa);
    // Whether consuming edge e takes character c.
    [[nodiscard]] bool takes(const Nfa& nfa, const Edge& e, std::uint32_t c) const {
        if (c < 256) return (below_256[e.aux][c >> 6] >> (c & 63)) & 1;
        return consumes(nfa, nfa.states[e.from].transitions[e.transition].first, c);
    }
};

// How many leading groups are the whole match on every accepting path: the
// largest k such that each group 1..k-1 starts where the match starts and
// ends where it ends, whatever the text. That holds for group g when
//   - from the start, before any start mark of g, nothing consumes, no end
//     mark of g is crossed and the accepting state is not reached;
//   - after a start mark of g, no other start mark of g comes before an end
//     mark of g, and the accepting state is not reached without one;
//   - after an end mark of g, nothing consumes and no mark of g follows.
// Every accepting path then takes g's start once, at the match's start, and
// its end once, at the match's end, and so does the thread the simulation
// reports (its captures are those of a path). Such groups need no engine
// when a caller reads no others.
[[nodiscard]] std::uint32_t leading_whole_match_groups(const Nfa& nfa);

class SpanReplica {
public:
    // Spans whose liveness lists would hold more than `budget` states run
    // unpruned (tests pass 0 to run every span so).
    static constexpr std::size_t kLiveBudget = std::size_t{1} << 22;
    SpanReplica(const Nfa& nfa, const SpanTables& tables, SearchContext& context, std::size_t budget = kLiveBudget);

    enum class Outcome : std::uint8_t { Matched, NoMatch };
    // The match [start, end] with the captures NfaSimulator::run(start,
    // {.captures = true, .limit = end}) reports, in `out`; only groups
    // below `groups` are placed, the others reported absent.
    Outcome run(std::size_t start, std::size_t end, Match& out,
                std::size_t groups = std::numeric_limits<std::size_t>::max());

private:
    // The span's positions, and live(p) for each into live_; false past the
    // budget (the positions are there all the same).
    bool compute_live(std::size_t start, std::size_t end);
    using Edge = SpanTables::Edge;
    using Kind = SpanTables::Kind;
    // A zero-width edge's condition at pos (only assertions can fail).
    bool holds(const Edge& e, std::size_t pos);
    void mark_live(std::size_t k, StateSet& set) const;
    void closure(const ThreadList& threads, std::size_t pos, const StateSet& live, ThreadList& out);
    void collect_chains();

    const Nfa& nfa_;
    const SpanTables& tables_;
    SearchContext& context_;
    std::string_view text_;
    std::size_t width_;
    std::uint32_t placed_ = 1;  // this run places groups below this
    std::size_t budget_;
    bool pruned_ = true;  // this run pushes live states only

    // Scratch reused across runs.
    std::vector<std::size_t> positions_;     // the span's character boundaries, start first, end last
    std::vector<std::uint32_t> reach_;       // every reach(p) after the start's, the first position's first
    std::vector<std::pair<std::size_t, std::size_t>> reach_range_;
    std::vector<std::uint32_t> live_;        // every live(p), the last position's first
    std::vector<std::pair<std::size_t, std::size_t>> live_range_;  // by position index: its states in live_
    std::vector<std::uint32_t> work_;
    StateSet seen_, in_reach_, live_here_, live_next_;
    // In one closure: states whose Epsilon-closure list holds nothing left to
    // push (every entry seen or dead), which stays so for the closure.
    StateSet exhausted_;
    ThreadList initial_, next_, first_, second_, current_;
    std::vector<std::size_t> stack_states_, stack_sets_;
    // Capture chains: node 0 is the empty chain; a thread's set is its node.
    struct Mark {
        std::uint32_t previous;
        std::uint32_t slot_and_kind;  // (group - 1) * 2, plus 1 for a start
        std::size_t pos;
    };
    std::vector<Mark> marks_, fresh_;
    std::vector<std::uint32_t> moved_;
    std::vector<std::size_t> slots_;
    std::size_t collect_at_ = 0;
};

}  // namespace quarn
