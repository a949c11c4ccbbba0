// One Regex searched from several threads at once gives every thread the
// answers a single thread gets. Run under ThreadSanitizer in CI, this also
// shows that searches share no mutable state.

#include <gtest/gtest.h>

#include <barrier>
#include <string>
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

// Some tables are built by the first search that needs them (the
// relaxation's searches for backreferences, the reversed automaton of a
// search from the end or from a suffix literal, the pruned replica's
// tables, the literal searcher's Aho-Corasick automaton): threads that all
// make that first search at once, on a Regex no one has searched yet, each
// get the answers of a Regex searched by one.
TEST(Concurrency, FirstSearchesFromManyThreadsAtOnceBuildTheTablesOnce) {
    std::string words = "Holmes|abcd";  // more literals than Teddy takes: the Aho-Corasick automaton
    for (int i = 0; i < 70; ++i) words += "|w" + std::to_string(i);
    const std::string patterns[] = {"(a+)b\\1",             // relaxed starts
                                    "(>:(a)\\1)a",          // a lookaround body with a backreference
                                    "[a-z]+!$",             // from the end
                                    "\\w+\\s+Holmes",         // reverse suffix
                                    "(a|ab)(c|bcd)(d*)",    // captures by the pruned replica
                                    words};
    std::string text;
    for (int i = 0; i < 100; ++i) text += "aabaa aab abcd aaa Holmes  x Holmes ";
    text += "end!";
    for (const std::string& pattern : patterns) {
        const auto expected = Regex::new_(pattern)->find_all(text);
        ASSERT_FALSE(expected.empty()) << pattern;
        for (int round = 0; round < 4; ++round) {
            const auto re = Regex::new_(pattern);
            ASSERT_TRUE(re) << pattern;
            constexpr int kThreads = 8;
            std::barrier start(kThreads);
            std::vector<std::vector<Match>> results(kThreads);
            std::vector<std::thread> threads;
            for (auto& r : results) {
                threads.emplace_back([&] {
                    start.arrive_and_wait();
                    r = re->find_all(text);
                });
            }
            for (auto& t : threads) t.join();
            for (const auto& r : results) EXPECT_EQ(r, expected) << pattern;
        }
    }
}

}  // namespace
}  // namespace quarn
