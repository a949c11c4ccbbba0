#pragma once
// From the engine's positions (byte offsets into the UTF-8 form of a str,
// always on character boundaries) to Python's (str indices, one per code
// point). A CharPositions remembers the last offset it converted and walks
// from there, forwards or backwards, counting the bytes that start a
// character. Matches come in increasing order and groups lie near their
// match, so converting every position of a findall costs one pass over the
// text, not one pass per match, 16 bytes per step. On an ASCII str both
// units are the same and nothing is walked.

#include <bit>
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
    // less the continuation bytes (0x80 to 0xBF, below -64 as signed
    // chars). Counted 16 bytes at a time with the compiler's vector types:
    // each lane of the count adds one per continuation byte, at most 255
    // times per round so that no lane overflows, and the lanes are summed
    // after each round. The last few bytes, which is all there is between
    // the bounds of a short match, are counted as one 8-byte word (below).
    std::size_t starts_between(std::size_t from, std::size_t to) const {
        using Signed = signed char __attribute__((vector_size(kBlock)));
        using Unsigned = unsigned char __attribute__((vector_size(kBlock)));
        const char* p = utf8_.data() + from;
        const char* const end = utf8_.data() + to;
        std::size_t continuations = 0;
        while (static_cast<std::size_t>(end - p) >= kBlock) {
            Unsigned lanes{};
            for (int round = 0; round < 255 && static_cast<std::size_t>(end - p) >= kBlock;
                 ++round, p += kBlock) {
                Signed block;
                std::memcpy(&block, p, kBlock);
                lanes -= reinterpret_cast<Unsigned>(block < -64);  // true is all ones: -1
            }
            for (std::size_t i = 0; i < kBlock; ++i) continuations += lanes[i];
        }
        while (static_cast<std::size_t>(end - p) >= kWord) {
            continuations += continuations_in(load_word(p));
            p += kWord;
        }
        const auto left = static_cast<std::size_t>(end - p);
        if (left > 0 && to >= kWord && std::endian::native == std::endian::little) {
            // The word that ends at `end`, less its first 8 - left bytes
            // (the low ones): they lie before p, inside the text.
            continuations += continuations_in(load_word(end - kWord) & (~std::uint64_t{0} << (8 * (kWord - left))));
        } else {
            for (; p < end; ++p) continuations += is_continuation(*p) ? 1 : 0;
        }
        return (to - from) - continuations;
    }

    static std::uint64_t load_word(const char* p) {
        std::uint64_t word;
        std::memcpy(&word, p, kWord);
        return word;
    }
    // The continuation bytes among a word's eight: the top bit of each set
    // and the next one clear (shifting the word left by one moves bit 6 of
    // every byte to bit 7 of the same byte), then those top bits summed by
    // a multiplication that gathers the bytes into the highest one.
    static std::size_t continuations_in(std::uint64_t word) {
        constexpr std::uint64_t kTops = 0x8080808080808080;
        constexpr std::uint64_t kOnes = 0x0101010101010101;
        const std::uint64_t tops = word & ~(word << 1) & kTops;
        return static_cast<std::size_t>(((tops >> 7) * kOnes) >> 56);
    }

    static constexpr std::size_t kBlock = 16;  // one SSE2 register; wider vectors need AVX to pay
    static constexpr std::size_t kWord = 8;

    std::string_view utf8_;
    bool ascii_;
    std::size_t byte_pos_ = 0;
    std::size_t char_pos_ = 0;
};

}  // namespace quarn::python
