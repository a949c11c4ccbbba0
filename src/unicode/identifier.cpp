// Binary search over the generated code point range tables.

#include "unicode/identifier.h"

#include <algorithm>
#include <iterator>

namespace quarn {
namespace {

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;  // inclusive
};

#include "unicode/identifier_table.inc"

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], std::uint32_t c) {
    // The first range whose end is not below c is the only one that can hold it.
    const auto* it = std::lower_bound(std::begin(ranges), std::end(ranges), c,
                                      [](const CodePointRange& r, std::uint32_t x) { return r.last < x; });
    return it != std::end(ranges) && it->first <= c;
}

bool is_ascii_letter(std::uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_alphabetic(std::uint32_t c) {
    if (c < 0x80) return is_ascii_letter(c);
    return in_ranges(kAlphabeticRanges, c);
}

bool is_identifier_char(std::uint32_t c) {
    if (c < 0x80) return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
    return in_ranges(kAlphabeticRanges, c) || in_ranges(kNumberRanges, c);
}

}  // namespace quarn
