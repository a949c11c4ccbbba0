// The search plan: which engine each kind of pattern gets, what forcing does
// when the forced engine cannot serve, and that the engine answering a search
// depends on the plan and the text alone, not on earlier searches. Whether
// each engine gives the right answers is engines_test's and
// exhaustive_test's business.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/regex.h"

namespace quarn {
namespace {

Regex compile(std::string_view pattern, const PlanOptions& options = {}) {
    auto re = Regex::new_(pattern, options);
    EXPECT_TRUE(re) << pattern;
    return std::move(*re);
}

TEST(SearchPlan, EngineByKindOfPattern) {
    const struct {
        const char* pattern;
        BoundsEngine bounds;
        CapturesEngine captures;
        bool lookaround;
    } rows[] = {
        // No groups: a match is its bounds, and no captures tables are built.
        {"Holmes|Watson", BoundsEngine::Literals, CapturesEngine::ExactOnSpan, false},
        {"Holmes.*Watson", BoundsEngine::LazyDfa, CapturesEngine::ExactOnSpan, false},
        {"(Holmes|Watson)", BoundsEngine::Literals, CapturesEngine::OnePass, false},
        {"(\\w+)\\s+\\w+", BoundsEngine::LazyDfa, CapturesEngine::OnePass, false},
        {"(<:Mr\\. )(Holmes)", BoundsEngine::LazyDfa, CapturesEngine::OnePass, true},
        {"(\\w+)(>:\\.)", BoundsEngine::LazyDfa, CapturesEngine::OnePass, true},
        {"(\\w+) \\1", BoundsEngine::ExactAttempts, CapturesEngine::ExactAttempts, false},
        // A backreference inside a lookaround body is the body's business.
        {"a(>:(b)\\1)", BoundsEngine::LazyDfa, CapturesEngine::ExactOnSpan, true},
        // Not one-pass: after "\\w+" both "\\w" loops take a letter.
        {"(\\w+)\\s*(\\w+)", BoundsEngine::LazyDfa, CapturesEngine::PrunedSpan, false},
        // Not one-pass: "a|ab" reaches two transitions on "a".
        {"(a|ab)(c|bcd)", BoundsEngine::Literals, CapturesEngine::PrunedSpan, false},
        // The "$" before the accept is an assertion on its path, not a branch.
        {"(?m:^([A-Z0-9]+);([^;]*);([^;]*)$)", BoundsEngine::LazyDfa, CapturesEngine::OnePass, false},
    };
    for (const auto& row : rows) {
        const Regex re = compile(row.pattern);
        EXPECT_EQ(re.plan().bounds, row.bounds) << row.pattern << "\n" << re.plan().describe();
        EXPECT_EQ(re.plan().captures, row.captures) << row.pattern;
        EXPECT_EQ(re.plan().has_lookaround, row.lookaround) << row.pattern;
        EXPECT_FALSE(re.plan().bounds_reason.empty());
    }
}

TEST(SearchPlan, PrefilterFromTheAutomaton) {
    EXPECT_EQ(compile("Sherlock (Holmes)?").plan().prefilter.prefix, "Sherlock ");
    EXPECT_TRUE(compile("[ab]x").plan().prefilter.first_bytes.has_value());
    EXPECT_FALSE(compile("a*").plan().prefilter.first_bytes.has_value());
    const Regex off = compile("Sherlock", {.prefilter = false});
    EXPECT_TRUE(off.plan().prefilter.prefix.empty());
    EXPECT_FALSE(off.plan().prefilter.first_bytes.has_value());
    EXPECT_NE(off.plan().describe().find("switched off"), std::string::npos);
}

// A forced engine that cannot serve the pattern is not used, and the reason
// says so; one that can is used even where the plan would choose another.
TEST(SearchPlan, ForcingFallsBackWhereTheEngineCannotServe) {
    const Regex dfa_on_backref = compile("(a)\\1", {.bounds = BoundsEngine::LazyDfa});
    EXPECT_EQ(dfa_on_backref.plan().bounds, BoundsEngine::ExactAttempts);
    EXPECT_NE(dfa_on_backref.plan().bounds_reason.find("was forced but cannot serve it"), std::string::npos);
    const Regex dfa_on_lookaround = compile("(>:a)a", {.bounds = BoundsEngine::LazyDfa, .lookaround_dfa = false});
    EXPECT_EQ(dfa_on_lookaround.plan().bounds, BoundsEngine::BoundsScan);
    EXPECT_NE(dfa_on_lookaround.plan().bounds_reason.find("switched off"), std::string::npos);
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "(>:a)";
    EXPECT_EQ(compile(nine + "a").plan().bounds, BoundsEngine::BoundsScan);
    EXPECT_EQ(compile("(>:a)a").plan().bounds, BoundsEngine::LazyDfa);
    EXPECT_EQ(compile("ab", {.bounds = BoundsEngine::ExactAttempts}).plan().bounds, BoundsEngine::ExactAttempts);
    EXPECT_EQ(compile("ab", {.bounds = BoundsEngine::BoundsScan}).plan().bounds, BoundsEngine::BoundsScan);

    const Regex one_pass_on_conflict = compile("(a|ab)c", {.captures = CapturesEngine::OnePass});
    EXPECT_EQ(one_pass_on_conflict.plan().captures, CapturesEngine::PrunedSpan);
    EXPECT_NE(one_pass_on_conflict.plan().captures_reason.find("was forced but cannot serve it"), std::string::npos);
    const Regex span_on_backref = compile("(a)\\1", {.captures = CapturesEngine::PrunedSpan});
    EXPECT_EQ(span_on_backref.plan().captures, CapturesEngine::ExactAttempts);
    EXPECT_EQ(compile("(a)b", {.captures = CapturesEngine::ExactOnSpan}).plan().captures, CapturesEngine::ExactOnSpan);
    EXPECT_EQ(compile("(a)b", {.captures = CapturesEngine::PrunedSpan}).plan().captures, CapturesEngine::PrunedSpan);
}

// With a threshold, short texts stay on BoundsScan however many long
// searches of the same Regex (or its copies) built the DFA before, and the
// answers are the same either way.
TEST(SearchPlan, EarlierSearchesChangeNothing) {
    const Regex re = compile("[a-q][^u-z]{3}x", {.dfa_min_work = 1000});
    const std::string short_text = "zzabcdx";
    const auto before = re.find(short_text);
    std::string long_text;
    for (int i = 0; i < 5000; ++i) long_text += "abcdxyz ";
    EXPECT_EQ(re.find_all(long_text).size(), 5000u);
    const Regex copy = re;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(copy.find(short_text), before);
    EXPECT_EQ(re.find(short_text), before);
}

TEST(SearchPlan, DescribeHasOneLinePerEntry) {
    const std::string text = compile("(<:a)b").plan().describe();
    for (const char* entry : {"prefilter: ", "bounds: ", "starts: ", "find_all: ", "captures: ", "lookaround: "}) {
        EXPECT_NE(text.find(entry), std::string::npos) << entry << "\n" << text;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
}

}  // namespace
}  // namespace quarn
