// Regex: compiling a pattern, its search plan, and the search loop over
// start positions. A search tries start positions from left to right, on
// character boundaries, and reports the first attempt that matches
// (leftmost, then longest); which engines do the work is the plan's choice
// (strategy.h), carried out by PlannedSearch (search.h). Every attempt of one
// search shares a SearchContext, so a lookaround is decided at most once per
// position whatever the number of attempts and threads that ask.

#include "engine/regex.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/class_runs.h"
#include "engine/dfa/pool.h"
#include "engine/literal/searcher.h"
#include "engine/relaxed.h"
#include "engine/reverse/reverse_text.h"
#include "engine/search.h"
#include "engine/simulator.h"
#include "error/fault.h"
#include "parser/parser.h"
#include "unicode/utf8.h"

namespace quarn {

// The most bytes quick_bounds looks for before the literals a match begins
// with: beyond a few, most texts hold one.
constexpr std::size_t kQuickLiteralBytes = 8;

// The texts short enough that a DFA which gives up is simply run again by
// the full search: a cache fills up only over many more characters. The
// DFA polls the caller's interrupt only every kDfaPollBytes bytes, which
// such a text never reaches, so these searches take no InterruptCheck.
constexpr std::size_t kQuickTextBytes = 4096;
static_assert(kQuickTextBytes < kDfaPollBytes, "a quick DFA search would have to poll");
// Texts up to this length are read byte by byte for what a match must hold
// (a byte of its literal, its suffix) before any engine, which costs less
// than setting up a literal searcher; and they are searched forward even
// when the plan has a reverse suffix, the forward DFA then reading at most
// this text, which costs less than setting up the reverse run.
constexpr std::size_t kShortTextBytes = 128;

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
        if (start_bytes) start_bytes->pair = plan_.start_pair;
        dfa_pool_ = std::make_shared<DfaPool>(std::move(start_bytes), plan_.dfa_limits);
    }
    // Reverse suffix only speeds up long texts; a short one is searched
    // forward (quick_bounds).
    quick_ = plan_.quick_texts &&
             (plan_.bounds == BoundsEngine::LazyDfa || plan_.bounds == BoundsEngine::Literals) && !plan_.from_end &&
             !plan_.relaxed_starts && !plan_.has_lookaround;
    if (plan_.reverse_suffix && nfa_.info.suffix) {
        const Literal& literal = nfa_.info.suffix->literal;
        for (std::size_t i = 0; i < literal.size(); ++i) {
            if (literal[i].count != 1) continue;
            const std::uint8_t b = literal[i].bytes[0];
            if (suffix_byte_ < 0 || byte_rank(b) < byte_rank(static_cast<std::uint8_t>(suffix_byte_))) {
                suffix_byte_ = b;
                suffix_at_ = i;
            }
        }
        suffix_pair_ = pair_probe(literal);
        const SuffixFact& fact = *nfa_.info.suffix;
        suffix_walks_ = quick_ && plan_.reverse_suffix->walks && (fact.ascii_run || fact.ascii_runs);
    }
    // The walk over runs of byte classes, made on the first short text that
    // asks (most automata are no chain, and finding out reads every state
    // of the automaton's deterministic form over ASCII).
    if (quick_ && plan_.bounds == BoundsEngine::LazyDfa && !plan_.reverse_suffix && plan_.class_runs_text_bytes > 0 &&
        !nfa_.info.has_backrefs && !nfa_.info.has_lookaround && !nfa_.info.has_word_boundaries) {
        class_runs_ = BuiltOnce<std::unique_ptr<const ClassRuns>>::armed();
        // Before the prefilter when it lets most bytes begin a match and
        // has no prefix: its tests would mostly only cost.
        const auto* bytes = plan_.prefilter.bytes();
        class_runs_first_ = !plan_.prefilter.has_prefix() && !nfa_.info.anchored_start &&
                            (bytes == nullptr || std::count(bytes->begin(), bytes->begin() + 128, true) >= 32);
    }
    walks_first_ = suffix_walks_ || class_runs_first_;
    if (quick_) {
        quick_dfa_max_bytes_ = plan_.reverse_suffix ? kShortTextBytes : kQuickTextBytes;
        const std::uint64_t per_byte = static_cast<std::uint64_t>(nfa_.states.size()) + 1;
        const std::uint64_t min_work = plan_.dfa_min_work;
        const std::uint64_t bytes = min_work == 0 ? 0 : min_work / per_byte + (min_work % per_byte != 0) - 1;
        // No text at all when the least work is beyond every length served.
        quick_dfa_min_bytes_ =
            bytes > quick_dfa_max_bytes_ ? quick_dfa_max_bytes_ + 1 : static_cast<std::size_t>(bytes);
    }
    if (quick_ && nfa_.info.literals) {
        std::array<bool, 256> bytes{};
        std::size_t count = 0;
        for (const Literal& literal : nfa_.info.literals->prefixes) {
            if (literal.empty()) {
                count = bytes.size();  // no byte every match of it holds
                break;
            }
            std::size_t rarest = 0;
            for (std::size_t i = 1; i < literal.size(); ++i) {
                if (choice_rank(literal[i]) < choice_rank(literal[rarest])) rarest = i;
            }
            literal_at_ = rarest;
            const ByteChoice& choice = literal[rarest];
            for (std::uint8_t i = 0; i < choice.count; ++i) {
                if (!bytes[choice.bytes[i]]) ++count;
                bytes[choice.bytes[i]] = true;
            }
            // Past the few bytes kept, the rest of a large set is not read.
            if (count > kQuickLiteralBytes) break;
        }
        if (count <= kQuickLiteralBytes) literal_bytes_ = bytes;
        // The matches are exactly one literal's occurrences: the leftmost
        // is the match, found by those bytes.
        one_literal_ = literal_bytes_ && plan_.bounds == BoundsEngine::Literals && nfa_.info.literals->exact &&
                       nfa_.info.literals->prefixes.size() == 1;
        if (one_literal_) literal_pair_ = pair_probe(nfa_.info.literals->prefixes.front());
    }
    if (plan_.relaxed_starts || nfa_.info.nested_backrefs) relaxed_ = BuiltOnce<RelaxedFilters>::armed();
}

