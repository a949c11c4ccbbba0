// PackedPair: one literal, or a few, found by two bytes of each. The idea:
// a position can start a literal only if the bytes at its two rarest
// offsets are among their choices; AVX2 tests 32 positions with two loads
// per literal, a compare per choice byte and a movemask, and only positions
// where both hold for some literal are verified in full (every literal of
// the set, so that the longest one there is known). Rarest by byte_rank,
// over the whole literal: `Шерлок Холмс` gets two continuation bytes, not
// the lead byte D0 that half of a Russian text consists of. Literals that
// begin with another literal of the set need no pair of their own: they
// occur only where that one does. The scalar form finds one literal's
// rarest byte with memchr (or tests it position by position when it has a
// choice, or when there are several literals) and verifies.
//
// Invariant: every start s at or after `from` at which some literal occurs
// is either verified or has, for each pair, a byte at one of its two
// offsets outside its choice; the first verified start is returned.
// Positions near the end that a 32-byte load cannot cover are tested one
// by one. The vector loops test one block from where the search begins,
// then blocks whose loads at the first pair's rarest offset are aligned
// (the first block's positions from there on are left to them).
//
// find_packed_pair_run (a run of hits for a resumed search) has loops of
// its own that go on past a verified start: starts below the end of the
// hit before (the run's floor) are passed over, so each hit is the first
// verified start at or after that end, as find from there would give.
// With AVX-512VBMI, a run of one pair loads only the blocks at its first
// offset and builds those at the second by permutes (rounds_vbmi).

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/literal/searcher.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quarn {
namespace {

// The longest literal of the set occurring at pos, 0 for none; with a
// chain, the bytes the chain takes there instead (the chain's match is the
// answer, and a literal occurs wherever it matches).
[[gnu::always_inline]] inline std::size_t longest_at(const LiteralSearcher& s, const std::vector<Literal>& literals,
                                                     std::string_view text, std::size_t pos) {
    if (s.checks_chain()) return s.chain_length(text, pos);
    std::size_t best = 0;
    for (std::size_t i = 0; i < literals.size(); ++i) {
        if (literals[i].size() > best && s.occurs(i, text, pos)) best = literals[i].size();
    }
    return best;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

#if defined(__x86_64__)
// The single searches' loops (find_packed_pair), apart from the runs'
// loops below: folded into those, with a run of one, they cost the reverse
// suffix's searches about 8%. The first verified start in whole 32-byte
// blocks from p on (its longest literal in len), or kNone with p left where
// the blocks end. K pairs, N choice bytes at most per offset.
template <int K, int N>
__attribute__((target("avx2"))) std::size_t first_avx2(const LiteralSearcher& s, const PackedPair& pp,
                                                      const std::vector<Literal>& literals, std::string_view text,
                                                      std::size_t& p, std::size_t& len) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n + 1 < pp.reach + 32) return kNone;
    // A block at q reads up to q + reach + 30: it must start at or before limit.
    const std::size_t limit = n + 1 - pp.reach - 32;
    // Everything the loop reads lives in locals, so that the compiler keeps
    // it in registers: the offsets' bases, the position, the choice bytes.
    const unsigned char* at_first[K];
    const unsigned char* at_second[K];
    __m256i a[K][N], b[K][N];
    for (int k = 0; k < K; ++k) {
        const PackedPair::Pair& pair = pp.pairs[static_cast<std::size_t>(k)];
        const ByteChoice& ca = pair.at_first;
        const ByteChoice& cb = pair.at_second;
        at_first[k] = t + pair.first;
        at_second[k] = t + pair.second;
        for (int i = 0; i < N; ++i) {
            a[k][i] = _mm256_set1_epi8(static_cast<char>(ca.bytes[i < ca.count ? i : 0]));
            b[k][i] = _mm256_set1_epi8(static_cast<char>(cb.bytes[i < cb.count ? i : 0]));
        }
    }
    auto block = [&](std::size_t at) __attribute__((always_inline, target("avx2"))) {
        __m256i any = _mm256_setzero_si256();
        for (int k = 0; k < K; ++k) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_first[k] + at));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_second[k] + at));
            __m256i mx = _mm256_cmpeq_epi8(x, a[k][0]);
            __m256i my = _mm256_cmpeq_epi8(y, b[k][0]);
            for (int i = 1; i < N; ++i) {
                mx = _mm256_or_si256(mx, _mm256_cmpeq_epi8(x, a[k][i]));
                my = _mm256_or_si256(my, _mm256_cmpeq_epi8(y, b[k][i]));
            }
            any = K == 1 ? _mm256_and_si256(mx, my) : _mm256_or_si256(any, _mm256_and_si256(mx, my));
        }
        return any;
    };
    auto verify = [&](std::size_t at, std::uint32_t mask) -> std::size_t {
        while (mask != 0) {
            const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (const std::size_t found = longest_at(s, literals, text, start); found != 0) {
                len = found;
                return start;
            }
            mask &= mask - 1;
        }
        return kNone;
    };
    auto mask_of = [](__m256i m) __attribute__((always_inline, target("avx2"))) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
    };
    std::size_t q = p;
    // One block from p as it lies, then from where the loads at the first
    // pair's rarest offset are aligned: a load that straddles two cache
    // lines costs two.
    if (const std::size_t skew = reinterpret_cast<std::uintptr_t>(at_first[0] + q) & 31; skew != 0 && q <= limit) {
        // Only the positions before the aligned blocks begin.
        const std::size_t at = verify(q, mask_of(block(q)) & ((1u << (32 - skew)) - 1));
        if (at != kNone) {
            p = q;
            return at;
        }
        q += 32 - skew;
    }
    // Four blocks a round for one literal, two for more, tested together:
    // candidates are rare.
    if constexpr (K == 1) {
        while (q + 96 <= limit) {
            const __m256i m0 = block(q);
            const __m256i m1 = block(q + 32);
            const __m256i m2 = block(q + 64);
            const __m256i m3 = block(q + 96);
            const __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
            if (!_mm256_testz_si256(any, any)) [[unlikely]] {
                std::size_t at = verify(q, mask_of(m0));
                if (at == kNone) at = verify(q + 32, mask_of(m1));
                if (at == kNone) at = verify(q + 64, mask_of(m2));
                if (at == kNone) at = verify(q + 96, mask_of(m3));
                if (at != kNone) {
                    p = q;
                    return at;
                }
            }
            q += 128;
        }
    }
    while (q + 32 <= limit) {
        const __m256i m0 = block(q);
        const __m256i m1 = block(q + 32);
        const __m256i any = _mm256_or_si256(m0, m1);
        if (!_mm256_testz_si256(any, any)) [[unlikely]] {
            std::size_t at = verify(q, mask_of(m0));
            if (at == kNone) at = verify(q + 32, mask_of(m1));
            if (at != kNone) {
                p = q;
                return at;
            }
        }
        q += 64;
    }
    while (q <= limit) {
        const std::size_t at = verify(q, mask_of(block(q)));
        if (at != kNone) {
            p = q;
            return at;
        }
        q += 32;
    }
    p = q;
    return kNone;
}

