// Replacement templates: what each template parses into, what it expands
// to for a hand-made match, and the substitution loop over real patterns.
// The parse table pins the part boundaries (a Text part is never empty and
// never next to another); the expansion table works on matches built here,
// so it does not depend on the engine; the substitution table runs Regex.

#include "replace/replace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

using Part = ReplacementPart;

Part text(std::string s) { return {Part::Text{std::move(s)}}; }
Part group(std::uint32_t n) { return {Part::GroupNumber{n}}; }
Part name(std::string s) { return {Part::GroupName{std::move(s)}}; }
Part whole() { return {Part::WholeMatch{}}; }

struct ParseRow {
    std::string tmpl;
    std::vector<Part> parts;
};

class ParseTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseTest, Parts) {
    const ParseRow& row = GetParam();
    EXPECT_EQ(Replacement::parse(row.tmpl).parts, row.parts) << "template: " << row.tmpl;
}

constexpr std::uint32_t kMax = 4294967295u;

INSTANTIATE_TEST_SUITE_P(
    Templates, ParseTest,
    ::testing::Values(
        ParseRow{"", {}},
        ParseRow{"abc", {text("abc")}},
        ParseRow{"$1", {text("$1")}},
        ParseRow{R"(\2\1)", {group(2), group(1)}},
        ParseRow{R"(\12a)", {group(12), text("a")}},
        ParseRow{R"(x\0y)", {text("x"), group(0), text("y")}},
        ParseRow{R"(\007)", {group(7)}},
        ParseRow{R"(\G)", {whole()}},
        ParseRow{R"(a\Gb)", {text("a"), whole(), text("b")}},
        // Escaped characters join the literal text around them.
        ParseRow{R"(a\nb)", {text("anb")}},
        ParseRow{R"(a\\b)", {text("a\\b")}},
        ParseRow{R"(\$\{)", {text("${")}},
        ParseRow{"a\\", {text("a\\")}},
        ParseRow{"\\", {text("\\")}},
        ParseRow{"\\\xC3\xA9", {text("\xC3\xA9")}},
        // \g without a brace is plain text, and what follows is read afresh.
        ParseRow{R"(\gx)", {text("\\gx")}},
        ParseRow{"\\g", {text("\\g")}},
        ParseRow{R"(\g\1)", {text("\\g"), group(1)}},
        ParseRow{R"(\g\\)", {text("\\g\\")}},
        // \g{...}: 0 is the whole match, +digits a number, the rest a name.
        ParseRow{R"(\g{0})", {whole()}},
        ParseRow{R"(\g{00})", {group(0)}},
        ParseRow{R"(\g{+0})", {group(0)}},
        ParseRow{R"(\g{007})", {group(7)}},
        ParseRow{R"(\g{+2})", {group(2)}},
        ParseRow{R"(\g{4294967295})", {group(kMax)}},
        ParseRow{R"(\g{4294967296})", {name("4294967296")}},
        ParseRow{R"(\g{-1})", {name("-1")}},
        ParseRow{R"(\g{+})", {name("+")}},
        ParseRow{R"(\g{++1})", {name("++1")}},
        ParseRow{R"(\g{})", {name("")}},
        ParseRow{R"(\g{ab})", {name("ab")}},
        ParseRow{R"(\g{1a})", {name("1a")}},
        ParseRow{R"(x\g{ab)", {text("x"), name("ab")}},
        ParseRow{R"(\g{)", {name("")}},
        ParseRow{R"(\g{a}}b)", {name("a"), text("}b")}},
        ParseRow{R"(\g{a\1})", {name("a\\1")}},
        // Numbers past 32 bits saturate and so never name a group.
        ParseRow{R"(\4294967295)", {group(kMax)}},
        ParseRow{R"(\4294967296)", {group(kMax)}},
        ParseRow{R"(\99999999999999999999x)", {group(kMax), text("x")}}));

// Built on the text "xaby": whole match 1..3, group 1 "a" at 1..2, group 2
// absent, group 3 "b" at 2..3, group 4 empty at 3..3; names n1 -> 1, n2 -> 2.
struct ExpandRow {
    std::string tmpl;
    std::string expected;
};

class ExpandTest : public ::testing::TestWithParam<ExpandRow> {};

TEST_P(ExpandTest, Text) {
    const ExpandRow& row = GetParam();
    const std::string subject = "xaby";
    Match m;
    m.start = 1;
    m.end = 3;
    m.captures = {std::nullopt, std::pair{1, 2}, std::nullopt, std::pair{2, 3}, std::pair{3, 3}};
    const std::unordered_map<std::string, std::uint32_t> names{{"n1", 1}, {"n2", 2}, {"n3", 3}};
    EXPECT_EQ(Replacement::parse(row.tmpl).expand(subject, m, names), row.expected)
        << "template: " << row.tmpl;
}