std::optional<Regex::PairProbe> Regex::pair_probe(const Literal& literal) {
    // The two rarest positions of at most two choices.
    std::optional<std::size_t> first, second;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i].count == 0 || literal[i].count > 2) continue;
        if (!first || choice_rank(literal[i]) < choice_rank(literal[*first])) {
            second = first;
            first = i;
        } else if (!second || choice_rank(literal[i]) < choice_rank(literal[*second])) {
            second = i;
        }
    }
    if (!second) return std::nullopt;
    PairProbe probe;
    probe.at = {*first, *second};
    for (std::size_t k = 0; k < 2; ++k) {
        const ByteChoice& choice = literal[probe.at[k]];
        probe.bytes[k] = {choice.bytes[0], choice.bytes[choice.count - 1]};
    }
    return probe;
}

const ClassRuns* Regex::class_runs() const {
    const auto* walk = class_runs_.get([this](std::optional<std::unique_ptr<const ClassRuns>>& slot) {
        slot.emplace(ClassRuns::build(nfa_));
    });
    return walk == nullptr ? nullptr : walk->get();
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

namespace {

// The first start at or after `from` where `literal` occurs, or
// text.size() + 1: found by the byte it holds at offset `at`, each
// position next(p) gives (the first at or after p holding a byte allowed
// there, text.size() when none is left) checked in place.
template <typename Next>
std::size_t find_literal_by(const Literal& literal, std::size_t at, std::string_view text, std::size_t from,
                            Next next) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t p = from + at; p < text.size();) {
        const std::size_t q = next(p);
        if (q >= text.size()) break;
        const std::size_t start = q - at;  // at or after from
        if (text.size() - start >= literal.size()) {
            std::size_t k = 0;
            while (k < literal.size() && literal[k].has(t[start + k])) ++k;
            if (k == literal.size()) return start;
        }
        p = q + 1;
    }
    return text.size() + 1;
}

