#pragma once
// Regex: a compiled pattern, the one entry point through which both faces
// search. Searches are leftmost, then longest: start positions are tried
// from left to right, and from the first one at which the automaton can
// accept, the match extends as far to the right as it can accept. Laziness
// only decides captures, never the extent.
//
// Positions are byte offsets into the UTF-8 text, always on character
// boundaries; matching is by code point. A Regex is immutable after new_ and
// may be searched from any number of threads at once: every search keeps its
// scratch state to itself. Which engines serve its searches is decided once,
// when it is built: plan() says which, and why (strategy.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "engine/once.h"
#include "engine/strategy.h"
#include "nfa/nfa.h"

namespace quarn {

class ClassRuns;
class DfaPool;
class LiteralRun;
class LiteralSearcher;
class RelaxedFilters;

struct Match {
    // Indexed by group number, length group_count; entry 0 is always absent
    // (the whole match is start..end). Empty when the search was asked for
    // bounds only (Want::Bounds).
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> captures;
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Match&) const = default;
};

// What a caller reads of a match. Bounds lets the engine skip captures.
enum class Want { Captures, Bounds };
// With Want::Captures, the groups a caller reads may be limited to the
// first few (groups 0 to n - 1, as the C face's span count says): the
// others are reported absent and cost nothing to place.
inline constexpr std::size_t kAllGroups = static_cast<std::size_t>(-1);

class Regex {
public:
    [[nodiscard]] static std::expected<Regex, RegexError> new_(std::string_view pattern);
    // With engines forced (tests, benchmarks, --explain): see PlanOptions.
    [[nodiscard]] static std::expected<Regex, RegexError> new_(std::string_view pattern,
                                                               const PlanOptions& options);
    // A Regex over an automaton built elsewhere (the tool's line-bound
    // automaton, tests); it is analyzed again here.
    [[nodiscard]] static Regex from_nfa(Nfa nfa, const PlanOptions& options = {});

    // The leftmost match.
    [[nodiscard]] std::optional<Match> find(std::string_view text, Want want = Want::Captures) const {
        return find_at(text, 0, want);
    }
    // The leftmost match that starts at or after byte offset `from` (a
    // character boundary, at most text.size()); the text before `from` stays
    // visible to anchors, word boundaries and lookbehind. Inline where only
    // the bounds are asked and quick_bounds answers, so that the caller
    // builds the answer in place and sees that it holds no captures.
    [[nodiscard]] std::optional<Match> find_at(std::string_view text, std::size_t from,
                                               Want want = Want::Captures) const {
        if (want == Want::Bounds) {
            if (const QuickAnswer quick = quick_bounds(text, from, false); quick.served()) {
                if (!quick.found()) return std::nullopt;
                return Match{{}, quick.start, quick.end};
            }
        }
        return find_at_otherwise(text, from, want);
    }
    // All non-overlapping matches in increasing order of start. After an
    // empty match the scan resumes at the next character; an empty match
    // right after a non-empty one is reported ("a*" on "aa": 0..2, 2..2).
    [[nodiscard]] std::vector<Match> find_all(std::string_view text, Want want = Want::Captures) const;
    [[nodiscard]] bool is_match(std::string_view text) const;
    // The bounds of the leftmost match, those find(text, Want::Bounds)
    // reports, in two words that come back in registers: for a caller that
    // reads nothing else and searches short texts (the C face's quarn_find),
    // where building the Match and reading it back is a good part of the
    // call. `start` is kNoMatch when there is none.
    struct Bounds {
        static constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);
        std::size_t start = kNoMatch;
        std::size_t end = 0;
        [[nodiscard]] bool found() const { return start != kNoMatch; }
    };
    [[nodiscard]] Bounds find_bounds(std::string_view text) const {
        if (const QuickAnswer quick = quick_bounds(text, 0, false); quick.served())
            return quick.found() ? Bounds{quick.start, quick.end} : Bounds{};
        return planned_bounds(text);
    }
    // The captures of a match a search of this text reported with bounds
    // only (Want::Bounds), placed afterwards: the same Match the search would
    // have reported with Want::Captures, so callers may place groups only
    // when they are read. Nothing unless the attempt at start accepts at end
    // (start <= end <= text.size(), on character boundaries).
    [[nodiscard]] std::optional<Match> captures_of(std::string_view text, std::size_t start, std::size_t end) const;
    // Whether a match begins exactly at byte offset pos.
    [[nodiscard]] bool try_match_at(std::string_view text, std::size_t pos) const;
    // The match that begins exactly at pos, if any (what one attempt reports).
    [[nodiscard]] std::optional<Match> match_at(std::string_view text, std::size_t pos,
                                                Want want = Want::Captures) const;

    [[nodiscard]] const Nfa& nfa() const { return nfa_; }
    [[nodiscard]] const SearchPlan& plan() const { return plan_; }
    // Whether short ASCII texts are walked over runs of byte classes first
    // (ClassRuns; the tests' engine matrix tells its configurations apart).
    [[nodiscard]] bool walks_class_runs() const { return class_runs() != nullptr; }

