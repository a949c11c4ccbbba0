// Runs every [[case]] of tests/cases/*.toml through the core Regex: compile
// errors, the leftmost match with its captures, find_all, is_match and
// substitution. Each case is one parameterised test named after the case, so
// a failure names the row to look at.

#include <gtest/gtest.h>

#include <set>

#include "engine/regex.h"
#include "support/case_checks.h"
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
    testing::expect_case_values(c, *re);
    if (c.has_find) {
        // The bounds-only search must agree with the full one.
        const auto m = re->find(*c.text);
        const auto b = re->find(*c.text, Want::Bounds);
        EXPECT_EQ(b.has_value(), m.has_value());
        if (b && m) {
            EXPECT_EQ(std::pair(b->start, b->end), std::pair(m->start, m->end));
        }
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
