// UTF-8 validation with AVX2: the lookup method of Keiser and Lemire
// ("Validating UTF-8 in less than one instruction per byte", 2021).
//
// Every malformation shows in a pair of adjacent bytes, except that a lead
// byte of three or four bytes also demands continuations two and three
// bytes on. So for each byte, three 16-entry tables indexed by the high and
// low nibble of the byte before it and the high nibble of the byte itself
// each give a set of error kinds that the pair might be; the kinds all three
// agree on are the pair's errors (an ASCII byte followed by a continuation,
// a lead followed by no continuation, an overlong form, a surrogate, a code
// point above U+10FFFF, two continuations in a row). Two continuations in a
// row (bit 0x80) is an error exactly where no lead byte two or three bytes
// back demands it, so that bit is flipped where such a lead stands. The
// errors of every block are ORed together and looked at once, at the end.
//
// A block of ASCII only needs no tables: it is valid unless the block
// before it ended inside a character. The last, short block is copied into
// a zero-filled one: the zeros are ASCII, so a character cut off by the
// end of the text shows as a lead without its continuations.

#include "unicode/utf8_avx2.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quarn {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// The error kinds, one bit each; kTooLarge1000 and kOverlong4 share a bit,
// as their lead bytes (F5..FF and F0) never meet.
constexpr char kTooShort = 1 << 0;    // a lead, then no continuation
constexpr char kTooLong = 1 << 1;     // ASCII, then a continuation
constexpr char kOverlong3 = 1 << 2;   // E0 80..9F
constexpr char kTooLarge = 1 << 3;    // F4 90..BF, or F5..FF 90..BF
constexpr char kSurrogate = 1 << 4;   // ED A0..BF
constexpr char kOverlong2 = 1 << 5;   // C0 or C1, then a continuation
constexpr char kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr char kOverlong4 = 1 << 6;   // F0 80..8F
constexpr char kTwoConts = static_cast<char>(1 << 7);  // two continuations
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;  // whatever the low nibble

// The three tables, indexed by a nibble.
constexpr std::array<char, 16> kByte1High = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0___: ASCII
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                       // 10__: continuation
    kTooShort | kOverlong2,                                                           // 1100
    kTooShort,                                                                        // 1101
    kTooShort | kOverlong3 | kSurrogate,                                              // 1110
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,                               // 1111
};
constexpr std::array<char, 16> kByte1Low = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,     // ____0000
    kCarry | kOverlong2,                               // ____0001
    kCarry,                                            // ____0010
    kCarry,                                            // ____0011
    kCarry | kTooLarge,                                // ____0100
    kCarry | kTooLarge | kTooLarge1000,                // ____0101
    kCarry | kTooLarge | kTooLarge1000,                // ____0110
    kCarry | kTooLarge | kTooLarge1000,                // ____0111
    kCarry | kTooLarge | kTooLarge1000,                // ____1000
    kCarry | kTooLarge | kTooLarge1000,                // ____1001
    kCarry | kTooLarge | kTooLarge1000,                // ____1010
    kCarry | kTooLarge | kTooLarge1000,                // ____1011
    kCarry | kTooLarge | kTooLarge1000,                // ____1100
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,   // ____1101
    kCarry | kTooLarge | kTooLarge1000,                // ____1110
    kCarry | kTooLarge | kTooLarge1000,                // ____1111
};
constexpr std::array<char, 16> kByte2High = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // 0___
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,            // 1000
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                             // 1001
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                             // 1010
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                             // 1011
    kTooShort, kTooShort, kTooShort, kTooShort,                                             // 11__
};

// table[nibble] for every byte; the table stands in both 128-bit lanes,
// since vpshufb looks up within a lane.
[[gnu::target("avx2")]] inline __m256i lookup(const std::array<char, 16>& table, __m256i nibbles) {
    const __m256i both = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
    return _mm256_shuffle_epi8(both, nibbles);
}

[[gnu::target("avx2")]] inline __m256i high_nibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The bytes of `input` shifted on by N (1 to 3): byte i of the result is
// byte i - N of the text, reaching back into `previous`.
template <int N>
[[gnu::target("avx2")]] inline __m256i shifted(__m256i input, __m256i previous) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

