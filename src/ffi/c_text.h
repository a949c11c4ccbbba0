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
// library's strlen finds it, one compare a block finding the first byte
// that is NUL or not ASCII: such a load never crosses a page, so it reads
// no page that the text does not reach, but it does read bytes before the
// text and after its NUL, which belong to whatever lies beside it. Those
// bytes never count, but an address or thread sanitizer would see them
// read, so the scan is left out of their instrumentation.
//
// Tested by tests/c/c_text_test.cpp (every alignment, every offset of a
// non-ASCII byte and of the NUL, texts that end against an unmapped page).

#include <bit>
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
// Bit i of the mask: whether byte i of v stops the ASCII scan, being NUL or
// 0x80 or more. Those are the bytes whose sign a saturating subtraction of
// 1 leaves set (NUL becomes -1, and -128 stays): one step on the way from
// the load to the length, where a compare would take two.
inline unsigned stop_mask(__m128i v) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_subs_epi8(v, _mm_set1_epi8(1))));
}

QUARN_READS_AROUND_TEXT inline __m128i load_block(const char* block) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(block));
}

// The text measured from its first byte that stops the scan, at `at`: the
// NUL, so the text is ASCII, or a byte of 0x80 or more, after which strlen
// finds the NUL.
inline MeasuredText measured_at_stop(const char* s, std::size_t at) noexcept {
    if (s[at] == '\0') return {at, at};
    return {at + std::strlen(s + at), at};
}

// The text measured when its first 32 bytes or so, up to the end of the
// block after the one that holds s, have no byte that stops the scan: the
// blocks from `block` on, one at a time, until one does.
QUARN_READS_AROUND_TEXT [[gnu::noinline]] inline MeasuredText measure_c_text_from(const char* s,
                                                                                  const char* block) noexcept {
    unsigned stops = 0;
    while (stops == 0) {
        stops = stop_mask(load_block(block));
        block += 16;
    }
    return measured_at_stop(s, static_cast<std::size_t>(block - 16 - s) + static_cast<unsigned>(__builtin_ctz(stops)));
}
#endif

QUARN_READS_AROUND_TEXT inline MeasuredText measure_c_text(const char* s) noexcept {
#if defined(__SSE2__)
    // The block that holds s, its bits shifted to begin at s, and unless
    // one of them stops the scan the next block, its bits after those: a
    // text of 20 bytes or so is measured from these two without a loop, its
    // first stop found by one compare a block. A stop at a byte of 0x80 or
    // more (so the text is not ASCII) leaves the length to strlen.
    const auto skew = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(s) & 15);
    const char* block = s - skew;
    unsigned stops = stop_mask(load_block(block)) >> skew;
    if (stops == 0) {
        stops = stop_mask(load_block(block + 16)) << (16 - skew);
        if (stops == 0) return measure_c_text_from(s, block + 32);
    }
    return measured_at_stop(s, static_cast<std::size_t>(std::countr_zero(stops)));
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