// By one byte: memchr.
std::size_t find_literal_by_byte(const Literal& literal, std::size_t at, unsigned char byte, std::string_view text,
                                 std::size_t from) {
    return find_literal_by(literal, at, text, from, [&](std::size_t p) {
        const void* hit = std::memchr(text.data() + p, byte, text.size() - p);
        return hit == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    });
}

// By two of its positions (a PairProbe): sixteen starts to a test.
template <typename Probe>
std::size_t find_literal_by_pair(const Literal& literal, const Probe& probe, std::string_view text,
                                 std::size_t from) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    if (len < literal.size() || from > len - literal.size()) return len + 1;
    const std::size_t last = len - literal.size();  // the last start it may have
    auto holds = [&](std::size_t start) {
        std::size_t k = 0;
        while (k < literal.size() && literal[k].has(t[start + k])) ++k;
        return k == literal.size();
    };
    const std::size_t at = probe.at[0], at2 = probe.at[1];
    std::size_t p = from;
#if defined(__SSE2__)
    // A block of starts p to p + 15 reads up to p + 15 + max(at, at2),
    // which is before len; its starts past `last` leave too little text
    // for the literal (they are the last ones of the block).
    const std::size_t reach = std::max(at, at2) + 16;
    // A byte in every lane, made from a word (_mm_set1_epi8 can store the
    // byte and load it back as a word, which waits for the store).
    const auto splat = [](unsigned char b) { return _mm_set1_epi32(static_cast<int>(0x01010101u * b)); };
    const __m128i a0 = splat(probe.bytes[0][0]), a1 = splat(probe.bytes[0][1]);
    const __m128i b0 = splat(probe.bytes[1][0]), b1 = splat(probe.bytes[1][1]);
    for (; p + reach <= len; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + p + at));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + p + at2));
        const __m128i hit_x = _mm_or_si128(_mm_cmpeq_epi8(x, a0), _mm_cmpeq_epi8(x, a1));
        const __m128i hit_y = _mm_or_si128(_mm_cmpeq_epi8(y, b0), _mm_cmpeq_epi8(y, b1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(hit_x, hit_y)));
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t start = p + static_cast<std::size_t>(__builtin_ctz(mask));
            if (start > last) break;
            if (holds(start)) return start;
        }
    }
#endif
    const auto in = [&](std::size_t k, unsigned char c) { return c == probe.bytes[k][0] || c == probe.bytes[k][1]; };
    for (; p <= last; ++p) {
        if (in(0, t[p + at]) && in(1, t[p + at2]) && holds(p)) return p;
    }
    return len + 1;
}

// The leftmost-longest match at or after `from` of a pattern whose suffix
// fact has an ASCII run (SuffixFact::ascii_run) or two (ascii_runs), given
// its literal's first occurrence at or after `from`, `at`, and `occurrence`,
// the first one at or after a position (past the text when none): the
// reverse suffix's walks over the runs (reverse/suffix.cpp, which proves
// them), with the occurrences found as quick_bounds finds them.
template <typename Occurrence>
std::optional<std::pair<std::size_t, std::size_t>> ascii_suffix_match(const SuffixFact& fact, std::string_view text,
                                                                      std::size_t from, std::size_t at,
                                                                      Occurrence occurrence) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    const Literal& literal = fact.literal;
    const auto holds = [&](std::size_t q) {
        if (len - q < literal.size()) return false;
        std::size_t k = 0;
        while (k < literal.size() && literal[k].has(bytes[q + k])) ++k;
        return k == literal.size();
    };
    for (; at <= len; at = occurrence(at + 1)) {
        if (fact.ascii_run) {
            // Back over the run to the start; the run on past the
            // occurrence holds every later one that ends a longer match.
            const auto& run = *fact.ascii_run;
            const std::size_t s = walk_run(bytes, at, from, len, true, run, nullptr);
            if (s == at && !fact.run_may_be_empty) continue;
            const std::size_t r = walk_run(bytes, at, from, len, false, run, nullptr);
            std::size_t end = at + literal.size();
            for (std::size_t q = at + 1; q <= r; ++q) {
                if (holds(q)) end = q + literal.size();
            }
            return std::pair{s, end};
        }
        // Back over the run of S (at least one byte), then over T.
        const auto& runs = *fact.ascii_runs;
        const std::size_t j = walk_run(bytes, at, from, len, true, runs.run, nullptr);
        if (j == at) continue;
        const std::size_t s = walk_run(bytes, j, from, len, true, runs.before, nullptr);
        if (s < j || runs.before_may_be_empty) return std::pair{s, at + literal.size()};
    }
    return std::nullopt;
}

}  // namespace

