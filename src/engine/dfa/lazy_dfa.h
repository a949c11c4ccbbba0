#pragma once
// LazyDfa: the bounds of the leftmost-longest match in one forward pass,
// with the work of each step done once per distinct situation and then
// looked up. It runs the same algorithm as BoundsScan (every start at once,
// the earliest start keeping a state, no new start once one has matched) and
// gives exactly its answers; what it adds is memory.
//
// A DFA state is the situation just before the closure at a position:
//   - the kernel: the NFA states that arrived at the position by consuming,
//     in groups, one group per start position still alive, groups in order
//     of start (earliest first); a state belongs to the earliest group that
//     reached it, because threads in one state have the same future and the
//     earlier start is the better match;
//   - what the previous character was (start of text, line feed, ASCII word
//     character, anything else), as far as the automaton's anchors and word
//     boundaries ask;
//   - whether no start has matched yet (a new start is begun at every
//     position only then).
// A transition on the next character's class closes the kernel at the
// position (both neighbours are known: the previous from the state, the next
// from the class; the end of the text is one more input), notes the group
// that reached the accepting state (the groups after it are dropped: their
// starts are later than a start that has matched), and steps every group
// over the character. The DFA state does not know the start positions; the
// search keeps them beside it, and each transition carries a small map that
// says where each group of the next kernel came from (a group of this
// position, or the start just begun here) and which group accepted.
//
// The alphabet is a partition of the code points into classes on which every
// consuming transition, "is a line feed" and "is an ASCII word character"
// are constant; the text is decoded one character at a time, as the other
// engines do.
//
// Lookaround: a lookaround transition is a zero-width condition whose truth
// at a position comes from the text, not from the neighbouring characters.
// A transition whose closure meets none (every lookaround edge assumed to
// pass, every group closed) is built and looked up as any other. One that
// meets some is a branch: the search works out whether each lookaround it
// meets passes at the position and takes the transition built for that
// combination. A branch whose combinations all lead to the same transition
// is no branch (it is built once for all of them), so "(<:Mr\. )[A-Z]" asks
// its lookbehind only before a capital. Where the neighbouring characters
// decide the truth, no branch is made at all: the alphabet is cut along the
// body's classes, and the truth is read from the next character's class (a
// lookahead whose body takes one character: "(>:\.)") or from a flag the
// state keeps for the previous character (a lookbehind of one character,
// then lookaheads of one: "(<:\s(>:[A-Z]))"), up to kMaxPrevBits such
// lookbehinds. A lookahead the search asks about is not asked where the
// next character's class begins none of its body's first transitions: its
// body cannot match there ("[a-z]+(>:\s*\.)" asks only before a blank or
// a full stop). Every other truth is computed by lookaround.cpp: bodies
// that are a fixed chain of characters and assertions by a walk over those
// characters, the rest by the search's SearchContext, so every answer is
// the one the other engines get. Nothing is kept per text position here.
//
// Refused (build returns nothing; the caller keeps BoundsScan or the exact
// attempts): backreferences in the automaton (not in lookaround bodies,
// which SearchContext answers); more than kMaxDfaLookarounds lookaround
// transitions; automata above kMaxDfaNfaStates states; alphabets above
// kMaxDfaClasses classes.
//
// Skipping: while nothing is alive and nothing has matched, the search may
// jump to the next byte that can begin a match (memchr when there is one
// such byte). Where such bytes are common the DFA walks the text as fast as
// the skip loop would, so a cache that sees short skips stops skipping for
// a while: the next DfaLimits::skip_retry_bytes bytes walked (more after
// retries that did not pay), counted over its searches, so that one long
// search tries again too.
//
// Memory: the built states and transitions live in a DfaCache that one
// search owns at a time. A cache over its byte limit is cleared and the
// search goes on; a search that clears it again and again with little
// progress gives up. BoundsScan cannot take over the threads in flight, so
// the DFA names the position from which BoundsScan, started afresh, reaches
// the same answer: the earliest start still alive (or the current position
// when none is). Every earlier start has died without matching: a match
// from one of them would have put the best match's start at or before it,
// and after a match only starts up to the best one stay alive. So no match
// begins before that position; the scan repeats at most the text since
// then, once per search. A character whose decoding
// disagrees with its bytes (an overlong form, possible only in invalid
// UTF-8) gives up the same way, since the other engines look at bytes for
// line feeds and word characters. DfaPool (pool.h) holds the DFA of one
// Regex, built on its first use, and its caches.
//
// Accelerated states: a state that steps back to itself on every ASCII
// byte but at most three, moving no start, is passed over by a search for
// the next of those or of a non-ASCII byte (DfaCache::Accel), as ".*" over
// a line.
//
// Reading the start back (find_bounds): where moving the starts costs more
// than reading each match again, a forward pass that keeps none finds the
// end of the match, and the automaton's reversed DFA (the same alphabet,
// every edge turned round), read back from that end, its start. The
// cache's recent searches choose between the two (DfaLimits::starts).
//
// Running ahead (find_ahead): a find_all's next search begins where the
// walk resumes after a match, so the search loop, once its search has
// ended with a match, begins the next one at once, and keeps each outcome
// for the walk's later calls (DfaAhead): a match then costs the steps of
// its own search and no trip out of the loop and back through the layers
// above. Each search is the one a call from its position would run; only
// where they run differs.
//
// Files: alphabet.cpp (classes and edge tables), determinize.cpp (states
// and transitions), search.cpp (the search loop), pool.cpp (sharing).
//
// Tested against BoundsScan and the exact simulation by
// tests/unit/lazy_dfa_test.cpp and, with lookaround, by
// tests/unit/lazy_dfa_lookaround_test.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/closure.h"
#include "engine/dfa/limits.h"
#include "engine/interrupt.h"
#include "engine/once.h"
#include "nfa/nfa.h"

