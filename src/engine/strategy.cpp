// choose_plan: the one place where engines are chosen; see strategy.h.
// Each choice is a line with its reason, in the order a search uses them.

#include "engine/strategy.h"

#include <algorithm>
#include <memory>

#include "engine/dfa/pair_skip.h"
#include "engine/dfa/pool.h"
#include "engine/echo.h"
#include "engine/fold_lookaround.h"
#include "engine/regex.h"
#include "error/fault.h"

#include "engine/one_pass.h"
#include "engine/span_replica.h"

namespace quarn {
namespace {

// Makes literal bytes printable for the plan's reasons: a quote or backslash gets a backslash
// before it, and control bytes and 0x7F become two-digit hex escapes. Bytes from 0x80 up pass
// through unchanged, so UTF-8 text stays readable.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // The cast matters where char is signed: a byte from 0x80 up would be negative there, pass
        // the test for control characters and index the hex table out of range.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            // High digit first: byte 0x0A gives b >> 4 = 0 and b & 15 = 10, so the text ends in
            // 0a.
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Counts transitions that carry a lookaround, not distinct assertions: one that stands on two
// transitions counts twice towards kMaxDfaLookarounds.
std::size_t lookaround_count(const Nfa& nfa) {
    std::size_t count = 0;
    for (const auto& state : nfa.states) {
        for (const auto& [t, target] : state.transitions) count += lookaround_of(t) ? 1 : 0;
    }
    return count;
}

// Why an automaton cannot have the DFA, or nothing when it can.
std::optional<std::string> dfa_refusal(const Nfa& nfa, const PlanOptions& options) {
    // The first reason that applies is the one reported, and choose_bounds puts it into its own
    // text. The flag has_lookaround is tested before lookaround_count, so automata without
    // lookaround are not walked.
    if (nfa.info.has_backrefs) return "backreferences";
    if (nfa.info.has_lookaround && !options.lookaround_dfa) return "lookaround (the DFA switched off for it)";
    if (nfa.info.has_lookaround && lookaround_count(nfa) > kMaxDfaLookarounds) {
        return "more than " + std::to_string(kMaxDfaLookarounds) + " lookarounds";
    }
    if (nfa.states.size() > kMaxDfaNfaStates) {
        return "more than " + std::to_string(kMaxDfaNfaStates) + " states";
    }
    return std::nullopt;
}

// A prefix set that only filters (the DFA then runs from each candidate)
// must be sharper than the first-byte set it replaces: not when every
// literal is one byte (memchr on the byte set does that), nor when many
// short literals leave a fingerprint of a byte or two that half the text
// has, nor when there are more than Teddy takes (an automaton over them
// costs about what the DFA does). Exact sets always pay: they replace the
// automaton. A forced searcher is always built.
bool literals_pay(const LiteralSet& set, const PlanOptions& options) {
    if (set.exact || options.literal_searcher) return true;
    if (set.prefixes.size() > kMaxTeddyLiterals) return false;
    // Reading the first prefix needs a set that is not empty; only exact sets and forced searchers
    // have returned by here.
    std::size_t shortest = set.prefixes[0].size();
    for (const Literal& l : set.prefixes) shortest = std::min(shortest, l.size());
    if (shortest == 1 && set.prefixes.size() == 1 && set.prefixes[0].size() == 1) return false;
    // Either condition is enough: ten literals with a shortest of 3 bytes pass, eight with a
    // shortest of 2 pass by their number, and ten with a shortest of 2 are refused.
    return shortest >= 3 || set.prefixes.size() <= 8;
}

void choose_prefilter(const Nfa& nfa, const PlanOptions& options, SearchPlan& plan) {
    if (!options.prefilter) {
        plan.prefilter_reason = "none (switched off)";
        return;
    }
    plan.prefilter.prefix = nfa.info.prefix;
    plan.prefilter.first_bytes = nfa.info.first_bytes;
    std::string reason;
    if (options.literal_prefilter && nfa.info.literals && literals_pay(*nfa.info.literals, options)) {
        auto searcher = LiteralSearcher::build(
            *nfa.info.literals, {.kind = options.literal_searcher,
                                 .simd = options.simd,
                                 .chain_of = options.literal_chain ? &nfa : nullptr,
                                 .near_of = options.near_bytes ? &nfa : nullptr,
                                 .runs = options.literal_runs});
        if (searcher) {
            reason = searcher->describe() + (searcher->exact() ? ", the whole matches"
                                                               : ", one of which begins every match");
            plan.prefilter.literals = std::make_shared<const LiteralSearcher>(std::move(*searcher));
        }
    }
    if (!plan.prefilter.literals && plan.prefilter.has_prefix()) {  // the literal searcher takes its place
        reason = "memmem for " + quoted(plan.prefilter.prefix) + ", the text every match begins with";
    }
    if (const auto* bytes = plan.prefilter.bytes()) {
        const auto count = std::count(bytes->begin(), bytes->end(), true);
        if (!reason.empty()) reason += "; then ";
        reason += count == 1 ? "the one byte a match can begin with"
                             : "a set of " + std::to_string(count) + " bytes a match can begin with";
    }
    if (reason.empty()) {
        reason = nfa.info.may_match_empty ? "none: the pattern may match the empty text"
                                          : "none: no literal prefix, and too many bytes can begin a match";
    }
    plan.prefilter_reason = std::move(reason);
}

// Picks the engine that finds a match's bounds. A forced engine wins if it can serve the pattern;
// otherwise the default order applies: exact literals, then exact attempts for backreferences,
// then BoundsScan where the DFA is refused, then the lazy DFA.
void choose_bounds(const Nfa& nfa, const PlanOptions& options, SearchPlan& plan) {
    // The work threshold and the limits are set before any return, since the DFA pools for the
    // reversed automaton take plan.dfa_limits even when another bounds engine is forced.
    plan.dfa_min_work = options.dfa_min_work.value_or(kDfaMinWork);
    plan.dfa_limits = options.dfa_limits.value_or(DfaLimits{});
    const std::optional<std::string> refusal = dfa_refusal(nfa, options);
    std::string forced_note;
    const bool literal_engine = plan.prefilter.literals && plan.prefilter.literals->exact();
    if (options.bounds) {
        const BoundsEngine want = *options.bounds;
        // Exact attempts serve every pattern, so forcing them always succeeds. The others have
        // conditions: forcing the lazy DFA on a pattern with backreferences, for example, fails on
        // the refusal and falls through to the default choice.
        const bool serves = want == BoundsEngine::ExactAttempts || (want == BoundsEngine::Literals && literal_engine) ||
                            (want == BoundsEngine::BoundsScan && !nfa.info.has_backrefs) ||
                            (want == BoundsEngine::LazyDfa && !refusal);
        if (serves) {
            plan.bounds = want;
            plan.bounds_reason = "forced";
            return;
        }
        // The note is appended to the reason of whichever default is chosen below, so the plan
        // shows that the request was not met.
        forced_note = "; " + std::string(name_of(want)) + " was forced but cannot serve it";
    }
    // The literal_engine switch governs only this default; a forced literal searcher was accepted
    // above on exactness alone.
    if (literal_engine && options.literal_engine) {
        plan.bounds = BoundsEngine::Literals;
        plan.bounds_reason = "the matches are exactly the literals: the leftmost occurrence, the longest there" +
                             forced_note;
    } else if (nfa.info.has_backrefs) {
        plan.bounds = BoundsEngine::ExactAttempts;
        plan.bounds_reason =
            "backreferences: what one consumes depends on the thread's captures, so threads in one state differ" +
            forced_note;
    } else if (refusal) {
        // Backreferences were taken by the branch before, so the refusal quoted here is about
        // lookaround or the number of states.
        plan.bounds = BoundsEngine::BoundsScan;
        plan.bounds_reason = "every start in one pass; no DFA: " + *refusal + forced_note;
    } else {
        plan.bounds = BoundsEngine::LazyDfa;
        plan.bounds_reason = nfa.info.has_lookaround
                                 ? "no backreference; lookaround as conditions whose truth the search finds at a "
                                   "position, where a transition depends on it; built on first use"
                                 : "no backreference or lookaround; built on first use";
        // A threshold of 0 sends no search to BoundsScan for being small, so the clause is left
        // out. For the product it names, a text of 99 bytes and an automaton of 9 states give 100
        // x 10 = 1000.
        if (plan.dfa_min_work > 0) {
            plan.bounds_reason += "; BoundsScan below " + std::to_string(plan.dfa_min_work) +
                                  " of (text bytes + 1) x (states + 1)";
        }
        plan.bounds_reason += "; BoundsScan for a refused alphabet and from where the DFA gives up" + forced_note;
    }
}

void choose_captures(const Nfa& nfa, const PlanOptions& options, SearchPlan& plan) {
    const std::optional<CapturesEngine> want = options.captures;
    if (plan.bounds == BoundsEngine::ExactAttempts) {
        plan.captures = CapturesEngine::ExactAttempts;
        plan.captures_reason = "the attempt that matched reports them";
        if (want && *want != CapturesEngine::ExactAttempts) {
            plan.captures_reason += "; " + std::string(name_of(*want)) + " was forced but cannot serve exact attempts";
        }
        return;
    }
    plan.whole_match_groups = leading_whole_match_groups(nfa);
    std::string forced_note;
    if (want == CapturesEngine::ExactOnSpan) {
        plan.captures = CapturesEngine::ExactOnSpan;
        plan.captures_reason = "forced";
        return;
    }
    if (want == CapturesEngine::PrunedSpan) {
        plan.captures = CapturesEngine::PrunedSpan;
        plan.captures_reason = "forced";
        plan.span_tables = BuiltOnce<SpanTables>::armed();
        return;
    }
    if (want == CapturesEngine::ExactAttempts) {
        forced_note = "; exact attempts was forced but the bounds engine is not";
    }
    if (nfa.group_count == 1 && !want) {
        // Nothing to build: a search reports the bounds as they are.
        plan.captures = CapturesEngine::ExactOnSpan;
        plan.captures_reason = "no groups, so a match is its bounds; the simulation only checks bounds given from outside";
        return;
    }
    auto one_pass = OnePassProgram::build(nfa, !options.one_pass_strides ? OnePassProgram::Strides::WherePaying
                                               : *options.one_pass_strides ? OnePassProgram::Strides::Always
                                                                           : OnePassProgram::Strides::Off);
    if (one_pass) {
        plan.captures = CapturesEngine::OnePass;
        plan.captures_reason = (want == CapturesEngine::OnePass ? "forced; " : "") +
                               std::string("every closure reaches each state by one path and no two of its transitions "
                                           "take one character: one walk from the match's start, any number of groups") +
                               forced_note;
        plan.one_pass = std::make_shared<const OnePassProgram>(std::move(*one_pass));
        // Where no other engine is forced and nothing searches from the end
        // or a suffix, the walk from each candidate start finds the match
        // and its captures in one pass, as the attempt there would.
        const bool others_forced = options.bounds || (want && want != CapturesEngine::OnePass);
        const bool backwards = plan.from_end || plan.reverse_suffix;
        const bool by_default = !others_forced && !backwards && !plan.relaxed_starts;
        plan.one_pass_search_for = options.one_pass_search_for.value_or(by_default ? kOnePassSearchFor : 0);
        if (plan.one_pass_search_for > 0) {
            plan.captures_reason += "; a search asked for captures walks it from each candidate start, finding "
                                    "the end too, until failed walks have read " +
                                    std::to_string(plan.one_pass_search_for) +
                                    " bytes plus 4x the text moved over or more walks failed than matched";
        }
        return;
    }
    if (want == CapturesEngine::OnePass) forced_note = "; one-pass was forced but cannot serve it";
    plan.captures = CapturesEngine::PrunedSpan;
    plan.captures_reason =
        "the simulation from the match's start to its known end, pushing only threads that can reach the accept "
        "there; not one-pass: " +
        one_pass.error() + forced_note;
    plan.span_tables = BuiltOnce<SpanTables>::armed();
}

// Where the relaxation (relaxed.h) narrows the starts: the exact attempts
// of a pattern with backreferences, and the starts BoundsScan begins for a
// pattern with lookaround.
void choose_starts(const Nfa& nfa, const PlanOptions& options, SearchPlan& plan) {
    const bool attempts = plan.bounds == BoundsEngine::ExactAttempts;
    // A relaxation that matches the empty text matches at every position:
    // it would narrow nothing. (It matches the empty text when the pattern
    // may, every assertion holding.)
    const bool narrows = attempts ? nfa.info.relaxation != nullptr
                                  : plan.bounds == BoundsEngine::BoundsScan && nfa.info.has_lookaround &&
                                        !nfa.info.may_match_empty;
    if (!narrows) {
        plan.starts_reason = "every start the bounds engine tries";
        return;
    }
    // For BoundsScan the relaxation is off unless forced: where the
    // first-byte filter skips text, the scan over the relaxation's matches
    // costs more than it saves.
    if (!options.relaxed_starts.value_or(attempts)) {
        plan.starts_reason = attempts ? "every start the prefilter allows (relaxation switched off)"
                                      : "every start BoundsScan tries (the relaxation narrows them when forced)";
        return;
    }
    plan.relaxed_starts = true;
    if (attempts) {
        plan.starts_reason =
            "where the relaxation matches (each backreference as its group's body, or any text; lookaround "
            "holding), found by its own plan; each attempt stops at the relaxation's longest end; none after the "
            "last of the bytes every match reads one of, when that is a set of at most three ASCII bytes (found by "
            "a byte search)";
    } else {
        plan.starts_reason =
            "inside the relaxation's matches (lookaround holding), found by its own plan; BoundsScan begins starts "
            "there only";
    }
}

// The echo filter before each exact attempt, where the shape allows it.
void choose_echo(const Nfa& nfa, const PlanOptions& options, SearchPlan& plan) {
    // The filter is on unless switched off. Each early return leaves plan.echo empty and the
    // starts reason as choose_starts wrote it.
    if (plan.bounds != BoundsEngine::ExactAttempts || !options.echo.value_or(true)) return;
    auto filter = EchoFilter::build(nfa);
    if (!filter) return;
    plan.echo = std::make_shared<const EchoFilter>(std::move(*filter));
    // Appends to the text choose_starts assigned, so it has to run after it; in the other order
    // the assignment would wipe this clause out. The disjoint test reads plan.echo because the
    // local filter has been moved from.
    plan.starts_reason +=
        std::string("; before each attempt, whether the text after the group can repeat it, the pieces before, in "
                    "and after the group read as runs of their characters") +
        (plan.echo->disjoint() ? " (the group's run and the next share no character: one comparison per start)" : "");
}

// When find_all stops resuming forward searches (longest.h).
void choose_find_all(const PlanOptions& options, SearchPlan& plan) {
    if (plan.bounds == BoundsEngine::ExactAttempts) {
        plan.find_all_reason = "a search resumed after each match (exact attempts)";
        return;
    }
    plan.longest_ends_after = options.longest_ends_after.value_or(kLongestEndsAfter);
    // The marker is compared before the number is used, so it is never printed as a count of
    // bytes.
    if (plan.longest_ends_after == kNeverSwitch) {
        plan.find_all_reason = "a search resumed after each match (switched off)";
    } else if (plan.longest_ends_after == 0) {
        plan.find_all_reason = "the longest end of every start in one backward pass, from the first search";
    } else {
        // With a setting of 1000 and 500 bytes of text moved over, the bound this sentence
        // describes is 1000 + 4 x 500 = 3000 bytes.
        plan.find_all_reason = "a search resumed after each match; the longest end of every start in one backward "
                               "pass once the searches read " +
                               std::to_string(plan.longest_ends_after) +
                               " bytes plus 4x the text they moved over past the ends they report";
    }
}

// After the bounds engine: only where no literal prefix set leads the way.
void choose_reverse_suffix(const Nfa& nfa, const PlanOptions& options, SearchPlan& plan) {
    if (!options.reverse_suffix || !nfa.info.suffix || plan.prefilter.literals) return;
    if (plan.bounds != BoundsEngine::LazyDfa && plan.bounds != BoundsEngine::BoundsScan) return;
    auto searcher = LiteralSearcher::build(LiteralSet{{nfa.info.suffix->literal}, false},
                                           {.kind = LiteralSearcherKind::PackedPair, .simd = options.simd});
    if (!searcher || !reversible(nfa)) return;
    plan.reverse_suffix = SearchPlan::ReverseSuffix{std::make_shared<const LiteralSearcher>(std::move(*searcher)),
                                                    std::make_shared<const ReversedAutomaton>(),
                                                    std::make_shared<DfaPool>(std::nullopt, plan.dfa_limits),
                                                    options.reverse_suffix_walks};
    plan.reverse_suffix_reason =
        std::string("every match ends with the literal, ") +
        (nfa.info.suffix->shape == SuffixFact::Shape::Run ? "after a run of one class"
                                                          : "after a run of a class the text before it lacks") +
        ": " + plan.reverse_suffix->literal->describe() +
        ", the reversed automaton (or a walk over ASCII runs) back from each occurrence, then forward from the "
        "start found unless the shape gives the end; the bounds engine for a match before which the reverse runs "
        "would read the text over again";
}

}  // namespace

// Reverses the automaton on demand and keeps the result in this object. The stored automaton
// belongs to the one passed in, so one object must be used with one forward automaton throughout.
const Nfa& ReversedAutomaton::of(const Nfa& forward) const {
    return *nfa_.get([&](std::optional<Nfa>& slot) {
        auto back = reversed(forward);
        check(back.has_value(), "ReversedAutomaton: the automaton cannot be reversed");
        slot = std::move(back);
    });
}

const Regex& SearchPlan::folded_of(const Nfa& nfa) const {
    return *folded.get([&](std::optional<Regex>& slot) {
        auto made = fold_trailing_lookahead(nfa);
        check(made.has_value() && made->length == folded_length, "SearchPlan: the trailing lookahead no longer folds");
        slot.emplace(Regex::from_nfa(std::move(made->nfa), *folded_options));
    });
}

// Builds the tables through the holder armed in choose_captures. Call it only on a plan whose
// captures engine is the pruned replica; on others the check below fails. The argument must be the
// automaton the plan was chosen for, since the tables index its states.
const SpanTables& SearchPlan::span_tables_of(const Nfa& nfa) const {
    const SpanTables* tables =
        span_tables.get([&](std::optional<SpanTables>& slot) { slot.emplace(SpanTables::build(nfa)); });
    check(tables != nullptr, "span_tables_of: the plan has no pruned replica");
    return *tables;
}

// There is no default case, so a compiler can warn when an enumerator is added without a name; the
// question mark covers values outside the enumeration.
std::string_view name_of(BoundsEngine engine) {
    switch (engine) {
        case BoundsEngine::LazyDfa: return "lazy DFA";
        case BoundsEngine::BoundsScan: return "BoundsScan";
        case BoundsEngine::ExactAttempts: return "exact attempts";
        case BoundsEngine::Literals: return "literal searcher";
    }
    return "?";
}

std::string_view name_of(CapturesEngine engine) {
    switch (engine) {
        case CapturesEngine::OnePass: return "one-pass";
        case CapturesEngine::PrunedSpan: return "pruned replica on the span";
        case CapturesEngine::ExactOnSpan: return "exact simulation on the span";
        case CapturesEngine::ExactAttempts: return "exact attempts";
    }
    return "?";
}

namespace {

// Lookaround at the pattern's edges (fold_lookaround.h): a trailing
// lookahead folded into an automaton of its own, whose plan finds the
// bounds (not for exact attempts, which place bounds and captures in one
// run), and the byte before a start given to the DFA's skip.
void choose_edge_lookaround(const Nfa& nfa, const PlanOptions& options, SearchPlan& plan) {
    if (plan.lookaround.fold_edges && plan.bounds != BoundsEngine::ExactAttempts) {
        if (const auto length = trailing_lookahead_length(nfa)) {
            auto inner = std::make_shared<PlanOptions>(options);
            inner->lookaround = plan.lookaround;
            inner->lookaround->fold_edges = false;
            plan.folded = BuiltOnce<Regex>::armed();
            plan.folded_length = *length;
            plan.folded_options = std::move(inner);
            plan.lookaround_reason += "; the lookahead that ends every match folded into the automaton (its body takes " +
                                      std::to_string(*length) + (*length == 1 ? " byte" : " bytes") +
                                      "): that automaton's own plan finds the bounds, the end moved back over the body";
        }
    }
    if (plan.lookaround.skip_by_lookbehind && plan.bounds == BoundsEngine::LazyDfa && plan.prefilter.bytes() != nullptr &&
        !plan.prefilter.literals) {
        if (const auto before = bytes_before_start(nfa, plan.prefilter.bytes())) {
            plan.start_pair = std::make_shared<const PairSkip>(before->bytes, *plan.prefilter.bytes(),
                                                               before->at_text_start, options.simd);
            plan.prefilter_reason +=
                "; the DFA skips to where the byte before fits the lookbehind or word boundary every match begins with";
            // Forced DFA limits test the DFA's own search: it keeps it.
            plan.pair_attempts_for = plan.start_pair->ascii_first()
                                         ? options.pair_attempts_for.value_or(options.dfa_limits ? 0 : kPairAttemptsFor)
                                         : 0;
            if (plan.pair_attempts_for > 0) {
                plan.bounds_reason += "; anchored attempts of the DFA at the skip's candidates, until the failed ones "
                                      "have read " +
                                      std::to_string(plan.pair_attempts_for) +
                                      " bytes past them plus 4x the text moved over";
            }
        }
    }
}

}  // namespace

SearchPlan choose_plan(const Nfa& nfa, const PlanOptions& options) {
    SearchPlan plan;
    plan.quick_texts = options.quick_texts;
    plan.attempt_text_bytes = options.attempt_text_bytes.value_or(kAttemptTextBytes);
    plan.attempt_steps_per_byte = options.attempt_steps_per_byte.value_or(kAttemptStepsPerByte);
    plan.short_walk_text_bytes = options.short_walk_text_bytes.value_or(kShortWalkTextBytes);
    plan.class_runs_text_bytes = options.class_runs_text_bytes.value_or(kClassRunsTextBytes);
    plan.class_runs_steps_per_byte = options.class_runs_steps_per_byte.value_or(kClassRunsStepsPerByte);
    choose_prefilter(nfa, options, plan);
    choose_bounds(nfa, options, plan);
    choose_starts(nfa, options, plan);
    choose_echo(nfa, options, plan);
    choose_find_all(options, plan);
    choose_reverse_suffix(nfa, options, plan);
    if (options.from_end && nfa.info.anchored_end && plan.bounds != BoundsEngine::ExactAttempts) {
        if (reversible(nfa)) {
            plan.from_end = std::make_shared<const ReversedAutomaton>();
            plan.from_end_dfa = std::make_shared<DfaPool>(std::nullopt, plan.dfa_limits);
            plan.from_end_walks = options.reverse_suffix_walks && nfa.info.end_suffix.has_value();
            plan.from_end_reason =
                "every match ends at the end of the text: the reversed automaton, run back from the end (its "
                "lazy DFA, else one exact run), gives the leftmost start; the bounds engine when that run reads more than a sixteenth of the text";
            if (plan.from_end_walks) {
                plan.from_end_reason = "every match is the literal at the end of the text after a run of its class: "
                                       "a walk back over the run from the literal gives the leftmost start";
            }
        }
    }
    choose_captures(nfa, options, plan);
    plan.has_lookaround = nfa.info.has_lookaround;
    plan.lookaround = options.lookaround.value_or(LookaroundPolicy{});
    if (!plan.has_lookaround) {
        plan.lookaround_reason = "none in the pattern";
    } else {
        const std::size_t after = plan.lookaround.lookahead_scan_after;
        std::string ahead = after == LookaroundPolicy::kNever ? "forward runs only"
                            : after == 0 ? "one backward scan"
                                         : "forward runs, then one backward scan after " + std::to_string(after) +
                                               "x the text";
        plan.lookaround_reason =
            std::string(plan.bounds == BoundsEngine::LazyDfa
                            ? "the lazy DFA reads one-character bodies from the characters around the position and "
                              "walks bodies that are a fixed chain; other "
                            : "") +
            "answers kept for a window of " + std::to_string(plan.lookaround.memo_window) +
            " positions per scan" +
            (plan.lookaround.body_dfa ? ", bodies without lookaround stepped through their subset automaton" : "") +
            "; lookahead: " + ahead + "; lookbehind: " +
            (plan.lookaround.lookbehind_scan
                 ? "one forward scan" + (plan.lookaround.lookbehind_window > 0
                                             ? ", or a scan over the window before the position for bodies of at "
                                               "most " + std::to_string(plan.lookaround.lookbehind_window) +
                                                   " characters"
                                             : std::string())
                 : "a run per earlier start") +
            (plan.lookaround.relaxed_bodies
                 ? " (bodies with backreferences: runs only where their relaxation matches, one per lookbehind start)"
                 : " (bodies with backreferences: runs per position)");
        choose_edge_lookaround(nfa, options, plan);
    }
    return plan;
}

// Joins the recorded reasons into one line per choice. The lines for searching from the end and
// from a suffix appear only when those are planned; the rest are always there, even when they say
// nothing was chosen.
std::string SearchPlan::describe() const {
    std::string out;
    out += "prefilter: " + prefilter_reason + "\n";
    if (from_end) out += "from end: " + from_end_reason + "\n";
    if (reverse_suffix) out += "reverse suffix: " + reverse_suffix_reason + "\n";
    out += "bounds: " + std::string(name_of(bounds)) + " (" + bounds_reason + ")\n";
    out += "starts: " + starts_reason + "\n";
    out += "find_all: " + find_all_reason + "\n";
    // The newline waits until after the clause on whole-match groups, which belongs on the same
    // line.
    out += "captures: " + std::string(name_of(captures)) + " (" + captures_reason + ")";
    // The value is one past the last such group: 2 gives "group 1 is", 4 gives "groups 1-3 are",
    // and 1 or less adds nothing.
    if (whole_match_groups > 1) {
        out += whole_match_groups == 2 ? "; group 1 is" : "; groups 1-" + std::to_string(whole_match_groups - 1) + " are";
        out += " the whole match, placed without it when no other group is read";
    }
    out += "\n";
    out += "lookaround: " + lookaround_reason + "\n";
    return out;
}

}  // namespace quarn