// Every match ends with the suffix, so one that begins at or after `from`
// holds an occurrence that does too: found by its two rarest bytes sixteen
// starts at a time, or its rarest byte (memchr), the literal checked at
// each candidate (less, on a short text, than the literal searcher's
// setup), else by the searcher. No match without one; where the part
// before the literal is a run of an ASCII class (or two), the match read
// off the runs around the occurrences, as the reverse suffix reads it on
// long texts (ascii_suffix_match); otherwise "not served", and the forward
// DFA searches.
[[gnu::always_inline]] inline Regex::QuickAnswer Regex::quick_suffix(std::string_view text, std::size_t from) const {
    constexpr QuickAnswer kNoMatch{QuickAnswer::kNone, 0};
    const SuffixFact& fact = *nfa_.info.suffix;
    const Literal& suffix = fact.literal;
    auto occurrence = [&](std::size_t p) {
        if (suffix_pair_) return find_literal_by_pair(suffix, *suffix_pair_, text, p);
        if (suffix_byte_ >= 0)
            return find_literal_by_byte(suffix, suffix_at_, static_cast<unsigned char>(suffix_byte_), text, p);
        const auto hit = plan_.reverse_suffix->literal->find(text, p);
        return hit ? hit->start : text.size() + 1;
    };
    const std::size_t at = occurrence(from);
    if (at > text.size()) return kNoMatch;
    if (!suffix_walks_) return QuickAnswer{};
    const std::optional<std::pair<std::size_t, std::size_t>> m = ascii_suffix_match(fact, text, from, at, occurrence);
    return m ? QuickAnswer{m->first, m->second} : kNoMatch;
}

// The literal searcher's or the forward DFA's part of
// PlannedSearch::bounds_from, for plans that have nothing else; the DFA
// cache is dropped, not pooled, when an exception leaves the DFA
// mid-search, as there. Before any engine, on a short text, what every
// match must hold: a byte of the literal it begins with (for a plan of
// one literal, the literal itself, which is then the answer), the suffix
// a reverse-suffix plan's matches end with. Before the DFA, the
// prefilter's next candidate start, as the exact attempts take it
// (PlannedSearch::next_candidate): no match begins before it, so a text
// without one costs no DFA search at all, and an automaton anchored at
// the start has nothing to find when it is past 0. On the shortest texts
// an automaton that is a chain of runs of byte classes is walked over them
// (ClassRuns), before the prefilter's tests where those would mostly only
// cost; otherwise, or where the walk does not serve, the DFA answers by
// anchored attempts, which keep no starts, or by its walk for short texts
// (LazyDfa::find_short). A reverse suffix whose part before the literal is
// a run of an ASCII class (or two) is answered by the walks over them
// (quick_suffix).
//
// The walks that answer without the DFA (quick_walks) and the rest
// (quick_dfa) have frames of their own, and quick_bounds none: the rest
// keeps many values, whose saving and restoring would be a good part of a
// walk's cost on a short text, and the walks inline ClassRuns::find, whose
// frame the other plans would pay for.
Regex::QuickAnswer Regex::quick_bounds(std::string_view text, std::size_t from,
                                         bool first_accept) const {
    if (walks_first_) return quick_walks(text, from, first_accept);
    return quick_dfa(text, from, first_accept);
}

// The walks quick_bounds tries first (both only for quick_ plans whose
// automata have no ^).
[[gnu::noinline]] Regex::QuickAnswer Regex::quick_walks(std::string_view text, std::size_t from,
                                                        bool first_accept) const {
    if (from <= text.size()) {
        if (suffix_walks_ && text.size() <= kShortTextBytes) return quick_suffix(text, from);
        // The walk over runs of byte classes finds its own starts; it comes
        // after the prefilter's tests where those reject most texts at once.
        if (class_runs_first_ && text.size() <= plan_.class_runs_text_bytes) {
            if (const ClassRuns* walk = class_runs()) {
                const ClassRuns::Answer runs = walk->find(text, from, plan_.class_runs_steps_per_byte);
                if (runs.served()) return QuickAnswer{runs.start, runs.end};
            }
        }
    }
    return quick_dfa(text, from, first_accept);
}