namespace quarn {

// The result of one DFA search: the answer (found, start, end), or the
// position from which BoundsScan must finish the search (gave_up).
struct DfaOutcome {
    bool found = false;
    bool gave_up = false;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t resume_from = 0;
    std::size_t stopped_at = 0;  // the position the search got to (when it did not give up)
    // The search ended at the dead state, before the end of the text: no
    // thread was alive there, so the text beyond was never looked at.
    bool died = false;
    // The earliest start with a thread still alive where the search
    // stopped (at the end of the text: before its last step), or
    // static_cast<std::size_t>(-1) when none was: a search that ends with
    // no thread of start s alive has seen every match from s. Only find
    // fills it: find_bounds keeps no starts, so it leaves it -1 (unknown).
    std::size_t live_start = static_cast<std::size_t>(-1);
};

class LazyDfa;

// The searches of a find_all that LazyDfa::find_ahead runs on from one
// call: after a match, the search from where the walk resumes (the match's
// end; past an empty match, the next character) begins at once, inside
// the same loop, instead of a call later through every layer above. Each
// outcome is kept with the position it searched from, and a later search
// from there takes it from here (taken counts those given out); the run
// stops at a search that finds nothing, gives up, or ends the text, after
// `limit` searches (the caller's, at most kAheadSearches), and before the
// search the caller's switch to another engine would come before: once
// the matches' reading past their ends, summed from `overscan` on, reaches
// `after` plus four times the text moved over since `first_from`
// (PlannedSearch::switch_to_longest).
struct DfaAhead {
    static constexpr std::size_t kAheadSearches = 64;
    struct Search {
        std::size_t from;
        DfaOutcome outcome;
    };
    std::vector<Search> searches;
    std::size_t taken = 0;
    std::size_t limit = kAheadSearches;
    std::uint64_t overscan = 0;
    std::uint64_t after = static_cast<std::uint64_t>(-1);
    std::size_t first_from = 0;
    void clear() {
        searches.clear();
        taken = 0;
    }
};

class LiteralSearcher;
class PairSkip;
class SearchContext;

// The bytes a match can begin with (a superset: a position holding another
// byte never begins one), for skipping text while nothing is alive; with
// `literals`, the literal searcher finds where the next match may begin
// instead (every match begins with one of its literals).
struct StartBytes {
    explicit StartBytes(const std::array<bool, 256>& set, const LiteralSearcher* literals = nullptr);
    std::array<bool, 256> bytes;
    int only = -1;  // the one byte of the set when it has one (found with memchr)
    // The bytes of a set of two or three, looked for sixteen at a time.
    std::array<unsigned char, 3> few{};
    int few_count = 0;
    const LiteralSearcher* literals = nullptr;
    // A leading lookbehind's byte before a start checked too (pair_skip.h);
    // the literal searcher goes first.
    std::shared_ptr<const PairSkip> pair;
};

// The states and transitions built so far, and the scratch space of a
// search. Not shared: one search at a time.
class DfaCache {
public:
    explicit DfaCache(const LazyDfa& dfa, DfaLimits limits = {});