// The same over 64-byte blocks with AVX-512BW: a masked compare does the
// AND of the two offsets' tests.
template <int K, int N>
__attribute__((target("avx512bw,avx512f"))) std::size_t first_avx512(const LiteralSearcher& s, const PackedPair& pp,
                                                                   const std::vector<Literal>& literals,
                                                                   std::string_view text, std::size_t& p,
                                                                   std::size_t& len) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n + 1 < pp.reach + 64) return kNone;
    // A block at q reads up to q + reach + 62: it must start at or before limit.
    const std::size_t limit = n + 1 - pp.reach - 64;
    const unsigned char* at_first[K];
    const unsigned char* at_second[K];
    __m512i a[K][N], b[K][N];
    for (int k = 0; k < K; ++k) {
        const PackedPair::Pair& pair = pp.pairs[static_cast<std::size_t>(k)];
        at_first[k] = t + pair.first;
        at_second[k] = t + pair.second;
        for (int i = 0; i < N; ++i) {
            a[k][i] = _mm512_set1_epi8(static_cast<char>(pair.at_first.bytes[i < pair.at_first.count ? i : 0]));
            b[k][i] = _mm512_set1_epi8(static_cast<char>(pair.at_second.bytes[i < pair.at_second.count ? i : 0]));
        }
    }
    auto block = [&](std::size_t at) __attribute__((always_inline, target("avx512bw,avx512f"))) {
        __mmask64 any = 0;
        for (int k = 0; k < K; ++k) {
            const __m512i x = _mm512_loadu_si512(at_first[k] + at);
            const __m512i y = _mm512_loadu_si512(at_second[k] + at);
            __mmask64 mx = _mm512_cmpeq_epi8_mask(x, a[k][0]);
            for (int i = 1; i < N; ++i) mx |= _mm512_cmpeq_epi8_mask(x, a[k][i]);
            __mmask64 my = 0;
            for (int i = 0; i < N; ++i) my |= _mm512_mask_cmpeq_epi8_mask(mx, y, b[k][i]);
            any |= my;
        }
        return static_cast<std::uint64_t>(any);
    };
    auto verify = [&](std::size_t at, std::uint64_t mask) -> std::size_t {
        while (mask != 0) {
            const std::size_t start = at + static_cast<std::size_t>(__builtin_ctzll(mask));
            if (const std::size_t found = longest_at(s, literals, text, start); found != 0) {
                len = found;
                return start;
            }
            mask &= mask - 1;
        }
        return kNone;
    };
    std::size_t q = p;
    // One block from p as it lies, then from where the loads at the first
    // pair's rarest offset are aligned: a load that straddles two cache
    // lines costs two.
    if (const std::size_t skew = reinterpret_cast<std::uintptr_t>(at_first[0] + q) & 63; skew != 0 && q <= limit) {
        // Only the positions before the aligned blocks begin.
        const std::size_t at = verify(q, block(q) & ((std::uint64_t{1} << (64 - skew)) - 1));
        if (at != kNone) {
            p = q;
            return at;
        }
        q += 64 - skew;
    }
    // Two blocks a round, tested together: candidates are rare.
    while (q + 64 <= limit) {
        const std::uint64_t m0 = block(q);
        const std::uint64_t m1 = block(q + 64);
        if ((m0 | m1) != 0) [[unlikely]] {
            std::size_t at = verify(q, m0);
            if (at == kNone) at = verify(q + 64, m1);
            if (at != kNone) {
                p = q;
                return at;
            }
        }
        q += 128;
    }
    while (q <= limit) {
        const std::size_t at = verify(q, block(q));
        if (at != kNone) {
            p = q;
            return at;
        }
        q += 64;
    }
    p = q;
    return kNone;
}

