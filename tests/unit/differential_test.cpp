// Every fast path against the exact simulation. Random small patterns of
// the dialect (lookaround, backreferences, anchors, counted repetition and
// classes included) run on every text over {a, b} up to length 5, and on a
// few with non-ASCII characters; the search through Regex (first-byte
// filter, one-pass bounds scan, captures only on the match) must report the
// same leftmost match, captures, matches and is_match as one exact attempt
// per start position. A mismatch prints a ready-to-paste [[case]].

#include <gtest/gtest.h>

#include <random>

#include "engine/regex.h"
#include "support/reference.h"

namespace quarn {
namespace {

using testing::reference_find;
using testing::reference_find_all;
using testing::show;

class PatternMaker {
public:
    explicit PatternMaker(std::uint32_t seed) : rng_(seed) {}

    std::string make(int depth = 0) {
        const int pick = roll(depth > 2 ? 6 : 20);
        switch (pick) {
            case 0: case 1: case 2: return std::string(1, "ab"[roll(2)]);
            case 3: return ".";
            case 4: return std::vector<std::string>{"[ab]", "[^a]", "[b-a]", "\\w", "\\W"}[roll(5)];
            case 5: return std::vector<std::string>{"^", "$", "\\b", "\\B", ""}[roll(5)];
            case 6: case 7: return make(depth + 1) + make(depth + 1);
            case 8: return make(depth + 1) + "|" + make(depth + 1);
            case 9: return atom(depth) + std::vector<std::string>{"*", "+", "?", "*?", "+?"}[roll(5)];
            case 10: return atom(depth) + std::vector<std::string>{"{2}", "{0,2}", "{1,}", "{2}?", "{1,3}?"}[roll(5)];
            case 11: case 12: ++groups_; return "(" + make(depth + 1) + ")";
            case 13: return "(?:" + make(depth + 1) + ")";
            case 14: return std::vector<std::string>{"(>:", "(>~:", "(<:", "(<~:"}[roll(4)] + make(depth + 1) + ")";
            case 15: return groups_ > 0 ? "\\" + std::to_string(1 + roll(groups_)) : "a";
            case 16: return groups_ > 0 ? "\\g{-1}" : "b";
            case 17: return "(?<n>" + make(depth + 1) + ")\\g{n}";
            case 18: return "(?i:" + make(depth + 1) + ")";
            default: return "(?m:" + make(depth + 1) + ")";
        }
    }

private:
    std::string atom(int depth) {
        const std::string body = make(depth + 1);
        return body.size() == 1 ? body : "(?:" + body + ")";
    }
    int roll(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    std::mt19937 rng_;
    int groups_ = 0;
};

std::vector<std::string> texts() {
    std::vector<std::string> out = testing::ab_texts(5);
    for (const char* t : {"aé b", "Ab\nab", "日aa日", "a\nb\n"}) out.push_back(t);
    return out;
}

TEST(Differential, FastPathsAgreeWithTheExactSimulation) {
    const auto all_texts = texts();
    int compared = 0;
    for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
        PatternMaker maker(seed);
        const std::string pattern = maker.make();
        const auto re = Regex::new_(pattern);
        if (!re) continue;  // a generated form the grammar refuses ("a**")
        for (const auto& text : all_texts) {
            ++compared;
            const auto want = reference_find(*re, text, 0);
            const auto got = re->find(text);
            ASSERT_EQ(show(got), show(want)) << "[[case]]\nname = \"regression-\"\npattern = '" << pattern
                                             << "'\ntext = \"" << text << "\"\nfind = ...";
            const auto bounds = re->find(text, Want::Bounds);
            ASSERT_EQ(bounds.has_value(), want.has_value()) << pattern << " on " << text;
            if (bounds) {
                ASSERT_EQ(std::pair(bounds->start, bounds->end), std::pair(want->start, want->end)) << pattern;
            }
            ASSERT_EQ(re->is_match(text), want.has_value()) << pattern << " on " << text;
            const auto all = re->find_all(text);
            const auto want_all = reference_find_all(*re, text);
            ASSERT_EQ(all.size(), want_all.size()) << pattern << " on " << text;
            for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(show(all[i]), show(want_all[i])) << pattern;
        }
    }
    EXPECT_GT(compared, 50000);
}

}  // namespace
}  // namespace quarn
