#pragma once
// UTF-8 helpers shared by every stage. The core's results are defined for
// valid UTF-8: the faces validate (C) or cannot produce anything else
// (Python). The one way in for other bytes is the C face's unchecked walk,
// where the caller vouches for them; so decode_utf8 trusts its input for
// what it computes, but never reads past the end of the view whatever the
// bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quarn {

// Appends the UTF-8 form of code point c (c must be a Unicode scalar value,
// or U+0000 which encodes as one NUL byte).
inline void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

inline std::string utf8(std::uint32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

// One decoded character: its code point and the number of bytes it takes.
struct Decoded {
    std::uint32_t c;
    std::size_t len;
};

// Decodes the character that starts at byte offset pos (pos < text.size()).
// On valid UTF-8 this is exact; on anything else it still returns a length of
// at least 1 that stays inside the view, so no caller can loop or overrun.
inline Decoded decode_utf8(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t left = text.size() - pos;
    auto cont = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(text[pos + i]) & 0x3F);
    };
    if (b0 >= 0xF0 && left >= 4) return {((b0 & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3), 4};
    if (b0 >= 0xE0 && left >= 3) return {((b0 & 0x0Fu) << 12) | (cont(1) << 6) | cont(2), 3};
    if (b0 >= 0xC0 && left >= 2) return {((b0 & 0x1Fu) << 6) | cont(1), 2};
    return {b0, 1};
}

// Length in bytes of the character that starts with lead byte b.
inline std::size_t utf8_len(unsigned char b) {
    if (b < 0x80) return 1;
    if (b >= 0xF0) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC0) return 2;
    return 1;
}

// The character boundary after pos, for pos < text.size().
inline std::size_t next_boundary(std::string_view text, std::size_t pos) {
    return pos + utf8_len(static_cast<unsigned char>(text[pos]));
}

// Whether the whole view is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
// A short text all of ASCII, the common case at the C face, is told
// inline, by one test over its words ORed together (the last word
// overlapping the one before it); every other text by the full check.
bool is_valid_utf8_checked(std::string_view text);
inline bool is_valid_utf8(std::string_view text) {
    const std::size_t n = text.size();
    if (n >= 8 && n <= 32) {
        const auto word = [&text](std::size_t at) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + at, 8);
            return w;
        };
        std::uint64_t bits = word(0) | word(n - 8);
        if (n > 16) bits |= word(8) | word(16 < n - 8 ? 16 : n - 8);
        if ((bits & 0x8080808080808080u) == 0) return true;
    }
    return is_valid_utf8_checked(text);
}

// Number of characters (code points) in valid UTF-8 text.
std::size_t count_chars(std::string_view text);

}  // namespace quarn
