#pragma once
// PlannedSearch: one search of one Regex over one text, possibly resumed
// several times (find_all), carried out as the Regex's plan says
// (strategy.h). The prefilter finds where a match may begin; the bounds
// engine finds where the leftmost-longest match lies; the captures engine
// (one-pass walk, pruned replica or the exact simulation itself), run from
// that start only up to that end, gives the captures the full attempt would
// report, and runs only when captures are asked for. With backreferences,
// one exact attempt per candidate start does both, the candidates being
// where the pattern's regular relaxation matches (relaxed.h) and, for a
// pattern of the echo filter's shape, where the backreference can repeat
// its group (echo.h). A find_all whose resumed searches read far past the
// ends they report switches to the longest end of every start (longest.h);
// a walk whose searches all reach the forward DFA lets it run them on from
// each match's end in one call (LazyDfa::find_ahead) and takes their
// outcomes from there. Whether this search uses the lazy DFA is decided
// when it begins, from the plan and the text's length alone. Every engine
// shares one SearchContext, so lookaround answers carry over from one
// match to the next.

#include <memory>
#include <optional>
#include <string_view>

#include "engine/bounds.h"
#include "engine/dfa/lazy_dfa.h"
#include "engine/echo.h"
#include "engine/one_pass.h"
#include "engine/longest.h"
#include "engine/regex.h"
#include "engine/relaxed.h"
#include "engine/reverse/from_end.h"
#include "engine/reverse/suffix.h"
#include "engine/simulator.h"
#include "engine/span_replica.h"

namespace quarn {

class PlannedSearch {
public:
    PlannedSearch(const Regex& regex, std::string_view text);
    PlannedSearch(const PlannedSearch&) = delete;
    PlannedSearch& operator=(const PlannedSearch&) = delete;
    ~PlannedSearch();

    // With Want::Captures, only groups below `groups` are placed; the
    // others are reported absent.
    std::optional<Match> find_at(std::size_t from, Want want, std::size_t groups = kAllGroups);
    // find_at's answer built in `out`, which must be empty: for a caller
    // that keeps the answer where it is read (Matches::next).
    void find_into(std::optional<Match>& out, std::size_t from, Want want, std::size_t groups = kAllGroups);
    bool is_match();
    // The match [start, end] with the captures the attempt at start reports
    // when it stops at end (groups below `groups`, the others absent);
    // nothing when it does not accept at end. With `known_match` the bounds
    // engine found that match, and an engine may stop once the groups asked
    // are placed.
    std::optional<Match> place_captures(std::size_t start, std::size_t end, std::size_t groups = kAllGroups,
                                        bool known_match = false);
    // This search is a walk of find_all (Matches): each find_at from where
    // the one before resumes. The DFA may then run the searches after a
    // match on in the same call (LazyDfa::find_ahead), and the next calls
    // take their outcomes.
    // With `back`, the search is a folded automaton's (SearchPlan::folded):
    // the walk reports each match `back` bytes shorter and resumes there.
    // The pair attempts run on from there; the DFA's searches, which would
    // run on from the folded match's end, do not run ahead.
    void walks(std::size_t back = 0) {
        walks_ = true;
        walk_back_ = back;
    }
    // Whether every search of this one goes straight to the literal
    // searcher, which answers alone (bounds_from has nothing to do before
    // it): a walk may then take its matches from the searcher's run,
    // past the layers between, the hit at or after `from` being what
    // bounds_from(from, false) gives.
    [[nodiscard]] bool literal_alone() const { return literal_alone_; }
    [[nodiscard]] LiteralRun& literal_run() { return literal_run_; }
    // The bounds of the search from `from` that the DFA ran ahead, when it
    // found a match there: what find_at(from, Want::Bounds) reports, taken
    // without a call through the layers below (false: ask find_at).
    bool take_ahead(std::size_t from, std::size_t& start, std::size_t& end) {
        if (folded_ && !unfolded_) return folded_take_ahead(from, start, end);
        if (!dfa_cache_ || dfa_running_) return false;
        DfaAhead& ahead = dfa_cache_->ahead();
        if (ahead.taken >= ahead.searches.size()) return false;
        const DfaAhead::Search& next = ahead.searches[ahead.taken];
        if (next.from != from || !next.outcome.found || next.outcome.gave_up) return false;
        ++ahead.taken;
        overscan_ += next.outcome.stopped_at - next.outcome.end;
        start = next.outcome.start;
        end = next.outcome.end;
        return true;
    }

private:
    std::size_t next_candidate(std::size_t p) const;
    std::optional<Match> attempts_from(std::size_t from, RunOptions options);
    // The plan's one-pass search: the first candidate start from `from` on
    // whose one-pass walk matches, built in `out`. True when that is the
    // answer (`out` stays empty when no match is left); false when the
    // failed walks have read past the plan's allowance, `from` then moved
    // to where the bounds engine takes over.
    bool one_pass_search(std::size_t& from, std::size_t groups, std::optional<Match>& out);
    // The same with the plan's echo filter before each attempt.
    std::optional<Match> echo_attempts_from(std::size_t from, RunOptions options);
    // The bounds of a match, start kNoPos for none: two words, which come
    // back from a call in registers (an optional of a pair would come back
    // through memory, and reading it, just written field by field, waits
    // for those stores).
    struct Bounds {
        std::size_t start = kNoPos;
        std::size_t end = 0;
        [[nodiscard]] bool found() const { return start != kNoPos; }
    };
    static Bounds bounds_of(const std::optional<std::pair<std::size_t, std::size_t>>& found) {
        return found ? Bounds{found->first, found->second} : Bounds{};
    }
    // The leftmost-longest bounds from `from` on (automata without backreferences).
    Bounds bounds_from(std::size_t from, bool first_accept);
    // The bounds a DFA search gave, finished by BoundsScan from where it
    // gave up; and BoundsScan's from `from`.
    Bounds from_dfa(const DfaOutcome& outcome, bool first_accept);
    Bounds scan_from(std::size_t from, bool first_accept);
    // Whether the DFA's searches may run ahead (walks(), and a plan whose
    // resumed searches would all reach the forward DFA).
    bool runs_ahead() const;
    // The bounds by the plan's folded automaton, the end moved back; sets
    // unfolded_ instead where the match is not well-formed UTF-8.
    Bounds folded_bounds_from(std::size_t from, bool first_accept);
    // take_ahead of the folded automaton's search, the end moved back as
    // folded_bounds_from moves it.
    bool folded_take_ahead(std::size_t from, std::size_t& start, std::size_t& end);
    // The plan's pair attempts (SearchPlan::pair_attempts_for) from `from`:
    // true with the answer in `out`; false when they hand over, `from`
    // then moved to where the DFA's search goes on.
    bool pair_attempts(DfaCache& cache, std::size_t& from, Bounds& out);
    // BoundsScan beginning starts only inside the relaxation's matches.
    std::optional<std::pair<std::size_t, std::size_t>> relaxed_bounds_from(std::size_t from, bool first_accept);
    // Whether resumed searches have read far enough past their ends to
    // switch to LongestEnds, which is then computed from `from`.
    bool switch_to_longest(std::size_t from);
    // The DFA's cache for this search, taken on first use; nothing when the
    // search does not use the DFA. Once taken, a resumed search finds it here.
    DfaCache* dfa_cache() {
        if (dfa_cache_ && !dfa_running_) return dfa_cache_.get();
        return take_dfa_cache();
    }
    DfaCache* take_dfa_cache();