// quick_bounds past the walks.
[[gnu::noinline]] Regex::QuickAnswer Regex::quick_dfa(std::string_view text, std::size_t from,
                                                      bool first_accept) const {
    constexpr QuickAnswer kNotServed{};
    constexpr QuickAnswer kNoMatch{QuickAnswer::kNone, 0};
    if (!quick_ || from > text.size()) return kNotServed;
    const bool anchored = nfa_.info.anchored_start;
    if (from > 0 && anchored) return kNoMatch;
    const Prefilter& filter = plan_.prefilter;
    // Every match begins with a literal, which holds one of these bytes at
    // its offset; most short texts hold none.
    if (literal_bytes_ && !one_literal_ && text.size() <= kShortTextBytes &&
        next_in_set(*literal_bytes_, text, from) == text.size()) {
        return kNoMatch;
    }
    if (one_literal_ && text.size() <= kShortTextBytes) {
        const Literal& literal = nfa_.info.literals->prefixes.front();
        const std::size_t start =
            literal_pair_ ? find_literal_by_pair(literal, *literal_pair_, text, from)
                          : find_literal_by(literal, literal_at_, text, from,
                                            [&](std::size_t p) { return next_in_set(*literal_bytes_, text, p); });
        if (start > text.size()) return kNoMatch;
        return QuickAnswer{start, start + literal.size()};
    }
    if (plan_.bounds == BoundsEngine::Literals) {
        // On a short text the bytes a literal begins with are looked for
        // first: most short texts hold none, and the searcher's setup costs
        // more than reading them.
        if (filter.bytes() != nullptr && text.size() <= kShortTextBytes) {
            from = filter.next_first_byte(text, from);
            if (from == text.size()) return kNoMatch;
        }
        const auto hit = filter.literals->find(text, from);
        if (!hit) return kNoMatch;
        return QuickAnswer{hit->start, hit->start + hit->len};
    }
    // Beyond the lengths quick_bounds serves, or below the DFA's least
    // work ((text bytes + 1) x (states + 1), as PlannedSearch decides).
    if (text.size() < quick_dfa_min_bytes_ || text.size() > quick_dfa_max_bytes_) return kNotServed;
    if (plan_.reverse_suffix) {
        const QuickAnswer suffix = quick_suffix(text, from);
        if (suffix.served()) return suffix;
    }
    from = filter.next_prefix(text, from);
    if (from > text.size()) return kNoMatch;
    if (const auto* bytes = filter.bytes()) {
        // Every match begins with one of the bytes, so none is empty; an
        // anchored one can only begin at 0.
        if (anchored) {
            if (from > 0 || text.empty() || !(*bytes)[static_cast<unsigned char>(text[0])]) return kNoMatch;
        } else {
            from = filter.next_first_byte(text, from);
            if (from == text.size()) return kNoMatch;
        }
    }
    // Where the prefilter rejects few texts, the walk over runs of byte
    // classes has answered already.
    const ClassRuns* walk = class_runs_first_ || text.size() > plan_.class_runs_text_bytes ? nullptr : class_runs();
    if (walk != nullptr) {
        const ClassRuns::Answer runs = walk->find(text, from, plan_.class_runs_steps_per_byte);
        if (runs.served()) return QuickAnswer{runs.start, runs.end};
    }
    const LazyDfa* dfa = dfa_pool_->dfa(nfa_);
    if (dfa == nullptr) return kNotServed;
    const std::size_t thread = DfaPool::thread();
    std::unique_ptr<DfaCache> cache = dfa_pool_->acquire(thread);
    if (text.size() <= plan_.attempt_text_bytes && !plan_.reverse_suffix && !first_accept) {
        // Anchored attempts (not where there is a suffix: attempts from
        // every candidate before it would cost more than the search on most
        // texts that hold it; nor for existence, which the walk below
        // answers keeping no starts). Past their budget the search takes
        // over from the candidate they reached, before which no match
        // begins.
        const LazyDfa::Attempts attempts =
            dfa->leftmost_by_attempts(*cache, text, from, filter.bytes(), anchored,
                                      plan_.attempt_steps_per_byte * (text.size() + 1));
        if (!attempts.gave_up) {
            dfa_pool_->release(std::move(cache), thread);
            return attempts.found ? QuickAnswer{attempts.start, attempts.end} : kNoMatch;
        }
        from = attempts.start;
    }
    const DfaOutcome outcome =
        text.size() <= plan_.short_walk_text_bytes
            ? dfa->find_short(*cache, text, from, first_accept)
            : dfa->find_bounds(*cache, text, from, dfa_pool_->start_bytes(), first_accept, nullptr);
    dfa_pool_->release(std::move(cache), thread);
    if (outcome.gave_up) return kNotServed;
    if (!outcome.found) return kNoMatch;
    return QuickAnswer{outcome.start, outcome.end};
}