    const LazyDfa& dfa() const { return *owner_; }
    // The searches run ahead for the walk that holds this cache.
    DfaAhead& ahead() { return ahead_; }
    // How often the cache was cleared since it was made (tests use it).
    std::size_t clears() const { return clears_; }

private:
    friend class LazyDfa;
    using Key = std::vector<std::uint32_t>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    // A transition: the next state as the offset of its row and its effect
    // on the start positions (0: none; kUnbuilt, with next 0: not built).
    static constexpr std::uint32_t kUnbuilt = 0xFFFFFFFF;
    // An effect with this bit (and next 0, so the fast loop leaves it) is a
    // branch on lookaround truths: the rest is the branch's index.
    static constexpr std::uint32_t kBranch = 0x80000000;
    // Beside an effect's number (below kAccepts), whether it accepts, so
    // that a search keeping no starts reads the accept from the entry.
    static constexpr std::uint32_t kAccepts = 0x40000000;
    // And whether it moves the start positions (find_bounds counts these).
    static constexpr std::uint32_t kRemaps = 0x20000000;
    static constexpr std::uint32_t kEffectBits = kAccepts | kRemaps;
    // An entry with these two bits (and next 0, so the fast loop leaves it)
    // stands for a self-loop of an accelerated state: the rest is the index
    // of its Accel.
    static constexpr std::uint32_t kAccelerated = kBranch | kAccepts;
    struct Entry {
        std::uint32_t next = 0;
        std::uint32_t effect = kUnbuilt;
    };
    // Unless the starts stay, the next groups are: `unmoved` groups that
    // stay where they are, then one per entry of `from` (its source group),
    // then the start begun here when `appends`.
    struct Effect {
        std::int32_t accept;  // the accepting group; -1: none; -2: the start begun here
        bool keeps_starts;
        bool appends;
        std::uint32_t unmoved;
        std::uint32_t groups;  // how many next groups there are
        std::vector<std::uint32_t> from;
    };

    // The lookarounds a transition meets (bits of LazyDfa::lookarounds_)
    // and its transition for each combination of their truths, indexed by
    // a bit per member of `looks`, in order.
    struct Branch {
        std::vector<std::uint32_t> looks;
        std::vector<Entry> slots;
    };

    // What a start begun at a position steps to, by previous-character kind
    // and class of the next character.
    struct StartStep {
        bool accepts;  // its closure holds the accepting state
        std::vector<std::uint32_t> targets;  // sorted
    };

    void reset();
    std::uint32_t intern_state(Key&& key);
    std::size_t state_bytes(const Key& key) const;
    static std::size_t effect_bytes(const Key& key);
    static std::optional<Key> effect_key(std::int32_t accept, const std::vector<std::int32_t>& from,
                                         std::size_t groups);
    std::uint32_t intern_effect(std::int32_t accept, const std::vector<std::int32_t>& from, const Key& key);

    const LazyDfa* owner_;
    DfaLimits limits_;
    std::size_t stride_;
    std::vector<Entry> table_;  // states x (classes + 1)
    std::vector<const Key*> keys_;  // by state id
    std::unordered_map<Key, std::uint32_t, KeyHash> ids_;
    std::vector<Effect> effects_;
    std::unordered_map<Key, std::uint32_t, KeyHash> effect_ids_;
    std::vector<StartStep> start_steps_;
    std::vector<Branch> branches_;
    std::vector<std::int32_t> start_step_at_;  // kinds x (classes + 1): index into start_steps_, or -1
    std::size_t bytes_ = 0;
    std::size_t clears_ = 0;

    // Of the running search.
    std::size_t search_clears_ = 0;
    std::size_t last_clear_pos_ = 0;

    // Whether skipping with the start bytes has been paying, over all
    // searches that used this cache; while it is off, how many more bytes
    // the searches walk before they try it again. A retry that does not pay
    // doubles the bytes before the next (up to 256 times
    // DfaLimits::skip_retry_bytes); one that pays sets them back.
    std::uint32_t skip_runs_ = 0;
    std::size_t skip_bytes_ = 0;
    bool skip_off_ = false;
    std::size_t skip_retry_left_ = 0;
    std::size_t skip_retry_window_ = 0;
    bool skip_retrying_ = false;
    // Of the running search: where it tries the skip again.
    std::size_t skip_retry_at_ = 0;

