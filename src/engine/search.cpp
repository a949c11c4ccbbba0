// PlannedSearch: the plan carried out; see search.h. Invariant: every path
// that reports captures runs the exact simulation over the match (from its
// start, or as the attempt itself), so captures are the simulation's.

#include "engine/search.h"

#include <algorithm>

#include "engine/dfa/pool.h"
#include "error/fault.h"
#include "unicode/utf8.h"

namespace quarn {

PlannedSearch::PlannedSearch(const Regex& regex, std::string_view text)
    : regex_(regex), plan_(regex.plan_), text_(text), context_(text, plan_.lookaround, regex.relaxed_.get()) {
    const std::uint64_t work =
        (static_cast<std::uint64_t>(text.size()) + 1) * (static_cast<std::uint64_t>(regex.nfa_.states.size()) + 1);
    use_dfa_ = plan_.bounds == BoundsEngine::LazyDfa && work >= plan_.dfa_min_work;
}

PlannedSearch::~PlannedSearch() {
    if (dfa_cache_ && !dfa_running_) regex_.dfa_pool_->release(std::move(dfa_cache_));
}

DfaCache* PlannedSearch::dfa_cache() {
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
    }
    return dfa_cache_.get();
}

// One exact attempt per candidate start, from `from` on.
std::optional<Match> PlannedSearch::attempts_from(std::size_t from, RunOptions options) {
    if (from > 0 && regex_.nfa_.info.anchored_start) return std::nullopt;  // every match begins at 0
    if (!sim_) sim_.emplace(regex_.nfa_, context_);
    if (plan_.relaxed_starts) {
        if (!relaxed_) relaxed_.emplace(regex_.relaxed_->root(), text_);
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
    const Prefilter& filter = plan_.prefilter;
    std::size_t p = from;
    while (p <= text_.size()) {
        p = filter.next_prefix(text_, p);
        if (p > text_.size()) return std::nullopt;
        p = filter.next_first_byte(text_, p);
        if (p == text_.size() && filter.bytes() != nullptr) return std::nullopt;  // no non-empty match starts at the end
        if (auto m = sim_->run(p, options)) return m;
        if (p == text_.size()) break;
        p = next_boundary(text_, p);
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> PlannedSearch::bounds_from(std::size_t from, bool first_accept) {
    // Only a truncated character at the end of invalid UTF-8 can send a
    // resumed search past the end; no match begins there.
    if (from > text_.size()) return std::nullopt;
    // Every match of an automaton anchored at the start begins at 0.
    if (from > 0 && regex_.nfa_.info.anchored_start) return std::nullopt;
    if (plan_.from_end) {
        if (!from_end_) {
            from_end_ = search_from_end(*plan_.from_end, plan_.from_end_dfa.get(), text_,
                                        std::max<std::size_t>(4096, text_.size() / 16));
        }
        if (from_end_->outcome == FromEnd::Outcome::None) return std::nullopt;
        // The smallest start of all; below `from` it says nothing about later ones.
        if (from_end_->outcome == FromEnd::Outcome::Found && from_end_->start >= from) {
            return std::pair{from_end_->start, text_.size()};
        }
        // Every match ends at the end: from there only an empty one can start.
        if (from >= text_.size() && !regex_.nfa_.info.may_match_empty) return std::nullopt;
    }
    if (plan_.reverse_suffix && !suffix_gave_up_) {
        const auto& rs = *plan_.reverse_suffix;
        const SuffixStart found = reverse_suffix_start(*rs.literal, *rs.reversed, rs.dfa.get(), *regex_.nfa_.info.suffix,
                                                       text_, from);
        if (found.outcome == SuffixStart::Outcome::None) return std::nullopt;
        if (found.outcome == SuffixStart::Outcome::Found) {
            if (first_accept) return std::pair{found.start, found.start};  // existence only
            // The leftmost start; its longest end is one forward run away:
            // the DFA from there finds the match at that start first.
            if (DfaCache* cache = dfa_cache()) {
                dfa_running_ = true;  // as in the forward search below
                const DfaOutcome outcome =
                    cache->dfa().find(*cache, text_, found.start, nullptr, first_accept, &context_.interrupts(), &context_);
                dfa_running_ = false;
                if (!outcome.gave_up) {
                    check(outcome.found && outcome.start == found.start, "reverse suffix and the DFA disagree");
                    return std::pair{outcome.start, outcome.end};
                }
            }
            if (!sim_) sim_.emplace(regex_.nfa_, context_);
            const auto m = sim_->run(found.start, {.captures = false});
            check(m.has_value(), "reverse suffix found a start the forward run does not match from");
            return std::pair{found.start, m->end};
        }
        suffix_gave_up_ = true;
    }
    if (!first_accept && switch_to_longest(from)) return longest_->first_from(from);
    if (plan_.relaxed_starts) return relaxed_bounds_from(from, first_accept);
    if (plan_.bounds == BoundsEngine::Literals) {
        const auto hit = plan_.prefilter.literals->find(text_, from);
        if (!hit) return std::nullopt;
        return std::pair{hit->start, hit->start + hit->len};
    }
    from = plan_.prefilter.next_prefix(text_, from);
    if (from > text_.size()) return std::nullopt;
    if (DfaCache* cache = dfa_cache()) {
        // Marked while the DFA runs: when an exception ends the search
        // inside it (an allocation failed, the caller's interrupt stopped
        // it), the mark stays, and the half-built cache is dropped instead
        // of going back to the pool or serving this search again.
        dfa_running_ = true;
        const DfaOutcome outcome =
            cache->dfa().find(*cache, text_, from, regex_.dfa_pool_->start_bytes(), first_accept, &context_.interrupts(),
                              &context_);
        dfa_running_ = false;
        if (!outcome.gave_up) {
            if (!outcome.found) return std::nullopt;
            overscan_ += outcome.stopped_at - outcome.end;
            return std::pair{outcome.start, outcome.end};
        }
        // From where the DFA gave up, the scan reaches the same answer.
        from = outcome.resume_from;
    }
    if (!scan_) scan_.emplace(regex_.nfa_, context_);
    const auto found = scan_->find(from, plan_.prefilter.bytes(), first_accept);
    if (found) overscan_ += scan_->stopped_at() - found->second;
    return found;
}

// A match begins where one of the relaxation begins, so BoundsScan begins
// starts only from the start of the relaxation's next match to its end,
// and the text between those matches is read by the relaxation's search
// alone. What the scans read past those ends counts towards the switch to
// LongestEnds.
std::optional<std::pair<std::size_t, std::size_t>> PlannedSearch::relaxed_bounds_from(std::size_t from,
                                                                                      bool first_accept) {
    if (!relaxed_) relaxed_.emplace(regex_.relaxed_->root(), text_);
    if (!scan_) scan_.emplace(regex_.nfa_, context_);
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
    longest_ = LongestEnds::compute(regex_.nfa_, context_, from);
    longest_refused_ = !longest_;
    return longest_.has_value();
}

std::optional<Match> PlannedSearch::find_at(std::size_t from, Want want) {
    if (plan_.bounds == BoundsEngine::ExactAttempts) return attempts_from(from, {.captures = want == Want::Captures});
    const auto bounds = bounds_from(from, false);
    if (!bounds) return std::nullopt;
    if (want == Want::Bounds) return Match{{}, bounds->first, bounds->second};
    if (regex_.nfa_.group_count == 1) return Match{{std::nullopt}, bounds->first, bounds->second};
    auto m = place_captures(bounds->first, bounds->second);
    check(m.has_value(), "captures engine disagrees with the bounds engine");
    return m;
}

// No accepting position lies beyond the known end, so every captures engine
// stops there; the captures at that end are those of the full attempt.
std::optional<Match> PlannedSearch::place_captures(std::size_t start, std::size_t end) {
    if (start > end || end > text_.size()) return std::nullopt;
    if (plan_.captures == CapturesEngine::OnePass) {
        auto groups = plan_.one_pass->captures(regex_.nfa_, context_, start, end, one_pass_scratch_);
        if (!groups) return std::nullopt;
        return Match{std::move(*groups), start, end};
    }
    if (plan_.captures == CapturesEngine::PrunedSpan) {
        if (!replica_) replica_.emplace(regex_.nfa_, *plan_.span_tables, context_);
        Match m;
        if (replica_->run(start, end, m) != SpanReplica::Outcome::Matched) return std::nullopt;
        return m;
    }
    if (!sim_) sim_.emplace(regex_.nfa_, context_);
    auto m = sim_->run(start, {.captures = true, .limit = end});
    if (!m || m->end != end) return std::nullopt;
    return m;
}

bool PlannedSearch::is_match() {
    if (plan_.bounds == BoundsEngine::ExactAttempts) return attempts_from(0, {.captures = false, .first_accept = true}).has_value();
    return bounds_from(0, true).has_value();
}

}  // namespace quarn
