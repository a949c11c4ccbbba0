#pragma once
// The engine matrix: every engine and threshold the search plan can be
// forced to, and one comparison of a Regex built that way against the
// oracle (reference.h). Shared by tests/unit/engines_test.cpp (the case
// tables), tests/unit/exhaustive_test.cpp (every small pattern on every
// short text) and the match fuzzer's property.
//
// A configuration that forces a bounds engine the automaton cannot have
// (the lazy DFA with backreferences, BoundsScan with backreferences) is not
// run: the plan falls back, so the result would only repeat another
// configuration. Callers count those as skipped.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/class_runs.h"
#include "engine/dfa/pair_skip.h"
#include "engine/echo.h"
#include "engine/literal/searcher.h"
#include "engine/one_pass.h"
#include "engine/regex.h"
#include "support/case_toml.h"
#include "support/reference.h"

namespace quarn::testing {

// Whether this build runs under AddressSanitizer or ThreadSanitizer, where
// every search is many times slower: the exhaustive and differential tests
// then check fewer texts and patterns, to keep the sanitizer run short.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

struct Engine {
    std::string_view name;
    PlanOptions options;
};

// In the order a failure is most telling: the plan's own choice first.
inline const std::vector<Engine>& engines() {
    static const std::vector<Engine> all = [] {
        const auto forced = [](std::optional<BoundsEngine> bounds, std::optional<std::uint64_t> min_work,
                               std::optional<DfaLimits> limits = std::nullopt) {
            PlanOptions o;
            o.bounds = bounds;
            o.dfa_min_work = min_work;
            o.dfa_limits = limits;
            // The bounds engine alone: the searches back from the end and
            // from a suffix literal would answer before it.
            o.from_end = false;
            o.reverse_suffix = false;
            return o;
        };
        // Over its limit at every new state, and no clear is free: the DFA
        // clears once, then gives up to BoundsScan.
        DfaLimits gives_up;
        gives_up.cache_bytes = 1;
        gives_up.free_clears = 0;
        // Over its limit at every new state, and every clear is free: the
        // DFA clears at every step and never gives up.
        DfaLimits keeps_clearing;
        keeps_clearing.cache_bytes = 1;
        keeps_clearing.free_clears = std::numeric_limits<std::size_t>::max();
        // The bounds by a forward pass for the end and a reverse reading for
        // the start, on every search, alone and with a cache that gives up;
        // and by the forward pass that keeps the starts, on every search.
        DfaLimits ends_first;
        ends_first.starts = DfaLimits::Starts::EndsFirst;
        DfaLimits ends_first_gives_up = gives_up;
        ends_first_gives_up.starts = DfaLimits::Starts::EndsFirst;
        DfaLimits keeps_starts;
        keeps_starts.starts = DfaLimits::Starts::Track;
        // Every state stepped through a character at a time.
        DfaLimits no_acceleration;
        no_acceleration.accelerate = false;
        // A find_all's DFA searches one a call, none run on from a match's end.
        DfaLimits one_search_a_call;
        one_search_a_call.run_ahead = false;
        // The skip tried again after a byte walked (more after retries that
        // did not pay) once short skips have turned it off.
        DfaLimits skip_retried;
        skip_retried.skip_retry_bytes = 1;
        PlanOptions no_prefilter;
        no_prefilter.prefilter = false;
        no_prefilter.dfa_min_work = 0;
        PlanOptions backward_scan;
        backward_scan.lookaround = LookaroundPolicy{.lookahead_scan_after = 0, .lookbehind_scan = true};
        PlanOptions lookbehind_runs;
        lookbehind_runs.lookaround = LookaroundPolicy{.lookahead_scan_after = LookaroundPolicy{}.lookahead_scan_after,
                                                      .lookbehind_scan = false};
        // The same policies with lookaround kept off the DFA, so that
        // BoundsScan asks every answer of them (the DFA answers the bodies
        // it can read or walk itself).
        PlanOptions backward_scan_no_dfa = backward_scan;
        backward_scan_no_dfa.lookaround_dfa = false;
        PlanOptions lookbehind_runs_no_dfa = lookbehind_runs;
        lookbehind_runs_no_dfa.lookaround_dfa = false;
        const auto captures = [](CapturesEngine engine) {
            PlanOptions o;
            o.captures = engine;
            return o;
        };
        PlanOptions every_start;
        every_start.relaxed_starts = false;
        PlanOptions relaxed_scan;
        relaxed_scan.relaxed_starts = true;
        PlanOptions echo;
        echo.echo = true;
        PlanOptions no_echo;
        no_echo.echo = false;
        PlanOptions longest_ends;
        longest_ends.longest_ends_after = 0;
        PlanOptions no_window;
        no_window.lookaround = LookaroundPolicy{.lookbehind_window = 0};
        // Every body without backreferences answered by the scans (none by
        // the DFA, no lookahead run, no short lookbehind window), which keep
        // the smallest window: texts of a few dozen characters reach past it.
        PlanOptions small_memo_window;
        small_memo_window.lookaround =
            LookaroundPolicy{.lookahead_scan_after = 0, .lookbehind_window = 0, .memo_window = 64};
        small_memo_window.lookaround_dfa = false;
        // The same through the NFA a state at a time, not the bodies'
        // subset automata.
        PlanOptions nfa_scans = small_memo_window;
        nfa_scans.lookaround->body_dfa = false;
        // Lookaround at the edges asked at each position like any other:
        // no trailing lookahead folded, no skip by the byte before a start;
        // by the plan's engines and by the two forced ones.
        PlanOptions edges_unfolded;
        edges_unfolded.lookaround = LookaroundPolicy{.fold_edges = false, .skip_by_lookbehind = false};
        PlanOptions edges_unfolded_dfa = forced(BoundsEngine::LazyDfa, 0);
        edges_unfolded_dfa.lookaround = edges_unfolded.lookaround;
        PlanOptions edges_unfolded_scan = forced(BoundsEngine::BoundsScan, std::nullopt);
        edges_unfolded_scan.lookaround = edges_unfolded.lookaround;
        PlanOptions bodies_by_runs;
        bodies_by_runs.lookaround = LookaroundPolicy{.relaxed_bodies = false};
        PlanOptions no_literals;
        no_literals.literal_prefilter = false;
        no_literals.literal_engine = false;
        PlanOptions no_chain;
        no_chain.literal_chain = false;
        PlanOptions scalar_literals;
        scalar_literals.simd = false;
        PlanOptions no_near_bytes;
        no_near_bytes.near_bytes = false;
        PlanOptions no_literal_runs;
        no_literal_runs.literal_runs = false;
        const auto searcher = [](LiteralSearcherKind kind) {
            PlanOptions o;
            o.literal_searcher = kind;
            return o;
        };
        // One-pass automata: every search by the bounds engine and the walk
        // over its match, and one-pass searches that give up at once.
        PlanOptions one_pass_search_off;
        one_pass_search_off.one_pass_search_for = 0;
        PlanOptions one_pass_search_gives_up;
        one_pass_search_gives_up.one_pass_search_for = 1;
        // The one-pass walk a byte a table step, no run skipped; and two
        // bytes a step wherever it can, whatever the groups read.
        PlanOptions one_pass_bytewise;
        one_pass_bytewise.one_pass_strides = false;
        PlanOptions one_pass_pairs;
        one_pass_pairs.one_pass_strides = true;
        PlanOptions reverse_by_automaton;
        reverse_by_automaton.reverse_suffix_walks = false;
        PlanOptions no_reverse;
        no_reverse.from_end = false;
        no_reverse.reverse_suffix = false;
        // Short texts too through the full search, as long ones are (the
        // reverse suffix among others); the plan's own row serves them
        // without it.
        PlanOptions full_search;
        full_search.quick_texts = false;
        // Short texts of the DFA: by anchored attempts at every length, and
        // with a budget that runs out early (the DFA takes over from a later
        // candidate); without them, by the DFA's walk for short texts at
        // every length, and by the DFA's own search alone.
        // (None of them by the walk over runs of byte classes, which would
        // answer first.)
        PlanOptions attempts_always = forced(BoundsEngine::LazyDfa, 0);
        attempts_always.class_runs_text_bytes = 0;
        attempts_always.attempt_text_bytes = std::numeric_limits<std::size_t>::max();
        PlanOptions attempts_give_way = attempts_always;
        attempts_give_way.attempt_steps_per_byte = 1;
        // Plans whose DFA skips by a byte pair: bounds by the DFA's own
        // search instead of anchored attempts at the skip's candidates; by
        // attempts that hand over to that search once the failed ones read
        // a few bytes past their candidates; and by attempts with a cache
        // that gives up (they hand over from where it does).
        PlanOptions pair_attempts_off;
        pair_attempts_off.pair_attempts_for = 0;
        PlanOptions pair_attempts_hand_over;
        pair_attempts_hand_over.pair_attempts_for = 1;
        PlanOptions pair_attempts_cache_gives_up = forced(BoundsEngine::LazyDfa, 0, gives_up);
        pair_attempts_cache_gives_up.pair_attempts_for = kPairAttemptsFor;
        PlanOptions no_attempts = forced(BoundsEngine::LazyDfa, 0);
        no_attempts.class_runs_text_bytes = 0;
        no_attempts.attempt_text_bytes = 0;
        PlanOptions short_walk_always = no_attempts;
        short_walk_always.short_walk_text_bytes = std::numeric_limits<std::size_t>::max();
        no_attempts.short_walk_text_bytes = 0;
        // Short ASCII texts by the walk over runs of byte classes, with a
        // budget that runs out after an attempt or two (the DFA answers
        // instead), and the plan without it.
        PlanOptions class_runs = forced(BoundsEngine::LazyDfa, 0);
        class_runs.class_runs_text_bytes = ClassRuns::kMaxTextBytes;
        PlanOptions class_runs_give_way = class_runs;
        class_runs_give_way.class_runs_steps_per_byte = 1;
        PlanOptions no_class_runs;
        no_class_runs.class_runs_text_bytes = 0;
        return std::vector<Engine>{
            {"plan", {}},
            {"exact-attempts", forced(BoundsEngine::ExactAttempts, std::nullopt)},
            {"bounds-scan", forced(BoundsEngine::BoundsScan, std::nullopt)},
            {"lazy-dfa", forced(BoundsEngine::LazyDfa, 0)},
            {"lazy-dfa-gives-up", forced(BoundsEngine::LazyDfa, 0, gives_up)},
            {"lazy-dfa-keeps-clearing", forced(BoundsEngine::LazyDfa, 0, keeps_clearing)},
            {"lazy-dfa-ends-first", forced(BoundsEngine::LazyDfa, 0, ends_first)},
            {"lazy-dfa-ends-first-gives-up", forced(BoundsEngine::LazyDfa, 0, ends_first_gives_up)},
            {"lazy-dfa-keeps-starts", forced(BoundsEngine::LazyDfa, 0, keeps_starts)},
            {"lazy-dfa-no-acceleration", forced(BoundsEngine::LazyDfa, 0, no_acceleration)},
            {"lazy-dfa-one-search-a-call", forced(BoundsEngine::LazyDfa, 0, one_search_a_call)},
            {"lazy-dfa-skip-retried", forced(BoundsEngine::LazyDfa, 0, skip_retried)},
            {"no-prefilter", no_prefilter},
            {"lookahead-backward-scan", backward_scan},
            {"lookbehind-runs", lookbehind_runs},
            {"lookahead-backward-scan-no-dfa", backward_scan_no_dfa},
            {"lookbehind-runs-no-dfa", lookbehind_runs_no_dfa},
            {"captures-one-pass", captures(CapturesEngine::OnePass)},
            {"captures-pruned-span", captures(CapturesEngine::PrunedSpan)},
            {"captures-exact-on-span", captures(CapturesEngine::ExactOnSpan)},
            {"one-pass-search-off", one_pass_search_off},
            {"one-pass-search-gives-up", one_pass_search_gives_up},
            {"one-pass-bytewise", one_pass_bytewise},
            {"one-pass-pairs", one_pass_pairs},
            {"attempts-at-every-start", every_start},
            {"relaxed-starts", relaxed_scan},
            {"echo-filter", echo},
            {"no-echo-filter", no_echo},
            {"longest-ends", longest_ends},
            {"lookbehind-no-window", no_window},
            {"lookaround-bodies-by-runs", bodies_by_runs},
            {"lookaround-edges-unfolded", edges_unfolded},
            {"lookaround-edges-unfolded-lazy-dfa", edges_unfolded_dfa},
            {"lookaround-edges-unfolded-bounds-scan", edges_unfolded_scan},
            {"lookaround-small-memo-window", small_memo_window},
            {"lookaround-nfa-scans", nfa_scans},
            {"literals", forced(BoundsEngine::Literals, std::nullopt)},
            {"no-literal-searcher", no_literals},
            {"literals-scalar", scalar_literals},
            {"literals-without-chain", no_chain},
            {"literals-without-near-bytes", no_near_bytes},
            {"literals-one-hit-a-search", no_literal_runs},
            {"literals-packed-pair", searcher(LiteralSearcherKind::PackedPair)},
            {"literals-teddy", searcher(LiteralSearcherKind::Teddy)},
            {"literals-aho-corasick", searcher(LiteralSearcherKind::AhoCorasick)},
            {"reverse-searches-by-automaton", reverse_by_automaton},
            {"forward-only", no_reverse},
            {"full-search", full_search},
            {"quick-attempts-always", attempts_always},
            {"quick-attempts-give-way", attempts_give_way},
            {"quick-dfa-short-walk-always", short_walk_always},
            {"quick-dfa-without-attempts", no_attempts},
            {"quick-class-runs", class_runs},
            {"quick-class-runs-give-way", class_runs_give_way},
            {"quick-without-class-runs", no_class_runs},
            {"pair-attempts-off", pair_attempts_off},
            {"pair-attempts-hand-over", pair_attempts_hand_over},
            {"pair-attempts-cache-gives-up", pair_attempts_cache_gives_up},
        };
    }();
    return all;
}

// Whether the Regex runs the engine its options forced.
inline bool serves(const Regex& re, const Engine& engine) {
    const SearchPlan& plan = re.plan();
    return (!engine.options.bounds || plan.bounds == *engine.options.bounds) &&
           (!engine.options.captures || plan.captures == *engine.options.captures) &&
           (!engine.options.relaxed_starts || plan.relaxed_starts == *engine.options.relaxed_starts) &&
           // Off: only where the attempts would otherwise have the filter.
           (!engine.options.echo || (*engine.options.echo ? plan.echo != nullptr
                                                          : plan.bounds == BoundsEngine::ExactAttempts &&
                                                                EchoFilter::build(re.nfa()).has_value())) &&
           (!engine.options.longest_ends_after || plan.longest_ends_after == *engine.options.longest_ends_after) &&
           (!engine.options.one_pass_search_for || plan.one_pass_search_for == *engine.options.one_pass_search_for) &&
           (!engine.options.one_pass_strides || plan.one_pass != nullptr) &&
           (!engine.options.pair_attempts_for ||
            (plan.start_pair != nullptr && plan.start_pair->ascii_first() &&
             plan.pair_attempts_for == *engine.options.pair_attempts_for));
}

// What decides the work a search of `re` does on a text of `text_size`
// bytes: two configurations with the same key run the same code on it.
inline std::string work_key(const Regex& re, std::size_t text_size) {
    const SearchPlan& plan = re.plan();
    std::string key;
    BoundsEngine bounds = plan.bounds;
    const std::uint64_t work = (std::uint64_t{text_size} + 1) * (std::uint64_t{re.nfa().states.size()} + 1);
    if (bounds == BoundsEngine::LazyDfa && work < plan.dfa_min_work) bounds = BoundsEngine::BoundsScan;
    key += std::string(name_of(bounds));
    if (bounds == BoundsEngine::LazyDfa) {
        const DfaLimits& limits = plan.dfa_limits;
        key += " cache " + std::to_string(limits.cache_bytes) + "/" + std::to_string(limits.free_clears) + "/" +
               std::to_string(limits.min_bytes_per_state) + " starts " +
               std::to_string(static_cast<int>(limits.starts)) + (limits.accelerate ? " accelerates" : "") +
               (limits.run_ahead ? " runs ahead" : "") + " skip retry " + std::to_string(limits.skip_retry_bytes);
    }
    key += plan.prefilter.has_prefix() || plan.prefilter.bytes() != nullptr ? " prefilter" : " no prefilter";
    if (plan.prefilter.literals) key += " literals " + plan.prefilter.literals->describe();
    key += plan.from_end ? (plan.from_end_walks ? " from end walks" : " from end") : "";
    key += plan.reverse_suffix ? " reverse suffix " + plan.reverse_suffix->literal->describe() +
                                     (plan.reverse_suffix->walks ? " walks" : "")
                               : "";
    // Where short texts would be served without the full search.
    const bool quick_plan = (bounds == BoundsEngine::LazyDfa || bounds == BoundsEngine::Literals) && !plan.from_end &&
                            !plan.relaxed_starts && !plan.has_lookaround;
    key += quick_plan && !plan.quick_texts ? " full search" : "";
    if (quick_plan && plan.quick_texts && bounds == BoundsEngine::LazyDfa) {
        if (text_size <= plan.attempt_text_bytes) key += " attempts " + std::to_string(plan.attempt_steps_per_byte);
        if (text_size <= plan.short_walk_text_bytes) key += " short walk";
        if (text_size <= plan.class_runs_text_bytes && re.walks_class_runs())
            key += " class runs " + std::to_string(plan.class_runs_steps_per_byte);
    }
    key += " captures " + std::string(name_of(plan.captures));
    key += plan.relaxed_starts ? " relaxed starts" : " every start";
    key += plan.echo ? " echo" : "";
    key += " longest after " + std::to_string(plan.longest_ends_after);
    key += " one-pass search " + std::to_string(plan.one_pass_search_for);
    key += plan.start_pair ? " pair attempts " + std::to_string(plan.pair_attempts_for) : "";
    key += plan.one_pass && !plan.one_pass->strides() ? " bytewise" : "";
    key += plan.one_pass && plan.one_pass->always_pairs() ? " pairs" : "";
    if (plan.has_lookaround) {
        key += " lookahead " + std::to_string(plan.lookaround.lookahead_scan_after) + " lookbehind " +
               (plan.lookaround.lookbehind_scan ? "scan" : "runs") + " window " +
               std::to_string(plan.lookaround.lookbehind_window) + " memo " +
               std::to_string(plan.lookaround.memo_window) + (plan.lookaround.body_dfa ? " body dfa" : "") +
               (plan.lookaround.relaxed_bodies ? " relaxed bodies" : " bodies by runs") +
               (plan.folded.has_slot() ? " folded " + work_key(plan.folded_of(re.nfa()), text_size) : "") +
               (plan.start_pair ? " pair skip" : "");
    }
    return key;
}

// The oracle's answers for one text, computed once and compared with every
// engine. One attempt at every character boundary decides them all: the
// match at p is the attempt's, the leftmost match from p is the first
// attempt at or after p that matches, and find_all follows from those.
struct Answers {
    std::vector<std::size_t> positions;
    std::vector<std::optional<Match>> match_at;   // by index into positions
    std::vector<std::optional<Match>> find_from;
    std::vector<Match> all;