    // A state whose transitions on every ASCII byte but `escapes` (at most
    // three; a shorter set repeats one) lead back to it with one effect
    // that moves no start: its entries on those bytes' classes are
    // kAccelerated, and the search skips to the next escape or non-ASCII
    // byte at once (the effect, an accept at most, noted for the last byte
    // skipped). Tried once per state (accel_tried_, by state id).
    struct Accel {
        std::array<unsigned char, 3> escapes;
        std::uint32_t effect;
    };
    std::vector<Accel> accels_;
    std::vector<bool> accel_tried_;

    // The reversed automaton's cache, for the starts find_bounds finds
    // backwards; made on first use, with the same limits.
    std::unique_ptr<DfaCache> reverse_;
    // What find_bounds' choice between keeping the starts and reading back
    // from the end rests on, over the searches since it last chose: text
    // walked forward, the starts moved on the way, text read back (where the
    // starts were kept: the matches' lengths, which a reverse reading would
    // have read) and matches found.
    struct StartsCost {
        std::uint64_t walked = 0, remaps = 0, back = 0, matches = 0;
        std::uint32_t searches = 0;
    };
    StartsCost starts_cost_;
    bool ends_first_ = false;
    // Searches left before the next window is counted, while the starts are kept.
    std::uint32_t starts_resting_ = 0;
    // Counted by the running search's loop, read when it ends.
    std::uint64_t remaps_ = 0;
    // The row of the kernel of the start state alone, before any start has
    // matched, by previous-character kind (0: not interned since the last
    // clear); anchored searches begin there.
    std::array<std::uint32_t, 4> anchored_rows_{};

    DfaAhead ahead_;

    // Scratch.
    // By position, the row an anchored attempt had there, above the stamp
    // of its search (leftmost_by_attempts), so that no search clears it.
    std::vector<std::uint64_t> attempt_rows_;
    std::uint32_t attempt_stamp_ = 0;
    // The attempts' start state's row by the kind of the character before
    // it (0: not looked up), for the rows numbered since clear number
    // attempt_start_clears_.
    std::array<std::uint32_t, 4> attempt_start_rows_{};
    std::size_t attempt_start_clears_ = 0;
    // The pair attempts' start state's row by empty kernel (0: not looked
    // up), for the rows numbered since clear number pair_start_clears_.
    std::vector<std::uint32_t> pair_start_rows_;
    // The same by the ASCII byte before the candidate.
    std::array<std::uint32_t, 128> pair_start_after_{};
    std::size_t pair_start_clears_ = 0;
    // States the pair attempts met looping on themselves, each in the slot
    // its row hashes to, with the loop's effect and the ASCII bytes whose
    // built entry is the loop (as nibble tables, PairSkip::Nibbles), for
    // the rows numbered since clear number pair_loops_clears_.
    struct PairLoop {
        std::uint32_t row = 0;  // kDead: none
        std::uint32_t effect = 0;
        alignas(16) std::array<std::uint8_t, 16> low{};
        alignas(16) std::array<std::uint8_t, 16> high{};
    };
    std::array<PairLoop, 16> pair_loops_{};
    std::size_t pair_loops_clears_ = 0;
    std::size_t pair_loops_last_ = 0;  // the slot of the loop met last
    StateSet seen_;
    std::vector<std::uint32_t> stack_, closure_, group_ends_;
    std::vector<std::int32_t> from_;
    std::vector<std::size_t> starts_;  // as long as the longest group map of any effect
    StartStep start_scratch_;  // the start's step where its closure meets lookaround
    std::uint32_t met_ = 0;    // the lookarounds a closure has tested
};

class LazyDfa {
public:
    // The DFA of nfa's top-level automaton, or nothing when it is refused.
    [[nodiscard]] static std::optional<LazyDfa> build(const Nfa& nfa);

    // The leftmost-longest match starting at or after `from` in text, as
    // BoundsScan::find reports it for the automaton this DFA was built from
    // (`start_bytes` lets it skip text; with `first_accept`, any match is
    // enough).
    // With `interrupts` armed, it is polled once per kDfaPollBytes bytes
    // walked (interrupt.h). An automaton with lookaround needs the search's
    // `context` (over the same text) for the answers the text decides.
    DfaOutcome find(DfaCache& cache, std::string_view text, std::size_t from, const StartBytes* start_bytes,
                    bool first_accept = false, InterruptCheck* interrupts = nullptr,
                    SearchContext* context = nullptr) const;

