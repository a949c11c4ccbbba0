// The shared case tables, run through the C interface instead of the core:
// compile errors must come back as the same texts, and every `find` as the
// same bounds, with quarn_match_text exactly the text's bytes between them.
// Cases whose pattern or text holds a NUL cannot be written as C strings and
// are left to the core's runner.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quarn.h"
#include "support/cases.h"

namespace quarn {
namespace {

struct FreeRegex {
    void operator()(RegexHandle* regex) const { quarn_free_regex(regex); }
};
struct FreeMatch {
    void operator()(MatchHandle* match) const { quarn_free_match(match); }
};
struct FreeString {
    void operator()(char* s) const { quarn_free_string(s); }
};
using RegexPtr = std::unique_ptr<RegexHandle, FreeRegex>;
using MatchPtr = std::unique_ptr<MatchHandle, FreeMatch>;
using StringPtr = std::unique_ptr<char, FreeString>;

bool fits_c_string(const std::string& s) { return s.find('\0') == std::string::npos; }

void check_case(const testing::Case& c) {
    char* raw_error = nullptr;
    RegexPtr regex(quarn_compile(c.pattern.c_str(), &raw_error));
    StringPtr error(raw_error);
    if (c.error) {
        EXPECT_EQ(regex, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error.get()), *c.error);
        return;
    }
    ASSERT_NE(regex, nullptr) << (error ? error.get() : "(no error text)");
    ASSERT_TRUE(c.text.has_value());
    const std::string& text = *c.text;

    char* raw_find_error = nullptr;
    MatchPtr match(quarn_find(regex.get(), text.c_str(), &raw_find_error));
    StringPtr find_error(raw_find_error);
    EXPECT_EQ(find_error, nullptr);
    if (c.has_find) {
        if (!c.find) {
            EXPECT_EQ(match, nullptr);
        } else {
            ASSERT_NE(match, nullptr);
            const auto [start, end] = *c.find;
            EXPECT_EQ(quarn_match_start(match.get()), static_cast<int>(start));
            EXPECT_EQ(quarn_match_end(match.get()), static_cast<int>(end));
            StringPtr matched(quarn_match_text(match.get()));
            ASSERT_NE(matched, nullptr);
            ASSERT_LE(start, end);
            ASSERT_LE(end, text.size());
            EXPECT_EQ(std::string(matched.get()), text.substr(start, end - start));
        }
    }
    if (c.is_match) {
        EXPECT_EQ(quarn_is_match(regex.get(), text.c_str()), *c.is_match ? 1 : 0);
    } else {
        EXPECT_EQ(quarn_is_match(regex.get(), text.c_str()), match != nullptr ? 1 : 0);
    }
}

TEST(CFaceCases, EveryCaseAgreesThroughTheCInterface) {
    const auto cases = testing::load_cases(QUARN_CASES_DIR);
    std::size_t run = 0;
    for (const auto& c : cases) {
        if (!c.for_core || !fits_c_string(c.pattern) || (c.text && !fits_c_string(*c.text))) {
            continue;
        }
        SCOPED_TRACE(c.file + ": " + c.name);
        check_case(c);
        ++run;
    }
    RecordProperty("cases", static_cast<int>(run));
}

}  // namespace
}  // namespace quarn
