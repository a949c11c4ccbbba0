// End-anchored searches: which automata have every match end at the end of
// the text, and the search back from the end against the exact simulation
// on every short text over a small alphabet with a line feed, and against
// BoundsScan (itself checked against the simulation elsewhere) on long
// texts whose last line is short (answered from the end), long (past the
// budget: the forward engines answer) or absent.

#include <gtest/gtest.h>

#include <random>

#include "engine/regex.h"
#include "support/reference.h"

namespace quarn {
namespace {

using testing::reference_find_all;
using testing::show;

TEST(EndAnchored, WhichAutomataEndAtTheEnd) {
    const struct {
        const char* pattern;
        bool anchored;
    } rows[] = {
        {"[ -~]*ABC$", true},   {"(a|b$)$", true},    {"(ab)*$", true},    {"a$|b$", true},
        {"a\\b$", true},        {"a$b", false},       // never matches; seen as not anchored
        {"a$|b", false},        {"a(?m:$)", false},   {"$a*", false},      {"a", false},
        {"(a$)?", false},       {"a(>:$)", false},
    };
    for (const auto& row : rows) {
        const auto re = Regex::new_(row.pattern);
        ASSERT_TRUE(re.has_value()) << row.pattern;
        EXPECT_EQ(re->nfa().info.anchored_end, row.anchored) << row.pattern;
    }
    EXPECT_TRUE(Regex::new_("[ -~]*ABC$")->plan().from_end);
    EXPECT_FALSE(Regex::new_("[ -~]*ABC$", {.from_end = false})->plan().from_end);
    EXPECT_FALSE(Regex::new_("(a)\\1$")->plan().from_end);  // backreferences are not reversed
}

std::string random_pattern(std::mt19937& rng) {
    static const std::vector<std::string> kHeads{"", "^", "\\b", "(?i:", "(?s:"};
    static const std::vector<std::string> kBodies{"[ab]*",  "a",        "(ab|b)+", ".*",     "[^\\n]*b", "é?",
                                                  "(a|ba)", "\\w*\\b", "b{1,2}", "(?:a|)", "[ -~]*ab"};
    std::string p;
    const std::string head = kHeads[rng() % kHeads.size()];
    p += head;
    const std::size_t n = 1 + rng() % 3;
    for (std::size_t i = 0; i < n; ++i) p += kBodies[rng() % kBodies.size()];
    if (head.size() > 2) p += ")";
    p += "$";
    if (rng() % 4 == 0) p = "(?:" + p + "|" + kBodies[rng() % kBodies.size()] + "$)";
    return p;
}

std::vector<std::string> texts(std::mt19937& rng) {
    static const std::vector<std::string> kChars{"a", "b", "é", "\n", " "};
    std::vector<std::string> out{""};
    for (std::size_t i = 0; i < out.size() && out.size() < 800; ++i) {
        if (out[i].size() >= 5) continue;
        for (const auto& c : kChars) out.push_back(out[i] + c);
    }
    // Long texts: a short last line, a long one (past 4096 bytes), none.
    for (const std::size_t line : {std::size_t{10}, std::size_t{5000}, std::size_t{0}}) {
        std::string t;
        while (t.size() < 1000) t += kChars[rng() % kChars.size()];
        std::string last;
        while (last.size() < line) last += kChars[rng() % 3 == 0 ? 1 : 0];
        t += line == 0 ? "\n" : "\n" + last + "ab";
        out.push_back(t);
    }
    return out;
}

TEST(EndAnchored, EqualsTheExactSimulation) {
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        const std::string pattern = random_pattern(rng);
        const auto re = Regex::new_(pattern);
        const auto oracle = Regex::new_(pattern, {.bounds = BoundsEngine::BoundsScan, .prefilter = false, .from_end = false});
        ASSERT_TRUE(re && oracle) << pattern;
        ASSERT_TRUE(re->plan().from_end) << pattern;
        for (const std::string& text : texts(rng)) {
            const auto want = text.size() < 10 ? reference_find_all(*oracle, text) : oracle->find_all(text);
            const auto got = re->find_all(text);
            ASSERT_EQ(got.size(), want.size()) << pattern << " on " << text.size() << " bytes";
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(show(got[i]), show(want[i])) << pattern << " on " << text.size() << " bytes";
            }
            ASSERT_EQ(re->is_match(text), !want.empty()) << pattern;
            // From the middle: the smallest start may lie before it.
            std::size_t from = text.size() / 2;
            while ((static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
            ASSERT_EQ(show(re->find_at(text, from)), show(oracle->find_at(text, from))) << pattern << " from " << from;
        }
    }
}

// End-anchored patterns that are a literal at the end after a run of one
// ASCII class (or two runs): which have the fact, and the walk back from
// the end, and the reversed automaton in its place, against the oracle.
TEST(EndAnchored, WalksBackOverRunsAsTheSimulation) {
    const struct {
        const char* pattern;
        bool walks;
    } rows[] = {
        {"[ -~]*ABC$", true},
        {"[ab]*ab$", true},
        {"[ab]+ a$", true},
        {"[ab]+ +b$", true},   // two runs
        {"[ -~]+(?i:Ab)$", true},
        {"[ab]*é$", true},     // the literal need not be ASCII
        {"^[ab]*ab$", false},  // a ^ too
        {"(?m:[ab]*ab$)", false},
        {"[ab]*a$|b$", false},
        {"[aé]*ab$", false},   // the class is not ASCII
        {"(a|b$)$", false},
        {"[ab]{2}ab$", false},
    };
    std::mt19937 rng(12);
    for (const auto& row : rows) {
        const auto re = Regex::new_(row.pattern);
        const auto by_automaton = Regex::new_(row.pattern, {.reverse_suffix_walks = false});
        const auto oracle =
            Regex::new_(row.pattern, {.bounds = BoundsEngine::BoundsScan, .prefilter = false, .from_end = false});
        ASSERT_TRUE(re && by_automaton && oracle) << row.pattern;
        EXPECT_EQ(re->plan().from_end_walks, row.walks) << row.pattern;
        EXPECT_FALSE(by_automaton->plan().from_end_walks) << row.pattern;
        std::vector<std::string> cases = texts(rng);
        for (const char* tail : {"ab", " ab", "bab", "b b", "ABC", "x ABC", "\nAbab", "aé", " é"}) {
            cases.push_back(tail);
            cases.push_back(std::string(3000, 'a') + tail);
            cases.push_back("ab\nb a" + std::string(tail));
        }
        for (const std::string& text : cases) {
            const auto want = text.size() < 10 ? reference_find_all(*oracle, text) : oracle->find_all(text);
            for (const Regex* r : {&*re, &*by_automaton}) {
                const auto got = r->find_all(text);
                ASSERT_EQ(got.size(), want.size()) << row.pattern << " on " << text.size() << " bytes";
                for (std::size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(show(got[i]), show(want[i])) << row.pattern << " on " << text.size() << " bytes";
                }
                ASSERT_EQ(r->is_match(text), !want.empty()) << row.pattern;
            }
        }
    }
}

}  // namespace
}  // namespace quarn
