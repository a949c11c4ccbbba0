#pragma once
// NfaSimulator: the exact simulation, the meaning of a search. One run
// starts at one position and reports the match that begins there: every
// live path is a thread with its own capture positions, all threads advance
// together, nothing is ever retried, and the run goes on after an accept, so
// the last accepting position wins (leftmost attempt, longest match).
// Every faster engine must give exactly its answers; tests compare them.
//
// Assertions that look beyond the position (word boundaries, lookahead,
// lookbehind) are decided by SearchContext, which remembers each lookaround
// answer per position for the length of one search.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/closure.h"
#include "engine/interrupt.h"
#include "engine/regex.h"
#include "engine/strategy.h"
#include "nfa/nfa.h"

namespace quarn {

class NfaSimulator;

inline constexpr std::size_t kNoPos = static_cast<std::size_t>(-1);

// Threads at one position: state numbers and, for each, the offset of its
// capture set in the run's arena (NfaSimulator::arena_). A set is `width`
// slots (start and end of groups 1, 2, ...; kNoPos when absent) and never
// changes once written, so threads share sets until a group mark makes a new
// one.
struct ThreadList {
    std::vector<std::size_t> states;
    std::vector<std::size_t> sets;

    std::size_t size() const { return states.size(); }
    bool empty() const { return states.empty(); }
    void clear() {
        states.clear();
        sets.clear();
    }
    void push(std::size_t state, std::size_t set) {
        states.push_back(state);
        sets.push_back(set);
    }
};

// Per-search memory of lookaround answers, shared by every attempt of one
// search and by the nested sub-searches. Answers depend only on the
// sub-automaton, the text and the position, never on the thread asking.
class SearchContext {
public:
    explicit SearchContext(std::string_view text, LookaroundPolicy policy = {}) : text_(text), policy_(policy) {}

    std::string_view text() const { return text_; }
    // Work done by any engine of this search, for the caller's Interrupt
    // (interrupt.h); may throw SearchInterrupted.
    void charge(std::size_t work) { interrupts_.charge(work); }
    InterruptCheck& interrupts() { return interrupts_; }
    bool lookahead(const Nfa& sub, std::size_t pos);
    bool lookbehind(const Nfa& sub, std::size_t pos);

private:
    struct LookbehindScan;
    struct Memo {
        std::vector<std::int8_t> answer;  // by byte position: -1 unknown, 0, 1
        std::unique_ptr<LookbehindScan> scan;
        // The body's own simulator, reused: a body never asks about itself.
        std::unique_ptr<NfaSimulator> sim;
        std::size_t forward_work = 0;  // positions the lookahead runs have walked
        ~Memo();
    };
    void scan_lookahead_backward(const Nfa& sub, std::vector<std::int8_t>& answer);
    Memo& memo(const Nfa& sub, bool behind);

    std::string_view text_;
    LookaroundPolicy policy_;
    InterruptCheck interrupts_;  // the thread's Interrupt when the search began
    // Kept apart by direction, so one body may serve as both.
    std::unordered_map<const Nfa*, std::unique_ptr<Memo>> ahead_memos_, behind_memos_;
};

struct RunOptions {
    bool captures = true;       // track capture slots (forced on when the automaton has backreferences)
    bool first_accept = false;  // stop at the first accepting position (existence only)
    std::size_t limit = kNoPos; // process no position beyond this one
};

// How a run ended: the last position it closed.
struct RunEnd {
    std::size_t last_pos = 0;
};

class NfaSimulator {
public:
    NfaSimulator(const Nfa& nfa, SearchContext& context);

    // One attempt at start_pos (a character boundary of the context's text).
    std::optional<Match> run(std::size_t start_pos, const RunOptions& options = {});
    // How the last run ended.
    RunEnd last_run_end() const { return last_end_; }

    // The closure of `threads` at pos over every non-consuming transition,
    // in the order the exact search explores them (result in `out`).
    void epsilon_closure(const ThreadList& threads, std::size_t pos, ThreadList& out);


private:
    struct Bucket {
        std::size_t pos;
        ThreadList threads;
    };
    bool holds(const Transition& t, std::size_t pos, const std::size_t* caps);
    // Records the accepting thread of a closure list, if it has one.
    void memoize_closure(const ThreadList& threads, std::size_t pos);
    void step(const ThreadList& current, std::size_t pos);
    ThreadList& bucket_at(std::size_t pos);
    // Drops the capture sets no live thread refers to.
    void compact_arena();
    std::optional<std::uint32_t> backref_group(const Transition& t) const;

    const Nfa& nfa_;
    SearchContext& context_;
    std::string_view text_;
    bool has_backrefs_;
    std::size_t width_ = 0;

    // Scratch reused across runs.
    std::vector<Bucket> pending_;       // sorted by position
    std::vector<ThreadList> spare_;     // emptied lists to reuse
    ThreadList initial_, arrived_, first_, second_, current_;
    std::vector<std::size_t> stack_states_, stack_sets_;
    // Every capture set of the current run, `width_` slots each.
    std::vector<std::size_t> arena_;
    std::size_t compact_at_ = 0;  // arena size that triggers the next compaction
    StateSet visited_;
    std::optional<std::size_t> best_end_;
    RunEnd last_end_;
    std::vector<std::size_t> best_caps_;
};

// Whether exactly one of the two symbols around pos is an ASCII word symbol.
bool is_word_boundary(std::string_view text, std::size_t pos);
// Whether a consuming transition (Char, Any, Class) takes character c.
bool consumes(const Nfa& nfa, const Transition& t, std::uint32_t c);
// The condition of a zero-width transition that reads no captures (groups,
// anchors, word boundaries, lookaround); false for every other kind.
bool zero_width_holds(const Nfa& nfa, SearchContext& context, const Transition& t, std::size_t pos);
// Whether a class transition contains code point c.
bool class_contains(const Transition::Class& k, std::uint32_t c);

}  // namespace quarn
