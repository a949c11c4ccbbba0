#pragma once
// The search plan: which engine does which part of a search, chosen once
// when a Regex is built, from the automaton's facts (NfaInfo) alone, and
// printable with its reasons (`quarn --explain`). A search asks three
// questions and the plan names the engine for each:
//   - where may a match begin: the prefilter (the literal searcher for the
//     literals every match begins with, else memmem for a literal prefix;
//     then a first-byte set), which never skips a real match start;
//   - where does the leftmost-longest match lie: the bounds engine, the lazy
//     DFA (with BoundsScan for short texts, a refused alphabet and a search
//     the DFA gives up on; lookaround as conditions it asks the search's
//     answers about), BoundsScan (all starts in one pass, where the DFA is
//     refused or switched off for lookaround), or one exact attempt per start (where
//     backreferences make threads in one state differ), or the literal
//     searcher alone, where the matches are exactly a set of literals (the
//     leftmost occurrence, the longest literal there); before it, for
//     patterns whose matches all end at the end of the text, a search back
//     from the end (reverse/from_end.h), and for patterns that end with a
//     literal in one of two shapes, a search back from the literal's
//     occurrences (reverse/suffix.h); each hands over to the bounds engine
//     when it cannot answer cheaply;
//   - at which starts: with backreferences, only where the pattern's
//     regular relaxation matches (relaxed.h), and, for a backreference that
//     repeats a group every match passes once, where the text after the
//     group can repeat it (echo.h);
//   - how find_all goes on after a match: a search resumed at its end, or,
//     once those searches read far past the ends they report, the longest
//     end of every start from one backward pass (longest.h);
//   - which captures does it report: on a one-pass automaton one walk over
//     the match (OnePassProgram), else the exact simulation replayed over
//     the match pushing only threads that can reach its known end
//     (SpanReplica), or the full simulation from the match's start up to its
//     end, or the exact attempt itself;
// and lookaround answers follow the lookaround policy (forward runs per
// position, then one backward scan; a forward scan per lookbehind body).
// Which engine answers depends on the plan and the text searched, never on
// what the same Regex searched before. Every engine gives the exact
// simulation's answers; PlanOptions forces any engine and any threshold so
// that tests can check each of them against it (tests/unit/engines_test.cpp).
// New engines are new entries here, chosen in choose_plan with a reason.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "engine/dfa/limits.h"
#include "engine/once.h"
#include "engine/prefilter.h"
#include "nfa/nfa.h"

