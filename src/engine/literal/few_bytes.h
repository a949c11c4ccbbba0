#pragma once
// The first position whose byte is one of three, with SSE2 where the
// machine has it: the lazy DFA's skip to two or three start bytes and the
// search for the bytes every match of a relaxation reads share it. A set of
// two bytes repeats one of them. Tested through both, by
// tests/unit/lazy_dfa_test.cpp and tests/unit/backref_test.cpp, at every
// offset against a plain scan.

#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarn {

// The first position from pos on, before n, whose byte is one of few; n
// when there is none.
inline std::size_t find_one_of_three(const unsigned char* p, std::size_t pos, std::size_t n,
                                     const std::array<unsigned char, 3>& few) {
#if defined(__SSE2__)
    const __m128i v0 = _mm_set1_epi8(static_cast<char>(few[0]));
    const __m128i v1 = _mm_set1_epi8(static_cast<char>(few[1]));
    const __m128i v2 = _mm_set1_epi8(static_cast<char>(few[2]));
    const auto hits = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        return _mm_or_si128(_mm_cmpeq_epi8(v, v0), _mm_or_si128(_mm_cmpeq_epi8(v, v1), _mm_cmpeq_epi8(v, v2)));
    };
    // Four blocks a step, tested together; the block that hit is found after.
    for (; pos + 64 <= n; pos += 64) {
        const __m128i h0 = hits(pos), h1 = hits(pos + 16), h2 = hits(pos + 32), h3 = hits(pos + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(h0, h1), _mm_or_si128(h2, h3))) != 0) break;
    }
    for (; pos + 16 <= n; pos += 16) {
        if (const int mask = _mm_movemask_epi8(hits(pos)); mask != 0) {
            return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    for (; pos < n; ++pos) {
        if (p[pos] == few[0] || p[pos] == few[1] || p[pos] == few[2]) return pos;
    }
    return n;
}

}  // namespace quarn