INSTANTIATE_TEST_SUITE_P(
    Templates, ExpandTest,
    ::testing::Values(ExpandRow{"", ""}, ExpandRow{"lit", "lit"}, ExpandRow{R"(\0)", "ab"},
                      ExpandRow{R"(\G)", "ab"}, ExpandRow{R"(\g{0})", "ab"},
                      ExpandRow{R"(\g{00})", "ab"}, ExpandRow{R"([\1|\3])", "[a|b]"},
                      ExpandRow{R"(\g{+3}\g{n1})", "ba"}, ExpandRow{R"(<\2>)", "<>"},
                      ExpandRow{R"(<\4>)", "<>"}, ExpandRow{R"(<\5>)", "<>"},
                      ExpandRow{R"(<\g{n2}>)", "<>"}, ExpandRow{R"(<\g{nope}>)", "<>"},
                      ExpandRow{R"(<\g{-1}>)", "<>"}, ExpandRow{R"(<\4294967296>)", "<>"},
                      ExpandRow{R"(\g{n3}\g{n3})", "bb"}));

TEST(ExpandTest, BoundsOnlyMatchStillGivesWholeMatch) {
    Match m;  // what a search asked for bounds only reports: no captures
    m.start = 0;
    m.end = 2;
    const Replacement r = Replacement::parse(R"([\0|\1])");
    EXPECT_EQ(r.expand("abc", m, {}), "[ab|]");
}

TEST(UsesGroupsTest, OnlyGroupReferencesCount) {
    EXPECT_FALSE(Replacement::parse("").uses_groups());
    EXPECT_FALSE(Replacement::parse(R"(a\0\G\g{0}\g{+0}\n)").uses_groups());
    EXPECT_TRUE(Replacement::parse(R"(\1)").uses_groups());
    EXPECT_TRUE(Replacement::parse(R"(\g{+1})").uses_groups());
    EXPECT_TRUE(Replacement::parse(R"(\g{name})").uses_groups());
}

struct SubRow {
    std::string pattern;
    std::string tmpl;
    std::string text;
    std::optional<std::uint64_t> count;
    std::string expected;
};

class SubstituteTest : public ::testing::TestWithParam<SubRow> {};

TEST_P(SubstituteTest, Result) {
    const SubRow& row = GetParam();
    auto regex = Regex::new_(row.pattern);
    ASSERT_TRUE(regex.has_value()) << to_string(regex.error());
    EXPECT_EQ(substitute(*regex, Replacement::parse(row.tmpl), row.text, row.count), row.expected)
        << "pattern " << row.pattern << " template " << row.tmpl << " text " << row.text;
}

constexpr std::optional<std::uint64_t> kAll = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Patterns, SubstituteTest,
    ::testing::Values(
        SubRow{"a", "x", "banana", kAll, "bxnxnx"},
        SubRow{"(a)(n)", R"(\2\1)", "banana", kAll, "bnanaa"},
        SubRow{"an", R"(\0)", "banana", kAll, "banana"},
        SubRow{"an", R"(\G)", "banana", kAll, "banana"},
        SubRow{"an", R"(\g{0})", "banana", kAll, "banana"},
        SubRow{"an", R"(\g{00})", "banana", kAll, "banana"},
        SubRow{"(a)(n)", R"(\g{+2})", "banana", kAll, "bnna"},
        SubRow{"(a)", R"([\g{-1}])", "banana", kAll, "b[]n[]n[]"},
        SubRow{"(a)(n)", R"(\3)", "banana", kAll, "ba"},
        SubRow{"(a)|(b)", R"([\2])", "a", kAll, "[]"},
        SubRow{"a", "$1", "banana", kAll, "b$1n$1n$1"},
        SubRow{"a", "", "banana", kAll, "bnn"},
        SubRow{"a", "x", "banana", 1, "bxnana"},
        SubRow{"a", "x", "banana", 2, "bxnxna"},
        SubRow{"a", "x", "banana", 0, "banana"},
        SubRow{"a", "x", "banana", 99, "bxnxnx"},
        SubRow{"z", "x", "banana", kAll, "banana"},
        SubRow{"a*", "-", "baac", kAll, "-b--c-"},
        SubRow{"", "-", "ab", kAll, "-a-b-"},
        SubRow{"", "-", "", kAll, "-"},
        SubRow{"(?<first>a)(?<second>n)", R"(\g{second}\g{first})", "banana", kAll, "bnanaa"},
        SubRow{"(?<first>a)", R"(<\g{missing}>)", "aa", kAll, "<><>"},
        // Matches and copies stay on character boundaries of UTF-8 text.
        SubRow{"é", "e", "café é", kAll, "cafe e"},
        SubRow{"(.)x", R"(\1\1)", "日x本x", kAll, "日日本本"},
        SubRow{"x", "é", "axb", kAll, "aéb"}));

}  // namespace
}  // namespace quarn
