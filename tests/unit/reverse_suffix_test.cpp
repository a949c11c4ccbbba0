// Reverse suffix: which patterns have the suffix fact (and which shape),
// the known counterexample refused, and the search against the exact
// simulation on random patterns made of class runs, separators and a
// literal at the end, some of the two shapes and many just outside them,
// on every short text over a small alphabet and on random longer texts.

#include <gtest/gtest.h>

#include <random>

#include "engine/regex.h"
#include "support/reference.h"

namespace quarn {
namespace {

using testing::reference_find_all;
using testing::show;

std::string fact_of(std::string_view pattern) {
    const auto re = Regex::new_(pattern);
    EXPECT_TRUE(re.has_value()) << pattern;
    const auto& fact = re->nfa().info.suffix;
    if (!fact) return "none";
    std::string literal;
    for (const ByteChoice& c : fact->literal) literal += static_cast<char>(c.bytes[0]);
    return (fact->shape == SuffixFact::Shape::Run ? "run " : "separator ") + literal;
}

TEST(ReverseSuffix, WhichPatternsHaveTheFact) {
    const struct {
        const char* pattern;
        const char* fact;
    } rows[] = {
        {"\\w+\\s+Holmes", "separator Holmes"},
        {"[a-zA-Z]+ing", "run ing"},
        {"[a-z]*ing", "run ing"},
        {"(\\w+)\\s+(Holmes)", "separator Holmes"},
        // A match before the first occurrence's start can end at a later one.
        {"a[^!]*!Holmes|Holmes", "none"},
        {"\\w+\\s+\\w+\\s+Holmes", "none"},  // the part before the run has spaces
        {"\\w+\\s+ Holmes", "none"},         // the literal begins with the run's class
        {"[a-z]{2}ing", "none"},             // not every run of the class
        {"(ab)+c", "none"},                  // two sets before the literal
        {"\\bHolmes", "none"},               // assertions
        {"x+Holmes$", "none"},
        {"Holmes", "none"},                  // nothing before the literal
    };
    for (const auto& row : rows) EXPECT_EQ(fact_of(row.pattern), row.fact) << row.pattern;
}

std::string random_pattern(std::mt19937& rng) {
    // The fronts that may be empty by another way are where a match can
    // start before the first occurrence's start and end at a later one:
    // (a[^c]*c|)c on "acccc" matches from 0, not from 1.
    static const std::vector<std::string> kFront{"",      "",  "[ab]+",      "a+",         "b*",        "(ab)+",
                                                 "[^ ]+", "c", "(a[^c]*c|)", "(a[^c]*c)?", "(a[^b]*b|)"};
    static const std::vector<std::string> kRun{"[ab]+",     "[ab]*",  " +",    "[ c]+", "b+",
                                               "[ab]{1,2}", "(a|b)+", "[^a]+", "",      "[^a]*"};
    static const std::vector<std::string> kLiteral{"ab", "ba", "b", " a", "aab", "cb", "(?i:Ab)"};
    return kFront[rng() % kFront.size()] + kRun[rng() % kRun.size()] + kLiteral[rng() % kLiteral.size()];
}

std::vector<std::string> texts(std::mt19937& rng) {
    static const std::vector<std::string> kChars{"a", "b", " ", "c"};
    std::vector<std::string> out{""};
    for (std::size_t i = 0; i < out.size() && out.size() < 1365; ++i) {
        if (out[i].size() >= 5) continue;
        for (const auto& c : kChars) out.push_back(out[i] + c);
    }
    for (int k = 0; k < 30; ++k) {
        std::string t;
        const std::size_t len = 20 + rng() % 300;
        while (t.size() < len) t += rng() % 8 == 0 ? "aab " : kChars[rng() % kChars.size()];
        out.push_back(t);
    }
    return out;
}

TEST(ReverseSuffix, EqualsTheExactSimulation) {
    std::mt19937 rng(11);
    int taken = 0;
    // Patterns come until twenty of them take the strategy.
    for (int round = 0; taken < 20 && round < 2000; ++round) {
        const std::string pattern = random_pattern(rng);
        const auto re = Regex::new_(pattern);
        const auto oracle =
            Regex::new_(pattern, {.bounds = BoundsEngine::BoundsScan, .prefilter = false, .reverse_suffix = false});
        ASSERT_TRUE(re && oracle) << pattern;
        if (!re->plan().reverse_suffix) continue;
        ++taken;
        for (const std::string& text : texts(rng)) {
            const auto want = text.size() <= 5 ? reference_find_all(*oracle, text) : oracle->find_all(text);
            const auto got = re->find_all(text);
            ASSERT_EQ(got.size(), want.size()) << pattern << " on \"" << text << "\"";
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(show(got[i]), show(want[i])) << pattern << " on \"" << text << "\"";
            }
            ASSERT_EQ(re->is_match(text), !want.empty()) << pattern << " on \"" << text << "\"";
        }
    }
    EXPECT_EQ(taken, 20) << "the generator no longer reaches the strategy";
}

}  // namespace
}  // namespace quarn
