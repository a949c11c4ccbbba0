// The echo filter (engine/echo.h) against the exact simulation:
//   - which automata have the shape, and the runs read from them;
//   - soundness: at every start where the simulation matches, the filter
//     lets the attempt run, quick or thorough, also when a start's splits
//     exceed the budget; and the thorough test decides long splits;
//   - searches with the filter, with and without relaxed starts, give the
//     oracle's answers for every call, over backreference patterns with
//     nested groups, groups that took no part, empty groups, the i flag,
//     several references to one group and multi-byte text.

#include <gtest/gtest.h>

#include <random>

#include "engine/echo.h"
#include "engine/regex.h"
#include "support/engines.h"
#include "support/reference.h"

namespace quarn {
namespace {

Regex compile(std::string_view pattern, const PlanOptions& options = {}) {
    auto re = Regex::new_(pattern, options);
    EXPECT_TRUE(re) << pattern;
    return std::move(*re);
}

constexpr std::size_t kUnbounded = EchoFilter::kUnbounded;

TEST(Echo, ShapeAndRuns) {
    const struct {
        const char* pattern;
        bool built;
        std::size_t x_min, x_max, g_min, g_max, y_min, y_max;
        bool disjoint;
        std::size_t references = 1;
    } rows[] = {
        {"(\\w+)\\s\\1", true, 0, 0, 1, kUnbounded, 1, 1, true},
        {"\\b(\\w+)\\s+\\1\\b", true, 0, 0, 1, kUnbounded, 1, kUnbounded, true},
        {"x(a{2,4})-?\\1", true, 1, 1, 2, 4, 0, 1, false},
        {"(a|bc)(?:d|ef)\\1", true, 0, 0, 1, 2, 1, 2, true},
        {"(.*)\\1x", true, 0, 0, 0, kUnbounded, 0, 0, false},
        {"((a)b)\\2", true, 0, 0, 1, 1, 1, 1, true},  // group 2 is a, then b
        {"(a)\\1\\1", true, 0, 0, 1, 1, 0, 0, false, 2},
        {"(.*)\\1\\1x", true, 0, 0, 0, kUnbounded, 0, 0, false, 2},
        {"(a)\\1{2}\\1", true, 0, 0, 1, 1, 0, 0, false, 3},  // a counted reference is copies
        {"(\\w+) \\1-+\\1 ?\\1", true, 0, 0, 1, kUnbounded, 1, 1, true, 3},
        // Not the shape: the group or a reference is not on every path,
        // or not once, or not in that order; references to two groups.
        {"(a)|\\1", false},
        {"(a)?\\1", false},
        {"(a)*\\1", false},
        {"(a)\\1+", false},
        {"(a\\1)", false},
        {"\\1(a)", false},
        {"(a)(?:\\1|b)\\1", false},
        {"(a)(b)\\2\\1", false},
    };
    for (const auto& row : rows) {
        const Regex re = compile(row.pattern);
        const auto filter = EchoFilter::build(re.nfa());
        ASSERT_EQ(filter.has_value(), row.built) << row.pattern;
        EXPECT_EQ(re.plan().echo != nullptr, row.built) << row.pattern;
        if (!filter) continue;
        EXPECT_EQ(filter->before().min, row.x_min) << row.pattern;
        EXPECT_EQ(filter->before().max, row.x_max) << row.pattern;
        EXPECT_EQ(filter->group().min, row.g_min) << row.pattern;
        EXPECT_EQ(filter->group().max, row.g_max) << row.pattern;
        EXPECT_EQ(filter->between().min, row.y_min) << row.pattern;
        EXPECT_EQ(filter->between().max, row.y_max) << row.pattern;
        EXPECT_EQ(filter->disjoint(), row.disjoint) << row.pattern;
        EXPECT_EQ(filter->later().size() + 1, row.references) << row.pattern;
    }
}

// Backreference patterns of the shape and near it: nested groups, a group
// that took no part, empty captures, the i flag (a reference compares
// bytes), multi-byte characters, assertions and lookaround around the pieces.
const char* const kPatterns[] = {
    "(\\w+)\\s\\1",       "\\b(\\w+)\\s+\\1\\b", "(a*)\\1b",         "(.*)\\1x",          "(a|ab)(c|bcd)\\2",
    "x(a+)y\\1",          "(a+)(b*)\\1",         "((a)b)\\2",        "((a)|b)\\1",        "(a)(b)?\\2",
    "(é+)\\1",            "(?i:(ab))\\1",        "(?i:(a+))-\\1",    "()\\1a",            "(a*)b\\1",
    "(\\w+)\\W+\\1",      "(.)\\1",              "(..)\\1",          "(a{2,3})\\1",       "(a){2}\\1",
    "(?<n>a+)b\\g{n}",    "(a)\\g{-1}",          "^(a+)\\1$",        "(a+)\\1(>:b)",      "(<:a)(a+)\\1",
    "(a|é)\\1",           "(.+)\\1+",            "([aé]+) \\1",      "(a+)(?:b|\\1)c",    "(a(b)?)\\2",
    "(.*)(.*)\\1",        "(a*)(a*)\\2\\1",      "(\\w*) ?\\1",      "(b|\\b)\\1a",       "(a+?)\\1",
    "(\\w+)\\s+\\1",       "(é+) +\\1",          "(a+) {2,3}\\1",    "((?:a|é)+)-+\\1x",
    // Several references to the group, with pieces of fixed and of varying
    // length between them.
    "(.*)\\1\\1x",        "(a*)\\1\\1b",          "(a+)\\1\\1",         "(\\w+) \\1 \\1",     "(a|ab)-?\\1b*\\1",
    "(.+)\\1 ?\\1$",      "(a*)b\\1c?\\1",       "(é|a)\\1{2}",        "(?i:(a+))\\1-\\1",
};

std::vector<std::string> texts() {
    std::vector<std::string> out = testing::ab_texts(5);
    std::mt19937 rng(29);
    const char* const pieces[] = {"a", "b", " ", "é", "x", "y", "-", "A", "c", "ab"};
    for (int i = 0; i < (testing::kSanitized ? 10 : 40); ++i) {
        std::string t;
        const std::size_t len = rng() % 24;
        for (std::size_t j = 0; j < len; ++j) t += pieces[rng() % (i % 3 == 0 ? 3 : 10)];
        out.push_back(t);
    }
    // Long enough that a start's splits exceed the filter's budget.
    std::string ab;
    for (int i = 0; i < 150; ++i) ab += "ab";
    out.push_back(ab + "abx");
    out.push_back(std::string(400, 'a') + "b");
    out.push_back(std::string(300, 'a') + "bx");
    out.push_back(std::string(240, 'a') + "x");
    out.push_back("the the cat sat sat é é éé éé on on");
    return out;
}

TEST(Echo, PassesEveryStartWhereTheSimulationMatches) {
    for (const char* pattern : kPatterns) {
        const Regex re = compile(pattern);
        const auto filter = EchoFilter::build(re.nfa());
        if (!filter) continue;
        for (const std::string& text : texts()) {
            testing::Oracle oracle(re.nfa(), text);
            EchoFilter::Scratch scratch;
            for (const std::size_t p : testing::boundaries(text)) {
                if (!oracle.match_at(p)) continue;
                for (const bool thorough : {false, true}) {
                    ASSERT_TRUE(filter->may_match(text, p, scratch, thorough))
                        << pattern << " on \"" << text << "\" at " << p << " thorough " << thorough;
                }
            }
        }
    }
}

// "(.*)\1x" over "aaa…abx": every split of every start but the one at x
// must be compared to turn it down. The quick test gives up on the long
// ones; the thorough one, with a budget that grows with the text after the
// start, turns each down. With two references, "(.*)\1\1x", the split
// whose x lies three group lengths on is the only one compared.
TEST(Echo, ThoroughTestDecidesLongSplits) {
    for (const char* pattern : {"(.*)\\1x", "(.*)\\1\\1x"}) {
        const Regex re = compile(pattern);
        const auto filter = EchoFilter::build(re.nfa());
        ASSERT_TRUE(filter) << pattern;
        const std::string text = std::string(600, 'a') + "bx";
        EchoFilter::Scratch scratch;
        for (std::size_t p = 0; p + 1 < text.size(); ++p) {
            ASSERT_FALSE(filter->may_match(text, p, scratch, true)) << pattern << " at " << p;
        }
        EXPECT_TRUE(filter->may_match(text, text.size() - 1, scratch, true)) << pattern;
        EXPECT_TRUE(filter->may_match(text, 0, scratch, false)) << pattern;
        EXPECT_TRUE(scratch.spent) << pattern;
    }
}

// Where a start has one possible split and Z reads nothing, the filter
// says where the match ends, if it exists (the attempt's limit); it says
// nothing when Z reads a character or when the split is not the only one.
TEST(Echo, OneSplitGivesTheMatchEnd) {
    const struct {
        const char* pattern;
        const char* text;
        std::size_t start, end;  // kUnbounded: no end given
    } rows[] = {
        {"(\\w+)\\s\\1", "the the cat", 0, 7},
        {"\\b(\\w+)\\s+\\1\\b", "ab   ab", 0, 7},
        {"(\\w+)\\s\\1", "xthe the", 1, 8},
        {"(\\w+)\\s\\1x", "the thex", 0, kUnbounded},
        {"(.*)\\1x", "abab", 0, kUnbounded},
    };
    for (const auto& row : rows) {
        const Regex re = compile(row.pattern);
        const auto filter = EchoFilter::build(re.nfa());
        ASSERT_TRUE(filter) << row.pattern;
        EchoFilter::Scratch scratch;
        const bool passes = filter->may_match(row.text, row.start, scratch, true);
        EXPECT_EQ(scratch.match_end, row.end) << row.pattern;
        if (row.end == kUnbounded) continue;
        EXPECT_TRUE(passes) << row.pattern;
        EXPECT_EQ(testing::show(re.match_at(row.text, row.start, Want::Bounds)),
                  std::to_string(row.start) + ".." + std::to_string(row.end))
            << row.pattern;
    }
}

TEST(Echo, SearchesAgreeWithTheOracle) {
    const std::vector<std::string> all = texts();
    for (const char* pattern : kPatterns) {
        for (const bool echo : {true, false}) {
            for (const bool relaxed : {true, false}) {
                if (!echo && !relaxed) continue;  // backref_test's
                PlanOptions options;
                options.echo = echo;
                options.relaxed_starts = relaxed;
                const Regex re = compile(pattern, options);
                for (const std::string& text : all) {
                    if (text.size() > 64) {
                        // Long texts: find_all alone (every call at every
                        // position would cost the oracle too much).
                        ASSERT_EQ(testing::show(re.find_all(text)), testing::show(testing::reference_find_all(re, text)))
                            << pattern << " echo " << echo << " relaxed " << relaxed << " on a text of " << text.size();
                        continue;
                    }
                    const testing::Answers want(re, text);
                    const auto mismatch = testing::first_mismatch(re, text, want);
                    ASSERT_FALSE(mismatch) << pattern << " echo " << echo << " relaxed " << relaxed << " on \""
                                           << text << "\": " << mismatch->what << " gave " << mismatch->got
                                           << ", the oracle " << mismatch->want;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quarn
