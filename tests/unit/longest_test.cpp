// find_all by the longest end of every start (LongestEnds), against the
// search by the letter: forced from the first search, switched to after a
// few matches, and never, on random patterns without backreferences
// (lookaround included) over every text over {a, b} up to length 5 and on
// longer random texts, with captures and bounds only. The pattern that
// makes resumed searches read to the end of the text for every match is
// among them.

#include <gtest/gtest.h>

#include <random>

#include "engine/longest.h"
#include "engine/regex.h"
#include "support/literal_search.h"
#include "support/random_patterns.h"
#include "support/reference.h"

namespace quarn {
namespace {

using testing::show;

std::string shown(const std::vector<Match>& all) {
    std::string out;
    for (const Match& m : all) out += show(m) + "; ";
    return out;
}

void expect_find_all_as_literal(const std::string& pattern, const std::vector<std::string>& texts) {
    for (const std::uint64_t after : {std::uint64_t{0}, std::uint64_t{3}, kNeverSwitch}) {
        PlanOptions options;
        options.longest_ends_after = after;
        auto re = Regex::new_(pattern, options);
        if (!re) return;  // a form the grammar refuses ("a**")
        for (const auto& text : texts) {
            const std::string want = shown(testing::literal_find_all(*re, text));
            ASSERT_EQ(shown(re->find_all(text)), want) << pattern << " on \"" << text << "\", switch after " << after;
            std::string bounds;
            for (const Match& m : re->find_all(text, Want::Bounds)) bounds += std::to_string(m.start) + ".." + std::to_string(m.end) + " ";
            std::string want_bounds;
            for (const Match& m : testing::literal_find_all(*re, text)) want_bounds += std::to_string(m.start) + ".." + std::to_string(m.end) + " ";
            ASSERT_EQ(bounds, want_bounds) << pattern << " on \"" << text << "\"";
        }
    }
}

TEST(LongestEnds, FindAllAgreesWithTheLiteralSearch) {
    std::vector<std::string> texts = testing::ab_texts(5);
    std::mt19937 rng(11);
    for (int i = 0; i < 8; ++i) {
        std::string t;
        const std::size_t len = 30 + rng() % 50;
        for (std::size_t j = 0; j < len; ++j) t += i % 2 == 0 ? "ab"[rng() % 2] : "aab b\n"[rng() % 6];
        texts.push_back(t);
    }
    texts.push_back("aé b日a\nb");
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        expect_find_all_as_literal(testing::PatternMaker(seed, false).make(), texts);
    }
}

// Every match of these reads far past its end when searched forward.
TEST(LongestEnds, PatternsThatReadPastTheirMatches) {
    const std::vector<std::string> texts = {std::string(300, 'A'), std::string(100, 'A') + "b" + std::string(100, 'A'),
                                            "ABAB\nAB", "", "x"};
    for (const char* pattern : {".*[^A-Z]|[A-Z]", "(A)(?:.*b)?", "A|(?s:.*)Z", "(<:A)|A.*b", "A(>:.*b)|A",
                                "(?m:^)|A*b", "\\b|.*x"}) {
        expect_find_all_as_literal(pattern, texts);
    }
}

// Blocks of a few bytes, so that the walk crosses many of them, multi-byte
// characters straddling their nominal edges included.
TEST(LongestEnds, SmallBlocksGiveTheSameEnds) {
    const std::string texts[] = {"aab ab\nbba aé日b a", std::string(40, 'A') + "bA", "", "é"};
    for (const char* pattern : {".*[^A-Z]|[A-Z]", "a|b+", "(<:a)b|$", "\\b", "é?a*(>:b)"}) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re) << pattern;
        for (const std::string& text : texts) {
            const std::vector<Match> want = testing::literal_find_all(*re, text);
            for (const std::size_t block : {1, 2, 3, 7}) {
                SearchContext context(text);
                auto ends = LongestEnds::compute(re->nfa(), context, 0, block);
                ASSERT_TRUE(ends) << pattern;
                std::vector<Match> got;
                for (std::size_t p = 0; p <= text.size();) {
                    const auto m = ends->first_from(p);
                    if (!m) break;
                    got.push_back(Match{{}, m->first, m->second});
                    if (m->second > m->first) {
                        p = m->second;
                    } else if (m->second < text.size()) {
                        p = m->second + utf8_len(static_cast<unsigned char>(text[m->second]));
                    } else {
                        break;
                    }
                }
                std::string shown_got, shown_want;
                for (const Match& m : got) shown_got += std::to_string(m.start) + ".." + std::to_string(m.end) + " ";
                for (const Match& m : want) shown_want += std::to_string(m.start) + ".." + std::to_string(m.end) + " ";
                ASSERT_EQ(shown_got, shown_want) << pattern << " on \"" << text << "\", blocks of " << block;
            }
        }
    }
}

}  // namespace
}  // namespace quarn