namespace quarn {

class EchoFilter;
class OnePassProgram;
class PairSkip;
class Regex;
struct SpanTables;
class DfaPool;

enum class BoundsEngine : std::uint8_t { LazyDfa, BoundsScan, ExactAttempts, Literals };
enum class CapturesEngine : std::uint8_t { OnePass, PrunedSpan, ExactOnSpan, ExactAttempts };

[[nodiscard]] std::string_view name_of(BoundsEngine engine);
[[nodiscard]] std::string_view name_of(CapturesEngine engine);

// How lookaround bodies are answered. Answers are remembered for one search
// whatever the policy, in memory bounded per body by memo_window.
struct LookaroundPolicy {
    static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
    // Lookahead bodies without backreferences are answered by a forward run
    // per position until those runs have walked this many times the text;
    // then one backward scan of the reversed body answers every position.
    // 0: the backward scan at once; kNever: forward runs only.
    std::size_t lookahead_scan_after = 4;
    // Lookbehind bodies without backreferences: one forward scan with a new
    // start at every position. Off: one exact run per earlier start, as for
    // bodies with backreferences (the tests' reference decides this way).
    bool lookbehind_scan = true;
    // ... except bodies that match at most this many characters: each
    // position asked is answered by a scan over that many characters
    // before it, so sparse questions cost no pass over the whole text
    // (0: never).
    std::size_t lookbehind_window = 16;
    // Bodies with backreferences: runs only where the body's relaxation
    // matches (relaxed.h), and one run per lookbehind start, recording
    // every position it accepts at. Off: a run per lookahead position, and
    // per lookbehind position a run from every earlier start.
    bool relaxed_bodies = true;
    // The scans above keep the answers of the last this many positions they
    // passed (rounded up to a power of two, at least 64), and where they can
    // be taken up again every memo_window / 8 positions; an answer asked
    // outside is found again by a scan from the nearest such mark.
    std::size_t memo_window = std::size_t{1} << 16;
    // Bodies without lookaround or backreferences run and scan through
    // their subset automaton (body_dfa.h), built as they go. Off: through
    // the NFA, a state at a time.
    bool body_dfa = true;
    // A lookahead that ends every match, with a body of one length in bytes
    // that asserts nothing, folded into the automaton: its bounds found by
    // the automaton with the body in its place (fold_lookaround.h). Off:
    // asked at each position like any other.
    bool fold_edges = true;
    // Where every match passes a lookbehind (or a word boundary before a
    // word character) before consuming anything, the lazy DFA's skip also
    // checks the byte before a start (pair_skip.h). Off: the first byte
    // alone.
    bool skip_by_lookbehind = true;
};

// What tests and tools may force; every field left empty takes the plan's
// own choice. A forced engine that cannot serve the automaton is not used:
// the plan falls back and its reason says so.
struct PlanOptions {
    std::optional<BoundsEngine> bounds;
    // ExactAttempts serves only with ExactAttempts bounds, and those take no
    // other captures engine.
    std::optional<CapturesEngine> captures;
    bool prefilter = true;
    // The literal searcher as prefilter (and inside the DFA, where it skips
    // while nothing is alive); off: memmem and the first-byte set only.
    bool literal_prefilter = true;
    // Exact literal sets answered by the literal searcher alone; off: by the
    // bounds engines, with the searcher as prefilter.
    bool literal_engine = true;
    // Which form of literal searcher; a form that cannot take the set
    // leaves no literal searcher. simd off: the scalar loops.
    std::optional<LiteralSearcherKind> literal_searcher;
    bool simd = true;
    // A pattern that is one chain of characters has the searcher check its
    // candidates against the chain (exact, LiteralSearcher::Options::
    // chain_of); off: the bounds engine checks them.
    bool literal_chain = true;
    // Candidates of a literal prefilter that is not exact are passed over
    // when the bytes every match holds near its start are not near them
    // (LiteralSearcher::Options::near_of); off: every candidate is tried.
    bool near_bytes = true;
    // A literal searcher that answers alone finds the hits of resumed
    // searches several at a time (LiteralSearcher::find_run); off: one a
    // search.
    bool literal_runs = true;
    // End-anchored automata searched back from the end first; off: forward
    // only. This and reverse_suffix run before the bounds engine whether or
    // not it is forced: a test of one bounds engine alone turns them off.
    bool from_end = true;
    // Patterns that end with a literal, of a shape that allows it, searched
    // from the literal's occurrences backwards; off: forward only.
    bool reverse_suffix = true;
    // In reverse suffix and in the search from the end, runs of ASCII
    // classes read back byte by byte where the shape allows
    // (SuffixFact::ascii_run, ascii_runs; NfaInfo::end_suffix); off: the
    // reversed automaton.
    bool reverse_suffix_walks = true;
    // The DFA answers a search when (text bytes + 1) x (states + 1) reaches
    // this; 0: every search.
    std::optional<std::uint64_t> dfa_min_work;
    std::optional<DfaLimits> dfa_limits;
    std::optional<LookaroundPolicy> lookaround;
    // Automata with lookaround on the lazy DFA, which asks for lookaround
    // truths per position (lazy_dfa.h); off: BoundsScan, as the DFA is
    // then not chosen or forced for them.
    bool lookaround_dfa = true;
    // Exact attempts only where the relaxation matches (automata with
    // backreferences); false: at every start the prefilter allows.
    std::optional<bool> relaxed_starts;
    // Exact attempts of a pattern whose one backreference repeats a group
    // every match passes once skipped where the text after the group
    // cannot repeat it (echo.h); false: attempts wherever the starts allow.
    std::optional<bool> echo;
    // Resumed searches (find_all) switch to the longest ends of every start
    // once they have read this many bytes, plus four times the text they
    // moved over, past the ends they reported; 0: from the first search;
    // kNeverSwitch: never.
    std::optional<std::uint64_t> longest_ends_after;
    // One-pass automata: a search asked for captures walks the one-pass
    // program from each candidate start, finding the end and the captures
    // together, until the walks that found nothing have read this many
    // bytes plus four times the text they moved over, or more walks have
    // failed than matched (past the first 64); then the bounds engine and
    // the one-pass walk over its match. 0: never; left empty,
    // the plan's choice (kOnePassSearchFor, when nothing else is forced).
    std::optional<std::uint64_t> one_pass_search_for;
    // The one-pass walk takes two bytes per table step where that pays and
    // skips runs of a loop many bytes at a time; false: one byte a step, no
    // run skipped; true: two bytes a step wherever it can.
    std::optional<bool> one_pass_strides;
    // A plan whose DFA skips by a byte pair (LookaroundPolicy::
    // skip_by_lookbehind) to first bytes that are ASCII: searches for the
    // bounds by anchored attempts of the DFA at the skip's candidates, until
    // the attempts that failed have read this many bytes past their
    // candidates plus four times the text moved over; then the DFA's own
    // search (LazyDfa::leftmost_by_pair_attempts). 0: never; left empty,
    // the plan's choice (kPairAttemptsFor, unless DFA limits are forced).
    std::optional<std::uint64_t> pair_attempts_for;
    // Short texts of a plan of the literal searcher or the forward DFA
    // searched by them alone, without setting up a full search (the plan's
    // reverse suffix included: its literal is only looked for); off: every
    // search as the plan says (Regex::quick_bounds).
    bool quick_texts = true;
    // Of those, the texts up to this many bytes on a plan of the forward
    // DFA: answered by anchored attempts of the DFA at the candidate starts
    // from left to right, the first that matches being the answer (no
    // starts to keep, no reverse reading); 0: never (Regex::quick_bounds).
    std::optional<std::size_t> attempt_text_bytes;
    // The DFA steps those attempts may take together, per byte of the text
    // and one more, before the DFA's search takes over from the candidate
    // they reached; 0: it takes over at once.
    std::optional<std::size_t> attempt_steps_per_byte;
    // Short texts of a plan of the forward DFA up to this many bytes that
    // the attempts do not answer: searched by the DFA's walk for short
    // texts (LazyDfa::find_short); 0: never, the DFA's own search.
    std::optional<std::size_t> short_walk_text_bytes;
    // Short ASCII texts of a plan of the forward DFA up to this many bytes
    // (at most ClassRuns::kMaxTextBytes): answered first by the walk over
    // runs of byte classes, where the automaton has one (class_runs.h); 0:
    // never.
    std::optional<std::size_t> class_runs_text_bytes;
    // The steps that walk may take, per byte of the text and one more,
    // before the DFA answers instead.
    std::optional<std::size_t> class_runs_steps_per_byte;
};

inline constexpr std::uint64_t kNeverSwitch = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kLongestEndsAfter = 4096;
inline constexpr std::uint64_t kOnePassSearchFor = 4096;
inline constexpr std::uint64_t kPairAttemptsFor = 4096;

// The reversed automaton of the plan's automaton (reversed, nfa.h), made
// on the first search that runs it, once: a pattern compiled and searched
// once in a text where the forward search answers never pays for it.
class ReversedAutomaton {
public:
    ReversedAutomaton() : nfa_(BuiltOnce<Nfa>::armed()) {}
    // `forward` is the automaton the plan was chosen for (reversible).
    [[nodiscard]] const Nfa& of(const Nfa& forward) const;

private:
    BuiltOnce<Nfa> nfa_;
};

struct SearchPlan {
    Prefilter prefilter;
    std::string prefilter_reason;
    BoundsEngine bounds = BoundsEngine::ExactAttempts;
    std::string bounds_reason;
    std::uint64_t dfa_min_work = 0;
    DfaLimits dfa_limits;
    // When every match ends at the end of the text: the reversed automaton,
    // run back from the end before the bounds engine (reverse/from_end.h).
    std::shared_ptr<const ReversedAutomaton> from_end;
    std::shared_ptr<DfaPool> from_end_dfa;  // the reversed automaton's lazy DFA
    // NfaInfo::end_suffix walked instead (PlanOptions::reverse_suffix_walks).
    bool from_end_walks = false;
    std::string from_end_reason;
    // When every match ends with a literal and the pattern's shape makes the
    // first occurrence that ends a match end the leftmost one: its searcher
    // and the reversed automaton (reverse/suffix.h), before the bounds engine.
    struct ReverseSuffix {
        std::shared_ptr<const LiteralSearcher> literal;
        std::shared_ptr<const ReversedAutomaton> reversed;
        std::shared_ptr<DfaPool> dfa;  // the reversed automaton's lazy DFA
        bool walks = true;             // PlanOptions::reverse_suffix_walks
    };
    std::optional<ReverseSuffix> reverse_suffix;
    std::string reverse_suffix_reason;
    CapturesEngine captures = CapturesEngine::ExactAttempts;
    std::string captures_reason;
    // The captures engine's tables, shared by the plan's copies: the
    // one-pass trees (OnePass), built with the plan since building them is
    // what tells whether the automaton is one-pass; the reversed edges
    // (PrunedSpan), built on the first search that places captures
    // (span_tables_of).
    std::shared_ptr<const OnePassProgram> one_pass;
    BuiltOnce<SpanTables> span_tables;
    [[nodiscard]] const SpanTables& span_tables_of(const Nfa& nfa) const;
    // Groups 1 to whole_match_groups - 1 are the whole match on every
    // accepting path (leading_whole_match_groups): a search whose caller
    // reads no other group places them without a captures engine.
    std::uint32_t whole_match_groups = 1;
    // Searches asked for captures by one-pass walks from the candidate
    // starts, for as long as PlanOptions::one_pass_search_for says (0: no).
    std::uint64_t one_pass_search_for = 0;
    // The exact attempts run only at the starts of the relaxation's matches.
    bool relaxed_starts = false;
    // Before each exact attempt, whether the backreference can repeat its
    // group there (echo.h); the starts line gives the reason.
    std::shared_ptr<const EchoFilter> echo;
    std::string starts_reason;
    // When resumed searches switch to LongestEnds (longest.h); kNeverSwitch
    // for automata with backreferences.
    std::uint64_t longest_ends_after = kNeverSwitch;
    std::string find_all_reason;
    bool has_lookaround = false;
    LookaroundPolicy lookaround;
    // A trailing lookahead folded into the automaton (fold_lookaround.h):
    // the bounds of the folded automaton's Regex (with its own plan), the
    // end moved back by folded_length, are this plan's; the captures stay
    // this plan's. Made on the first search that asks (folded_of), so a
    // pattern compiled and never searched does not pay for it.
    BuiltOnce<Regex> folded;
    std::size_t folded_length = 0;
    std::shared_ptr<const PlanOptions> folded_options;
    // `nfa` is the automaton the plan was chosen for.
    [[nodiscard]] const Regex& folded_of(const Nfa& nfa) const;
    // The lazy DFA's skip to a start whose byte before a leading lookbehind
    // or word boundary allows (LookaroundPolicy::skip_by_lookbehind).
    std::shared_ptr<const PairSkip> start_pair;
    // Searches by anchored attempts at its candidates for as long as
    // PlanOptions::pair_attempts_for says (0: no).
    std::uint64_t pair_attempts_for = 0;
    bool quick_texts = true;  // PlanOptions::quick_texts
    std::size_t attempt_text_bytes = 0;      // PlanOptions::attempt_text_bytes
    std::size_t attempt_steps_per_byte = 0;  // PlanOptions::attempt_steps_per_byte
    std::size_t short_walk_text_bytes = 0;   // PlanOptions::short_walk_text_bytes
    std::size_t class_runs_text_bytes = 0;       // PlanOptions::class_runs_text_bytes
    std::size_t class_runs_steps_per_byte = 0;   // PlanOptions::class_runs_steps_per_byte
    std::string lookaround_reason;