// The errors of one block, given the text shifted on by one, two and three
// bytes.
[[gnu::target("avx2")]] inline __m256i block_errors(__m256i input, __m256i prev1, __m256i prev2, __m256i prev3) {
    const __m256i pair_errors =
        _mm256_and_si256(_mm256_and_si256(lookup(kByte1High, high_nibbles(prev1)),
                                          lookup(kByte1Low, _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
                         lookup(kByte2High, high_nibbles(input)));
    // A lead of three or four bytes two or three bytes back: its high bit
    // survives the saturating subtraction exactly for E0..FF (F0..FF).
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(0xF0 - 0x80));
    const __m256i must_continue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(must_continue, pair_errors);
}

// A block and the one before it, both in registers.
[[gnu::target("avx2")]] inline __m256i block_errors_after(__m256i input, __m256i previous) {
    return block_errors(input, shifted<1>(input, previous), shifted<2>(input, previous), shifted<3>(input, previous));
}

[[gnu::target("avx2")]] inline __m256i load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The block at p, with the three bytes before it read from memory (p - 3
// lies inside the text): loads instead of shuffles across lanes.
[[gnu::target("avx2")]] inline __m256i block_errors_at(const unsigned char* p) {
    return block_errors(load(p), load(p - 1), load(p - 2), load(p - 3));
}

// Nonzero where the block ends inside a character: a lead of two or more
// bytes in the last place, of three or four in the last two, of four in the
// last three.
[[gnu::target("avx2")]] inline __m256i ends_inside(__m256i input) {
    const __m256i limits = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return _mm256_subs_epu8(input, limits);
}

// The same with AVX-512 (F and BW), 64 bytes a block: vpshufb still looks
// up within each 128-bit lane, so each table stands in all four.
constexpr std::array<char, 64> four_times(const std::array<char, 16>& table) {
    std::array<char, 64> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = table[i % 16];
    return out;
}
alignas(64) constexpr std::array<char, 64> kByte1High4 = four_times(kByte1High);
alignas(64) constexpr std::array<char, 64> kByte1Low4 = four_times(kByte1Low);
alignas(64) constexpr std::array<char, 64> kByte2High4 = four_times(kByte2High);

[[gnu::target("avx512f,avx512bw")]] inline __m512i lookup512(const std::array<char, 64>& table, __m512i nibbles) {
    return _mm512_shuffle_epi8(_mm512_load_si512(table.data()), nibbles);
}

[[gnu::target("avx512f,avx512bw")]] inline __m512i load512(const unsigned char* p) {
    return _mm512_loadu_si512(p);
}

// The errors of the block at p, with the three bytes before it read from
// memory (p - 3 must be readable).
[[gnu::target("avx512f,avx512bw")]] inline __m512i block_errors512_at(const unsigned char* p) {
    const __m512i low_nibble = _mm512_set1_epi8(0x0F);
    const __m512i input = load512(p);
    const __m512i prev1 = load512(p - 1);
    const __m512i pair_errors = _mm512_and_si512(
        _mm512_and_si512(lookup512(kByte1High4, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), low_nibble)),
                         lookup512(kByte1Low4, _mm512_and_si512(prev1, low_nibble))),
        lookup512(kByte2High4, _mm512_and_si512(_mm512_srli_epi16(input, 4), low_nibble)));
    const __m512i third = _mm512_subs_epu8(load512(p - 2), _mm512_set1_epi8(0xE0 - 0x80));
    const __m512i fourth = _mm512_subs_epu8(load512(p - 3), _mm512_set1_epi8(0xF0 - 0x80));
    const __m512i must_continue =
        _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(static_cast<char>(0x80)));
    return _mm512_xor_si512(must_continue, pair_errors);
}

// Nonzero where the block at p ends inside a character, as ends_inside.
[[gnu::target("avx512f,avx512bw")]] inline __m512i ends_inside512(const unsigned char* p) {
    alignas(64) static constexpr std::array<unsigned char, 64> kLimits = [] {
        std::array<unsigned char, 64> limits{};
        for (auto& b : limits) b = 0xFF;
        limits[61] = 0xF0 - 1;
        limits[62] = 0xE0 - 1;
        limits[63] = 0xC0 - 1;
        return limits;
    }();
    return _mm512_subs_epu8(load512(p), _mm512_load_si512(kLimits.data()));
}

}  // namespace

// __builtin_cpu_init first: these may be asked while static objects are
// built, before the compiler's own run-time has looked at the processor.
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

