// Regex: compiling a pattern, its search plan, and the search loop over
// start positions. A search tries start positions from left to right, on
// character boundaries, and reports the first attempt that matches
// (leftmost, then longest); which engines do the work is the plan's choice
// (strategy.h), carried out by PlannedSearch (search.h). Every attempt of one
// search shares a SearchContext, so a lookaround is decided at most once per
// position whatever the number of attempts and threads that ask.

#include "engine/regex.h"

#include "engine/dfa/pool.h"
#include "engine/relaxed.h"
#include "engine/search.h"
#include "engine/simulator.h"
#include "error/fault.h"
#include "parser/parser.h"
#include "unicode/utf8.h"

namespace quarn {

Regex::Regex(Nfa nfa, const PlanOptions& options) : nfa_(std::move(nfa)), plan_(choose_plan(nfa_, options)) {
    if (plan_.bounds == BoundsEngine::LazyDfa) {
        std::optional<StartBytes> start_bytes;
        const LiteralSearcher* literals = plan_.prefilter.literals.get();
        if (const auto* bytes = plan_.prefilter.bytes()) {
            start_bytes.emplace(*bytes, literals);
        } else if (literals != nullptr) {
            std::array<bool, 256> every;
            every.fill(true);
            start_bytes.emplace(every, literals);
        }
        dfa_pool_ = std::make_shared<DfaPool>(std::move(start_bytes), plan_.dfa_limits);
    }
    quick_ = (plan_.bounds == BoundsEngine::LazyDfa || plan_.bounds == BoundsEngine::Literals) && !plan_.from_end &&
             !plan_.reverse_suffix && !plan_.relaxed_starts && !plan_.has_lookaround;
    if (plan_.relaxed_starts || nfa_.info.nested_backrefs) relaxed_ = BuiltOnce<RelaxedFilters>::armed();
}

const RelaxedFilters* Regex::relaxed() const {
    return relaxed_.get([this](std::optional<RelaxedFilters>& slot) { slot.emplace(nfa_, plan_.relaxed_starts); });
}

std::expected<Regex, RegexError> Regex::new_(std::string_view pattern) { return new_(pattern, PlanOptions{}); }

std::expected<Regex, RegexError> Regex::new_(std::string_view pattern, const PlanOptions& options) {
    auto tree = parse(pattern);
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto nfa = Nfa::from_expr(*tree);
    if (!nfa) return std::unexpected(std::move(nfa.error()));
    return Regex(std::move(*nfa), options);
}

Regex Regex::from_nfa(Nfa nfa, const PlanOptions& options) {
    analyze(nfa);
    return Regex(std::move(nfa), options);
}

// The texts short enough that a DFA which gives up is simply run again by
// the full search: a cache fills up only over many more characters.
constexpr std::size_t kQuickTextBytes = 4096;

// The literal searcher's or the forward DFA's part of
// PlannedSearch::bounds_from, for plans that have nothing else; the DFA
// cache is dropped, not pooled, when an exception leaves the DFA
// mid-search, as there.
std::optional<Regex::QuickAnswer> Regex::quick_bounds(std::string_view text, std::size_t from,
                                                      bool first_accept) const {
    if (!quick_ || from > text.size()) return std::nullopt;
    if (from > 0 && nfa_.info.anchored_start) return QuickAnswer{false, 0, 0};
    if (plan_.bounds == BoundsEngine::Literals) {
        const auto hit = plan_.prefilter.literals->find(text, from);
        if (!hit) return QuickAnswer{false, 0, 0};
        return QuickAnswer{true, hit->start, hit->start + hit->len};
    }
    if (text.size() > kQuickTextBytes) return std::nullopt;
    const std::uint64_t work = (text.size() + 1) * (static_cast<std::uint64_t>(nfa_.states.size()) + 1);
    if (work < plan_.dfa_min_work) return std::nullopt;  // as PlannedSearch decides
    from = plan_.prefilter.next_prefix(text, from);
    if (from > text.size()) return QuickAnswer{false, 0, 0};
    const LazyDfa* dfa = dfa_pool_->dfa(nfa_);
    if (dfa == nullptr) return std::nullopt;
    std::unique_ptr<DfaCache> cache = dfa_pool_->acquire();
    InterruptCheck interrupts;
    const DfaOutcome outcome = dfa->find_bounds(*cache, text, from, dfa_pool_->start_bytes(), first_accept, &interrupts);
    dfa_pool_->release(std::move(cache));
    if (outcome.gave_up) return std::nullopt;
    return QuickAnswer{outcome.found, outcome.start, outcome.end};
}

std::optional<Match> Regex::find_at(std::string_view text, std::size_t from, Want want) const {
    if (want == Want::Bounds || nfa_.group_count == 1) {
        if (const auto quick = quick_bounds(text, from, false)) {
            if (!quick->found) return std::nullopt;
            if (want == Want::Bounds) return Match{{}, quick->start, quick->end};
            return Match{{std::nullopt}, quick->start, quick->end};
        }
    }
    PlannedSearch search(*this, text);
    return search.find_at(from, want);
}

std::optional<Match> Regex::find(std::string_view text, Want want) const { return find_at(text, 0, want); }

std::vector<Match> Regex::find_all(std::string_view text, Want want) const {
    std::vector<Match> out;
    Matches it(*this, text, want);
    while (auto m = it.next()) out.push_back(std::move(*m));
    return out;
}

bool Regex::is_match(std::string_view text) const {
    if (const auto quick = quick_bounds(text, 0, true)) return quick->found;
    PlannedSearch search(*this, text);
    return search.is_match();
}

std::optional<Match> Regex::captures_of(std::string_view text, std::size_t start, std::size_t end) const {
    PlannedSearch search(*this, text);
    return search.place_captures(start, end);
}

bool Regex::try_match_at(std::string_view text, std::size_t pos) const {
    SearchContext context(text, plan_.lookaround, relaxed());
    NfaSimulator sim(nfa_, context);
    return sim.run(pos, {.captures = false, .first_accept = true}).has_value();
}

std::optional<Match> Regex::match_at(std::string_view text, std::size_t pos, Want want) const {
    SearchContext context(text, plan_.lookaround, relaxed());
    NfaSimulator sim(nfa_, context);
    return sim.run(pos, {.captures = want == Want::Captures});
}

Matches::Matches(const Regex& regex, std::string_view text, Want want, std::size_t from, std::size_t groups)
    : search_(std::make_unique<PlannedSearch>(regex, text)), text_(text), want_(want), groups_(groups), pos_(from) {}
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

std::optional<Match> Matches::next() {
    if (done_) return std::nullopt;
    auto m = search_->find_at(pos_, want_, groups_);
    if (!m) {
        done_ = true;
        return std::nullopt;
    }
    if (m->end > m->start) {
        pos_ = m->end;
    } else if (m->end < text_.size()) {
        pos_ = next_boundary(text_, m->end);  // past the empty match
    } else {
        done_ = true;
    }
    return m;
}

std::optional<Match> Matches::captures_of(std::size_t start, std::size_t end) {
    return search_->place_captures(start, end);
}

}  // namespace quarn