    // The same answer as find (live_start aside, which it leaves unknown:
    // -1), found, when the cache's limits (DfaLimits::starts) and its
    // recent searches say so and the automaton has no lookaround, by a
    // forward pass that keeps no start positions,
    // only where the last accept was: its last accept is the end of the
    // leftmost-longest match (the earliest start that ever matches drops
    // every later one, and no earlier start matches). The start is then
    // the longest match of the reversed automaton read back from that end,
    // anchored there, down to where the forward pass began (or last
    // skipped to): the smallest s with [s, end] a match, which is the
    // leftmost start, as no match begins before it. Where either pass
    // cannot go on (a cache that gives up, a character the reverse reading
    // would cut differently), find answers the whole search instead.
    DfaOutcome find_bounds(DfaCache& cache, std::string_view text, std::size_t from, const StartBytes* start_bytes,
                           bool first_accept = false, InterruptCheck* interrupts = nullptr,
                           SearchContext* context = nullptr) const;

    // find_bounds for a find_all: the search from `from`, and where the
    // starts are kept (DfaLimits::starts) and run_ahead is on, the
    // searches after it run on in the same call into cache.ahead()
    // (DfaAhead; its limit and switch fields set by the caller, its
    // searches replaced). Every outcome is the one find_bounds would give
    // from its position.
    DfaOutcome find_ahead(DfaCache& cache, std::string_view text, std::size_t from, const StartBytes* start_bytes,
                          InterruptCheck* interrupts = nullptr, SearchContext* context = nullptr) const;

    // Whether the automaton has lookaround the search must ask about.
    bool asks_lookaround() const { return asked_looks_ != 0; }

    // find's answer (without skipping: no start bytes), by a walk for short
    // texts (attempt.cpp): none of the long-text machinery (skips, polls,
    // acceleration built, the choice of find_bounds), and over a run of
    // steps back to the same state that leave the starts as they are, the
    // loads of the table overlap. With `first_accept` it keeps no starts
    // at all (an entry says whether it accepts): `found` alone is the
    // answer, its bounds are not given. Only for automata without
    // lookaround.
    DfaOutcome find_short(DfaCache& cache, std::string_view text, std::size_t from, bool first_accept) const;
    // The walks' step outside their ASCII loops (attempt.cpp); nothing
    // where the search gives up.
    std::optional<DfaCache::Entry> slow_step(DfaCache& cache, std::uint32_t row, std::string_view text,
                                             std::size_t pos, std::size_t& width) const;

    // The leftmost-longest match from `from`, found by anchored attempts
    // (attempt.cpp): from each candidate start in turn (every character
    // boundary, or only those whose byte is in `first_bytes` when given:
    // then no match is empty; with `anchored`, `from` alone), the start
    // state alone is read forward, beginning no later start, and the first
    // attempt that accepts has the leftmost start and, read on until it
    // dies, the longest end. An attempt that reaches a state at a position
    // where an earlier one was has that one's future: nothing more to
    // accept. The attempts take at most `steps` steps together (a
    // character or the end of the text each); past them, where the cache
    // gives up, or at a character whose decoding disagrees with its bytes
    // (the search's own give-ups) they give up, naming the candidate from
    // which the search must go on (no match begins before it). Only for
    // automata without lookaround.
    struct Attempts {
        bool gave_up = false;
        bool found = false;
        std::size_t start = 0;  // found: the match's bounds; gave_up: where to go on
        std::size_t end = 0;
    };
    Attempts leftmost_by_attempts(DfaCache& cache, std::string_view text, std::size_t from,
                                  const std::array<bool, 256>* first_bytes, bool anchored, std::size_t steps) const;

