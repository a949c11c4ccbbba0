// The shared state set and closure walk: a cleared set is empty, including
// across the wrap of its generation counter, and the walk visits states in
// the depth-first order the engines rely on.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/closure.h"

namespace quarn {
namespace {

TEST(StateSet, InsertContainsClear) {
    StateSet set(4);
    EXPECT_FALSE(set.contains(2));
    EXPECT_TRUE(set.insert(2));
    EXPECT_FALSE(set.insert(2));
    EXPECT_TRUE(set.contains(2));
    EXPECT_FALSE(set.contains(3));
    set.clear();
    EXPECT_FALSE(set.contains(2));
}

// Started just below the wrap: marks made before it must not read as
// members after it, when the counter comes round to their old value.
TEST(StateSet, ClearAcrossTheWrapForgetsOldMarks) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    StateSet set(3, kMax - 1);
    set.insert(0);  // marked kMax - 1
    set.clear();
    set.insert(1);  // marked kMax
    set.clear();    // wraps: every mark reset, generation 1
    EXPECT_EQ(set.generation(), 1u);
    EXPECT_FALSE(set.contains(0));
    EXPECT_FALSE(set.contains(1));
    for (std::uint32_t g = 1; g < 4; ++g) {
        EXPECT_FALSE(set.contains(0));
        set.clear();
    }
    set.insert(2);
    EXPECT_TRUE(set.contains(2));
}

// 0 -> 1, 0 -> 2, 2 -> 3, 3 -> 1: the last pushed successor is explored
// first, and a state is reported once.
TEST(Closure, DepthFirstLastPushedFirst) {
    const std::vector<std::vector<std::size_t>> edges{{1, 2}, {}, {3}, {1}};
    StateSet seen(edges.size());
    std::vector<std::size_t> stack{0};
    std::vector<std::size_t> order;
    close_over_zero_width(
        seen, stack,
        [&](std::size_t s, auto&& push) {
            for (const std::size_t t : edges[s]) push(t);
        },
        [&](std::size_t s) { order.push_back(s); });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 2, 3, 1}));
    EXPECT_TRUE(stack.empty());
}

}  // namespace
}  // namespace quarn