using FirstScan = std::size_t (*)(const LiteralSearcher&, const PackedPair&, const std::vector<Literal>&,
                             std::string_view, std::size_t&, std::size_t&);

FirstScan first_scan_for(std::size_t pairs, int choices) {
    if (pairs == 1) return choices == 1 ? first_avx2<1, 1> : choices == 2 ? first_avx2<1, 2> : first_avx2<1, 4>;
    if (pairs == 2) return choices == 1 ? first_avx2<2, 1> : first_avx2<2, 2>;
    return choices == 1 ? first_avx2<3, 1> : first_avx2<3, 2>;
}

FirstScan first_wide_scan_for(std::size_t pairs, int choices) {
    if (pairs == 1) return choices == 1 ? first_avx512<1, 1> : choices == 2 ? first_avx512<1, 2> : first_avx512<1, 4>;
    if (pairs == 2) return choices == 1 ? first_avx512<2, 1> : first_avx512<2, 2>;
    return choices == 1 ? first_avx512<3, 1> : first_avx512<3, 2>;
}
#endif

#if defined(__x86_64__)
// The verified starts in whole 32-byte blocks from p on, into run (none
// below its floor): true when it wants no more, else false with p left
// where the blocks end. K pairs, N choice bytes at most per offset.
template <int K, int N>
__attribute__((target("avx2"))) bool scan_avx2(const LiteralSearcher& s, const PackedPair& pp,
                                               const std::vector<Literal>& literals, std::string_view text,
                                               std::size_t& p, HitRun& run) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n + 1 < pp.reach + 32) return false;
    // A block at q reads up to q + reach + 30: it must start at or before limit.
    const std::size_t limit = n + 1 - pp.reach - 32;
    // Everything the loop reads lives in locals, so that the compiler keeps
    // it in registers: the offsets' bases, the position, the choice bytes.
    const unsigned char* at_first[K];
    const unsigned char* at_second[K];
    __m256i a[K][N], b[K][N];
    for (int k = 0; k < K; ++k) {
        const PackedPair::Pair& pair = pp.pairs[static_cast<std::size_t>(k)];
        const ByteChoice& ca = pair.at_first;
        const ByteChoice& cb = pair.at_second;
        at_first[k] = t + pair.first;
        at_second[k] = t + pair.second;
        for (int i = 0; i < N; ++i) {
            a[k][i] = _mm256_set1_epi8(static_cast<char>(ca.bytes[i < ca.count ? i : 0]));
            b[k][i] = _mm256_set1_epi8(static_cast<char>(cb.bytes[i < cb.count ? i : 0]));
        }
    }
    auto block = [&](std::size_t at) __attribute__((always_inline, target("avx2"))) {
        __m256i any = _mm256_setzero_si256();
        for (int k = 0; k < K; ++k) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_first[k] + at));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_second[k] + at));
            __m256i mx = _mm256_cmpeq_epi8(x, a[k][0]);
            __m256i my = _mm256_cmpeq_epi8(y, b[k][0]);
            for (int i = 1; i < N; ++i) {
                mx = _mm256_or_si256(mx, _mm256_cmpeq_epi8(x, a[k][i]));
                my = _mm256_or_si256(my, _mm256_cmpeq_epi8(y, b[k][i]));
            }
            any = K == 1 ? _mm256_and_si256(mx, my) : _mm256_or_si256(any, _mm256_and_si256(mx, my));
        }
        return any;
    };
    auto verify = [&](std::size_t at, std::uint32_t mask) __attribute__((always_inline)) -> bool {
        while (mask != 0) {
            const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            if (start < run.floor) continue;
            if (const std::size_t found = longest_at(s, literals, text, start); found != 0 && run.push(start, found)) {
                return true;
            }
        }
        return false;
    };
    auto mask_of = [](__m256i m) __attribute__((always_inline, target("avx2"))) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
    };
    std::size_t q = p;
    // One block from p as it lies, then from where the loads at the first
    // pair's rarest offset are aligned: a load that straddles two cache
    // lines costs two.
    if (const std::size_t skew = reinterpret_cast<std::uintptr_t>(at_first[0] + q) & 31; skew != 0 && q <= limit) {
        // Only the positions before the aligned blocks begin.
        if (verify(q, mask_of(block(q)) & ((1u << (32 - skew)) - 1))) return true;
        q += 32 - skew;
    }
    // Four blocks a round for one literal, two for more, tested together:
    // candidates are rare.
    if constexpr (K == 1) {
        while (q + 96 <= limit && q <= run.horizon) {
            const __m256i m0 = block(q);
            const __m256i m1 = block(q + 32);
            const __m256i m2 = block(q + 64);
            const __m256i m3 = block(q + 96);
            const __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
            if (!_mm256_testz_si256(any, any)) [[unlikely]] {
                if (verify(q, mask_of(m0)) || verify(q + 32, mask_of(m1)) || verify(q + 64, mask_of(m2)) ||
                    verify(q + 96, mask_of(m3))) {
                    return true;
                }
            }
            q += 128;
        }
    }
    while (q + 32 <= limit && q <= run.horizon) {
        const __m256i m0 = block(q);
        const __m256i m1 = block(q + 32);
        const __m256i any = _mm256_or_si256(m0, m1);
        if (!_mm256_testz_si256(any, any)) [[unlikely]] {
            if (verify(q, mask_of(m0)) || verify(q + 32, mask_of(m1))) return true;
        }
        q += 64;
    }
    while (q <= limit && q <= run.horizon) {
        if (verify(q, mask_of(block(q)))) return true;
        q += 32;
    }
    p = q;
    return q > run.horizon;  // read far enough past the first hit
}

