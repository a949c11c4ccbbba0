#pragma once
// PairSkip: the lazy DFA's skip for a pattern whose matches begin with one
// of a set of bytes right after one of another ("(<:\s)[A-Z][a-z]+": a
// capital after white space), the second set from a leading lookbehind
// or word boundary (bytes_before_start, fold_lookaround.h). It finds the
// next position p whose byte is in `first` and whose byte before is in
// `before` (p = 0 when `at_text_start` and its byte is in `first`).
//
// With AVX2, 32 positions at a time: each set's membership of a byte below
// 0x80 is looked up by its two nibbles (a table by low nibble giving a bit
// per high nibble 0 to 7, and one by high nibble giving that bit), exactly;
// bytes from 0x80 count as members of a set holding any of them, and then
// each position the blocks let through is checked against both sets
// before it is returned, so the answer is the plain scan's. Without AVX2 (or with
// PlanOptions::simd off) that plain scan. Tested by
// tests/unit/fold_lookaround_test.cpp at every offset against the scan,
// and through the DFA by the engine matrix.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quarn {

class PairSkip {
public:
    PairSkip(const std::array<bool, 256>& before, const std::array<bool, 256>& first, bool at_text_start,
             bool simd);

    // The first p in [from, end) with first[bytes[p]] and, p > 0,
    // before[bytes[p - 1]] (p = 0 only with at_text_start); end when there
    // is none.
    [[nodiscard]] std::size_t next(const unsigned char* bytes, std::size_t from, std::size_t end) const;
    // The same for a caller that asks again and again over one text: the
    // positions found over 64 bytes at a time are kept in `cursor` (made
    // empty for each text), and later calls inside those bytes read them.
    struct Cursor {
        std::size_t base = 0;
        std::uint64_t hits = 0;  // bit i: base + i may be an answer
        bool valid = false;
    };
    [[nodiscard]] std::size_t next(const unsigned char* bytes, std::size_t from, std::size_t end,
                                   Cursor& cursor) const {
        // Inline where the kept bits answer: most calls, matches being
        // closer than 64 bytes.
        if (cursor.valid && from >= cursor.base && from - cursor.base < 64) {
            if (const std::uint64_t hits = cursor.hits >> (from - cursor.base); hits != 0) {
                const std::size_t q = from + static_cast<std::size_t>(__builtin_ctzll(hits));
                if (exact_ || (first_[bytes[q]] && before_[bytes[q - 1]])) return q;
            }
        }
        return next_kept(bytes, from, end, cursor);
    }
    // Whether every byte of `first` is ASCII: then every position next
    // gives is a character boundary, however the text before it decodes.
    [[nodiscard]] bool ascii_first() const { return !first_nibbles_.above; }

    // The nibble tables of one set (bytes below 0x80), and whether it
    // holds any byte from 0x80.
    struct Nibbles {
        alignas(16) std::array<std::uint8_t, 16> low{};
        alignas(16) std::array<std::uint8_t, 16> high{};
        bool above = false;
    };
    static Nibbles nibbles_of(const std::array<bool, 256>& set);
    // The first position in [from, end) whose byte is not in the set of
    // bytes below 0x80 given by the nibble tables of Nibbles (both 16-byte
    // aligned), or end; 32 bytes at a time with `simd` (where AVX2 was
    // found).
    [[nodiscard]] static std::size_t first_outside(const unsigned char* bytes, std::size_t from, std::size_t end,
                                                   const std::array<std::uint8_t, 16>& low,
                                                   const std::array<std::uint8_t, 16>& high, bool simd) {
        std::size_t p = simd ? first_outside_simd(bytes, from, end, low, high) : from;
        while (p < end && bytes[p] < 0x80 && (low[bytes[p] & 0xF] & high[bytes[p] >> 4]) != 0) ++p;
        return p;
    }
    // Its blocks of 32 bytes, with AVX2 only: the first position outside
    // the set, or the first from which fewer than 32 bytes are left.
    [[nodiscard]] static std::size_t first_outside_simd(const unsigned char* bytes, std::size_t from, std::size_t end,
                                                        const std::array<std::uint8_t, 16>& low,
                                                        const std::array<std::uint8_t, 16>& high);
    // Whether the skip looks with AVX2.
    [[nodiscard]] bool simd() const { return avx2_; }

private:
    std::size_t scan(const unsigned char* bytes, std::size_t from, std::size_t end) const;
    std::size_t next_kept(const unsigned char* bytes, std::size_t from, std::size_t end, Cursor& cursor) const;
    std::size_t next_avx2(const unsigned char* bytes, std::size_t from, std::size_t end) const;
    // The bits of the 64 positions from p (at least 1, and p + 64 <= end).
    std::uint64_t block_avx2(const unsigned char* bytes, std::size_t p) const;

    std::array<bool, 256> before_, first_;
    Nibbles before_nibbles_, first_nibbles_;
    // Neither set holds a byte from 0x80: the blocks' bits are exact.
    bool exact_ = false;
    bool at_text_start_ = false;
    bool avx2_ = false;
};

}  // namespace quarn
