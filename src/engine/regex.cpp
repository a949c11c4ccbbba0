// Regex: compiling a pattern, and the search loop over start positions.
// A search tries start positions from left to right, on character
// boundaries, and reports the first attempt that matches (leftmost, then
// longest). Every attempt of one search shares a SearchContext, so a
// lookaround is decided at most once per position whatever the number of
// attempts and threads that ask.
//
// Where the leftmost-longest match lies is found by one forward pass over
// every start at once (the lazy DFA, or BoundsScan where the DFA does not
// apply or gives up); the exact simulation then runs from that start only,
// for the captures. Automata with backreferences keep one exact attempt per
// start.
//
// Start positions are skipped with two filters, neither of which can skip a
// real match start. When the pattern begins with fixed text (every path from
// the start state runs through the same characters first), memmem jumps to
// its next occurrence. When the pattern cannot match the empty string, the
// set of bytes that can begin a match is taken from the automaton with every
// assertion assumed to hold, a superset, and positions with other bytes are
// passed over.

#include "engine/regex.h"

#include <cstring>

#include "engine/lazy_dfa.h"
#include "engine/searcher.h"
#include "engine/simulator.h"
#include "error/fault.h"
#include "parser/parser.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

std::size_t next_boundary(std::string_view text, std::size_t pos) {
    return pos + utf8_len(static_cast<unsigned char>(text[pos]));
}

unsigned char lead_byte(std::uint32_t c) {
    return static_cast<unsigned char>(utf8(c)[0]);
}

}  // namespace

Regex::Regex(Nfa nfa) : nfa_(std::move(nfa)) {
    first_bytes_ = compute_first_bytes(nfa_);
    has_backrefs_ = has_backrefs(nfa_);
    // The literal text every match begins with: from the start, as long as
    // a state has exactly one transition and it is a group mark, an Epsilon
    // or a character compared exactly (no case folding).
    for (std::size_t s = nfa_.start, steps = 0; s != nfa_.accept && steps <= nfa_.states.size(); ++steps) {
        const auto& out = nfa_.states[s].transitions;
        if (out.size() != 1) break;
        const Transition& t = out[0].first;
        if (const auto* c = std::get_if<Transition::Char>(&t.kind)) {
            if (nfa_.case_insensitive) break;
            append_utf8(prefix_, c->c);
        } else if (!std::holds_alternative<Transition::Epsilon>(t.kind) &&
                   !std::holds_alternative<Transition::GroupStart>(t.kind) &&
                   !std::holds_alternative<Transition::GroupEnd>(t.kind)) {
            break;
        }
        s = out[0].second;
    }
    if (DfaPool::applies(nfa_)) {
        std::optional<StartBytes> start_bytes;
        if (first_bytes_) start_bytes.emplace(*first_bytes_);
        dfa_pool_ = std::make_shared<DfaPool>(std::move(start_bytes));
    }
}

std::expected<Regex, RegexError> Regex::new_(std::string_view pattern) {
    auto tree = parse(pattern);
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto nfa = Nfa::from_expr(*tree);
    if (!nfa) return std::unexpected(std::move(nfa.error()));
    return Regex(std::move(*nfa));
}

Regex Regex::from_nfa(Nfa nfa) { return Regex(std::move(nfa)); }

// The bytes that can begin a non-empty match, or none when every byte can
// (or the pattern can match the empty string).
std::optional<std::array<bool, 256>> Regex::compute_first_bytes(const Nfa& nfa) {
    std::array<bool, 256> bytes{};
    std::vector<bool> seen(nfa.states.size(), false);
    std::vector<std::size_t> stack{nfa.start};
    auto mark_range = [&](std::uint32_t lo, std::uint32_t hi) {
        // UTF-8 lead bytes grow with the code point.
        for (unsigned b = lead_byte(lo); b <= lead_byte(hi); ++b) bytes[b] = true;
    };
    while (!stack.empty()) {
        const std::size_t s = stack.back();
        stack.pop_back();
        if (seen[s]) continue;
        seen[s] = true;
        if (s == nfa.accept) return std::nullopt;
        for (const auto& [t, target] : nfa.states[s].transitions) {
            switch (t.kind.index()) {
                case 0: {  // Char
                    const std::uint32_t c = std::get_if<Transition::Char>(&t.kind)->c;
                    bytes[lead_byte(c)] = true;
                    if (nfa.case_insensitive && c < 128 && std::isalpha(static_cast<int>(c))) {
                        bytes[static_cast<unsigned char>(c ^ 0x20)] = true;
                    }
                    break;
                }
                case 1:  // Any
                    return std::nullopt;
                case 3: {  // Class
                    const auto& k = *std::get_if<Transition::Class>(&t.kind);
                    for (std::uint32_t j = 0; j < 256; ++j) {
                        if ((k.table[j / 8] >> (j % 8)) & 1) bytes[lead_byte(j)] = true;
                    }
                    for (auto [lo, hi] : k.above) mark_range(lo, hi);
                    break;
                }
                default:  // zero-width, or a backreference (zero-width this early)
                    stack.push_back(target);
                    break;
            }
        }
    }
    std::size_t count = 0;
    for (bool b : bytes) count += b;
    if (count > 200) return std::nullopt;
    return bytes;
}

