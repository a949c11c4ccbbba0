// Membership of bracket classes, in the two forms the automaton carries: the
// 256-bit table for code points 0 to 255, and the sorted range list that
// covers all of Unicode. Both are built from the same per-item ranges, which
// say what `contains` on a ClassItem says, so the three agree on every code
// point (tested, not assumed).
//
// The predefined sets d, w and s are ASCII sets; their capitals are their
// complements over all of Unicode, so "\D" contains U+65E5 and "[^\d]" does
// too. A Predefined item with any other letter contains nothing.
// Tested by tests/unit/ast_test.cpp.

#include "ast/ast.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn {

namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

bool is_ascii_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }

bool is_ascii_word(std::uint32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// U+000B, the vertical tab, is deliberately not a space.
bool is_ascii_space(std::uint32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// The complement of sorted, disjoint ranges within 0..kMaxCodePoint.
CodePointRanges complement(const CodePointRanges& ranges) {
    CodePointRanges out;
    std::uint32_t next = 0;  // the first code point not yet covered
    bool done = false;       // the ranges reached kMaxCodePoint
    for (const auto& [lo, hi] : ranges) {
        if (lo > next) out.emplace_back(next, lo - 1);
        if (hi >= kMaxCodePoint) {
            done = true;
            break;
        }
        next = hi + 1;
    }
    if (!done) out.emplace_back(next, kMaxCodePoint);
    return out;
}

// The ranges of the ASCII sets, positive forms only.
CodePointRanges predefined_ranges(std::uint32_t lower) {
    switch (lower) {
        case 'd':
            return {{'0', '9'}};
        case 'w':
            return {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
        case 's':
            return {{0x09, 0x0A}, {0x0C, 0x0D}, {0x20, 0x20}};
        default:
            return {};
    }
}

// The ranges of \d, \w, \s and their negations (by letter), worked out once
// per process: a class that names one would otherwise build them, and a
// complement, every time it is compiled.
const CodePointRanges& predefined_set(std::uint32_t letter) {
    static const std::array<CodePointRanges, 6> sets = [] {
        std::array<CodePointRanges, 6> out;
        constexpr std::string_view kLower = "dws";
        for (std::size_t i = 0; i < kLower.size(); ++i) {
            out[i] = predefined_ranges(static_cast<std::uint32_t>(kLower[i]));
            out[i + 3] = complement(out[i]);
        }
        return out;
    }();
    switch (letter) {
        case 'd': return sets[0];
        case 'w': return sets[1];
        case 's': return sets[2];
        case 'D': return sets[3];
        case 'W': return sets[4];
        default: return sets[5];  // 'S'
    }
}

// Appends the code points item contains, as ranges (unsorted across items).
void append_item_ranges(CodePointRanges& out, const ClassItem& item) {
    if (const auto* single = std::get_if<ClassItem::Single>(&item.item)) {
        if (single->c <= kMaxCodePoint) out.emplace_back(single->c, single->c);
    } else if (const auto* range = std::get_if<ClassItem::CharRange>(&item.item)) {
        if (range->lo <= range->hi && range->lo <= kMaxCodePoint)
            out.emplace_back(range->lo, std::min(range->hi, kMaxCodePoint));
    } else if (const auto* predefined = std::get_if<ClassItem::Predefined>(&item.item)) {
        const std::uint32_t letter = predefined->letter;
        switch (letter) {
            case 'd':
            case 'w':
            case 's':
            case 'D':
            case 'W':
            case 'S': {
                const CodePointRanges& set = predefined_set(letter);
                out.insert(out.end(), set.begin(), set.end());
                break;
            }
            default:
                break;
        }
    }
}

// Sorts and merges overlapping and adjacent ranges, in place.
CodePointRanges normalise(CodePointRanges ranges) {
    if (!std::is_sorted(ranges.begin(), ranges.end())) std::sort(ranges.begin(), ranges.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto [lo, hi] = ranges[i];
        if (kept > 0 && lo <= ranges[kept - 1].second + 1) {
            ranges[kept - 1].second = std::max(ranges[kept - 1].second, hi);
        } else {
            ranges[kept++] = {lo, hi};
        }
    }
    ranges.resize(kept);
    return ranges;
}

}  // namespace

bool contains(const ClassItem& item, std::uint32_t c) {
    if (const auto* single = std::get_if<ClassItem::Single>(&item.item)) return c == single->c;
    if (const auto* range = std::get_if<ClassItem::CharRange>(&item.item))
        return range->lo <= c && c <= range->hi;
    if (const auto* predefined = std::get_if<ClassItem::Predefined>(&item.item)) {
        switch (predefined->letter) {
            case 'd': return is_ascii_digit(c);
            case 'D': return !is_ascii_digit(c);
            case 'w': return is_ascii_word(c);
            case 'W': return !is_ascii_word(c);
            case 's': return is_ascii_space(c);
            case 'S': return !is_ascii_space(c);
            default: return false;
        }
    }
    return false;
}

bool CharacterClass::contains(std::uint32_t c) const {
    const bool in = std::any_of(items.begin(), items.end(),
                                [c](const ClassItem& item) { return quarn::contains(item, c); });
    return in != negated;
}

// Built from the items' ranges rather than by asking every item about every
// code point: a class of n items costs n log n + 256, not 256 n, which
// matters when a counted repetition compiles one table per copy.
std::array<std::uint8_t, 32> CharacterClass::to_lookup_table() const {
    std::array<std::uint8_t, 32> table{};
    CodePointRanges ranges;
    for (const ClassItem& item : items) append_item_ranges(ranges, item);
    for (const auto& [lo, hi] : normalise(std::move(ranges))) {
        if (lo > 255) break;
        for (std::uint32_t j = lo; j <= std::min<std::uint32_t>(hi, 255); ++j)
            table[j / 8] |= static_cast<std::uint8_t>(1u << (j % 8));
    }
    if (negated)
        for (std::uint8_t& byte : table) byte = static_cast<std::uint8_t>(~byte);
    return table;
}

CodePointRanges CharacterClass::to_ranges() const {
    CodePointRanges ranges;
    for (const ClassItem& item : items) append_item_ranges(ranges, item);
    ranges = normalise(std::move(ranges));
    return negated ? complement(ranges) : ranges;
}

}  // namespace quarn
