#pragma once
// The ASCII predicates the dialect is built on, written once for every
// engine: word characters (what \w, \b and \B see) and the case folding of
// the i flag, which folds ASCII letters only, so "K" and "k" meet but "Σ"
// and "σ" do not.

#include <cstdint>

namespace quarn {

[[nodiscard]] constexpr bool is_ascii_letter(std::uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// [0-9A-Za-z_]. A byte of a multi-byte UTF-8 character is never one, so
// the test may be applied to single bytes of valid UTF-8.
[[nodiscard]] constexpr bool is_word_char(std::uint32_t c) {
    return c == '_' || (c >= '0' && c <= '9') || is_ascii_letter(c);
}

// The lower-case form of an ASCII letter; every other code point unchanged.
[[nodiscard]] constexpr std::uint32_t ascii_fold(std::uint32_t c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// The other case of an ASCII letter; every other code point unchanged.
[[nodiscard]] constexpr std::uint32_t ascii_other_case(std::uint32_t c) {
    return is_ascii_letter(c) ? c ^ 0x20 : c;
}

}  // namespace quarn
