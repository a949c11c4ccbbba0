// Matches started at a position: the walk begins there, and the text before
// it stays visible to anchors, word boundaries and lookbehind, as with
// find_at. (The walk from 0 is find_all, which the shared cases cover.)

#include "engine/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quarn {
namespace {

struct Row {
    std::string pattern;
    std::string text;
    std::size_t from;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
};

class MatchesFromTest : public ::testing::TestWithParam<Row> {};

TEST_P(MatchesFromTest, WalksFromThePositionWithEarlierTextAsContext) {
    const Row& row = GetParam();
    auto regex = Regex::new_(row.pattern);
    ASSERT_TRUE(regex.has_value());
    Matches matches(*regex, row.text, Want::Bounds, row.from);
    std::vector<std::pair<std::size_t, std::size_t>> got;
    while (auto m = matches.next()) got.emplace_back(m->start, m->end);
    EXPECT_EQ(got, row.spans);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MatchesFromTest,
    ::testing::Values(Row{"(<:a)b", "abab", 1, {{1, 2}, {3, 4}}},
                      Row{"^a|b", "aab", 1, {{2, 3}}},          // ^ is the text's start, not `from`
                      Row{"\\ba", "a aa", 3, {}},               // no boundary inside "aa"
                      Row{"a*", "baa", 1, {{1, 3}, {3, 3}}},    // the empty match after "aa"
                      Row{"x*", "ab", 2, {{2, 2}}},             // from the end: one empty match
                      Row{"é", "éaé", 2, {{3, 5}}}));           // byte offsets, on a boundary

}  // namespace
}  // namespace quarn