    Answers(const Regex& re, std::string_view text) : positions(boundaries(text)) {
        Oracle oracle(re.nfa(), text);
        for (const std::size_t p : positions) match_at.push_back(oracle.match_at(p));
        find_from.resize(positions.size());
        for (std::size_t i = positions.size(); i-- > 0;) {
            find_from[i] = match_at[i] ? match_at[i] : i + 1 < positions.size() ? find_from[i + 1] : std::nullopt;
        }
        // find_all's rule: resume at the end of a non-empty match, one
        // character after an empty one.
        std::size_t i = 0;
        while (i < positions.size() && find_from[i]) {
            const Match& m = *find_from[i];
            all.push_back(m);
            const std::size_t resume = m.end > m.start        ? m.end
                                       : m.end < text.size() ? next_boundary(text, m.end)
                                                             : text.size() + 1;
            while (i < positions.size() && positions[i] < resume) ++i;
        }
    }
};

struct Mismatch {
    std::string what;  // the call that disagreed, with its arguments
    std::string got, want;
};

inline std::optional<Match> bounds_of(const std::optional<Match>& m) {
    if (!m) return std::nullopt;
    return Match{{}, m->start, m->end};
}

inline std::optional<Match> bounds_of(const Regex::Bounds& b) {
    if (!b.found()) return std::nullopt;
    return Match{{}, b.start, b.end};
}

inline std::vector<Match> bounds_of(const std::vector<Match>& all) {
    std::vector<Match> out;
    for (const auto& m : all) out.push_back(*bounds_of(m));
    return out;
}

// The first call on which `re` disagrees with the oracle's answers: find
// (with captures and with Want::Bounds), find_bounds, find_at from every position,
// find_all (both ways), is_match, match_at and try_match_at at every
// position.
inline std::optional<Mismatch> first_mismatch(const Regex& re, std::string_view text, const Answers& want) {
    const auto differ = [](const auto& got, const auto& expected) { return show(got) != show(expected); };
    if (const auto got = re.find(text); differ(got, want.find_from[0])) {
        return Mismatch{"find", show(got), show(want.find_from[0])};
    }
    if (const auto got = re.find(text, Want::Bounds); differ(got, bounds_of(want.find_from[0]))) {
        return Mismatch{"find(Want::Bounds)", show(got), show(bounds_of(want.find_from[0]))};
    }
    if (const auto got = bounds_of(re.find_bounds(text)); differ(got, bounds_of(want.find_from[0]))) {
        return Mismatch{"find_bounds", show(got), show(bounds_of(want.find_from[0]))};
    }
    if (const auto got = re.find_all(text); differ(got, want.all)) {
        return Mismatch{"find_all", show(got), show(want.all)};
    }
    if (const auto got = re.find_all(text, Want::Bounds); differ(got, bounds_of(want.all))) {
        return Mismatch{"find_all(Want::Bounds)", show(got), show(bounds_of(want.all))};
    }
    // A caller that reads only the first groups: those are the oracle's,
    // the others absent.
    for (const std::size_t groups : {std::size_t{1}, std::size_t{2}}) {
        std::vector<Match> got;
        Matches it(re, text, Want::Captures, 0, groups);
        while (auto m = it.next()) got.push_back(std::move(*m));
        std::vector<Match> expected = want.all;
        for (Match& m : expected) {
            for (std::size_t g = groups; g < m.captures.size(); ++g) m.captures[g].reset();
        }
        if (differ(got, expected)) {
            return Mismatch{"find_all(groups " + std::to_string(groups) + ")", show(got), show(expected)};
        }
    }
    if (const bool got = re.is_match(text); got != want.find_from[0].has_value()) {
        return Mismatch{"is_match", got ? "true" : "false", got ? "false" : "true"};
    }
    for (std::size_t i = 0; i < want.positions.size(); ++i) {
        const std::size_t p = want.positions[i];
        const std::string at = "(" + std::to_string(p) + ")";
        if (const auto got = re.find_at(text, p); differ(got, want.find_from[i])) {
            return Mismatch{"find_at" + at, show(got), show(want.find_from[i])};
        }
        if (const auto got = re.match_at(text, p); differ(got, want.match_at[i])) {
            return Mismatch{"match_at" + at, show(got), show(want.match_at[i])};
        }
        if (const bool got = re.try_match_at(text, p); got != want.match_at[i].has_value()) {
            return Mismatch{"try_match_at" + at, got ? "true" : "false", got ? "false" : "true"};
        }
    }
    return std::nullopt;
}

// A mismatch as a [[case]] for tests/cases/regression.toml, with the
// oracle's answers as the expected values.
inline std::string mismatch_case(std::string_view name, std::string_view pattern, std::string_view text,
                                 const Regex& re, const Answers& want, std::string_view engine, const Mismatch& m) {
    const std::string note =
        "engine " + std::string(engine) + ": " + m.what + " gave " + m.got + ", the oracle " + m.want;
    return case_toml(name, pattern, text, re.nfa().group_count, want.find_from[0], want.all, note);
}

}  // namespace quarn::testing