private:
    friend class PlannedSearch;
    Regex(Nfa nfa, const PlanOptions& options);
    // A short text searched by the DFA alone, without a PlannedSearch: the
    // bounds of the leftmost-longest match from `from` (or, with
    // `first_accept`, whether there is one), no match, or "not served"
    // when this plan or text is not served that way or the DFA gave up;
    // the caller then searches as usual. Two words, so that the answer
    // comes back in registers (through memory, reading the bounds just
    // stored one by one would wait for those stores, a good part of a
    // short search).
    struct QuickAnswer {
        static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        std::size_t start = kNone;  // kNone: no match, or not served
        std::size_t end = kNone;    // kNone: not served
        [[nodiscard]] bool served() const { return end != kNone; }
        [[nodiscard]] bool found() const { return start != kNone; }
    };
    QuickAnswer quick_bounds(std::string_view text, std::size_t from, bool first_accept) const;
    // quick_bounds' part for a plan with a reverse suffix: no match, the
    // match (suffix_walks_), or "not served" where the forward DFA is to
    // search.
    QuickAnswer quick_suffix(std::string_view text, std::size_t from) const;
    // quick_bounds' walks that answer without the DFA, and the rest.
    QuickAnswer quick_walks(std::string_view text, std::size_t from, bool first_accept) const;
    QuickAnswer quick_dfa(std::string_view text, std::size_t from, bool first_accept) const;
    // find_bounds where quick_bounds does not serve.
    [[nodiscard]] Bounds planned_bounds(std::string_view text) const;
    // find_at with captures, or where quick_bounds does not serve.
    [[nodiscard]] std::optional<Match> find_at_otherwise(std::string_view text, std::size_t from, Want want) const;

    Nfa nfa_;
    SearchPlan plan_;
    // The lazy DFA and its caches, when the plan has one; copies of a Regex
    // share it (their automata are the same).
    std::shared_ptr<DfaPool> dfa_pool_;
    // Searches over the relaxations of the automata with backreferences
    // (the pattern and its lookaround bodies), when there are any: each is
    // a Regex of its own, built on the first search that needs them.
    BuiltOnce<RelaxedFilters> relaxed_;
    [[nodiscard]] const RelaxedFilters* relaxed() const;
    // Whether the plan is the forward DFA or the literal searcher and
    // nothing else (quick_bounds).
    bool quick_ = false;
    // The lengths of the texts it serves by the DFA, both included (none
    // when the least is above the most).
    std::size_t quick_dfa_min_bytes_ = 0;
    std::size_t quick_dfa_max_bytes_ = 0;
    // The walk over runs of byte classes for short ASCII texts, when the
    // plan is the forward DFA alone and the automaton has one: built on the
    // first search that asks (nullptr inside when there is none).
    BuiltOnce<std::unique_ptr<const ClassRuns>> class_runs_;
    [[nodiscard]] const ClassRuns* class_runs() const;
    bool class_runs_first_ = false;  // before the prefilter's tests
    bool walks_first_ = false;       // suffix_walks_ or class_runs_first_
    // The rarest byte the plan's reverse suffix always holds (a position
    // of its literal with one choice), or -1, and that position:
    // quick_bounds finds the literal by it.
    int suffix_byte_ = -1;
    std::size_t suffix_at_ = 0;
    // Two positions of a literal with one or two choices each, its
    // rarest such, by which quick_bounds looks for it in a short text
    // sixteen starts at a time.
    struct PairProbe {
        std::array<std::size_t, 2> at{};
        std::array<std::array<unsigned char, 2>, 2> bytes{};  // by position; one choice is there twice
    };
    [[nodiscard]] static std::optional<PairProbe> pair_probe(const Literal& literal);
    std::optional<PairProbe> suffix_pair_;   // of the reverse suffix
    // Short texts of the reverse suffix's plan are answered by its walks
    // over runs of ASCII classes (quick_suffix).
    bool suffix_walks_ = false;
    std::optional<PairProbe> literal_pair_;  // of the one literal (one_literal_)
    // One byte of every literal a match begins with, its rarest position's
    // choices, when they are few: a short text without any has no match
    // (quick_bounds).
    std::optional<std::array<bool, 256>> literal_bytes_;
    std::size_t literal_at_ = 0;  // that position, in the last literal
    // The plan's matches are the occurrences of one literal, whose bytes
    // at literal_at_ literal_bytes_ holds.
    bool one_literal_ = false;
};

class PlannedSearch;

// The matches of find_all one at a time, for callers that stream them
// (substitution, the command-line tool, the Python face). Borrows the Regex
// and the text, which must outlive it. With `from` (a character boundary, at
// most text.size()) the walk begins there, as find_at does: the text before
// it stays visible to anchors, word boundaries and lookbehind. With
// `groups`, each match places groups 1 to groups - 1 only (kAllGroups).
class Matches {
public:
    Matches(const Regex& regex, std::string_view text, Want want = Want::Captures,
            std::size_t from = 0, std::size_t groups = kAllGroups);
    Matches(Matches&&) noexcept;
    Matches& operator=(Matches&&) noexcept;
    ~Matches();
    [[nodiscard]] std::optional<Match> next();
    // The captures of a match of this text found with bounds only, as
    // Regex::captures_of places them, but with this walk's search state, so
    // lookaround answers carry over from one call to the next. Calls may
    // come in any order, before, between or after calls of next(). Only
    // groups below `groups` are placed, the others reported absent; with
    // `known_match` the caller vouches that [start, end] is a match a
    // search of this Regex over this text reported, so an engine may stop
    // once the groups asked are placed.
    [[nodiscard]] std::optional<Match> captures_of(std::size_t start, std::size_t end,
                                                   std::size_t groups = kAllGroups, bool known_match = false);

private:
    // One search state for the whole walk, so lookaround answers and
    // scratch space carry over from one match to the next.
    std::unique_ptr<PlannedSearch> search_;
    // With bounds only, where the literal searcher answers alone: its run
    // in the search, from which next() takes each match.
    LiteralRun* literal_run_ = nullptr;
    const LiteralSearcher* literals_ = nullptr;
    std::string_view text_;
    Want want_;
    std::size_t groups_ = kAllGroups;
    std::size_t pos_ = 0;
    bool done_ = false;
};

}  // namespace quarn
