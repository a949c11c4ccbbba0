#pragma once
// From the engine's positions (byte offsets into the UTF-8 form of a str,
// always on character boundaries) to Python's (str indices, one per code
// point). A CharPositions remembers the last offset it converted and walks
// from there, forwards or backwards, counting the bytes that start a
// character. Matches come in increasing order and groups lie near their
// match, so converting every position of a findall costs one pass over the
// text, not one pass per match, eight bytes per step. On an ASCII str both
// units are the same and nothing is walked.

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // The number of characters that start in [from, to): the bytes there
    // less the continuation bytes (10xxxxxx). Counted eight bytes at a
    // time: in each byte of a word, the top bit set and the next one clear
    // marks a continuation byte, and those marks add up lane by lane (at
    // most 255 words per round, so no lane overflows) before the lanes are
    // summed.
    std::size_t starts_between(std::size_t from, std::size_t to) const {
        constexpr std::uint64_t kTop = 0x8080808080808080ull;
        constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
        const char* p = utf8_.data() + from;
        const char* const end = utf8_.data() + to;
        std::size_t continuations = 0;
        while (end - p >= 8) {
            std::uint64_t lanes = 0;
            for (int round = 0; round < 255 && end - p >= 8; ++round, p += 8) {
                std::uint64_t w;
                std::memcpy(&w, p, sizeof w);
                lanes += (w & ~(w << 1) & kTop) >> 7;
            }
            const std::uint64_t pairs = (lanes & kLow) + ((lanes >> 8) & kLow);
            continuations += static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
        }
        for (; p < end; ++p) continuations += is_continuation(*p) ? 1 : 0;
        return (to - from) - continuations;
    }

    std::string_view utf8_;
    bool ascii_;
    std::size_t byte_pos_ = 0;
    std::size_t char_pos_ = 0;
};

}  // namespace quarn::python