    // The leftmost-longest match from `from` by anchored attempts at the
    // candidates of `skip`, lookaround allowed (pair_attempts.cpp): each
    // candidate's start state (with the previous character's kind and
    // bits) read forward until it dies, asking `context` where a
    // transition branches on lookaround truths. Only for a skip whose first
    // bytes are ASCII (PairSkip::ascii_first). The attempts that fail may
    // read `budget` bytes past their candidates, plus four per byte the
    // candidates move over; then, where the cache gives up, or at a
    // character whose decoding disagrees with its bytes, they hand over:
    // no match begins before `resume`, where the search goes on.
    //
    // For a find_all, up to `walk.more` searches after a match are run on
    // into the cache's DfaAhead (replaced), each from where the walk
    // resumes after the match before, its end first moved back by
    // `walk.back` (a folded automaton's: the walk reports that shorter
    // match), until the searches have read `walk.overscan_room` bytes past
    // their ends plus four per byte moved over (where the walk would switch
    // to the longest ends of every start); a search that would hand over
    // is left to the next call.
    struct PairWalk {
        std::size_t more = 0;
        std::size_t back = 0;
        std::uint64_t overscan_room = static_cast<std::uint64_t>(-1);
    };
    struct PairAttempts {
        enum class Outcome : std::uint8_t { Found, None, Handover };
        Outcome outcome = Outcome::None;
        std::size_t start = 0, end = 0;  // Found: the match
        std::size_t stopped_at = 0;      // Found: where its attempt stopped reading
        std::size_t resume = 0;          // Handover
        std::uint64_t wasted = 0;        // bytes read past their candidates by the attempts that failed
    };
    PairAttempts leftmost_by_pair_attempts(DfaCache& cache, std::string_view text, std::size_t from,
                                           const PairSkip& skip, SearchContext& context, std::uint64_t budget,
                                           const PairWalk& walk) const;


private:
    friend class DfaCache;
    enum class Cond : std::uint8_t {
        Always, TextStart, LineStart, TextEnd, LineEnd, Boundary, NotBoundary, Lookaround
    };
    struct ZeroWidthEdge {
        std::uint32_t target;
        Cond cond;
        std::uint8_t look = 0;  // Lookaround: its index in lookarounds_
    };
    // A lookaround transition of the automaton. Its truth at a position is
    // read from the neighbouring characters' classes where they decide it:
    //   - a lookahead whose body takes exactly one character: the next
    //     character is in `next_set` (a row of member_);
    //   - a lookbehind whose body takes exactly one character, then asserts
    //     lookaheads of that kind ("\s", "\s(>:[A-Z])"): the previous
    //     character is in `prev_set`, which the state remembers as its flag
    //     bit `prev_bit`, and the next one passes each of `after`;
    // else it is computed at the position (lookaround.cpp): by walking
    // `chain` when the body is one, else by the search's SearchContext.
    struct NextCheck {
        std::uint32_t set;
        bool negated;
    };
    struct Look {
        const Nfa* body;  // in bodies_
        bool ahead;
        bool negated;
        std::optional<std::uint32_t> next_set;
        std::int32_t chain = -1;  // index into chains_
        std::optional<std::uint32_t> prev_set;
        std::uint32_t prev_bit = 0;
        std::vector<NextCheck> after;
        // An asked lookahead: the rows of member_ of the first consuming
        // transitions of its body; a next class in none of them (or the end
        // of the text) decides it fails. Empty: always asked.
        std::vector<std::uint32_t> first_sets;
    };
    // A body that is one path: the transitions from its start to its
    // accept, every state on the way having one transition, group marks
    // and Epsilon left out. Each consumes one character or is zero-width
    // (a lookaround item has the index of its own body's chain, or -1).
    struct ChainItem {
        const Transition* transition;
        bool consuming;
        std::int32_t chain = -1;
        std::array<std::uint64_t, 2> ascii{};  // consuming: the ASCII characters it takes
    };
    struct Chain {
        const Nfa* nfa;
        std::vector<ChainItem> items;
        std::size_t length = 0;  // consuming items
    };
    struct ConsumingEdge {
        std::uint32_t target;
        std::uint32_t set;  // row of member_ for this edge
    };

