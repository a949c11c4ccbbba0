#pragma once
// From the engine's positions (byte offsets into the UTF-8 form of a str,
// always on character boundaries) to Python's (str indices, one per code
// point). A CharPositions remembers the last offset it converted and walks
// from there, forwards or backwards, counting the bytes that start a
// character. Matches come in increasing order and groups lie near their
// match, so converting every position of a findall costs one pass over the
// text, not one pass per match. On an ASCII str both units are the same and
// nothing is walked.

#include <cstddef>
#include <string_view>

#include "error/fault.h"

namespace quarn::python {

class CharPositions {
public:
    CharPositions(std::string_view utf8, bool ascii) noexcept : utf8_(utf8), ascii_(ascii) {}
    // Starting from a known pair: byte offset byte_pos is str index char_pos.
    CharPositions(std::string_view utf8, bool ascii, std::size_t byte_pos, std::size_t char_pos) noexcept
        : utf8_(utf8), ascii_(ascii), byte_pos_(byte_pos), char_pos_(char_pos) {}

    [[nodiscard]] std::size_t char_pos(std::size_t byte_pos) {
        check(byte_pos <= utf8_.size(), "match position beyond the searched text");
        if (ascii_) return byte_pos;
        check(byte_pos == utf8_.size() || !is_continuation(utf8_[byte_pos]),
              "match position inside a character");
        if (byte_pos >= byte_pos_) {
            char_pos_ += starts_between(byte_pos_, byte_pos);
        } else {
            char_pos_ -= starts_between(byte_pos, byte_pos_);
        }
        byte_pos_ = byte_pos;
        return char_pos_;
    }

private:
    static bool is_continuation(char c) {
        return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    }
    // The number of characters that start in [from, to).
    std::size_t starts_between(std::size_t from, std::size_t to) const {
        std::size_t n = 0;
        for (std::size_t i = from; i < to; ++i) n += is_continuation(utf8_[i]) ? 0 : 1;
        return n;
    }

    std::string_view utf8_;
    bool ascii_;
    std::size_t byte_pos_ = 0;
    std::size_t char_pos_ = 0;
};

}  // namespace quarn::python
