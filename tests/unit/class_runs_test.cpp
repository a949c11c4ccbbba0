// The walk over runs of byte classes (ClassRuns) against the oracle, where
// the case tables do not reach its edges: texts of every length up to just
// past the longest it serves, made of bytes its sets hold and do not hold,
// characters above 0x7F among them (letters and spaces a class may hold,
// a character of four bytes; texts are valid UTF-8), searched from every
// position
// by the plan's own configuration and the matrix's ones for the walk.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/class_runs.h"
#include "engine/regex.h"
#include "support/engines.h"

namespace quarn {
namespace {

struct Family {
    std::string_view pattern;
    bool chain;  // whether the walk serves it
    std::vector<std::string_view> pieces;  // what its texts are made of
};

TEST(ClassRuns, AgreeWithTheOracleOnShortTexts) {
    const std::vector<std::string_view> high = {"\xc3\xa9", "\xc2\xa0", "\xe2\x80\x83", "\xf0\x9f\x98\x80"};
    const std::vector<Family> families = {
        {"\\w+\\s+\\w+", true, {"a", "Zb", "_", "7", " ", "\t", ",", "'"}},
        {"^[A-Z][a-z]+", true, {"A", "b", "c", " ", "Q"}},
        {"[0-9]{4}-[0-9]{2}", true, {"1", "20", "-", "x", " "}},
        // The second state's run skipped after a failed attempt, and a start
        // state with a loop of its own (no skip).
        {"a[a-z]*[0-9]", true, {"a", "b", "1", " ", "aa"}},
        {"[a-z]*[0-9]x", true, {"a", "1", "x", "y", " "}},
        // Accepting inside the chain, then on past a separator.
        {"\\d+(?:\\.\\d+)?", true, {"1", "23", ".", "x", ".."}},
        {"a{2}b+", true, {"a", "b", "c", "aa"}},
        // Classes that hold characters above 0x7F, an empty match.
        {"[^ ]+ [^ ]+", true, {"a", " ", "bc", "\t"}},
        {"x*", true, {"x", "y", " "}},
        // No chain: a state stepped back to from a later one, a state with
        // two ways on.
        {"a{2,4}b", false, {"a", "b", "c", "aa"}},
        {"(?:ab)+", false, {"a", "b", "ab", " "}},
        {"[a-z]+ing", false, {"in", "g", "i", "ng", "a", " "}},
    };
    std::mt19937 random(20240103);
    std::size_t checked = 0;
    for (const Family& family : families) {
        std::vector<std::string> texts;
        for (std::size_t length = 0; length <= ClassRuns::kMaxTextBytes + 6; ++length) {
            for (int n = 0; n < 6; ++n) {
                std::string text;
                while (text.size() < length) {
                    // One piece in twelve above 0x7F, in half the texts.
                    const bool above = n % 2 == 1 && random() % 12 == 0;
                    text += above ? high[random() % high.size()] : family.pieces[random() % family.pieces.size()];
                }
                texts.push_back(text);
            }
        }
        for (const testing::Engine& engine : testing::engines()) {
            const std::string_view name = engine.name;
            if (name != "plan" && !name.starts_with("quick-class-runs")) continue;
            const auto re = Regex::new_(family.pattern, engine.options);
            ASSERT_TRUE(re.has_value()) << family.pattern;
            if (name.starts_with("quick-class-runs")) {
                ASSERT_EQ(re->walks_class_runs(), family.chain) << family.pattern << " (" << name << ")";
            }
            for (const std::string& text : texts) {
                const testing::Answers want(*re, text);
                const auto mismatch = testing::first_mismatch(*re, text, want);
                ASSERT_FALSE(mismatch.has_value())
                    << family.pattern << " on \"" << text << "\" (" << name << "): " << mismatch->what << " gave "
                    << mismatch->got << ", the oracle " << mismatch->want;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace quarn
