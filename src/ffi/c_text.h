#pragma once
// The C face's checks of the texts it is handed, in one pass where a short
// text allows: a NUL-terminated text is measured and tested for ASCII
// together, sixteen bytes at a time, and only from its first byte of 0x80
// or more does the full UTF-8 check run (the bytes before it are ASCII, so
// whole characters, and the rest is well formed exactly when the text is).
// A buffer of known length, up to a few kilobytes, is tested for ASCII the
// same way, wider, before the full check sees what follows its ASCII
// prefix; a longer one goes to the full check whole.
//
// The NUL is found with loads of sixteen bytes aligned to sixteen, as the C
// library's strlen finds it: such a load never crosses a page, so it reads
// no page that the text does not reach, but it does read bytes before the
// text and after its NUL, which belong to whatever lies beside it. Those
// bytes never count, but an address or thread sanitizer would see them
// read, so the scan is left out of their instrumentation.
//
// Tested by tests/c/c_text_test.cpp (every alignment, every offset of a
// non-ASCII byte and of the NUL, texts that end against an unmapped page).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unicode/utf8.h"

namespace quarn::ffi {

#if defined(__SSE2__)
#define QUARN_READS_AROUND_TEXT [[gnu::no_sanitize("address", "thread")]]
#else
#define QUARN_READS_AROUND_TEXT
#endif

// A NUL-terminated text measured: its length and the offset of its first
// byte of 0x80 or more (`length` when it is all ASCII).
struct MeasuredText {
    std::size_t length;
    std::size_t first_non_ascii;
};

#if defined(__SSE2__)
// Bit i of the mask: whether byte i of v is NUL, or whether it is 0x80 or more.
inline unsigned nul_mask(__m128i v) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}
inline unsigned high_mask(__m128i v) noexcept { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

QUARN_READS_AROUND_TEXT inline __m128i load_block(const char* block) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(block));
}

// The text measured from the masks of the bytes from s + at, which hold a
// NUL or a high byte; `next` is where the block after them begins.
inline MeasuredText measured_at(const char* s, std::size_t at, unsigned nul, unsigned high,
                                const char* next) noexcept {
    if (nul != 0) {
        // The bytes after the NUL are not the text's, and may never have
        // been written: only the bits of `high` below it count, and the mask
        // of those comes from the NUL's position alone.
        const auto stop = static_cast<unsigned>(__builtin_ctz(nul));
        const unsigned high_in_text = high & ((1u << stop) - 1);
        const std::size_t length = at + stop;
        if (high_in_text == 0) return {length, length};
        return {length, at + static_cast<unsigned>(__builtin_ctz(high_in_text))};
    }
    return {static_cast<std::size_t>(next - s) + std::strlen(next), at + static_cast<unsigned>(__builtin_ctz(high))};
}

// The text measured on from `block`, the second of the text's blocks, the
// bytes up to its end holding no NUL, and `high` the high bytes among them
// (bit i for s[i]): found by strlen when there is one, else the blocks after
// it one at a time until a NUL or a high byte.
QUARN_READS_AROUND_TEXT [[gnu::noinline]] inline MeasuredText measure_c_text_from(const char* s, const char* block,
                                                                                  unsigned high) noexcept {
    block += 16;
    if (high != 0) {
        return {static_cast<std::size_t>(block - s) + std::strlen(block), static_cast<unsigned>(__builtin_ctz(high))};
    }
    unsigned nul = 0;
    while ((nul | high) == 0) {
        const __m128i v = load_block(block);
        nul = nul_mask(v);
        high = high_mask(v);
        block += 16;
    }
    return measured_at(s, static_cast<std::size_t>(block - 16 - s), nul, high, block);
}
#endif

QUARN_READS_AROUND_TEXT inline MeasuredText measure_c_text(const char* s) noexcept {
#if defined(__SSE2__)
    // The block that holds s, its bits shifted to begin at s, and unless it
    // holds the NUL the next block, its bits after those: a text of 20 bytes
    // or so is measured from these two without a loop.
    const auto skew = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(s) & 15);
    const char* block = s - skew;
    __m128i v = load_block(block);
    unsigned nul = nul_mask(v);
    unsigned high = high_mask(v);
    if (skew == 0) {
        // A text from malloc: its blocks start with it, nothing to shift.
        if (nul == 0) {
            v = load_block(block + 16);
            nul = nul_mask(v) << 16;
            high |= high_mask(v) << 16;
            if (nul == 0) return measure_c_text_from(s, block + 16, high);
        }
    } else {
        nul >>= skew;
        high >>= skew;
        if (nul == 0) {
            v = load_block(block + 16);
            nul = nul_mask(v) << (16 - skew);
            high |= high_mask(v) << (16 - skew);
            if (nul == 0) return measure_c_text_from(s, block + 16, high);
        }
    }
    // Only the bits of `high` below the NUL count; the mask of those comes
    // from the NUL's position alone, as in measured_at.
    const auto length = static_cast<unsigned>(__builtin_ctz(nul));
    const unsigned high_in_text = high & ((1u << length) - 1);
    return {length, high_in_text != 0 ? static_cast<unsigned>(__builtin_ctz(high_in_text)) : length};
#else
    const std::size_t length = std::strlen(s);
    return {length, 0};
#endif
}

// The offset of the first byte of 0x80 or more in p[0, n), or n.
inline std::size_t ascii_prefix(const char* p, std::size_t n) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four blocks ORed together per step, then the block that holds the
    // first high byte found by itself.
    const auto load = [p](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
    for (; i + 64 <= n; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(load(i), load(i + 16)), _mm_or_si128(load(i + 32), load(i + 48)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; i + 16 <= n; i += 16) {
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(load(i)));
        if (high != 0) return i + static_cast<unsigned>(__builtin_ctz(high));
    }
#endif
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

// Whether text, whose bytes before `from` (at most text.size()) are ASCII,
// is well-formed UTF-8.
inline bool valid_utf8_from(std::string_view text, std::size_t from) noexcept {
    // from <= text.size(): no substr, whose range check would be dead code here.
    return from == text.size() || is_valid_utf8_checked(std::string_view(text.data() + from, text.size() - from));
}

// From this many bytes on, the wide validator of unicode/ (32 or 64 bytes
// a step where the processor has them) is quicker over the whole buffer:
// its setup, some 20 ns, costs more than the ASCII prefix of a shorter one.
inline constexpr std::size_t kWideCheckFrom = 4096;

// Whether a buffer of known length is well-formed UTF-8.
inline bool valid_utf8_buffer(std::string_view text) noexcept {
    if (text.size() >= kWideCheckFrom) return is_valid_utf8(text);
    return valid_utf8_from(text, ascii_prefix(text.data(), text.size()));
}

#undef QUARN_READS_AROUND_TEXT

}  // namespace quarn::ffi
