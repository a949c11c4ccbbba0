// BoundsScan beginning starts only inside the relaxation's matches, for
// patterns with lookaround (and no backreference), against the search by
// the letter, with the relaxation forced on and off and with find_all's
// switch to LongestEnds on and off: random patterns on every text over
// {a, b} up to length 5 and on longer random texts. Lookbehind bodies of a
// few characters are answered by a scan over the window before each
// position asked; the search by the letter runs one from every start.

#include <gtest/gtest.h>

#include <random>

#include "engine/regex.h"
#include "engine/simulator.h"
#include "support/literal_search.h"
#include "support/random_patterns.h"
#include "support/reference.h"

namespace quarn {
namespace {

using testing::show;

TEST(RelaxedScan, AgreesWithTheLiteralSearch) {
    std::vector<std::string> texts = testing::ab_texts(5);
    std::mt19937 rng(5);
    for (int i = 0; i < 6; ++i) {
        std::string t;
        const std::size_t len = 30 + rng() % 50;
        for (std::size_t j = 0; j < len; ++j) t += i % 2 == 0 ? "ab"[rng() % 2] : "aab b\n"[rng() % 6];
        texts.push_back(t);
    }
    int compared = 0;
    for (std::uint32_t seed = 1; seed <= 8000 && compared < 150; ++seed) {
        const std::string pattern = testing::PatternMaker(seed, false).make();
        // The relaxation narrows BoundsScan's starts: lookaround kept off the DFA.
        PlanOptions forced;
        forced.relaxed_starts = true;
        forced.lookaround_dfa = false;
        const auto plain = Regex::new_(pattern, forced);
        if (!plain || !plain->plan().relaxed_starts) continue;
        ++compared;
        for (const bool relaxed : {true, false}) {
            for (const std::uint64_t after : {std::uint64_t{0}, kNeverSwitch}) {
                PlanOptions options;
                options.relaxed_starts = relaxed;
                options.lookaround_dfa = false;
                options.longest_ends_after = after;
                const auto re = Regex::new_(pattern, options);
                ASSERT_TRUE(re);
                for (const auto& text : texts) {
                    const auto want = testing::literal_find(*re, text, 0);
                    ASSERT_EQ(show(re->find(text)), show(want)) << pattern << " on \"" << text << "\"";
                    ASSERT_EQ(re->is_match(text), want.has_value()) << pattern << " on \"" << text << "\"";
                    const auto all = re->find_all(text);
                    const auto want_all = testing::literal_find_all(*re, text);
                    ASSERT_EQ(all.size(), want_all.size()) << pattern << " on \"" << text << "\"";
                    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(show(all[i]), show(want_all[i])) << pattern;
                }
            }
        }
    }
    EXPECT_EQ(compared, 150);
}

// Texts longer than the table of recent answers: answers found one position
// at a time are forgotten and found again, against the scans that keep every
// position's answer.
TEST(RelaxedScan, LongTextsForgetNoAnswerWrongly) {
    constexpr LookaroundPolicy kScans{.lookahead_scan_after = 0, .lookbehind_scan = true, .lookbehind_window = 0};
    std::mt19937 rng(3);
    std::string text;
    for (int i = 0; i < 9000; ++i) text += "aab x.\n"[rng() % 7];
    for (const char* pattern : {"(<:a)b", "(<~:ab)a+", "a(>:b)", "(>~:a)b.", "(<:\\s(>:[a-z]))\\w+",
                                "\\b\\w+(>:x)", "(>:[^x]*x)a", "(<:x(?:a|b){0,3})\\s"}) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re) << pattern;
        std::string got, want;
        for (const Match& m : re->find_all(text)) got += show(m) + "; ";
        // One context for the whole walk, so that each scan runs once.
        SearchContext context(text, kScans);
        NfaSimulator sim(re->nfa(), context);
        for (std::size_t p = 0; p <= text.size();) {
            std::optional<Match> m;
            for (std::size_t q = p; q <= text.size() && !(m = sim.run(q)); ++q) {}
            if (!m) break;
            want += show(m) + "; ";
            p = m->end > m->start ? m->end : m->end + 1;  // the text is ASCII
        }
        ASSERT_EQ(got, want) << pattern;
    }
}

}  // namespace
}  // namespace quarn
