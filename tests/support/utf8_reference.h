#pragma once
// Well-formed UTF-8 as a table: for each range of first bytes, the ranges
// the bytes after it may take. Written apart from both validators of
// src/unicode, which the UTF-8 test and the C-face fuzzer compare with it.

#include <array>
#include <cstddef>
#include <string_view>

namespace quarn::testing {

struct ByteRange {
    unsigned char lo, hi;
};
struct Utf8Form {
    ByteRange bytes[4];
    int len;
};

inline constexpr Utf8Form kUtf8Forms[] = {
    {{{0x00, 0x7F}}, 1},
    {{{0xC2, 0xDF}, {0x80, 0xBF}}, 2},
    {{{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}, 3},
    {{{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
    {{{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}, 3},
    {{{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
    {{{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
    {{{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
    {{{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
};

// The form each first byte begins, or null.
inline const std::array<const Utf8Form*, 256> kUtf8FormOf = [] {
    std::array<const Utf8Form*, 256> forms{};
    for (const Utf8Form& f : kUtf8Forms)
        for (int b = f.bytes[0].lo; b <= f.bytes[0].hi; ++b) forms[static_cast<std::size_t>(b)] = &f;
    return forms;
}();

inline bool well_formed_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const Utf8Form* form = kUtf8FormOf[static_cast<unsigned char>(s[i])];
        if (form == nullptr || s.size() - i < static_cast<std::size_t>(form->len)) return false;
        for (int k = 1; k < form->len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if (c < form->bytes[k].lo || c > form->bytes[k].hi) return false;
        }
        i += static_cast<std::size_t>(form->len);
    }
    return true;
}

}  // namespace quarn::testing
