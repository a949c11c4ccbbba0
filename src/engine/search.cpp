// PlannedSearch: the plan carried out; see search.h. Invariant: every path
// that reports captures runs the exact simulation over the match (from its
// start, or as the attempt itself), so captures are the simulation's.

#include "engine/search.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/dfa/pool.h"
#include "error/fault.h"
#include "unicode/utf8.h"

namespace quarn {

PlannedSearch::PlannedSearch(const Regex& regex, std::string_view text)
    : regex_(regex), plan_(regex.plan_), text_(text), context_(text, plan_.lookaround, regex.relaxed()) {
    const std::uint64_t work =
        (static_cast<std::uint64_t>(text.size()) + 1) * (static_cast<std::uint64_t>(regex.nfa_.states.size()) + 1);
    use_dfa_ = plan_.bounds == BoundsEngine::LazyDfa && work >= plan_.dfa_min_work;
    // No fold, search from the end, reverse suffix, relaxed starts or
    // one-pass search comes first; an automaton anchored at the start is
    // left to bounds_from; and the literal searcher's answers add nothing
    // to overscan_, so with a threshold above 0 the walk never switches to
    // the longest ends.
    literal_alone_ = plan_.bounds == BoundsEngine::Literals && plan_.prefilter.literals != nullptr &&
                     !plan_.folded.has_slot() && !plan_.from_end && !plan_.reverse_suffix && !plan_.relaxed_starts &&
                     plan_.one_pass_search_for == 0 && plan_.longest_ends_after > 0 &&
                     !regex.nfa_.info.anchored_start;
}

PlannedSearch::~PlannedSearch() {
    if (dfa_cache_ && !dfa_running_) regex_.dfa_pool_->release(std::move(dfa_cache_));
}

DfaCache* PlannedSearch::take_dfa_cache() {
    if (!use_dfa_) return nullptr;
    if (dfa_running_) {
        dfa_cache_.reset();  // left by an exception inside the DFA
        dfa_running_ = false;
    }
    if (!dfa_cache_) {
        if (regex_.dfa_pool_->dfa(regex_.nfa_) == nullptr) {
            use_dfa_ = false;  // the alphabet is refused: for every search of this Regex
            return nullptr;
        }
        dfa_cache_ = regex_.dfa_pool_->acquire();
        dfa_cache_->ahead().clear();  // another search's
    }
    return dfa_cache_.get();
}

// The first start from p on that the prefilter lets through; kNoPos when
// none is left (no non-empty match starts at the end when a match must
// begin with one of the first bytes).
std::size_t PlannedSearch::next_candidate(std::size_t p) const {
    const Prefilter& filter = plan_.prefilter;
    p = filter.next_prefix(text_, p);
    if (p > text_.size()) return kNoPos;
    p = filter.next_first_byte(text_, p);
    if (p == text_.size() && filter.bytes() != nullptr) return kNoPos;
    return p;
}

// One exact attempt per candidate start, from `from` on.
std::optional<Match> PlannedSearch::attempts_from(std::size_t from, RunOptions options) {
    if (from > 0 && regex_.nfa_.info.anchored_start) return std::nullopt;  // every match begins at 0
    if (!sim_) sim_ = std::make_unique<NfaSimulator>(regex_.nfa_, context_);
    if (plan_.echo) return echo_attempts_from(from, options);
    if (plan_.relaxed_starts) {
        if (!relaxed_) relaxed_.emplace(regex_.relaxed()->root(), text_);
        for (std::size_t p = from; p <= text_.size();) {
            const auto r = relaxed_->next(p);
            if (!r) return std::nullopt;
            p = r->first;
            options.limit = r->second;
            if (auto m = sim_->run(p, options)) return m;
            if (p == text_.size()) break;
            p = next_boundary(text_, p);
        }
        return std::nullopt;
    }
    std::size_t p = from;
    while (p <= text_.size()) {
        p = next_candidate(p);
        if (p == kNoPos) return std::nullopt;
        if (auto m = sim_->run(p, options)) return m;
        if (p == text_.size()) break;
        p = next_boundary(text_, p);
    }
    return std::nullopt;
}

namespace {
constexpr std::uint64_t kOnePassFreeFailures = 64;
constexpr std::uint64_t kSuffixFreeHandovers = 16;
}  // namespace

// The candidate starts as attempts_from takes them; each walk is the
// attempt there (the automaton has one thread), so the first that matches
// gives the leftmost-longest match with its captures. A walk that fails may
// have read far: past the allowance, the bounds engine goes on, so the
// failed walks read at most about four times the text; and so it does
// once more walks have failed than matched (after the first few).
bool PlannedSearch::one_pass_search(std::size_t& from, std::size_t groups, std::optional<Match>& out) {
    if (from > text_.size()) return true;
    if (from > 0 && regex_.nfa_.info.anchored_start) return true;  // every match begins at 0
    if (one_pass_first_from_ == kNoPos) one_pass_first_from_ = from;
    const std::uint64_t allowance = plan_.one_pass_search_for;
    std::size_t p = from;
    while (p <= text_.size()) {
        p = next_candidate(p);
        if (p == kNoPos) return true;
        std::size_t walked = 0;
        if (plan_.one_pass->attempt(regex_.nfa_, context_, p, one_pass_scratch_, groups, walked, out)) {
            ++one_pass_matched_;
            return true;
        }
        one_pass_wasted_ += walked;
        ++one_pass_failed_;
        // Failed walks past a few more than the matches: candidates are
        // sparse among the starts, where the bounds engine is faster.
        const bool mostly_failing = one_pass_failed_ > kOnePassFreeFailures && one_pass_failed_ > one_pass_matched_;
        if (mostly_failing ||
            (one_pass_wasted_ >= allowance && one_pass_wasted_ - allowance >= 4 * (p - one_pass_first_from_))) {
            one_pass_gave_up_ = true;
            from = p;  // no match starts before p
            return false;
        }
        if (p == text_.size()) break;
        p = next_boundary(text_, p);
    }
    return true;
}

// Starts from the prefilter, each checked by the echo filter before its
// attempt. The filter costs about a comparison per start where the
// relaxation's search costs a pass over its match, so the filter comes
// first, with a small budget. A start it lets through asks the relaxation,
// when the plan has relaxed starts: its next match may begin further on,
// and then the text before it is skipped; else it gives the attempt's
// limit. A start that passed only because the budget ran out is then
// tested again with the full budget before the attempt runs. On
// "(A*)\1b" over a run of A the first start runs out of the small budget
// and the relaxation then finds no match at all.
std::optional<Match> PlannedSearch::echo_attempts_from(std::size_t from, RunOptions options) {
    const EchoFilter& echo = *plan_.echo;
    if (plan_.relaxed_starts && !relaxed_) relaxed_.emplace(regex_.relaxed()->root(), text_);
    std::size_t p = from;
    while (p <= text_.size()) {
        p = next_candidate(p);
        if (p == kNoPos) return std::nullopt;
        if (relaxed_ && !relaxed_->may_begin(p)) return std::nullopt;
        const bool passes = echo.may_match(text_, p, echo_scratch_, false);
        context_.charge(echo_scratch_.work);
        if (!passes) {
            if (p == text_.size()) break;
            p = std::max(next_boundary(text_, p), echo_scratch_.fails_until);
            continue;
        }
        options.limit = kNoPos;
        if (echo_scratch_.match_end != EchoFilter::kUnbounded) {
            // The filter's one split is the match, if there is one: the
            // attempt reads no further than the filter did.
            options.limit = echo_scratch_.match_end;
        } else if (plan_.relaxed_starts) {
            const auto r = relaxed_->next(p);
            if (!r) return std::nullopt;
            if (r->first > p) {
                p = r->first;
                continue;
            }
            options.limit = r->second;
        }
        bool thorough = true;
        if (echo_scratch_.spent) {
            thorough = echo.may_match(text_, p, echo_scratch_, true);
            context_.charge(echo_scratch_.work);
        }
        if (thorough) {
            if (auto m = sim_->run(p, options)) return m;
        }
        if (p == text_.size()) break;
        p = next_boundary(text_, p);
    }
    return std::nullopt;
}

// The forward DFA is where every search of the walk ends up: no search
// from the end, no reverse suffix (or one given up for good), no relaxed
// starts, no literal engine, no switch yet to the longest ends. The
// prefilter's next prefix, which bounds_from looks for before the DFA,
// only skips starts at which no match begins: the DFA, run on from an end,
// gives the same answers without it.
bool PlannedSearch::runs_ahead() const {
    return walks_ && walk_back_ == 0 && plan_.bounds == BoundsEngine::LazyDfa && plan_.dfa_limits.run_ahead &&
           !plan_.from_end && (!plan_.reverse_suffix || suffix_gave_up_) && !plan_.relaxed_starts && !longest_;
}

PlannedSearch::Bounds PlannedSearch::bounds_from(std::size_t from, bool first_accept) {
    if (plan_.folded.has_slot() && !unfolded_) {
        const Bounds folded = folded_bounds_from(from, first_accept);
        if (!unfolded_) return folded;
    }
    // A search the DFA ran ahead from this position has its outcome kept.
    if (!first_accept && dfa_cache_ && !dfa_running_) {
        DfaAhead& ahead = dfa_cache_->ahead();
        if (ahead.taken < ahead.searches.size()) {
            const DfaAhead::Search& next = ahead.searches[ahead.taken];
            if (next.from == from) {
                ++ahead.taken;
                return from_dfa(next.outcome, first_accept);
            }
            ahead.clear();
        }
    }
    // Only a truncated character at the end of invalid UTF-8 can send a
    // resumed search past the end; no match begins there.
    if (from > text_.size()) return {};
    // Every match of an automaton anchored at the start begins at 0.
    if (from > 0 && regex_.nfa_.info.anchored_start) return {};
    if (plan_.from_end) {
        if (!from_end_) {
            from_end_ = search_from_end(plan_.from_end->of(regex_.nfa_), plan_.from_end_dfa.get(), text_,
                                        std::max<std::size_t>(4096, text_.size() / 16),
                                        plan_.from_end_walks ? &*regex_.nfa_.info.end_suffix : nullptr,
                                        &context_.interrupts());
        }
        if (from_end_->outcome == FromEnd::Outcome::None) return {};
        // The smallest start of all; below `from` it says nothing about later ones.
        if (from_end_->outcome == FromEnd::Outcome::Found && from_end_->start >= from) {
            return {from_end_->start, text_.size()};
        }
        // Every match ends at the end: from there only an empty one can start.
        if (from >= text_.size() && !regex_.nfa_.info.may_match_empty) return {};
    }
    if (plan_.reverse_suffix && !suffix_gave_up_) {
        const auto& rs = *plan_.reverse_suffix;
        const SuffixStart found = reverse_suffix_start(*rs.literal, rs.reversed->of(regex_.nfa_), rs.dfa.get(),
                                                       *regex_.nfa_.info.suffix, text_, from, rs.walks,
                                                       &context_.interrupts());
        if (found.outcome == SuffixStart::Outcome::None) return {};
        if (found.outcome == SuffixStart::Outcome::Found) {
            ++suffix_found_;
            if (first_accept) return {found.start, found.start};  // existence only
            if (found.end) return {found.start, *found.end};
            // The leftmost start; its longest end is one forward run away:
            // the DFA from there finds the match at that start first.
            if (DfaCache* cache = dfa_cache()) {
                dfa_running_ = true;  // as in the forward search below
                const DfaOutcome outcome =
                    cache->dfa().find(*cache, text_, found.start, nullptr, first_accept, &context_.interrupts(), &context_);
                dfa_running_ = false;
                if (!outcome.gave_up) {
                    check(outcome.found && outcome.start == found.start, "reverse suffix and the DFA disagree");
                    return {outcome.start, outcome.end};
                }
            }
            if (!sim_) sim_ = std::make_unique<NfaSimulator>(regex_.nfa_, context_);
            const auto m = sim_->run(found.start, {.captures = false});
            check(m.has_value(), "reverse suffix found a start the forward run does not match from");
            return {found.start, m->end};
        }
        // It would read again too much of the text before this match: the
        // forward engines find this one, and the next search tries again.
        ++suffix_handed_over_;
        suffix_gave_up_ = suffix_handed_over_ > kSuffixFreeHandovers && suffix_handed_over_ > suffix_found_;
    }
    if (!first_accept && switch_to_longest(from)) return bounds_of(longest_->first_from(from));
    if (plan_.relaxed_starts) return bounds_of(relaxed_bounds_from(from, first_accept));
    if (plan_.bounds == BoundsEngine::Literals) {
        const auto hit = literal_run_.find(*plan_.prefilter.literals, text_, from);
        if (!hit) return {};
        return {hit->start, hit->start + hit->len};
    }
    from = plan_.prefilter.next_prefix(text_, from);
    if (from > text_.size()) return {};
    if (!first_accept && plan_.pair_attempts_for > 0 && !pair_handed_over_ && !context_.interrupts().armed()) {
        if (DfaCache* cache = dfa_cache()) {
            Bounds found;
            if (pair_attempts(*cache, from, found)) return found;
        }
    }
    if (DfaCache* cache = dfa_cache()) {
        // Marked while the DFA runs: when an exception ends the search
        // inside it (an allocation failed, the caller's interrupt stopped
        // it), the mark stays, and the half-built cache is dropped instead
        // of going back to the pool or serving this search again.
        dfa_running_ = true;
        DfaOutcome outcome;
        if (!first_accept && runs_ahead()) {
            // The searches run on stop where switch_to_longest would switch.
            DfaAhead& ahead = cache->ahead();
            ahead.overscan = overscan_;
            ahead.after = longest_refused_ || first_from_ == kNoPos ? kNeverSwitch : plan_.longest_ends_after;
            ahead.first_from = first_from_;
            ahead.limit = ahead_limit_;
            ahead_limit_ = std::min(DfaAhead::kAheadSearches, 2 * ahead_limit_);
            outcome = cache->dfa().find_ahead(*cache, text_, from, regex_.dfa_pool_->start_bytes(),
                                              &context_.interrupts(), &context_);
        } else {
            outcome = cache->dfa().find_bounds(*cache, text_, from, regex_.dfa_pool_->start_bytes(), first_accept,
                                               &context_.interrupts(), &context_);
        }
        dfa_running_ = false;
        return from_dfa(outcome, first_accept);
    }
    return scan_from(from, first_accept);
}

// The failed attempts may read the plan's allowance past their
// candidates, plus four times the text moved over since the first search;
// then the DFA's search, which reads each byte once, takes over.
bool PlannedSearch::pair_attempts(DfaCache& cache, std::size_t& from, Bounds& out) {
    if (pair_first_from_ == kNoPos) pair_first_from_ = from;
    const std::uint64_t allowed = plan_.pair_attempts_for + 4 * std::uint64_t{from - pair_first_from_};
    // A walk's searches after a match run on as many at a time as the
    // DFA's would (runs_ahead), and stop where switch_to_longest would
    // switch.
    LazyDfa::PairWalk walk;
    if (walks_) {
        walk.more = ahead_limit_ - 1;
        ahead_limit_ = std::min(DfaAhead::kAheadSearches, 2 * ahead_limit_);
        walk.back = walk_back_;
        if (!longest_refused_ && plan_.longest_ends_after != kNeverSwitch && first_from_ != kNoPos) {
            const std::uint64_t switch_at = plan_.longest_ends_after + 4 * std::uint64_t{from - first_from_};
            walk.overscan_room = switch_at > overscan_ ? switch_at - overscan_ : 0;
        }
    }
    dfa_running_ = true;  // as in bounds_from
    const LazyDfa::PairAttempts found = cache.dfa().leftmost_by_pair_attempts(
        cache, text_, from, *plan_.start_pair, context_, allowed > pair_wasted_ ? allowed - pair_wasted_ : 0, walk);
    dfa_running_ = false;
    pair_wasted_ += found.wasted;
    switch (found.outcome) {
        case LazyDfa::PairAttempts::Outcome::Found:
            overscan_ += found.stopped_at - found.end;
            out = {found.start, found.end};
            return true;
        case LazyDfa::PairAttempts::Outcome::None:
            out = {};
            return true;
        case LazyDfa::PairAttempts::Outcome::Handover:
            break;
    }
    pair_handed_over_ = true;
    from = found.resume;
    return false;
}

PlannedSearch::Bounds PlannedSearch::from_dfa(const DfaOutcome& outcome, bool first_accept) {
    if (!outcome.gave_up) {
        if (!outcome.found) return {};
        overscan_ += outcome.stopped_at - outcome.end;
        return {outcome.start, outcome.end};
    }
    // From where the DFA gave up, the scan reaches the same answer.
    return scan_from(outcome.resume_from, first_accept);
}

PlannedSearch::Bounds PlannedSearch::scan_from(std::size_t from, bool first_accept) {
    if (!scan_) scan_ = std::make_unique<BoundsScan>(regex_.nfa_, context_);
    const auto found = scan_->find(from, plan_.prefilter.bytes(), first_accept);
    if (found) overscan_ += scan_->stopped_at() - found->second;
    return bounds_of(found);
}

namespace {

// Whether text[from, to) is well-formed UTF-8, told at once for ASCII.
// By words, a range of at most eight bytes with one load where the text
// goes on that far (the bytes past it masked off): most matches are a word
// or two of ASCII.
[[gnu::always_inline]] inline bool well_formed(std::string_view text, std::size_t from, std::size_t to) {
    const char* const d = text.data() + from;
    const std::size_t n = to - from;
    const auto word = [&](std::size_t at) {
        std::uint64_t w;
        std::memcpy(&w, d + at, sizeof w);
        return w;
    };
    std::uint64_t bits = 0;
    if (n == 0) return true;
    if (n <= 8 && text.size() - from >= 8) {
        // The first n bytes of the word: its low ones, or on a big-endian
        // machine its high ones.
        const unsigned past = 64 - 8 * static_cast<unsigned>(n);
        bits = word(0) & (std::endian::native == std::endian::little ? ~std::uint64_t{0} >> past
                                                                      : ~std::uint64_t{0} << past);
    } else if (n >= 8) {
        for (std::size_t p = 0; p + 8 < n; p += 8) bits |= word(p);
        bits |= word(n - 8);
    } else {
        for (std::size_t p = 0; p < n; ++p) bits |= static_cast<unsigned char>(d[p]);
    }
    return (bits & 0x8080808080808080ull) == 0 || is_valid_utf8(text.substr(from, to - from));
}

}  // namespace

// X(>:L) matches [s, e] exactly when XL matches [s, e + length]
// (fold_lookaround.h), from any `from`. With first_accept only whether
// there is a match counts, so the end is left as the folded search gave it.
// The body's runs take `length` bytes when they read well-formed UTF-8,
// which the core is given; a match over other bytes (the C face's
// unchecked walk: an overlong "a" is two bytes) could end elsewhere, so
// there the search goes on without the fold, as it would have gone.
PlannedSearch::Bounds PlannedSearch::folded_bounds_from(std::size_t from, bool first_accept) {
    if (!folded_) {
        folded_ = std::make_unique<PlannedSearch>(plan_.folded_of(regex_.nfa_), text_);
        if (walks_) folded_->walks(plan_.folded_length);
    }
    Bounds bounds = folded_->bounds_from(from, first_accept);
    if (!bounds.found() || first_accept) return bounds;
    const std::size_t length = plan_.folded_length;
    if (bounds.end >= bounds.start + length && well_formed(text_, bounds.start, bounds.end)) {
        bounds.end -= length;
        return bounds;
    }
    unfolded_ = true;
    return {};
}

bool PlannedSearch::folded_take_ahead(std::size_t from, std::size_t& start, std::size_t& end) {
    if (!folded_->take_ahead(from, start, end)) return false;
    const std::size_t length = plan_.folded_length;
    if (end >= start + length && well_formed(text_, start, end)) {
        end -= length;
        return true;
    }
    unfolded_ = true;  // as folded_bounds_from: the search from `from` goes on without the fold
    return false;
}

// A match begins where one of the relaxation begins, so BoundsScan begins
// starts only from the start of the relaxation's next match to its end,
// and the text between those matches is read by the relaxation's search
// alone. What the scans read past those ends counts towards the switch to
// LongestEnds.
std::optional<std::pair<std::size_t, std::size_t>> PlannedSearch::relaxed_bounds_from(std::size_t from,
                                                                                      bool first_accept) {
    if (!relaxed_) relaxed_.emplace(regex_.relaxed()->root(), text_);
    if (!scan_) scan_ = std::make_unique<BoundsScan>(regex_.nfa_, context_);
    for (std::size_t p = from; p <= text_.size();) {
        const auto r = relaxed_->next(p);
        if (!r) return std::nullopt;
        const auto found = scan_->find(r->first, plan_.prefilter.bytes(), first_accept, r->second);
        const std::size_t reported = found ? found->second : r->second;
        if (scan_->stopped_at() > reported) overscan_ += scan_->stopped_at() - reported;
        if (found) return found;
        if (r->second >= text_.size()) break;
        p = next_boundary(text_, r->second);
    }
    return std::nullopt;
}

// The switch depends on the plan and on where the searches stopped, which
// the text alone decides: which engine answered a search never moves it.
bool PlannedSearch::switch_to_longest(std::size_t from) {
    if (longest_) return true;
    if (longest_refused_ || plan_.longest_ends_after == kNeverSwitch) return false;
    if (first_from_ == kNoPos) first_from_ = from;
    const std::uint64_t moved = from - first_from_;
    if (overscan_ < plan_.longest_ends_after || overscan_ - plan_.longest_ends_after < 4 * moved) return false;
    auto longest = LongestEnds::compute(regex_.nfa_, context_, from);
    longest_refused_ = !longest;
    if (longest) longest_ = std::make_unique<LongestEnds>(std::move(*longest));
    return longest_ != nullptr;
}

std::optional<Match> PlannedSearch::find_at(std::size_t from, Want want, std::size_t groups) {
    std::optional<Match> out;
    find_into(out, from, want, groups);
    return out;
}

void PlannedSearch::find_into(std::optional<Match>& out, std::size_t from, Want want, std::size_t groups) {
    if (plan_.bounds == BoundsEngine::ExactAttempts) {
        out = attempts_from(from, {.captures = want == Want::Captures});
        if (out && want == Want::Captures) {
            for (std::size_t g = std::max<std::size_t>(groups, 1); g < out->captures.size(); ++g) out->captures[g].reset();
        }
        return;
    }
    // The one-pass walk finds the end on its way, saving the bounds
    // engine's pass (unless the groups asked are the whole match).
    if (want == Want::Captures && plan_.one_pass_search_for > 0 && !one_pass_gave_up_ &&
        std::min<std::size_t>(groups, regex_.nfa_.group_count) > plan_.whole_match_groups) {
        if (one_pass_search(from, groups, out)) return;
    }
    // Bounds alone: the pair attempts, where the plan has them, read less.
    if (want == Want::Bounds && plan_.one_pass_search_for > 0 && plan_.pair_attempts_for == 0 && !one_pass_gave_up_) {
        if (one_pass_search(from, 0, out)) return;
    }
    const Bounds bounds = bounds_from(from, false);
    if (!bounds.found()) return;
    if (want == Want::Bounds) {
        out.emplace(std::vector<std::optional<std::pair<std::size_t, std::size_t>>>{}, bounds.start, bounds.end);
        return;
    }
    if (regex_.nfa_.group_count == 1) {
        out.emplace(std::vector<std::optional<std::pair<std::size_t, std::size_t>>>(1), bounds.start, bounds.end);
        return;
    }
    out = place_captures(bounds.start, bounds.end, groups, true);
    check(out.has_value(), "captures engine disagrees with the bounds engine");
}

// No accepting position lies beyond the known end, so every captures engine
// stops there; the captures at that end are those of the full attempt.
std::optional<Match> PlannedSearch::place_captures(std::size_t start, std::size_t end, std::size_t groups,
                                                   bool known_match) {
    if (start > end || end > text_.size()) return std::nullopt;
    const std::size_t group_count = regex_.nfa_.group_count;
    groups = std::clamp<std::size_t>(groups, 1, group_count);
    if (known_match && groups <= plan_.whole_match_groups) {
        // Every group asked spans the match on every accepting path.
        Match m{std::vector<std::optional<std::pair<std::size_t, std::size_t>>>(group_count), start, end};
        for (std::size_t g = 1; g < groups; ++g) m.captures[g] = std::pair{start, end};
        return m;
    }
    if (plan_.captures == CapturesEngine::OnePass) {
        auto placed = plan_.one_pass->captures(regex_.nfa_, context_, start, end, one_pass_scratch_, groups, known_match);
        if (!placed) return std::nullopt;
        return Match{std::move(*placed), start, end};
    }
    if (plan_.captures == CapturesEngine::PrunedSpan) {
        if (!replica_) replica_ = std::make_unique<SpanReplica>(regex_.nfa_, plan_.span_tables_of(regex_.nfa_), context_);
        Match m;
        if (replica_->run(start, end, m, groups) != SpanReplica::Outcome::Matched) return std::nullopt;
        return m;
    }
    if (!sim_) sim_ = std::make_unique<NfaSimulator>(regex_.nfa_, context_);
    auto m = sim_->run(start, {.captures = true, .limit = end});
    if (!m || m->end != end) return std::nullopt;
    for (std::size_t g = groups; g < m->captures.size(); ++g) m->captures[g].reset();
    return m;
}

bool PlannedSearch::is_match() {
    if (plan_.bounds == BoundsEngine::ExactAttempts) return attempts_from(0, {.captures = false, .first_accept = true}).has_value();
    return bounds_from(0, true).found();
}

}  // namespace quarn