// scan_avx512's rounds for one pair with AVX-512VBMI: the bytes at the
// second offset are taken from the aligned blocks at the first by one
// permute of two neighbouring blocks (vpermt2b), so that a block costs one
// aligned load, where the two loads, one of them across two cache lines,
// cost three reads of the cache. A round of four blocks at p (from where
// the loads at the first offset are aligned) reads from p + first up to
// p + first + 255, or + 319 when the second offset is the larger (the
// block after the round); the rounds stop before a round would read past
// the text's end and at the run's horizon, p left where they stopped.
// True when the run is done.
template <int N, typename Verify>
__attribute__((target("avx512bw,avx512f,avx512vbmi"))) bool rounds_vbmi(const PackedPair::Pair& pair,
                                                                      std::string_view text, std::size_t& p,
                                                                      HitRun& run, Verify& verify) {
    const auto* base = reinterpret_cast<const unsigned char*>(text.data()) + pair.first;
    const auto d = static_cast<std::ptrdiff_t>(pair.second) - static_cast<std::ptrdiff_t>(pair.first);
    __m512i a[N], b[N];
    for (int i = 0; i < N; ++i) {
        a[i] = _mm512_set1_epi8(static_cast<char>(pair.at_first.bytes[i < pair.at_first.count ? i : 0]));
        b[i] = _mm512_set1_epi8(static_cast<char>(pair.at_second.bytes[i < pair.at_second.count ? i : 0]));
    }
    // Byte i of a block at the second offset is byte 64 + d + i (d < 0) or
    // d + i (d > 0) of the two blocks it lies across, side by side.
    alignas(64) std::array<std::uint8_t, 64> index{};
    for (std::size_t i = 0; i < 64; ++i) {
        index[i] = static_cast<std::uint8_t>((d < 0 ? 64 + d : d) + static_cast<std::ptrdiff_t>(i));
    }
    const __m512i across = _mm512_load_si512(index.data());
    auto mask = [&](__m512i x, __m512i y) __attribute__((always_inline, target("avx512bw,avx512f"))) {
        __mmask64 mx = _mm512_cmpeq_epi8_mask(x, a[0]);
        for (int i = 1; i < N; ++i) mx |= _mm512_cmpeq_epi8_mask(x, a[i]);
        __mmask64 my = 0;
        for (int i = 0; i < N; ++i) my |= _mm512_mask_cmpeq_epi8_mask(mx, y, b[i]);
        return static_cast<std::uint64_t>(my);
    };
    // Kept in locals (the run's fields may alias them); the horizon moves
    // only when a hit is pushed.
    std::size_t q = p;
    if ((reinterpret_cast<std::uintptr_t>(base + q) & 63) != 0) return false;
    const std::size_t reads = d < 0 ? 256 : 320;  // from base + q
    const std::size_t avail = text.size() - pair.first;
    if (avail < reads) return false;
    const std::size_t last = avail - reads;  // the last q a round may begin at
    std::size_t horizon = run.horizon;
    // Each block is read once: the compiler, left to itself, would read it
    // again for each permute that takes it instead of copying a register.
    const auto load = [&](std::size_t at) __attribute__((always_inline, target("avx512f"))) {
        __m512i block = _mm512_load_si512(base + at);
        asm("" : "+v"(block));
        return block;
    };
    const auto hits = [&](std::size_t at, std::uint64_t m0, std::uint64_t m1, std::uint64_t m2, std::uint64_t m3)
                          __attribute__((always_inline, target("avx512bw,avx512f,avx512vbmi"))) {
        const bool done = verify(at, m0) || verify(at + 64, m1) || verify(at + 128, m2) || verify(at + 192, m3);
        horizon = run.horizon;
        return done;
    };
    if (d < 0) {
        if (q > last || q > horizon) return false;
        // The block before the first may lie partly before the text: the
        // bytes of it the first permute takes (its last -d) are loaded as
        // they lie, at the second offset, and moved to the top.
        alignas(64) std::array<std::uint8_t, 64> up{};
        for (std::size_t j = 0; j < 64; ++j) up[j] = static_cast<std::uint8_t>((static_cast<std::ptrdiff_t>(j) - 64 - d) & 63);
        __m512i before = _mm512_permutexvar_epi8(_mm512_load_si512(up.data()),
                                                 _mm512_loadu_si512(base + d + static_cast<std::ptrdiff_t>(q)));
        for (; q <= last && q <= horizon; q += 256) {
            const __m512i c0 = load(q), c1 = load(q + 64), c2 = load(q + 128), c3 = load(q + 192);
            const std::uint64_t m0 = mask(c0, _mm512_permutex2var_epi8(before, across, c0));
            const std::uint64_t m1 = mask(c1, _mm512_permutex2var_epi8(c0, across, c1));
            const std::uint64_t m2 = mask(c2, _mm512_permutex2var_epi8(c1, across, c2));
            const std::uint64_t m3 = mask(c3, _mm512_permutex2var_epi8(c2, across, c3));
            before = c3;
            if ((m0 | m1 | m2 | m3) != 0) [[unlikely]] {
                if (hits(q, m0, m1, m2, m3)) return true;
                before = load(q + 192);  // read again rather than kept across the verification
            }
        }
        p = q;
        return false;
    }
    if (q > last || q > horizon) return false;
    __m512i c0 = load(q);
    for (; q <= last && q <= horizon; q += 256) {
        const __m512i c1 = load(q + 64), c2 = load(q + 128), c3 = load(q + 192), c4 = load(q + 256);
        const std::uint64_t m0 = mask(c0, _mm512_permutex2var_epi8(c0, across, c1));
        const std::uint64_t m1 = mask(c1, _mm512_permutex2var_epi8(c1, across, c2));
        const std::uint64_t m2 = mask(c2, _mm512_permutex2var_epi8(c2, across, c3));
        const std::uint64_t m3 = mask(c3, _mm512_permutex2var_epi8(c3, across, c4));
        c0 = c4;
        if ((m0 | m1 | m2 | m3) != 0) [[unlikely]] {
            if (hits(q, m0, m1, m2, m3)) return true;
            c0 = load(q + 256);  // read again rather than kept across the verification
        }
    }
    p = q;
    return false;
}

