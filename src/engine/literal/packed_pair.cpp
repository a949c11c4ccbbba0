// PackedPair: one literal, found by two of its bytes. The idea: a
// position can start the literal only if the bytes at its two rarest
// offsets are among their choices; AVX2 tests 32 positions with two loads,
// a compare per choice byte and a movemask, and only positions where both
// hold are verified in full. Rarest by byte_rank, over the whole literal:
// `Шерлок Холмс` gets two continuation bytes, not the lead byte D0 that
// half of a Russian text consists of. The scalar form finds the rarest
// offset's byte with memchr (or tests it position by position when it has a
// choice) and verifies.
//
// Invariant: every start s at or after `from` with s + length <= text size
// is either verified or has a byte at one of the two offsets outside its
// choice; the first verified start is returned. Positions near the end that
// a 32-byte load cannot cover are tested one by one.

#include <cstring>

#include "engine/literal/searcher.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quarn {
namespace {

#if defined(__x86_64__)
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The first verified start in whole 32-byte blocks from p on, or kNone with
// p left where the blocks end.
template <int N>
__attribute__((target("avx2"))) std::size_t scan_avx2(const LiteralSearcher& s, const PackedPair& pp,
                                                      const Literal& lit, std::string_view text, std::size_t& p,
                                                      std::size_t last) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    // Everything the loop reads lives in locals, so that the compiler keeps
    // it in registers: the offsets' bases, the position, the choice bytes.
    const unsigned char* const at_first = t + pp.first;
    const unsigned char* const at_second = t + pp.second;
    const ByteChoice& ca = lit[pp.first];
    const ByteChoice& cb = lit[pp.second];
    __m256i a[N], b[N];
    for (int i = 0; i < N; ++i) {
        a[i] = _mm256_set1_epi8(static_cast<char>(ca.bytes[i < ca.count ? i : 0]));
        b[i] = _mm256_set1_epi8(static_cast<char>(cb.bytes[i < cb.count ? i : 0]));
    }
    auto block = [&](std::size_t at) __attribute__((always_inline, target("avx2"))) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_first + at));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_second + at));
        __m256i mx = _mm256_cmpeq_epi8(x, a[0]);
        __m256i my = _mm256_cmpeq_epi8(y, b[0]);
        for (int i = 1; i < N; ++i) {
            mx = _mm256_or_si256(mx, _mm256_cmpeq_epi8(x, a[i]));
            my = _mm256_or_si256(my, _mm256_cmpeq_epi8(y, b[i]));
        }
        return _mm256_and_si256(mx, my);
    };
    auto verify = [&](std::size_t at, std::uint32_t mask) -> std::size_t {
        while (mask != 0) {
            const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (s.occurs(0, text, start)) return start;
            mask &= mask - 1;
        }
        return kNone;
    };
    std::size_t q = p;
    const std::size_t end = last + 1;  // one past the last start
    // Four blocks a round, then two, tested together: candidates are rare.
    while (q + 128 <= end) {
        const __m256i m0 = block(q);
        const __m256i m1 = block(q + 32);
        const __m256i m2 = block(q + 64);
        const __m256i m3 = block(q + 96);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
        if (!_mm256_testz_si256(any, any)) [[unlikely]] {
            std::size_t at = verify(q, static_cast<std::uint32_t>(_mm256_movemask_epi8(m0)));
            if (at == kNone) at = verify(q + 32, static_cast<std::uint32_t>(_mm256_movemask_epi8(m1)));
            if (at == kNone) at = verify(q + 64, static_cast<std::uint32_t>(_mm256_movemask_epi8(m2)));
            if (at == kNone) at = verify(q + 96, static_cast<std::uint32_t>(_mm256_movemask_epi8(m3)));
            if (at != kNone) {
                p = q;
                return at;
            }
        }
        q += 128;
    }
    while (q + 64 <= end) {
        const __m256i m0 = block(q);
        const __m256i m1 = block(q + 32);
        const __m256i any = _mm256_or_si256(m0, m1);
        if (!_mm256_testz_si256(any, any)) [[unlikely]] {
            std::size_t at = verify(q, static_cast<std::uint32_t>(_mm256_movemask_epi8(m0)));
            if (at == kNone) at = verify(q + 32, static_cast<std::uint32_t>(_mm256_movemask_epi8(m1)));
            if (at != kNone) {
                p = q;
                return at;
            }
        }
        q += 64;
    }
    // Every start q..q+31 is a valid start, so every load stays inside.
    while (q + 32 <= end) {
        const std::size_t at = verify(q, static_cast<std::uint32_t>(_mm256_movemask_epi8(block(q))));
        if (at != kNone) {
            p = q;
            return at;
        }
        q += 32;
    }
    p = q;
    return kNone;
}
#endif

}  // namespace

std::optional<PackedPair> plan_packed_pair(const LiteralSearcher& s) {
    if (s.literals_.size() != 1) return std::nullopt;
    const Literal& lit = s.literals_[0];
    PackedPair pp;
    for (std::size_t i = 1; i < lit.size(); ++i) {
        if (choice_rank(lit[i]) < choice_rank(lit[pp.first])) pp.first = i;
    }
    pp.second = pp.first == 0 && lit.size() > 1 ? 1 : 0;
    // Of equal ranks the offset farthest from the first: bytes close
    // together tend to come together (the two bytes of one letter).
    auto distance = [&](std::size_t i) { return i > pp.first ? i - pp.first : pp.first - i; };
    for (std::size_t i = 0; i < lit.size(); ++i) {
        if (i == pp.first) continue;
        const unsigned r = choice_rank(lit[i]), best = choice_rank(lit[pp.second]);
        if (r < best || (r == best && distance(i) > distance(pp.second))) pp.second = i;
    }
    return pp;
}

std::optional<LiteralHit> find_packed_pair(const LiteralSearcher& s, std::string_view text, std::size_t from) {
    const PackedPair& pp = std::get<PackedPair>(s.impl_);
    const Literal& lit = s.literals_[0];
    const std::size_t len = lit.size();
    const std::size_t last = text.size() - len;  // the last possible start; find checked the size
    std::size_t p = from;
    if (len == 1 && lit[0].count == 1) {  // one byte: memchr is as fast as it gets
        const void* hit = std::memchr(text.data() + p, lit[0].bytes[0], text.size() - p);
        if (hit == nullptr) return std::nullopt;
        return LiteralHit{static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()), 1};
    }
#if defined(__x86_64__)
    if (s.simd_) {
        const int n = std::max(lit[pp.first].count, lit[pp.second].count);
        const std::size_t at = n == 1   ? scan_avx2<1>(s, pp, lit, text, p, last)
                               : n == 2 ? scan_avx2<2>(s, pp, lit, text, p, last)
                                        : scan_avx2<4>(s, pp, lit, text, p, last);
        if (at != kNone) return LiteralHit{at, len};
    }
#endif
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const ByteChoice& rare = lit[pp.first];
    while (p <= last) {
        if (rare.count == 1) {
            const void* hit = std::memchr(t + p + pp.first, rare.bytes[0], last - p + 1);
            if (hit == nullptr) return std::nullopt;
            p = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - t) - pp.first;
        } else if (!rare.has(t[p + pp.first])) {
            ++p;
            continue;
        }
        if (s.occurs(0, text, p)) return LiteralHit{p, len};
        ++p;
    }
    return std::nullopt;
}

}  // namespace quarn
