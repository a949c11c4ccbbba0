// Bracket-class membership in its two forms, the 256-bit table and the
// Unicode range list, which must agree with each other and with contains();
// and the tree printer on what the parser's tests do not reach (escaping,
// a tree far deeper than any pattern may nest).

#include "ast/ast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {
namespace {

// The last Unicode code point. Range lists run from 0 to here, so the complement of a class ends
// at kMax unless the class itself reaches it.
constexpr std::uint32_t kMax = 0x10FFFF;

ClassItem single(std::uint32_t c) { return {ClassItem::Single{c}}; }
// The ends are stored as given, not put in order, so range('z', 'a') builds a reversed range,
// which the tests expect to hold nothing.
ClassItem range(std::uint32_t lo, std::uint32_t hi) { return {ClassItem::CharRange{lo, hi}}; }
// The letter is not checked: 'x', which names no set, is passed on purpose to pin what such an
// item matches (nothing).
ClassItem predefined(char letter) {
    return {ClassItem::Predefined{static_cast<std::uint32_t>(letter)}};
}

CharacterClass cls(std::vector<ClassItem> items, bool negated = false) {
    return CharacterClass{std::move(items), negated};
}

// The code points 0 to 255 whose bit is set.
std::vector<std::uint32_t> set_bits(const std::array<std::uint8_t, 32>& table) {
    // Code point j is bit j % 8 of byte j / 8, low bit first: 'a' (97) is bit 1 of byte 12. The
    // result is ascending, which the comparison with a sorted list relies on.
    std::vector<std::uint32_t> bits;
    for (std::uint32_t j = 0; j < 256; ++j)
        if ((table[j / 8] >> (j % 8)) & 1u) bits.push_back(j);
    return bits;
}

// The complement within 0 to 255 only, which is all a table can hold; all_but({}) is all 256
// values.
std::vector<std::uint32_t> all_but(const std::vector<std::uint32_t>& excluded) {
    std::vector<std::uint32_t> bits;
    for (std::uint32_t j = 0; j < 256; ++j)
        if (std::find(excluded.begin(), excluded.end(), j) == excluded.end()) bits.push_back(j);
    return bits;
}

// Both ends are included, and lo > hi gives an empty list. hi must stay below the largest 32-bit
// value, or c <= hi would hold forever.
std::vector<std::uint32_t> span(std::uint32_t lo, std::uint32_t hi) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = lo; c <= hi; ++c) out.push_back(c);
    return out;
}