// The same over 64-byte blocks with AVX-512BW: a masked compare does the
// AND of the two offsets' tests.
template <int K, int N, bool Vbmi = false>
__attribute__((target("avx512bw,avx512f"))) bool scan_avx512(const LiteralSearcher& s, const PackedPair& pp,
                                                           const std::vector<Literal>& literals,
                                                           std::string_view text, std::size_t& p, HitRun& run) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n + 1 < pp.reach + 64) return false;
    // A block at q reads up to q + reach + 62: it must start at or before limit.
    const std::size_t limit = n + 1 - pp.reach - 64;
    const unsigned char* at_first[K];
    const unsigned char* at_second[K];
    __m512i a[K][N], b[K][N];
    for (int k = 0; k < K; ++k) {
        const PackedPair::Pair& pair = pp.pairs[static_cast<std::size_t>(k)];
        at_first[k] = t + pair.first;
        at_second[k] = t + pair.second;
        for (int i = 0; i < N; ++i) {
            a[k][i] = _mm512_set1_epi8(static_cast<char>(pair.at_first.bytes[i < pair.at_first.count ? i : 0]));
            b[k][i] = _mm512_set1_epi8(static_cast<char>(pair.at_second.bytes[i < pair.at_second.count ? i : 0]));
        }
    }
    auto block = [&](std::size_t at) __attribute__((always_inline, target("avx512bw,avx512f"))) {
        __mmask64 any = 0;
        for (int k = 0; k < K; ++k) {
            const __m512i x = _mm512_loadu_si512(at_first[k] + at);
            const __m512i y = _mm512_loadu_si512(at_second[k] + at);
            __mmask64 mx = _mm512_cmpeq_epi8_mask(x, a[k][0]);
            for (int i = 1; i < N; ++i) mx |= _mm512_cmpeq_epi8_mask(x, a[k][i]);
            __mmask64 my = 0;
            for (int i = 0; i < N; ++i) my |= _mm512_mask_cmpeq_epi8_mask(mx, y, b[k][i]);
            any |= my;
        }
        return static_cast<std::uint64_t>(any);
    };
    // One literal of single bytes, at most a block long, without a chain
    // (the usual single literal) is compared in one masked compare.
    bool plain = K == 1 && literals.size() == 1 && !s.checks_chain() && literals[0].size() <= 64;
    alignas(64) std::array<unsigned char, 64> plain_bytes{};
    for (std::size_t i = 0; plain && i < literals[0].size(); ++i) {
        plain = literals[0][i].count == 1;
        plain_bytes[i] = literals[0][i].bytes[0];
    }
    const std::size_t plain_len = literals[0].size();
    const __mmask64 plain_mask = plain_len >= 64 ? ~__mmask64{0} : (__mmask64{1} << plain_len) - 1;
    const __m512i plain_text = _mm512_load_si512(plain_bytes.data());
    auto verify = [&](std::size_t at, std::uint64_t mask) __attribute__((always_inline, target("avx512bw,avx512f"))) -> bool {
        while (mask != 0) {
            const std::size_t start = at + static_cast<std::size_t>(__builtin_ctzll(mask));
            mask &= mask - 1;
            if (start < run.floor) continue;
            std::size_t found;
            if (plain) {
                // The masked load reads only the literal's bytes, all inside the text.
                found = start + plain_len <= n &&
                                _mm512_mask_cmpneq_epi8_mask(plain_mask, _mm512_maskz_loadu_epi8(plain_mask, t + start),
                                                             plain_text) == 0
                            ? plain_len
                            : 0;
            } else {
                found = longest_at(s, literals, text, start);
            }
            if (found != 0 && run.push(start, found)) return true;
        }
        return false;
    };
    std::size_t q = p;
    // One block from p as it lies, then from where the loads at the first
    // pair's rarest offset are aligned: a load that straddles two cache
    // lines costs two.
    if (const std::size_t skew = reinterpret_cast<std::uintptr_t>(at_first[0] + q) & 63; skew != 0 && q <= limit) {
        // Only the positions before the aligned blocks begin.
        if (verify(q, block(q) & ((std::uint64_t{1} << (64 - skew)) - 1))) return true;
        q += 64 - skew;
    }
    // Four blocks a round for one literal, two for more, tested together:
    // candidates are rare.
    if constexpr (K == 1) {
        if constexpr (Vbmi) {
            if (rounds_vbmi<N>(pp.pairs[0], text, q, run, verify)) return true;
        }
        while (q + 192 <= limit && q <= run.horizon) {
            const std::uint64_t m0 = block(q);
            const std::uint64_t m1 = block(q + 64);
            const std::uint64_t m2 = block(q + 128);
            const std::uint64_t m3 = block(q + 192);
            if ((m0 | m1 | m2 | m3) != 0) [[unlikely]] {
                if (verify(q, m0) || verify(q + 64, m1) || verify(q + 128, m2) || verify(q + 192, m3)) return true;
            }
            q += 256;
        }
    }
    while (q + 64 <= limit && q <= run.horizon) {
        const std::uint64_t m0 = block(q);
        const std::uint64_t m1 = block(q + 64);
        if ((m0 | m1) != 0) [[unlikely]] {
            if (verify(q, m0) || verify(q + 64, m1)) return true;
        }
        q += 128;
    }
    while (q <= limit && q <= run.horizon) {
        if (verify(q, block(q))) return true;
        q += 64;
    }
    p = q;
    return q > run.horizon;  // read far enough past the first hit
}

