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
    : regex_(regex), plan_(regex.plan_), text_(text), context_(text, plan_.lookaround) {
    const std::uint64_t work =
        (static_cast<std::uint64_t>(text.size()) + 1) * (static_cast<std::uint64_t>(regex.nfa_.states.size()) + 1);
    use_dfa_ = plan_.bounds == BoundsEngine::LazyDfa && work >= plan_.dfa_min_work;
}

PlannedSearch::~PlannedSearch() {
    if (dfa_cache_) regex_.dfa_pool_->release(std::move(dfa_cache_));
}

DfaCache* PlannedSearch::dfa_cache() {
    if (!use_dfa_) return nullptr;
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
std::optional<Match> PlannedSearch::attempts_from(std::size_t from, const RunOptions& options) {
    if (!sim_) sim_.emplace(regex_.nfa_, context_);
    const Prefilter& filter = plan_.prefilter;
    std::size_t p = from;
    while (p <= text_.size()) {
        p = filter.next_prefix(text_, p);
        if (p > text_.size()) return std::nullopt;
        p = filter.next_first_byte(text_, p);
        if (p == text_.size() && filter.bytes() != nullptr) return std::nullopt;  // no non-empty match starts at the end
        if (auto m = sim_->run(p, options)) return m;
        if (p == text_.size()) break;
        p = p + utf8_len(static_cast<unsigned char>(text_[p]));
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> PlannedSearch::bounds_from(std::size_t from, bool first_accept) {
    // Only a truncated character at the end of invalid UTF-8 can send a
    // resumed search past the end; no match begins there.
    if (from > text_.size()) return std::nullopt;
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
                const DfaOutcome outcome = cache->dfa().find(*cache, text_, found.start, nullptr, first_accept);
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
    if (plan_.bounds == BoundsEngine::Literals) {
        const auto hit = plan_.prefilter.literals->find(text_, from);
        if (!hit) return std::nullopt;
        return std::pair{hit->start, hit->start + hit->len};
    }
    from = plan_.prefilter.next_prefix(text_, from);
    if (from > text_.size()) return std::nullopt;
    if (DfaCache* cache = dfa_cache()) {
        const DfaOutcome outcome =
            cache->dfa().find(*cache, text_, from, regex_.dfa_pool_->start_bytes(), first_accept);
        if (!outcome.gave_up) {
            if (!outcome.found) return std::nullopt;
            return std::pair{outcome.start, outcome.end};
        }
        // From where the DFA gave up, the scan reaches the same answer.
        from = outcome.resume_from;
    }
    if (!scan_) scan_.emplace(regex_.nfa_, context_);
    return scan_->find(from, plan_.prefilter.bytes(), first_accept);
}

std::optional<Match> PlannedSearch::find_at(std::size_t from, Want want) {
    if (plan_.bounds == BoundsEngine::ExactAttempts) return attempts_from(from, {.captures = want == Want::Captures});
    const auto bounds = bounds_from(from, false);
    if (!bounds) return std::nullopt;
    if (want == Want::Bounds) return Match{{}, bounds->first, bounds->second};
    if (!sim_) sim_.emplace(regex_.nfa_, context_);
    // No accepting position lies beyond the known end, so the exact run can
    // stop there; its captures at that end are those of the full attempt.
    auto m = sim_->run(bounds->first, {.captures = true, .limit = bounds->second});
    check(m && m->end == bounds->second, "exact run disagrees with the bounds scan");
    return m;
}

bool PlannedSearch::is_match() {
    if (plan_.bounds == BoundsEngine::ExactAttempts) return attempts_from(0, {.captures = false, .first_accept = true}).has_value();
    return bounds_from(0, true).has_value();
}

}  // namespace quarn