    LazyDfa() = default;
    // find's loop, polling `interrupts` when kPolls. With kEnds, it keeps
    // no start positions: a match found has its end only, and `clean_from`
    // is set to where the reverse reading may go down to (the last
    // position it skipped to, or from); it gives up at any character whose
    // bytes are not a lead byte and its continuation bytes.
    template <bool kPolls, bool kEnds>
    DfaOutcome search(DfaCache& cache, std::string_view text, std::size_t from, const StartBytes* start_bytes,
                      bool first_accept, InterruptCheck* interrupts, SearchContext* context,
                      std::size_t* clean_from, DfaAhead* ahead = nullptr) const;
    // Whether the cache keeps the starts for the next search of find_bounds.
    bool tracks(const DfaCache& cache) const;
    // find_bounds' count of a search that kept the starts, from `from`.
    void count_tracked(DfaCache& cache, std::size_t from, const DfaOutcome& outcome) const;
    static void count_window(DfaCache& cache, std::size_t from, const DfaOutcome& outcome);
    // The automaton read backwards (every edge turned round, start and
    // accept swapped, so are the line and text anchors), on the same
    // alphabet; only for automata without lookaround.
    LazyDfa reversed() const;
    // Of a reversed DFA: the smallest s in [floor, end] from which [s, end]
    // matches the forward automaton, read back from end over the forward
    // text (the character before floor, or the start of the text, closes
    // the reading); gave_up where its cache gives up or a character does
    // not end with its lead byte and continuation bytes.
    struct Back {
        bool gave_up = false;
        std::size_t start = 0;
        std::size_t stopped_at = 0;  // the lowest position it looked at
    };
    Back longest_back(DfaCache& cache, std::string_view text, std::size_t end, std::size_t floor,
                      InterruptCheck* interrupts) const;
    // find_bounds reading the start back from the end.
    DfaOutcome find_ends_first(DfaCache& cache, std::string_view text, std::size_t from,
                               const StartBytes* start_bytes, InterruptCheck* interrupts,
                               SearchContext* context) const;
    // find_bounds chooses again after this many searches or bytes walked,
    // from cache.starts_cost_.
    static constexpr std::uint32_t kStartsWindowSearches = 32;
    static constexpr std::uint64_t kStartsWindowBytes = std::uint64_t{1} << 18;
    // Keeping the starts, it counts one window in kStartsRest + 1 (when it reads
    // back, every search counts: reading back has its costs anyway).
    static constexpr std::uint32_t kStartsRest = 224;
    static void choose_starts(DfaCache& cache);
    // Makes the state at `row`, which has just stepped back to itself with
    // `effect`, accelerated when it can be (building its transitions on the
    // ASCII classes, as at pos); its row again (another after a clear).
    std::uint32_t accelerate(DfaCache& cache, std::uint32_t row, std::uint32_t effect, std::size_t pos,
                             std::string_view text) const;
    // The row of the anchored kernel for previous-character kind `kind`.
    std::uint32_t anchored_row(DfaCache& cache, std::uint32_t kind) const;
    std::uint32_t class_of(std::uint32_t c) const;
    // The class of the character at pos, a byte of 0x80 or more, and its
    // width in bytes (attempt.cpp); nothing for a character whose code
    // point and bytes disagree on being a line feed or a word character
    // (only invalid UTF-8 gets there), where a walk gives up.
    std::optional<std::uint32_t> wide_class(std::string_view text, std::size_t pos, std::size_t& width) const;
    std::uint32_t canonical(std::uint32_t kind) const;
    bool holds(const ZeroWidthEdge& edge, std::uint32_t prev, std::uint32_t next, std::uint32_t passes) const;
    void close_group(DfaCache& cache, std::uint32_t prev, std::uint32_t next, std::uint32_t passes) const;
    const DfaCache::StartStep& start_step(DfaCache& cache, std::uint32_t prev, std::uint32_t cls,
                                          std::uint32_t passes) const;
    // The lookarounds the neighbouring characters decide that pass, for a
    // state with flags `flags` before class cls.
    std::uint32_t passes_by_class(std::uint32_t flags, std::uint32_t cls) const;
    // The asked lookaheads class cls decides (their bodies cannot begin
    // with it).
    std::uint32_t decided_by_class(std::uint32_t cls) const;
    // The previous-character bits of the flags after a character of cls.
    std::uint32_t prev_bits(std::uint32_t cls) const;
    // The empty kernel that begins a search at pos, as the offset of its row.
    // Line feeds and word characters are ASCII, so the byte before pos
    // decides the kind, as it does for the other engines; the
    // previous-character bits come from the whole character before pos.
    // Inline for the searches a find_all runs on, which begin after an ASCII
    // character mostly.
    [[gnu::always_inline]] std::uint32_t empty_row(std::string_view text, std::size_t pos, std::size_t stride) const {
        if (pos > 0 && static_cast<unsigned char>(text[pos - 1]) < 0x80) {
            return empty_after_ascii_[static_cast<unsigned char>(text[pos - 1])] * static_cast<std::uint32_t>(stride);
        }
        return empty_row_slow(text, pos, stride);
    }
    std::uint32_t empty_row_slow(std::string_view text, std::size_t pos, std::size_t stride) const;
    bool member(std::uint32_t set, std::uint32_t cls) const {
        return cls != classes_ && (member_[set * member_words_ + cls / 64] >> (cls % 64) & 1) != 0;
    }
    // The asked lookarounds the closure of state meets before cls.
    std::uint32_t lookarounds_met(DfaCache& cache, std::uint32_t state, std::uint32_t cls) const;
    // The next kernel, accepting group and group sources (in cache.from_)
    // of state before cls, with the lookarounds in `passes` passing.
    std::int32_t step_state(DfaCache& cache, std::uint32_t state, std::uint32_t cls, std::uint32_t passes,
                            DfaCache::Key& next) const;
    // The transition of state on input class cls (classes_: the end of the
    // text) built into the cache (a branch when the lookarounds it meets
    // decide it, with the slot of their truths at pos built); nothing when
    // the search must give up.
    std::optional<DfaCache::Entry> build_transition(DfaCache& cache, std::uint32_t state, std::uint32_t cls,
                                                    std::size_t pos, std::string_view text,
                                                    SearchContext* context) const;
    // The transition of a branch for the truths found at pos, built into
    // the branch's slot; nothing when the search must give up.
    std::optional<DfaCache::Entry> build_slot(DfaCache& cache, std::uint32_t state, std::uint32_t cls,
                                              std::uint32_t branch, std::uint32_t slot, std::size_t pos) const;
    // Interns what step_state left (kept: the cache was not cleared for
    // it, so it may be recorded), with `extra_cost` more bytes to come.
    struct Built {
        DfaCache::Entry entry;
        bool kept;
    };
    std::optional<Built> intern_transition(DfaCache& cache, std::int32_t accept, DfaCache::Key&& next,
                                           std::uint32_t groups, std::size_t pos, std::size_t extra_cost) const;
    // The bit per member of `looks` of their truths at pos.
    std::uint32_t truths(const std::vector<std::uint32_t>& looks, std::string_view text, std::size_t pos,
                         SearchContext& context) const;
    // lookaround.cpp: the chains of the automaton's lookaround bodies and
    // whether lookaround `look` passes at pos.
    std::int32_t chain_of(const Nfa& body, std::size_t depth);
    bool passes(const Look& look, std::string_view text, std::size_t pos, SearchContext& context) const;
    bool chain_holds(const Chain& chain, bool ahead, std::string_view text, std::size_t pos,
                     SearchContext& context) const;
    bool chain_matches_from(const Chain& chain, std::string_view text, std::size_t pos,
                            SearchContext& context) const;

