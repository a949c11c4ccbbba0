// Regex: compiling a pattern, its search plan, and the search loop over
// start positions. A search tries start positions from left to right, on
// character boundaries, and reports the first attempt that matches
// (leftmost, then longest); which engines do the work is the plan's choice
// (strategy.h), carried out by PlannedSearch (search.h). Every attempt of one
// search shares a SearchContext, so a lookaround is decided at most once per
// position whatever the number of attempts and threads that ask.

#include "engine/regex.h"

#include "engine/dfa/pool.h"
#include "engine/search.h"
#include "engine/simulator.h"
#include "error/fault.h"
#include "parser/parser.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

std::size_t next_boundary(std::string_view text, std::size_t pos) {
    return pos + utf8_len(static_cast<unsigned char>(text[pos]));
}

}  // namespace

Regex::Regex(Nfa nfa, const PlanOptions& options) : nfa_(std::move(nfa)), plan_(choose_plan(nfa_, options)) {
    if (plan_.bounds == BoundsEngine::LazyDfa) {
        std::optional<StartBytes> start_bytes;
        if (const auto* bytes = plan_.prefilter.bytes()) start_bytes.emplace(*bytes);
        dfa_pool_ = std::make_shared<DfaPool>(std::move(start_bytes), plan_.dfa_limits);
    }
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
        p = next_boundary(text_, p);
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> PlannedSearch::bounds_from(std::size_t from, bool first_accept) {
    // Only a truncated character at the end of invalid UTF-8 can send a
    // resumed search past the end; no match begins there.
    if (from > text_.size()) return std::nullopt;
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

std::optional<Match> Regex::find_at(std::string_view text, std::size_t from, Want want) const {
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
    PlannedSearch search(*this, text);
    return search.is_match();
}

bool Regex::try_match_at(std::string_view text, std::size_t pos) const {
    SearchContext context(text, plan_.lookaround);
    NfaSimulator sim(nfa_, context);
    return sim.run(pos, {.captures = false, .first_accept = true}).has_value();
}

std::optional<Match> Regex::match_at(std::string_view text, std::size_t pos, Want want) const {
    SearchContext context(text, plan_.lookaround);
    NfaSimulator sim(nfa_, context);
    return sim.run(pos, {.captures = want == Want::Captures});
}

Matches::Matches(const Regex& regex, std::string_view text, Want want)
    : search_(std::make_unique<PlannedSearch>(regex, text)), text_(text), want_(want) {}
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

std::optional<Match> Matches::next() {
    if (done_) return std::nullopt;
    auto m = search_->find_at(pos_, want_);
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

}  // namespace quarn
