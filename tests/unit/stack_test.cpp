// The nesting limit bounds the stack: a pattern nested as deep as the limit
// allows compiles, searches, copies and is destroyed on a thread with a
// 256 KB stack, with the answers it gives on the main thread. The parser
// keeps its open groups on a stack of its own; the walks that still recurse
// once per level (the compiler, nested lookaround evaluation, the copy and
// destruction of trees and automata) keep their frames small enough for
// the whole limit to fit. Each pattern below nests in a different way, so
// that each of those walks meets its worst case.
//
// Skipped under the sanitizers, whose instrumentation makes every frame
// several times larger.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "engine/regex.h"
#include "error/limits.h"
#include "support/reference.h"

namespace quarn {
namespace {

using testing::show;

constexpr std::size_t kStackBytes = 256 * 1024;

// open^n inner close^n
std::string nested(const std::string& open, const std::string& inner, const std::string& close, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += open;
    s += inner;
    for (std::size_t i = 0; i < n; ++i) s += close;
    return s;
}

// Every kind of walk at the full depth; where one level opens two groups,
// half as many levels.
const std::size_t kDepth = kMaxNesting;
const std::string kPatterns[] = {
    nested("(", "a", ")", kDepth),
    nested("(?:a|", "b", ")", kDepth),
    nested("(a", "b", ")+", kDepth),
    nested("(a", "b", ")\\1", kDepth),
    nested("(>:", "a", ")", kDepth),
    nested("(<:", "a", ")", kDepth),
    nested("(>~:x", "a", ")", kDepth),
    nested("(<~:x", "a", ")", kDepth),
    nested("(>:.*(", "b", "))", kDepth / 2),
    nested("(<:(a)\\1(", "a", "))", kDepth / 2),
    nested("(@*:a|(b", "a", ")*)", kDepth / 2),
};

const std::string kText = "xxaab" + std::string(40, 'a') + "b";

// Everything a caller does with a Regex, as text to compare.
std::string exercise(const std::string& pattern) {
    auto re = Regex::new_(pattern);
    if (!re) return to_string(re.error());
    const Regex copy = *re;
    std::string out = show(re->find(kText)) + " | " + (re->is_match(kText) ? "yes" : "no") + " |";
    for (const auto& m : copy.find_all(kText)) out += " " + show(m);
    out += " | " + show(copy.match_at(kText, 2));
    return out;
}

void* run_job(void* job) {
    (*static_cast<std::function<void()>*>(job))();
    return nullptr;
}

// Runs f on a new thread with a stack of `bytes`.
void on_small_stack(std::size_t bytes, std::function<void()> f) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_job, &f), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(Stack, TheDeepestPatternsRunOnASmallStack) {
    if (kSanitized) GTEST_SKIP() << "sanitizer frames are larger than the stack this test allows";
    for (const std::string& pattern : kPatterns) {
        const std::string want = exercise(pattern);
        EXPECT_EQ(want.find("compilation error"), std::string::npos) << pattern.substr(0, 24) << ": " << want;
        std::string got;
        on_small_stack(kStackBytes, [&] { got = exercise(pattern); });
        EXPECT_EQ(got, want) << pattern.substr(0, 24);
    }
}

TEST(Stack, OneLevelMoreIsTheLimitsError) {
    if (kSanitized) GTEST_SKIP() << "sanitizer frames are larger than the stack this test allows";
    std::string got;
    on_small_stack(kStackBytes, [&] { got = exercise(nested("(", "a", ")", kMaxNesting + 1)); });
    EXPECT_EQ(got, "compilation error: " + nesting_limit_message());
}

}  // namespace
}  // namespace quarn
