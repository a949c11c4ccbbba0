// Runs every [[case]] of tests/cases/*.toml through the core Regex: compile
// errors, the leftmost match with its captures, find_all, is_match and
// substitution. Each case is one parameterised test named after the case, so
// a failure names the row to look at.

#include <gtest/gtest.h>

#include <set>

#include "engine/regex.h"
#include "replace/replace.h"
#include "support/cases.h"

namespace quarn {
namespace {

using testing::Case;

std::vector<Case> core_cases() {
    std::vector<Case> out;
    for (auto& c : testing::load_cases(QUARN_CASES_DIR)) {
        if (c.for_core) out.push_back(std::move(c));
    }
    return out;
}

std::string show(const std::optional<std::pair<std::size_t, std::size_t>>& s) {
    return s ? "[" + std::to_string(s->first) + ", " + std::to_string(s->second) + "]" : "[]";
}

class CaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(CaseTest, Holds) {
    const Case& c = GetParam();
    auto re = Regex::new_(c.pattern);
    if (c.error) {
        ASSERT_FALSE(re) << "expected the error: " << *c.error;
        EXPECT_EQ(to_string(re.error()), *c.error);
        return;
    }
    ASSERT_TRUE(re) << to_string(re.error());
    const std::string& text = *c.text;
    const auto m = re->find(text);
    if (c.has_find) {
        std::optional<std::pair<std::size_t, std::size_t>> got;
        if (m) got = std::pair{m->start, m->end};
        EXPECT_EQ(show(got), show(c.find)) << "find";
        // The bounds-only search must agree with the full one.
        const auto b = re->find(text, Want::Bounds);
        EXPECT_EQ(b.has_value(), m.has_value());
        if (b && m) {
            EXPECT_EQ(std::pair(b->start, b->end), std::pair(m->start, m->end));
        }
    }
    if (c.captures) {
        ASSERT_TRUE(m) << "captures need a match";
        std::vector<std::string> got, want;
        for (std::size_t g = 1; g < m->captures.size(); ++g) got.push_back(show(m->captures[g]));
        for (const auto& s : *c.captures) want.push_back(show(s));
        EXPECT_EQ(got, want) << "captures";
    }
    if (c.find_all) {
        std::vector<std::string> got, want;
        for (const auto& x : re->find_all(text)) got.push_back(show(std::pair{x.start, x.end}));
        for (const auto& x : *c.find_all) want.push_back(show(x));
        EXPECT_EQ(got, want) << "find_all";
    }
    const bool expect_match = c.is_match ? *c.is_match : (c.has_find ? c.find.has_value() : m.has_value());
    EXPECT_EQ(re->is_match(text), expect_match) << "is_match";
    if (c.repl && c.sub) {
        EXPECT_EQ(substitute(*re, Replacement::parse(*c.repl), text, c.count), *c.sub) << "sub";
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseTest, ::testing::ValuesIn(core_cases()), case_name);

TEST(CaseFiles, NamesAreUnique) {
    std::set<std::string> seen;
    for (const auto& c : testing::load_cases(QUARN_CASES_DIR)) {
        EXPECT_TRUE(seen.insert(c.name).second) << "duplicate case name " << c.name << " in " << c.file;
    }
}

}  // namespace
}  // namespace quarn