using Scan = bool (*)(const LiteralSearcher&, const PackedPair&, const std::vector<Literal>&, std::string_view,
                      std::size_t&, HitRun&);

Scan scan_for(std::size_t pairs, int choices) {
    if (pairs == 1) {
        return choices == 1 ? scan_avx2<1, 1> : choices == 2 ? scan_avx2<1, 2> : scan_avx2<1, 4>;
    }
    if (pairs == 2) return choices == 1 ? scan_avx2<2, 1> : scan_avx2<2, 2>;
    return choices == 1 ? scan_avx2<3, 1> : scan_avx2<3, 2>;
}

// With VBMI, one pair whose offsets are less than a block apart takes its
// bytes at the second offset by permutes (rounds_vbmi).
Scan wide_scan_for(const PackedPair& pp, bool vbmi) {
    const std::size_t pairs = pp.pairs.size();
    const int choices = pp.choices;
    if (pairs == 1 && vbmi && std::max(pp.pairs[0].first, pp.pairs[0].second) -
                                      std::min(pp.pairs[0].first, pp.pairs[0].second) < 64) {
        return choices == 1   ? scan_avx512<1, 1, true>
               : choices == 2 ? scan_avx512<1, 2, true>
                              : scan_avx512<1, 4, true>;
    }
    if (pairs == 1) {
        return choices == 1   ? scan_avx512<1, 1>
               : choices == 2 ? scan_avx512<1, 2>
                              : scan_avx512<1, 4>;
    }
    if (pairs == 2) return choices == 1 ? scan_avx512<2, 1> : scan_avx512<2, 2>;
    return choices == 1 ? scan_avx512<3, 1> : scan_avx512<3, 2>;
}
#endif