// Concatenates in the order given, neither sorting nor dropping duplicates, so the parts must not
// overlap if the result is to equal a list of set bits.
std::vector<std::uint32_t> join(std::vector<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const std::vector<std::uint32_t> kDigits = span('0', '9');
const std::vector<std::uint32_t> kWord = join({span('0', '9'), span('A', 'Z'), {'_'}, span('a', 'z')});
// Tab, line feed, form feed, carriage return and space. 11, the vertical tab, is left out, which
// is why the range list of \s splits into 9-10, 12-13 and 32.
const std::vector<std::uint32_t> kSpace = {9, 10, 12, 13, 32};

TEST(LookupTable, BitsFollowTheItemsWithNegationApplied) {
    struct Row {
        const char* name;
        CharacterClass cls;
        std::vector<std::uint32_t> bits;
    };
    // Classes are built by hand, so a row does not depend on the parser; the name only labels a
    // failure. Code points above 255 leave no bit: [α] gives an empty table, [^α] a full one, and
    // a range from 'a' to 0x3B1 is cut at 255.
    const std::vector<Row> rows = {
        {"[a-c]", cls({range('a', 'c')}), {97, 98, 99}},
        {"[^a-c]", cls({range('a', 'c')}, true), all_but({97, 98, 99})},
        {"[\\d]", cls({predefined('d')}), kDigits},
        {"[^\\d]", cls({predefined('d')}, true), all_but(kDigits)},
        {"[\\D]", cls({predefined('D')}), all_but(kDigits)},
        {"[\\s]", cls({predefined('s')}), kSpace},
        {"[\\S]", cls({predefined('S')}), all_but(kSpace)},
        {"[\\w]", cls({predefined('w')}), kWord},
        {"[^\\W]", cls({predefined('W')}, true), kWord},
        {"[z-a]", cls({range('z', 'a')}), {}},
        {"[^z-a]", cls({range('z', 'a')}, true), all_but({})},
        {"[é]", cls({single(0xE9)}), {233}},
        {"[α]", cls({single(0x3B1)}), {}},
        {"[^α]", cls({single(0x3B1)}, true), all_but({})},
        {"[\\x00ÿ]", cls({single(0), single(0xFF)}), {0, 255}},
        {"[a-\\x{3B1}]", cls({range('a', 0x3B1)}), span('a', 255)},
        {"[a\\d-]", cls({single('a'), predefined('d'), single('-')}), join({{'-'}, kDigits, {'a'}})},
        {"empty", cls({}), {}},
        {"empty negated", cls({}, true), all_but({})},
        {"letter outside the six sets", cls({predefined('x')}), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint32_t> expected = row.bits;
        // set_bits returns ascending values and the vectors are compared element by element, so
        // sorting lets a row list its bits in any order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(set_bits(row.cls.to_lookup_table()), expected);
    }
}

// Checks raw bytes, since set_bits assumes this same layout. 0 is bit 0 of byte 0 (0x01), 9 is bit
// 1 of byte 1 (0x02), and 255 is bit 7 of byte 31 (0x80). Comparing the whole array also catches
// stray bits.
TEST(LookupTable, BitLayoutIsLowBitFirstWithinEachByte) {
    const auto table = cls({single(0), single(9), single(255)}).to_lookup_table();
    std::array<std::uint8_t, 32> expected{};
    expected[0] = 0x01;
    expected[1] = 0x02;
    expected[31] = 0x80;
    EXPECT_EQ(table, expected);
}

TEST(Ranges, CoverAllOfUnicodeSortedAndMerged) {
    struct Row {
        const char* name;
        CharacterClass cls;
        CodePointRanges ranges;
    };
    // The lists are compared exactly, so order and merging count as well as membership. A negated
    // class is the gaps between its ranges: [^a-c] leaves 0 to 96 and 100 to kMax. A range
    // touching 0 or kMax leaves no gap on that side, so none may appear as an empty or wrapped
    // range.
    const std::vector<Row> rows = {
        {"[a-c]", cls({range('a', 'c')}), {{'a', 'c'}}},
        {"[^a-c]", cls({range('a', 'c')}, true), {{0, 'a' - 1}, {'c' + 1, kMax}}},
        {"[α]", cls({single(0x3B1)}), {{0x3B1, 0x3B1}}},
        {"[^a] covers CJK", cls({single('a')}, true), {{0, 'a' - 1}, {'a' + 1, kMax}}},
        {"[\\w]", cls({predefined('w')}), {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
        {"[\\D]", cls({predefined('D')}), {{0, '0' - 1}, {'9' + 1, kMax}}},
        {"[\\s]", cls({predefined('s')}), {{9, 10}, {12, 13}, {32, 32}}},
        {"[^\\S]", cls({predefined('S')}, true), {{9, 10}, {12, 13}, {32, 32}}},
        {"[\\d\\D]", cls({predefined('d'), predefined('D')}), {{0, kMax}}},
        {"[^\\d\\D]", cls({predefined('d'), predefined('D')}, true), {}},
        // Overlapping and adjacent items merge; order of items does not matter.
        {"[gb-fa-c]", cls({single('g'), range('b', 'f'), range('a', 'c')}), {{'a', 'g'}}},
        {"[a-ce-g]", cls({range('a', 'c'), range('e', 'g')}), {{'a', 'c'}, {'e', 'g'}}},
        {"[z-a]", cls({range('z', 'a')}), {}},
        {"[^z-a]", cls({range('z', 'a')}, true), {{0, kMax}}},
        {"[^\\x00]", cls({single(0)}, true), {{1, kMax}}},
        {"[^\\x{10FFFF}]", cls({single(kMax)}, true), {{0, kMax - 1}}},
        {"[^\\x00-\\x{10FFFF}]", cls({range(0, kMax)}, true), {}},
        {"empty", cls({}), {}},
        {"empty negated", cls({}, true), {{0, kMax}}},
        {"letter outside the six sets", cls({predefined('x')}), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.cls.to_ranges(), row.ranges);
    }
}

// A linear scan that needs neither sorted nor merged ranges, so a merging error is reported by its
// own check and does not disturb the membership answers.
bool in_ranges(const CodePointRanges& ranges, std::uint32_t c) {
    for (const auto& [lo, hi] : ranges)
        if (lo <= c && c <= hi) return true;
    return false;
}

// The table, the range list and contains() are three views of one set.
TEST(Ranges, AgreeWithTheTableAndWithContains) {
    const std::vector<CharacterClass> classes = {
        cls({range('a', 'z'), single(0x65E5), predefined('d')}),
        cls({range('a', 'z'), single(0x65E5), predefined('d')}, true),
        cls({predefined('W'), predefined('s')}),
        cls({predefined('S'), range(0x100, 0x200)}, true),
        cls({range(0xF0, 0x3B1), single('-')}, true),
    };
    // Values the table cannot hold, many at the edges of the items above: 0x200 ends a range and
    // 0x201 lies just past it, likewise 0x3B1 and 0x3B2. Here only contains() and the range list
    // can be compared.
    const std::vector<std::uint32_t> beyond = {0x100, 0x1FF, 0x200, 0x201, 0x3B1, 0x3B2,
                                               0x65E5, 0xFFFF, 0x10000, kMax};
    for (std::size_t i = 0; i < classes.size(); ++i) {
        SCOPED_TRACE(i);
        const CharacterClass& c = classes[i];
        const auto table = c.to_lookup_table();
        const CodePointRanges ranges = c.to_ranges();
        // Each range must start at least two past the end of the one before: after 9-10, a range
        // from 12 is fine, but one from 11 should have been merged. This also proves ascending
        // order; lists of zero or one range pass trivially.
        for (std::size_t k = 1; k < ranges.size(); ++k)
            EXPECT_GT(ranges[k].first, ranges[k - 1].second + 1) << "not merged";
        for (std::uint32_t j = 0; j < 256; ++j) {
            const bool bit = (table[j / 8] >> (j % 8)) & 1u;
            EXPECT_EQ(bit, c.contains(j)) << j;
            EXPECT_EQ(bit, in_ranges(ranges, j)) << j;
        }
        for (std::uint32_t x : beyond) EXPECT_EQ(c.contains(x), in_ranges(ranges, x)) << x;
    }
}

// The free contains() asks about a single item and knows no negation; the member of
// CharacterClass, used in the last two checks, applies it.
TEST(Contains, ItemsAboveLatin1) {
    EXPECT_TRUE(contains(single(0x3B1), 0x3B1));
    EXPECT_TRUE(contains(range('a', 0x3B1), 0x300));
    EXPECT_FALSE(contains(range(0x3B1, 'a'), 0x100));
    // The predefined sets are ASCII: no other digit, letter or space is in them.
    EXPECT_FALSE(contains(predefined('d'), 0x663));  // ARABIC-INDIC DIGIT THREE
    EXPECT_TRUE(contains(predefined('D'), 0x663));
    EXPECT_FALSE(contains(predefined('w'), 0xE9));
    EXPECT_TRUE(contains(predefined('W'), 0x65E5));
    EXPECT_FALSE(contains(predefined('s'), 0x0B));  // the vertical tab
    EXPECT_FALSE(contains(predefined('s'), 0xA0));
    EXPECT_TRUE(cls({single('a')}, true).contains(0x65E5));
    EXPECT_FALSE(cls({predefined('W')}, true).contains(0x65E5));
}

Expr literal(std::uint32_t c) { return Expr{Expr::Literal{c}}; }

TEST(Dump, EscapesDelimitersAndSpellsOtherCodePoints) {
    std::vector<Expr> items;
    // The element type is spelled out because the list mixes char and int, from which no common
    // type could be deduced.
    for (std::uint32_t c : std::initializer_list<std::uint32_t>{'(', ')', ',', '[', ']', '\\', '-', ' ', 0x7F, 0x0A, 0x1F600})
        items.push_back(literal(c));
    EXPECT_EQ(dump(Expr{Expr::Concat{std::move(items)}}),
              "Concat(Literal(\\(), Literal(\\)), Literal(\\,), Literal(\\[), Literal(\\]), "
              "Literal(\\\\), Literal(-), Literal(U+0020), Literal(U+007F), Literal(U+000A), "
              "Literal(U+1F600))");
    // The hyphen between the ends of a range stays bare while the ends themselves are escaped, so
    // "\,-\]" reads as one range from ',' to ']'.
    EXPECT_EQ(dump(Expr{Expr::CharClass{cls({predefined('x'), range(',', ']'), single(' ')})}}),
              "CharClass([Predefined(x), \\,-\\], U+0020])");
    EXPECT_EQ(dump(Expr{Expr::NamedGroup{"a(b),c", Box<Expr>(Expr{Expr::Empty{}})}}),
              "NamedGroup(a\\(b\\)\\,c, Empty)");
    // Unlike a literal's code point, a non-ASCII name is printed as it stands, not as U+ numbers.
    EXPECT_EQ(dump(Expr{Expr::NamedBackref{"αβ"}}), "NamedBackref(αβ)");
}

// A tree far deeper than the parser allows prints without recursion. The
// test takes it apart level by level, since its destructor would recurse.
TEST(Dump, WalksAMillionLevelsWithoutRecursion) {
    constexpr std::size_t depth = 1'000'000;
    Expr deep = literal('a');
    for (std::size_t i = 0; i < depth; ++i) deep = Expr{Expr::Group{Box<Expr>(std::move(deep))}};
    const std::string printed = dump(deep);
    // Every level adds the 7 characters of "Group()" around the 10 of "Literal(a)", 7,000,010 in
    // all. The 6-character openings come first, so the literal starts at 6,000,000.
    EXPECT_EQ(printed.size(), depth * std::string("Group()").size() + std::string("Literal(a)").size());
    EXPECT_EQ(printed.substr(depth * 6, 10), "Literal(a)");
    while (auto* group = std::get_if<Expr::Group>(&deep.node)) {
        // The child is moved to a local first: assigning it straight to deep would destroy the
        // node that owns it during the assignment. Each pass then frees a single level.
        Expr inner = std::move(*group->expr);
        deep = std::move(inner);
    }
    // The loop ended at the leaf, so nothing nested is left for the destructor when deep goes out
    // of scope.
    EXPECT_EQ(dump(deep), "Literal(a)");
}

}  // namespace
}  // namespace quarn