namespace {

// The full search, kept out of the callers' frames so that a search served
// by quick_bounds does not set one up.
[[gnu::noinline]] std::optional<Match> planned_find_at(const Regex& regex, std::string_view text, std::size_t from,
                                                       Want want) {
    PlannedSearch search(regex, text);
    return search.find_at(from, want);
}

[[gnu::noinline]] bool planned_is_match(const Regex& regex, std::string_view text) {
    PlannedSearch search(regex, text);
    return search.is_match();
}

}  // namespace

std::optional<Match> Regex::find_at_otherwise(std::string_view text, std::size_t from, Want want) const {
    if (want == Want::Captures && nfa_.group_count == 1) {
        if (const QuickAnswer quick = quick_bounds(text, from, false); quick.served()) {
            if (!quick.found()) return std::nullopt;
            return Match{{std::nullopt}, quick.start, quick.end};
        }
    }
    return planned_find_at(*this, text, from, want);
}

Regex::Bounds Regex::planned_bounds(std::string_view text) const {
    const auto m = planned_find_at(*this, text, 0, Want::Bounds);
    return m ? Bounds{m->start, m->end} : Bounds{};
}
std::vector<Match> Regex::find_all(std::string_view text, Want want) const {
    std::vector<Match> out;
    Matches it(*this, text, want);
    while (auto m = it.next()) out.push_back(std::move(*m));
    return out;
}

bool Regex::is_match(std::string_view text) const {
    if (const QuickAnswer quick = quick_bounds(text, 0, true); quick.served()) return quick.found();
    return planned_is_match(*this, text);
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
    : search_(std::make_unique<PlannedSearch>(regex, text)), text_(text), want_(want), groups_(groups), pos_(from) {
    search_->walks();
    if (want == Want::Bounds && search_->literal_alone()) {
        literal_run_ = &search_->literal_run();
        literals_ = regex.plan().prefilter.literals.get();
    }
}
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

std::optional<Match> Matches::next() {
    std::optional<Match> m;
    if (done_) return m;
    std::size_t start = 0, end = 0;
    if (literal_run_ != nullptr) {
        // A literal is never empty: the next search begins at its end.
        LiteralHit hit;
        if (!literal_run_->next(*literals_, text_, pos_, hit)) {
            done_ = true;
            return m;
        }
        pos_ = hit.start + hit.len;
        m.emplace(std::vector<std::optional<std::pair<std::size_t, std::size_t>>>{}, hit.start, pos_);
        return m;
    }
    if (want_ == Want::Bounds && search_->take_ahead(pos_, start, end)) {
        m.emplace(std::vector<std::optional<std::pair<std::size_t, std::size_t>>>{}, start, end);
    } else {
        search_->find_into(m, pos_, want_, groups_);
    }
    if (!m) {
        done_ = true;
        return m;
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

std::optional<Match> Matches::captures_of(std::size_t start, std::size_t end, std::size_t groups, bool known_match) {
    return search_->place_captures(start, end, groups, known_match);
}

}  // namespace quarn
