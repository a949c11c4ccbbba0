#pragma once
// A case's own expected values checked against one Regex (GoogleTest
// expectations): the leftmost match and its captures, find_all, is_match
// and the substitution. Shared by cases_test.cpp (the plan's own choice)
// and engines_test.cpp (every engine).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/regex.h"
#include "replace/replace.h"
#include "support/cases.h"

namespace quarn::testing {

inline std::string show_span(const std::optional<std::pair<std::size_t, std::size_t>>& s) {
    return s ? "[" + std::to_string(s->first) + ", " + std::to_string(s->second) + "]" : "[]";
}

inline void expect_case_values(const Case& c, const Regex& re) {
    const std::string& text = *c.text;
    const auto m = re.find(text);
    if (c.has_find) {
        std::optional<std::pair<std::size_t, std::size_t>> got;
        if (m) got = std::pair{m->start, m->end};
        EXPECT_EQ(show_span(got), show_span(c.find)) << "find";
    }
    if (c.captures) {
        ASSERT_TRUE(m) << "captures need a match";
        std::vector<std::string> got, want;
        for (std::size_t g = 1; g < m->captures.size(); ++g) got.push_back(show_span(m->captures[g]));
        for (const auto& s : *c.captures) want.push_back(show_span(s));
        EXPECT_EQ(got, want) << "captures";
    }
    if (c.find_all) {
        std::vector<std::string> got, want;
        for (const auto& x : re.find_all(text)) got.push_back(show_span(std::pair{x.start, x.end}));
        for (const auto& x : *c.find_all) want.push_back(show_span(x));
        EXPECT_EQ(got, want) << "find_all";
    }
    const bool expect_match = c.is_match ? *c.is_match : (c.has_find ? c.find.has_value() : m.has_value());
    EXPECT_EQ(re.is_match(text), expect_match) << "is_match";
    if (c.repl && c.sub) {
        EXPECT_EQ(substitute(re, Replacement::parse(*c.repl), text, c.count), *c.sub) << "sub";
    }
}

}  // namespace quarn::testing
