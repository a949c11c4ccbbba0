// The lazy DFA's skip to a byte pair of two sets; see pair_skip.h.

#include "engine/dfa/pair_skip.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/literal/searcher.h"

namespace quarn {

PairSkip::PairSkip(const std::array<bool, 256>& before, const std::array<bool, 256>& first, bool at_text_start,
                   bool simd)
    : before_(before), first_(first), before_nibbles_(nibbles_of(before)), first_nibbles_(nibbles_of(first)),
      exact_(!before_nibbles_.above && !first_nibbles_.above), at_text_start_(at_text_start),
      avx2_(simd && cpu_has_avx2()) {}

PairSkip::Nibbles PairSkip::nibbles_of(const std::array<bool, 256>& set) {
    Nibbles n;
    for (std::size_t b = 0; b < 0x80; ++b) {
        if (set[b]) n.low[b & 0xF] = static_cast<std::uint8_t>(n.low[b & 0xF] | (1u << (b >> 4)));
    }
    for (std::size_t h = 0; h < 8; ++h) n.high[h] = static_cast<std::uint8_t>(1u << h);
    for (std::size_t b = 0x80; b < 256; ++b) n.above = n.above || set[b];
    return n;
}

std::size_t PairSkip::scan(const unsigned char* bytes, std::size_t from, std::size_t end) const {
    for (std::size_t p = std::max<std::size_t>(from, 1); p < end; ++p) {
        if (first_[bytes[p]] && before_[bytes[p - 1]]) return p;
    }
    return end;
}

std::size_t PairSkip::next(const unsigned char* bytes, std::size_t from, std::size_t end) const {
    if (from == 0 && end > 0 && at_text_start_ && first_[bytes[0]]) return 0;
    if (avx2_) return next_avx2(bytes, from, end);
    return scan(bytes, from, end);
}

std::size_t PairSkip::next_kept(const unsigned char* bytes, std::size_t from, std::size_t end, Cursor& cursor) const {
    if (!avx2_) return next(bytes, from, end);
    if (from == 0 && end > 0 && at_text_start_ && first_[bytes[0]]) return 0;
    std::size_t p = std::max<std::size_t>(from, 1);
    while (true) {
        if (cursor.valid && p >= cursor.base && p - cursor.base < 64) {
            for (std::uint64_t hits = cursor.hits >> (p - cursor.base); hits != 0; hits &= hits - 1) {
                const std::size_t q = p + static_cast<std::size_t>(__builtin_ctzll(hits));
                if (exact_ || (first_[bytes[q]] && before_[bytes[q - 1]])) return q;
            }
            p = cursor.base + 64;
        }
        if (end < 64 || p > end - 64) {
            cursor.valid = false;
            return scan(bytes, p, end);
        }
        cursor.base = p;
        cursor.hits = block_avx2(bytes, p);
        cursor.valid = true;
    }
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// A bit per byte of v that may be in the set: its nibbles' lookups agree,
// or it is from 0x80 and the set holds such bytes.
[[gnu::target("avx2")]] inline std::uint32_t members(__m256i v, __m256i low, __m256i high, bool above) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    // A byte from 0x80 has a high nibble from 8, whose entry is 0.
    const __m256i both = _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
    const auto none = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256())));
    std::uint32_t in = ~none;
    if (above) in |= static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    return in;
}

[[gnu::target("avx2")]] inline __m256i table(const std::array<std::uint8_t, 16>& t) {
    const __m128i half = _mm_load_si128(reinterpret_cast<const __m128i*>(t.data()));
    return _mm256_broadcastsi128_si256(half);
}

}  // namespace

[[gnu::target("avx2")]] std::size_t PairSkip::next_avx2(const unsigned char* bytes, std::size_t from,
                                                         std::size_t end) const {
    std::size_t p = std::max<std::size_t>(from, 1);
    const __m256i first_low = table(first_nibbles_.low), first_high = table(first_nibbles_.high);
    const __m256i before_low = table(before_nibbles_.low), before_high = table(before_nibbles_.high);
    for (; p + 32 <= end; p += 32) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p));
        const __m256i behind = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p - 1));
        std::uint32_t hits = members(here, first_low, first_high, first_nibbles_.above) &
                             members(behind, before_low, before_high, before_nibbles_.above);
        if (exact_ && hits != 0) return p + static_cast<std::size_t>(__builtin_ctz(hits));
        while (hits != 0) {
            const std::size_t q = p + static_cast<std::size_t>(__builtin_ctz(hits));
            if (first_[bytes[q]] && before_[bytes[q - 1]]) return q;
            hits &= hits - 1;
        }
    }
    return scan(bytes, p, end);
}

[[gnu::target("avx2")]] std::uint64_t PairSkip::block_avx2(const unsigned char* bytes, std::size_t p) const {
    const __m256i first_low = table(first_nibbles_.low), first_high = table(first_nibbles_.high);
    const __m256i before_low = table(before_nibbles_.low), before_high = table(before_nibbles_.high);
    std::uint64_t hits = 0;
    for (std::size_t half = 0; half < 64; half += 32) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p + half));
        const __m256i behind = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p + half - 1));
        const std::uint32_t in = members(here, first_low, first_high, first_nibbles_.above) &
                                 members(behind, before_low, before_high, before_nibbles_.above);
        hits |= std::uint64_t{in} << half;
    }
    return hits;
}

[[gnu::target("avx2")]] std::size_t PairSkip::first_outside_simd(const unsigned char* bytes, std::size_t p,
                                                                    std::size_t end,
                                                                    const std::array<std::uint8_t, 16>& low_nibbles,
                                                                    const std::array<std::uint8_t, 16>& high_nibbles) {
    const __m256i low = table(low_nibbles), high = table(high_nibbles);
    for (; p + 32 <= end; p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p));
        if (const std::uint32_t out = ~members(v, low, high, false); out != 0) {
            return p + static_cast<std::size_t>(__builtin_ctz(out));
        }
    }
    return p;
}

#else

std::uint64_t PairSkip::block_avx2(const unsigned char*, std::size_t) const { return 0; }

std::size_t PairSkip::first_outside_simd(const unsigned char*, std::size_t from, std::size_t,
                                         const std::array<std::uint8_t, 16>&, const std::array<std::uint8_t, 16>&) {
    return from;
}

std::size_t PairSkip::next_avx2(const unsigned char* bytes, std::size_t from, std::size_t end) const {
    return scan(bytes, from, end);
}

#endif

}  // namespace quarn