    // One line per entry: "prefilter: ...", "from end: ...", "reverse
    // suffix: ..." (when there are), "bounds: ...", "starts: ...",
    // "find_all: ...", "captures: ...", "lookaround: ...", each with its
    // reason.
    [[nodiscard]] std::string describe() const;
};

// By default every search of a plan with the DFA uses it, short texts
// included: its states are built once per Regex and kept, so the thousandth
// search of a 20-byte text costs a tenth of BoundsScan's. The price is paid
// by a Regex searched once: the alphabet and the first states, a few
// microseconds.
inline constexpr std::uint64_t kDfaMinWork = 0;

// Anchored attempts on short texts (PlanOptions::attempt_text_bytes): most
// texts this short that match do so at their first candidate start, or
// soon after, and one attempt reads no more than the match; the step
// budget keeps a text whose candidates all fail within a few times the
// DFA's search.
inline constexpr std::size_t kAttemptTextBytes = 64;
inline constexpr std::size_t kAttemptStepsPerByte = 2;
// The DFA's walk for short texts (PlanOptions::short_walk_text_bytes):
// below this, skipping to the next start byte saves less than it costs.
inline constexpr std::size_t kShortWalkTextBytes = 64;
// The walk over runs of byte classes (PlanOptions::class_runs_text_bytes):
// texts of up to 64 bytes, each byte's position a bit of a word; its step
// budget keeps a text whose starts all fail within a few times the DFA's
// attempts.
inline constexpr std::size_t kClassRunsTextBytes = 64;
inline constexpr std::size_t kClassRunsStepsPerByte = 4;

[[nodiscard]] SearchPlan choose_plan(const Nfa& nfa, const PlanOptions& options = {});

}  // namespace quarn