std::size_t Regex::next_prefix(std::string_view text, std::size_t pos) const {
    if (prefix_.size() < 2 || pos > text.size()) return pos;  // one byte: the first-byte filter does as well
    const void* hit = ::memmem(text.data() + pos, text.size() - pos, prefix_.data(), prefix_.size());
    if (hit == nullptr) return text.size() + 1;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

std::size_t Regex::next_candidate(std::string_view text, std::size_t pos) const {
    if (!first_bytes_) return pos;
    const auto& bytes = *first_bytes_;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    while (pos < text.size() && !bytes[p[pos]]) ++pos;
    return pos;
}

Searcher::Searcher(const Regex& regex, std::string_view text)
    : regex_(regex), text_(text), context_(text) {}

Searcher::~Searcher() {
    if (dfa_cache_) regex_.dfa_pool_->release(std::move(dfa_cache_));
}

const std::array<bool, 256>* Searcher::first_bytes() const {
    return regex_.first_bytes_ ? &*regex_.first_bytes_ : nullptr;
}

// One exact attempt per candidate start, from `from` on.
std::optional<Match> Searcher::attempts_from(std::size_t from, const RunOptions& options) {
    if (!sim_) sim_.emplace(regex_.nfa_, context_);
    std::size_t p = from;
    while (p <= text_.size()) {
        p = regex_.next_candidate(text_, regex_.next_prefix(text_, p));
        if (p > text_.size()) return std::nullopt;
        if (p == text_.size() && regex_.first_bytes_) return std::nullopt;  // no non-empty match starts at the end
        if (auto m = sim_->run(p, options)) return m;
        if (p == text_.size()) break;
        p = next_boundary(text_, p);
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> Searcher::bounds_from(std::size_t from, bool first_accept) {
    // Only a truncated character at the end of invalid UTF-8 can send a
    // resumed search past the end; no match begins there.
    if (from > text_.size()) return std::nullopt;
    from = regex_.next_prefix(text_, from);
    if (from > text_.size()) return std::nullopt;
    const LazyDfa* dfa = nullptr;
    if (dfa_cache_) {
        dfa = &dfa_cache_->dfa();
    } else if (regex_.dfa_pool_) {
        dfa = regex_.dfa_pool_->dfa_for(regex_.nfa_, text_.size() - from);
        if (dfa != nullptr) dfa_cache_ = regex_.dfa_pool_->acquire();
    }
    if (dfa != nullptr) {
        const DfaOutcome outcome = dfa->find(*dfa_cache_, text_, from, regex_.dfa_pool_->start_bytes(), first_accept);
        if (!outcome.gave_up) {
            if (!outcome.found) return std::nullopt;
            return std::pair{outcome.start, outcome.end};
        }
        // From where the DFA gave up, the scan reaches the same answer.
        from = outcome.resume_from;
    }
    if (!scan_) scan_.emplace(regex_.nfa_, context_);
    return scan_->find(from, first_bytes(), first_accept);
}

std::optional<Match> Searcher::find_at(std::size_t from, Want want) {
    if (regex_.has_backrefs_) return attempts_from(from, {.captures = want == Want::Captures});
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

bool Searcher::is_match() {
    if (regex_.has_backrefs_) return attempts_from(0, {.captures = false, .first_accept = true}).has_value();
    return bounds_from(0, true).has_value();
}

std::optional<Match> Regex::find_at(std::string_view text, std::size_t from, Want want) const {
    Searcher searcher(*this, text);
    return searcher.find_at(from, want);
}

std::optional<Match> Regex::find(std::string_view text, Want want) const { return find_at(text, 0, want); }

std::vector<Match> Regex::find_all(std::string_view text, Want want) const {
    std::vector<Match> out;
    Matches it(*this, text, want);
    while (auto m = it.next()) out.push_back(std::move(*m));
    return out;
}

bool Regex::is_match(std::string_view text) const {
    Searcher searcher(*this, text);
    return searcher.is_match();
}

bool Regex::try_match_at(std::string_view text, std::size_t pos) const {
    SearchContext context(text);
    NfaSimulator sim(nfa_, context);
    return sim.run(pos, {.captures = false, .first_accept = true}).has_value();
}

std::optional<Match> Regex::match_at(std::string_view text, std::size_t pos, Want want) const {
    SearchContext context(text);
    NfaSimulator sim(nfa_, context);
    return sim.run(pos, {.captures = want == Want::Captures});
}

Matches::Matches(const Regex& regex, std::string_view text, Want want, std::size_t from)
    : searcher_(std::make_unique<Searcher>(regex, text)), text_(text), want_(want), pos_(from) {}
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

std::optional<Match> Matches::next() {
    if (done_) return std::nullopt;
    auto m = searcher_->find_at(pos_, want_);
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
