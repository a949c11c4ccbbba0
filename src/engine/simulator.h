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
#include "engine/pending.h"
#include "engine/regex.h"
#include "engine/strategy.h"
#include "nfa/nfa.h"

namespace quarn {

class BodyDfa;
class NfaSimulator;
class RelaxedFilters;
class RelaxedStarts;

inline constexpr std::size_t kNoPos = static_cast<std::size_t>(-1);

// Per-search memory of lookaround answers, shared by every attempt of one
// search and by the nested sub-searches. Answers depend only on the
// sub-automaton, the text and the position, never on the thread asking.
class SearchContext {
public:
    // `relaxed`, when given, filters the runs of bodies with backreferences
    // (relaxed.h); it must outlive the context.
    explicit SearchContext(std::string_view text, LookaroundPolicy policy = {},
                           const RelaxedFilters* relaxed = nullptr)
        : text_(text), policy_(policy), relaxed_(relaxed) {}
    ~SearchContext();

    std::string_view text() const { return text_; }
    // Work done by any engine of this search, for the caller's Interrupt
    // (interrupt.h); may throw SearchInterrupted.
    void charge(std::size_t work) { interrupts_.charge(work); }
    InterruptCheck& interrupts() { return interrupts_; }
    bool lookahead(const Nfa& sub, std::size_t pos);
    bool lookbehind(const Nfa& sub, std::size_t pos);
    // The bytes the lookaround answers and scans of this search hold (the
    // bodies' own simulators left out): bounded per body by the policy's
    // memo_window, whatever the text's length.
    std::size_t memo_bytes() const;

private:
    struct LookbehindScan;
    struct LookaheadScan;
    // The answers of one scan: a ring over the latest positions it reached,
    // known for [lo, hi).
    struct Window {
        std::vector<std::int8_t> ring;  // a power of two long
        std::size_t lo = 0, hi = 0;
        std::int8_t get(std::size_t pos) const {
            return pos >= lo && pos < hi ? ring[pos & (ring.size() - 1)] : std::int8_t{-1};
        }
    };
    // Where a scan can be taken up again: its states on arriving at a
    // position, one every window / 8 positions, in the order it passed them.
    struct Marks {
        std::vector<std::size_t> pos;
        std::vector<std::size_t> begin;  // into states; one more entry than pos
        std::vector<std::uint32_t> states;
        template <typename T>
        void add(std::size_t at, const T* set, std::size_t count);
        std::size_t bytes() const;
    };
    struct Memo {
        // Answers by byte position (-1 unknown, 0, 1) found one position at a
        // time: every position of a short text, else only the recent ones,
        // in a table indexed by position, so that they take memory bounded
        // by the table, not by the text.
        std::vector<std::int8_t> answer;
        std::vector<std::pair<std::size_t, std::int8_t>> recent;
        // Lookahead: no match of the body starts in [none_from, none_until).
        std::size_t none_from = 0, none_until = 0;
        std::int8_t get(std::size_t pos) const;
        void put(std::size_t pos, bool holds);
        std::vector<std::int8_t>& full(std::size_t positions);
        // Lookbehind without backreferences: the forward scan, which only
        // moves on, and its answers; the replay that answers behind its
        // window from the scan's marks, and its answers.
        std::unique_ptr<LookbehindScan> scan, replay, window;
        Window scanned, replayed;
        Marks marks;
        // Lookahead without backreferences, once the runs have walked far:
        // the backward scan that passed the whole text once leaving marks,
        // and the answers of its last pass from a mark.
        std::unique_ptr<LookaheadScan> back;
        // The body's own simulator, reused: a body never asks about itself;
        // for a body without lookaround, the lookahead runs' subset automaton.
        std::unique_ptr<NfaSimulator> sim;
        std::unique_ptr<BodyDfa> run;
        bool run_made = false;
        std::size_t forward_work = 0;  // positions the lookahead runs have walked
        std::size_t scan_after_work = 0;  // ... when the backward scan takes over (kNoPos: never)
        // Bodies with backreferences under the relaxed policy: where the
        // body's relaxation matches (made on first use, nullptr when none),
        // the next lookbehind start to run (the answers before it are
        // final) and the accepting positions of the last run.
        std::unique_ptr<RelaxedStarts> starts;
        bool starts_made = false;
        std::size_t behind_next = 0;
        std::vector<std::size_t> ends;
        ~Memo();
    };
    bool run_by_dfa(Memo& m, std::size_t pos);
    bool lookahead_by_scan(Memo& m, const Nfa& sub, std::size_t pos);
    bool lookbehind_by_scan(Memo& m, const Nfa& sub, std::size_t pos);
    void make_window(Memo& m, const Nfa& sub);
    std::size_t window_size();
    Memo& memo(const Nfa& sub, bool behind);
    RelaxedStarts* relaxed_starts(Memo& m, const Nfa& sub);
    bool lookbehind_by_starts(Memo& m, const Nfa& sub, std::size_t pos);

    std::string_view text_;
    LookaroundPolicy policy_;
    InterruptCheck interrupts_;  // the thread's Interrupt when the search began
    const RelaxedFilters* relaxed_;
    // Kept apart by direction, so one body may serve as both.
    std::unordered_map<const Nfa*, std::unique_ptr<Memo>> ahead_memos_, behind_memos_;
    // The memo asked last in each direction (ahead, behind).
    const Nfa* last_sub_[2] = {nullptr, nullptr};
    Memo* last_memo_[2] = {nullptr, nullptr};
    std::size_t window_ = 0;  // the scans' window, once worked out
};

struct RunOptions {
    bool captures = true;       // track capture slots (forced on when the automaton has backreferences)
    bool first_accept = false;  // stop at the first accepting position (existence only)
    std::size_t limit = kNoPos; // process no position beyond this one
    // When given, every position at which the run reaches the accepting
    // state is appended, in increasing order (not only the last).
    std::vector<std::size_t>* ends = nullptr;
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
    bool holds(const Transition& t, std::size_t pos, const std::size_t* caps);
    // Records the accepting thread of a closure list, if it has one.
    void memoize_closure(const ThreadList& threads, std::size_t pos);
    void step(const ThreadList& current, std::size_t pos);
    // Drops the capture sets no live thread refers to.
    void compact_arena();
    std::optional<std::uint32_t> backref_group(const Transition& t) const;

    const Nfa& nfa_;
    SearchContext& context_;
    std::string_view text_;
    bool has_backrefs_;
    std::size_t width_ = 0;

    // Scratch reused across runs.
    PendingThreads pending_;
    ThreadList initial_, first_, second_, current_;
    std::vector<std::size_t> stack_states_, stack_sets_;
    // Every capture set of the current run, `width_` slots each.
    std::vector<std::size_t> arena_;
    std::size_t compact_at_ = 0;  // arena size that triggers the next compaction
    StateSet visited_;
    std::optional<std::size_t> best_end_;
    std::vector<std::size_t>* ends_ = nullptr;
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