    const Regex& regex_;
    const SearchPlan& plan_;
    std::string_view text_;
    SearchContext context_;
    bool use_dfa_ = false;
    bool walks_ = false;
    bool literal_alone_ = false;
    std::size_t walk_back_ = 0;
    // How many searches the DFA's next run may hold: one at first, then
    // twice as many at each run, up to DfaAhead::kAheadSearches, so that a
    // walk whose caller stops after a few matches (a first match, a
    // substitution with a count) has had few more searched than it took.
    std::size_t ahead_limit_ = 1;
    // The engines a search may need, made on first use: out of line, so
    // that a search which never needs them (most) stays small enough to be
    // set up quickly.
    std::unique_ptr<BoundsScan> scan_;
    std::unique_ptr<NfaSimulator> sim_;
    std::unique_ptr<SpanReplica> replica_;
    OnePassProgram::Scratch one_pass_scratch_;
    // Taken from the Regex's pool on first use, given back at the end (but
    // dropped when an exception leaves the DFA mid-search: dfa_running_
    // then stays set; see bounds_from).
    std::unique_ptr<DfaCache> dfa_cache_;
    bool dfa_running_ = false;
    std::optional<RelaxedStarts> relaxed_;
    EchoFilter::Scratch echo_scratch_;
    // Resumed searches: where the first began, how far they read past the
    // ends they reported, and the longest ends once they switch.
    std::size_t first_from_ = kNoPos;
    std::uint64_t overscan_ = 0;
    std::unique_ptr<LongestEnds> longest_;
    bool longest_refused_ = false;  // with the plan's relaxed starts, made on first use
    std::optional<FromEnd> from_end_;  // the plan's search from the end, once per text
    // Reverse suffix: matches it found, searches it handed forward, and
    // whether those came to outnumber the matches: forward from then on.
    std::uint64_t suffix_found_ = 0, suffix_handed_over_ = 0;
    bool suffix_gave_up_ = false;
    // The one-pass search: where it began, what its failed walks read, and
    // whether it handed over to the bounds engine.
    std::size_t one_pass_first_from_ = kNoPos;
    std::uint64_t one_pass_wasted_ = 0;
    std::uint64_t one_pass_failed_ = 0, one_pass_matched_ = 0;
    bool one_pass_gave_up_ = false;
    // The pair attempts: where they began, what the failed ones read past
    // their candidates, and whether they handed over to the DFA's search.
    std::size_t pair_first_from_ = kNoPos;
    std::uint64_t pair_wasted_ = 0;
    bool pair_handed_over_ = false;
    // The literal searcher's hits found ahead, when it answers alone.
    LiteralRun literal_run_;
    // The search of the plan's folded automaton (SearchPlan::folded), made
    // on first use; unfolded_ once it cannot serve this text.
    std::unique_ptr<PlannedSearch> folded_;
    bool unfolded_ = false;
};

}  // namespace quarn