    std::size_t nfa_states_ = 0;
    std::uint32_t start_ = 0;
    std::uint32_t accept_ = 0;
    // Edges of every NFA state, as offsets into the flat lists.
    std::vector<std::uint32_t> zero_width_begin_, consuming_begin_;
    std::vector<ZeroWidthEdge> zero_width_;
    std::vector<ConsumingEdge> consuming_;
    std::vector<std::uint64_t> member_;  // per consuming edge, a bit per class
    std::size_t member_words_ = 0;
    // The alphabet: classes of code points below 0x800 by table, up to
    // U+FFFF by blocks that lie in one class, else by the sorted starts of
    // the intervals that make up the classes.
    std::uint32_t classes_ = 0;
    std::vector<std::uint16_t> low_class_;
    std::vector<std::uint16_t> block_class_;
    std::vector<std::uint32_t> interval_starts_;
    std::vector<std::uint16_t> interval_class_;
    std::vector<std::uint8_t> class_kind_;  // what the previous character was, after a character of the class
    bool has_text_start_ = false, has_line_start_ = false, has_boundary_ = false;
    std::vector<std::shared_ptr<const Nfa>> bodies_;  // of lookarounds_, by index
    std::vector<Look> lookarounds_;
    std::vector<Chain> chains_;
    std::uint32_t asked_looks_ = 0;  // bits of the lookarounds the neighbours do not decide
    std::uint32_t prev_looks_ = 0;   // how many have a prev_bit
    std::uint32_t flag_looks_ = 0;   // bits of those
    std::vector<std::uint8_t> class_prev_bits_;  // by class: prev_bits >> kPrevShift
    // The empty kernel after each ASCII character (its state number).
    std::array<std::uint32_t, 128> empty_after_ascii_{};
    // The dead state and the empty kernels (1 + 4 per combination of
    // previous-character bits).
    std::uint32_t special_states_ = 5;
    // The reversed DFA for find_bounds, made on its first use (armed only
    // for automata without lookaround).
    BuiltOnce<LazyDfa> reversed_;
};

}  // namespace quarn
