// One Regex searched from several threads at once gives every thread the
// answers a single thread gets. Run under ThreadSanitizer in CI, this also
// shows that searches share no mutable state.

#include <gtest/gtest.h>

#include <thread>

#include "engine/regex.h"

namespace quarn {
namespace {

TEST(Concurrency, ThreadsSearchingOneRegexAgreeWithOneThread) {
    const char* patterns[] = {"(\\w+)@(\\w+)\\.com", "(<:a+)b(>~:c)", "(a|b)*\\1", "\\b(?i:holmes)\\b"};
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "mail bob" + std::to_string(i) + "@example.com aab aabc abba Holmes holmesX ";
    }
    for (const char* pattern : patterns) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re) << pattern;
        const auto expected = re->find_all(text);
        ASSERT_FALSE(expected.empty()) << pattern;
        std::vector<std::vector<Match>> results(8);
        std::vector<std::thread> threads;
        for (auto& r : results) threads.emplace_back([&] { r = re->find_all(text); });
        for (auto& t : threads) t.join();
        for (const auto& r : results) EXPECT_EQ(r, expected) << pattern;
    }
}

}  // namespace
}  // namespace quarn