// As valid_utf8_avx2, 64 bytes a block and four blocks together. The first
// block and the last, short one are copied into a zero-filled window behind
// three bytes of what comes before them (zeros at the start of the text), so
// that every block reads the bytes before it from memory.
[[gnu::target("avx512f,avx512bw")]] bool valid_utf8_avx512(const unsigned char* p, std::size_t n) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i errors = zero;
    __m512i ends = zero;
    alignas(64) unsigned char window[128] = {};
    unsigned char* const block = window + 64;  // the bytes before it at window[61, 64)
    std::size_t i = 0;
    if (n >= 64) {
        std::memcpy(block, p, 64);
        errors = block_errors512_at(block);
        ends = ends_inside512(block);
        i = 64;
    }
    for (; i + 256 <= n; i += 256) {
        const __m512i any = _mm512_or_si512(_mm512_or_si512(load512(p + i), load512(p + i + 64)),
                                            _mm512_or_si512(load512(p + i + 128), load512(p + i + 192)));
        if (_mm512_movepi8_mask(any) == 0) {
            errors = _mm512_or_si512(errors, ends);
            ends = zero;
            continue;
        }
        errors = _mm512_or_si512(errors, _mm512_or_si512(_mm512_or_si512(block_errors512_at(p + i),
                                                                         block_errors512_at(p + i + 64)),
                                                         _mm512_or_si512(block_errors512_at(p + i + 128),
                                                                         block_errors512_at(p + i + 192))));
        ends = ends_inside512(p + i + 192);
    }
    for (; i + 64 <= n; i += 64) {
        errors = _mm512_or_si512(errors, block_errors512_at(p + i));
        ends = ends_inside512(p + i);
    }
    if (i < n) {
        std::memset(window, 0, sizeof window);
        if (i >= 3) std::memcpy(block - 3, p + i - 3, 3);
        std::memcpy(block, p + i, n - i);
        errors = _mm512_or_si512(errors, block_errors512_at(block));
        ends = ends_inside512(block);
    }
    errors = _mm512_or_si512(errors, ends);
    return _mm512_test_epi8_mask(errors, errors) == 0;
}

// The first block is read after a block of zeros (ASCII), the last, short
// one from a zero-filled copy; every block between reads the bytes before
// it from the text. Four blocks are looked at together: a run of ASCII
// costs one test, and any other byte sends all four through the tables,
// which keeps the branch predictable on text that mixes both.
[[gnu::target("avx2")]] bool valid_utf8_avx2(const unsigned char* p, std::size_t n) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i errors = zero;
    // Nonzero when the last block looked at ends inside a character; only
    // a block skipped as ASCII needs it, the tables see it otherwise.
    __m256i ends = zero;
    std::size_t i = 0;
    if (n >= 32) {
        const __m256i first = load(p);
        errors = block_errors_after(first, zero);
        ends = ends_inside(first);
        i = 32;
    }
    for (; i + 128 <= n; i += 128) {
        const __m256i last = load(p + i + 96);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(load(p + i), load(p + i + 32)),
                                            _mm256_or_si256(load(p + i + 64), last));
        if (_mm256_movemask_epi8(any) == 0) {
            errors = _mm256_or_si256(errors, ends);
            ends = zero;
            continue;
        }
        errors = _mm256_or_si256(errors, _mm256_or_si256(_mm256_or_si256(block_errors_at(p + i),
                                                                         block_errors_at(p + i + 32)),
                                                         _mm256_or_si256(block_errors_at(p + i + 64),
                                                                         block_errors_at(p + i + 96))));
        ends = ends_inside(last);
    }
    for (; i + 32 <= n; i += 32) {
        errors = _mm256_or_si256(errors, block_errors_at(p + i));
        ends = ends_inside(load(p + i));
    }
    if (i < n) {
        alignas(32) unsigned char tail[32] = {};
        std::memcpy(tail, p + i, n - i);
        const __m256i last = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
        errors = _mm256_or_si256(errors, block_errors_after(last, i >= 32 ? load(p + i - 32) : zero));
        ends = ends_inside(last);
    }
    errors = _mm256_or_si256(errors, ends);
    return _mm256_testz_si256(errors, errors) != 0;
}

#else

bool has_avx2() { return false; }

bool valid_utf8_avx2(const unsigned char*, std::size_t) { return false; }

bool has_avx512() { return false; }

bool valid_utf8_avx512(const unsigned char*, std::size_t) { return false; }

#endif

}  // namespace quarn
