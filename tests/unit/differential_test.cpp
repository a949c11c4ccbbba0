// Every engine against the oracle on random patterns: small patterns of the
// dialect (lookaround, backreferences, anchors, counted repetition and
// classes included, nested deeper than the exhaustive tester goes; 1500 of
// them, 300 under the sanitizers) on every text over {a, b} up to length 5
// and on a few with non-ASCII characters, through every engine
// configuration of support/engines.h. Each must report what the oracle (one
// exact attempt per start, lookaround by plain runs) reports: find with and
// without captures, find_at, match_at and try_match_at at every position,
// find_all and is_match. Configurations that run the same code on a text
// are checked once. A mismatch prints a ready-to-paste [[case]].

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

#include "engine/regex.h"
#include "support/engines.h"

namespace quarn {
namespace {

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

TEST(Differential, EveryEngineAgreesWithTheOracle) {
    const auto all_texts = texts();
    std::size_t checks = 0, mismatches = 0;
    const std::uint32_t seeds = testing::kSanitized ? 300 : 1500;
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        PatternMaker maker(seed);
        const std::string pattern = maker.make();
        const auto base = Regex::new_(pattern);
        if (!base) continue;  // a generated form the grammar refuses ("a**")
        std::vector<std::pair<std::string_view, Regex>> regexes;
        for (const auto& engine : testing::engines()) {
            auto re = Regex::new_(pattern, engine.options);
            ASSERT_TRUE(re) << pattern;
            if (testing::serves(*re, engine)) regexes.emplace_back(engine.name, std::move(*re));
        }
        for (const auto& text : all_texts) {
            const testing::Answers want(*base, text);
            std::set<std::string> done;
            for (const auto& [name, re] : regexes) {
                if (!done.insert(testing::work_key(re, text.size())).second) continue;
                ++checks;
                const auto m = testing::first_mismatch(re, text, want);
                if (m && ++mismatches <= 5) {
                    ADD_FAILURE() << "engine " << name << ": " << m->what << " gave " << m->got << ", the oracle "
                                  << m->want << "\n"
                                  << testing::mismatch_case("regression-" + std::string(name) + "-", pattern, text, re,
                                                            want, name, *m);
                }
            }
        }
    }
    std::printf("differential: %zu (pattern, text, engine) checks, %zu mismatches\n", checks, mismatches);
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace quarn
