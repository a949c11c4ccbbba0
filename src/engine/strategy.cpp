// choose_plan: the one place where engines are chosen; see strategy.h.
// Each choice is a line with its reason, in the order a search uses them.

#include "engine/strategy.h"

#include <algorithm>

#include "engine/one_pass.h"
#include "engine/span_replica.h"

namespace quarn {
namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Why an automaton cannot have the DFA, or nothing when it can.
std::optional<std::string> dfa_refusal(const Nfa& nfa) {
    if (nfa.info.has_backrefs) return "backreferences";
    if (nfa.info.has_lookaround) return "lookaround, which the DFA cannot decide from the previous character";
    if (nfa.states.size() > kMaxDfaNfaStates) {
        return "more than " + std::to_string(kMaxDfaNfaStates) + " states";
    }
    return std::nullopt;
}

void choose_prefilter(const Nfa& nfa, const PlanOptions& options, SearchPlan& plan) {
    if (!options.prefilter) {
        plan.prefilter_reason = "none (switched off)";
        return;
    }
    plan.prefilter.prefix = nfa.info.prefix;
    plan.prefilter.first_bytes = nfa.info.first_bytes;
    std::string reason;
    if (plan.prefilter.has_prefix()) {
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

void choose_bounds(const Nfa& nfa, const PlanOptions& options, SearchPlan& plan) {
    plan.dfa_min_work = options.dfa_min_work.value_or(kDfaMinWork);
    plan.dfa_limits = options.dfa_limits.value_or(DfaLimits{});
    const std::optional<std::string> refusal = dfa_refusal(nfa);
    std::string forced_note;
    if (options.bounds) {
        const BoundsEngine want = *options.bounds;
        const bool serves = want == BoundsEngine::ExactAttempts ||
                            (want == BoundsEngine::BoundsScan && !nfa.info.has_backrefs) ||
                            (want == BoundsEngine::LazyDfa && !refusal);
        if (serves) {
            plan.bounds = want;
            plan.bounds_reason = "forced";
            return;
        }
        forced_note = "; " + std::string(name_of(want)) + " was forced but cannot serve it";
    }
    if (nfa.info.has_backrefs) {
        plan.bounds = BoundsEngine::ExactAttempts;
        plan.bounds_reason =
            "backreferences: what one consumes depends on the thread's captures, so threads in one state differ" +
            forced_note;
    } else if (refusal) {
        plan.bounds = BoundsEngine::BoundsScan;
        plan.bounds_reason = "every start in one pass; no DFA: " + *refusal + forced_note;
    } else {
        plan.bounds = BoundsEngine::LazyDfa;
        plan.bounds_reason = "no backreference or lookaround; built on first use";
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
    std::string forced_note;
    if (want == CapturesEngine::ExactOnSpan) {
        plan.captures = CapturesEngine::ExactOnSpan;
        plan.captures_reason = "forced";
        return;
    }
    if (want == CapturesEngine::PrunedSpan) {
        plan.captures = CapturesEngine::PrunedSpan;
        plan.captures_reason = "forced";
        plan.span_tables = std::make_shared<const SpanTables>(SpanTables::build(nfa));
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
    auto one_pass = OnePassProgram::build(nfa);
    if (one_pass) {
        plan.captures = CapturesEngine::OnePass;
        plan.captures_reason = (want == CapturesEngine::OnePass ? "forced; " : "") +
                               std::string("every closure reaches each state by one path and no two of its transitions "
                                           "take one character: one walk from the match's start, any number of groups") +
                               forced_note;
        plan.one_pass = std::make_shared<const OnePassProgram>(std::move(*one_pass));
        return;
    }
    if (want == CapturesEngine::OnePass) forced_note = "; one-pass was forced but cannot serve it";
    plan.captures = CapturesEngine::PrunedSpan;
    plan.captures_reason =
        "the simulation from the match's start to its known end, pushing only threads that can reach the accept "
        "there; not one-pass: " +
        one_pass.error() + forced_note;
    plan.span_tables = std::make_shared<const SpanTables>(SpanTables::build(nfa));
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
            "holding), found by its own plan; each attempt stops at the relaxation's longest end";
    } else {
        plan.starts_reason =
            "inside the relaxation's matches (lookaround holding), found by its own plan; BoundsScan begins starts "
            "there only";
    }
}

// When find_all stops resuming forward searches (longest.h).
void choose_find_all(const PlanOptions& options, SearchPlan& plan) {
    if (plan.bounds == BoundsEngine::ExactAttempts) {
        plan.find_all_reason = "a search resumed after each match (exact attempts)";
        return;
    }
    plan.longest_ends_after = options.longest_ends_after.value_or(kLongestEndsAfter);
    if (plan.longest_ends_after == kNeverSwitch) {
        plan.find_all_reason = "a search resumed after each match (switched off)";
    } else if (plan.longest_ends_after == 0) {
        plan.find_all_reason = "the longest end of every start in one backward pass, from the first search";
    } else {
        plan.find_all_reason = "a search resumed after each match; the longest end of every start in one backward "
                               "pass once the searches read " +
                               std::to_string(plan.longest_ends_after) +
                               " bytes plus 4x the text they moved over past the ends they report";
    }
}

}  // namespace

std::string_view name_of(BoundsEngine engine) {
    switch (engine) {
        case BoundsEngine::LazyDfa: return "lazy DFA";
        case BoundsEngine::BoundsScan: return "BoundsScan";
        case BoundsEngine::ExactAttempts: return "exact attempts";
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

SearchPlan choose_plan(const Nfa& nfa, const PlanOptions& options) {
    SearchPlan plan;
    choose_prefilter(nfa, options, plan);
    choose_bounds(nfa, options, plan);
    choose_starts(nfa, options, plan);
    choose_find_all(options, plan);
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
            "answers kept per position; lookahead: " + ahead + "; lookbehind: " +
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
    }
    return plan;
}

std::string SearchPlan::describe() const {
    std::string out;
    out += "prefilter: " + prefilter_reason + "\n";
    out += "bounds: " + std::string(name_of(bounds)) + " (" + bounds_reason + ")\n";
    out += "starts: " + starts_reason + "\n";
    out += "find_all: " + find_all_reason + "\n";
    out += "captures: " + std::string(name_of(captures)) + " (" + captures_reason + ")\n";
    out += "lookaround: " + lookaround_reason + "\n";
    return out;
}

}  // namespace quarn