// Whether every text `prefix` allows at its offsets is allowed by `lit`
// there too, so that `prefix` occurs wherever `lit` does.
bool begins(const Literal& lit, const Literal& prefix) {
    if (prefix.size() > lit.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        for (std::uint8_t i = 0; i < lit[k].count; ++i) {
            if (!prefix[k].has(lit[k].bytes[i])) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<PackedPair> plan_packed_pair(const LiteralSearcher& s) {
    const std::vector<Literal>& literals = s.literals_;
    PackedPair pp;
    for (std::size_t j = 0; j < literals.size(); ++j) {
        // Covered by another literal it begins with (of two equal ones, the first stays).
        bool covered = false;
        for (std::size_t i = 0; i < literals.size() && !covered; ++i) {
            if (i == j || !begins(literals[j], literals[i])) continue;
            covered = literals[i].size() < literals[j].size() || !begins(literals[i], literals[j]) || i < j;
        }
        if (covered) continue;
        if (pp.pairs.size() == kMaxPairLiterals) return std::nullopt;
        const Literal& lit = literals[j];
        PackedPair::Pair pair;
        pair.literal = static_cast<std::uint32_t>(j);
        for (std::size_t i = 1; i < lit.size(); ++i) {
            if (choice_rank(lit[i]) < choice_rank(lit[pair.first])) pair.first = i;
        }
        pair.second = pair.first == 0 && lit.size() > 1 ? 1 : 0;
        // Of equal ranks the offset farthest from the first: bytes close
        // together tend to come together (the two bytes of one letter).
        auto distance = [&](std::size_t i) { return i > pair.first ? i - pair.first : pair.first - i; };
        for (std::size_t i = 0; i < lit.size(); ++i) {
            if (i == pair.first) continue;
            const unsigned r = choice_rank(lit[i]), best = choice_rank(lit[pair.second]);
            if (r < best || (r == best && distance(i) > distance(pair.second))) pair.second = i;
        }
        pair.at_first = lit[pair.first];
        pair.at_second = lit[pair.second];
        pp.reach = std::max(pp.reach, std::max(pair.first, pair.second) + 1);
        pp.choices = std::max({pp.choices, int{lit[pair.first].count}, int{lit[pair.second].count}});
        pp.pairs.push_back(pair);
    }
    if (pp.pairs.size() > 1 && pp.choices > 2) return std::nullopt;
    return pp;
}

std::size_t find_packed_pair_run(const LiteralSearcher& s, std::string_view text, std::size_t from, LiteralHit* out,
                                 std::size_t max) {
    const PackedPair& pp = std::get<PackedPair>(s.impl_);
    const std::vector<Literal>& literals = s.literals_;
    HitRun run{.out = out, .max = max, .floor = from};
    if (from > text.size() || text.size() - from < s.min_len_) return 0;
    const std::size_t last = text.size() - s.min_len_;  // the last possible start
    std::size_t p = from;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    if (literals.size() == 1) {
        const Literal& lit = literals[0];
        if (lit.size() == 1 && lit[0].count == 1) {  // one byte: memchr is as fast as it gets
            for (;;) {
                const void* hit = p < text.size() ? std::memchr(text.data() + p, lit[0].bytes[0], text.size() - p)
                                                  : nullptr;
                if (hit == nullptr) return run.count;
                const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
                if (const std::size_t len = longest_at(s, literals, text, at); len != 0) {
                    run.push(at, len);
                    return run.count;
                }
                p = at + 1;
            }
        }
    }
#if defined(__x86_64__)
    if (s.simd_) {
        if (s.wide_ && wide_scan_for(pp, s.vbmi_)(s, pp, literals, text, p, run)) {
            return run.count;
        }
        p = std::max(p, run.floor);
        if (scan_for(pp.pairs.size(), pp.choices)(s, pp, literals, text, p, run)) return run.count;
        p = std::max(p, run.floor);
    }
#endif
    // The scalar loops stop at the first hit they find.
    if (run.count != 0 || p > last) return run.count;
    if (pp.pairs.size() == 1 && literals.size() == 1) {
        const Literal& lit = literals[0];
        const PackedPair::Pair& pair = pp.pairs[0];
        const ByteChoice& rare = lit[pair.first];
        while (p <= last) {
            if (rare.count == 1) {
                const void* hit = std::memchr(t + p + pair.first, rare.bytes[0], last - p + 1);
                if (hit == nullptr) return run.count;
                p = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - t) - pair.first;
            } else if (!rare.has(t[p + pair.first])) {
                ++p;
                continue;
            }
            if (const std::size_t len = longest_at(s, literals, text, p); len != 0) {
                run.push(p, len);
                return run.count;
            }
            ++p;
        }
        return run.count;
    }
    while (p <= last) {
        bool candidate = false;
        for (const PackedPair::Pair& pair : pp.pairs) {
            const Literal& lit = literals[pair.literal];
            if (text.size() - p >= lit.size() && lit[pair.first].has(t[p + pair.first]) &&
                lit[pair.second].has(t[p + pair.second])) {
                candidate = true;
                break;
            }
        }
        const std::size_t len = candidate ? longest_at(s, literals, text, p) : 0;
        if (len != 0) {
            run.push(p, len);
            return run.count;
        }
        ++p;
    }
    return run.count;
}


std::optional<LiteralHit> find_packed_pair(const LiteralSearcher& s, std::string_view text, std::size_t from) {
    const PackedPair& pp = std::get<PackedPair>(s.impl_);
    const std::vector<Literal>& literals = s.literals_;
    const std::size_t last = text.size() - s.min_len_;  // the last possible start; find checked the size
    std::size_t p = from;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    if (literals.size() == 1) {
        const Literal& lit = literals[0];
        if (lit.size() == 1 && lit[0].count == 1) {  // one byte: memchr is as fast as it gets
            for (;;) {
                const void* hit = p < text.size() ? std::memchr(text.data() + p, lit[0].bytes[0], text.size() - p)
                                                  : nullptr;
                if (hit == nullptr) return std::nullopt;
                const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
                if (const std::size_t len = longest_at(s, literals, text, at); len != 0) return LiteralHit{at, len};
                p = at + 1;
            }
        }
    }
#if defined(__x86_64__)
    if (s.simd_) {
        std::size_t len = 0;
        if (s.wide_) {
            const std::size_t at = first_wide_scan_for(pp.pairs.size(), pp.choices)(s, pp, literals, text, p, len);
            if (at != kNone) return LiteralHit{at, len};
        }
        const std::size_t at = first_scan_for(pp.pairs.size(), pp.choices)(s, pp, literals, text, p, len);
        if (at != kNone) return LiteralHit{at, len};
    }
#endif
    if (pp.pairs.size() == 1 && literals.size() == 1) {
        const Literal& lit = literals[0];
        const PackedPair::Pair& pair = pp.pairs[0];
        const ByteChoice& rare = lit[pair.first];
        while (p <= last) {
            if (rare.count == 1) {
                const void* hit = std::memchr(t + p + pair.first, rare.bytes[0], last - p + 1);
                if (hit == nullptr) return std::nullopt;
                p = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - t) - pair.first;
            } else if (!rare.has(t[p + pair.first])) {
                ++p;
                continue;
            }
            if (const std::size_t len = longest_at(s, literals, text, p); len != 0) return LiteralHit{p, len};
            ++p;
        }
        return std::nullopt;
    }
    for (; p <= last; ++p) {
        bool candidate = false;
        for (const PackedPair::Pair& pair : pp.pairs) {
            const Literal& lit = literals[pair.literal];
            if (text.size() - p >= lit.size() && lit[pair.first].has(t[p + pair.first]) &&
                lit[pair.second].has(t[p + pair.second])) {
                candidate = true;
                break;
            }
        }
        if (!candidate) continue;
        if (const std::size_t len = longest_at(s, literals, text, p); len != 0) return LiteralHit{p, len};
    }
    return std::nullopt;
}

}  // namespace quarn
