// Teddy: a few dozen literals at once. The literals are sorted by their
// fingerprint (up to three bytes at one offset common to all, the offset
// whose bytes rank rarest) and cut into eight buckets of neighbours. For
// each fingerprint byte two 16-entry tables give, by the text byte's low and
// high nibble, the buckets that allow such a nibble there; AND-ing the
// lookups of every fingerprint byte leaves, per position, the buckets whose
// literals may start there. AVX2 does 32 positions with PSHUFB lookups,
// AVX-512BW 64 where the processor has it; the scalar form does the same
// lookups one position at a time.
//
// The tables over-approximate (nibbles of different literals in one bucket
// combine), never under-approximate: a literal that occurs sets its bucket's
// bit at its start. A position with bits has every literal of those buckets
// verified, so the longest one occurring there is known before the search
// moves on; positions are taken in increasing order, so the first with a
// verified literal is the leftmost.

#include <algorithm>
#include <numeric>

#include "engine/literal/searcher.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quarn {

bool teddy_verify(const LiteralSearcher& s, const Teddy& td, std::string_view text, std::size_t pos,
                  std::uint8_t bits, LiteralHit& hit) {
    std::size_t best = 0;
    const std::size_t left = text.size() - pos;
    const char* const texts = td.texts.data();
    while (bits != 0) {
        const int b = __builtin_ctz(bits);
        bits &= static_cast<std::uint8_t>(bits - 1);
        for (const Teddy::Entry& e : td.entries[static_cast<std::size_t>(b)]) {
            if (e.len <= best) break;  // longest first: none longer follows
            const bool found = e.at != Teddy::Entry::kAsk ? e.len <= left && same_text(texts + e.at, text.data() + pos, e.len)
                                                          : s.occurs(e.literal, text, pos);
            if (found) {
                best = e.len;
                break;
            }
        }
    }
    if (best == 0) return false;
    hit = {pos, best};
    return true;
}

namespace {

std::uint8_t scalar_bits(const Teddy& td, const unsigned char* at) {
    std::uint8_t bits = 0xFF;
    for (std::size_t j = 0; j < td.width; ++j) bits &= td.low[j][at[j] & 15] & td.high[j][at[j] >> 4];
    return bits;
}

#if defined(__x86_64__)
// Whole 32-position blocks from p on whose fingerprint loads stay inside
// the text (two a round while there is room); p is left where they end.
template <int W>
__attribute__((target("avx2"))) bool scan_avx2(const LiteralSearcher& s, const Teddy& td, std::string_view text,
                                               std::size_t& p, HitRun& run) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    __m256i low[W], high[W];
    for (int j = 0; j < W; ++j) {
        low[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(td.low[j].data())));
        high[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(td.high[j].data())));
    }
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    auto block = [&](const unsigned char* from) __attribute__((always_inline, target("avx2"))) {
        __m256i res = _mm256_set1_epi8(static_cast<char>(0xFF));
        for (int j = 0; j < W; ++j) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j));
            const __m256i lo = _mm256_shuffle_epi8(low[j], _mm256_and_si256(v, nibble));
            const __m256i hi = _mm256_shuffle_epi8(high[j], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
            res = _mm256_and_si256(res, _mm256_and_si256(lo, hi));
        }
        return res;
    };
    alignas(32) std::uint8_t lanes[32];
    auto verify = [&](std::size_t base, __m256i res) __attribute__((target("avx2"))) {
        auto mask = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(res, zero)));
        if (mask == 0) return false;
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), res);
        while (mask != 0) {
            const int i = __builtin_ctz(mask);
            mask &= mask - 1;
            const std::size_t start = base + static_cast<std::size_t>(i);
            if (start < run.floor) continue;
            if (LiteralHit hit{}; teddy_verify(s, td, text, start, lanes[i], hit) && run.push(hit.start, hit.len)) {
                return true;
            }
        }
        return false;
    };
    // The position and the fingerprint's base in locals, so that they stay
    // in registers (stores into lanes and hit could otherwise alias them).
    const unsigned char* const at = t + td.offset;
    const std::size_t reach = td.offset + W + 31;  // bytes read past p, plus one
    std::size_t q = p;
    while (q + 32 + reach <= n && q <= run.horizon) {
        const __m256i r0 = block(at + q);
        const __m256i r1 = block(at + q + 32);
        const __m256i any = _mm256_or_si256(r0, r1);
        if (!_mm256_testz_si256(any, any)) [[unlikely]] {
            if (verify(q, r0) || verify(q + 32, r1)) return true;
        }
        q += 64;
    }
    while (q + reach <= n && q <= run.horizon) {
        if (verify(q, block(at + q))) return true;
        q += 32;
    }
    p = q;
    return q > run.horizon;  // read far enough past the first hit
}

// The same over 64-position blocks with AVX-512BW (the nibble tables
// repeated in each 128-bit lane; a test mask gives the positions with bits).
template <int W>
__attribute__((target("avx512bw,avx512f"))) bool scan_avx512(const LiteralSearcher& s, const Teddy& td,
                                                            std::string_view text, std::size_t& p, HitRun& run) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    __m512i low[W], high[W];
    for (int j = 0; j < W; ++j) {
        low[j] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(td.low[j].data())));
        high[j] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(td.high[j].data())));
    }
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    auto block = [&](const unsigned char* from) __attribute__((always_inline, target("avx512bw,avx512f"))) {
        __m512i res = _mm512_set1_epi8(static_cast<char>(0xFF));
        for (int j = 0; j < W; ++j) {
            const __m512i v = _mm512_loadu_si512(from + j);
            const __m512i lo = _mm512_shuffle_epi8(low[j], _mm512_and_si512(v, nibble));
            const __m512i hi = _mm512_shuffle_epi8(high[j], _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
            res = _mm512_and_si512(res, _mm512_and_si512(lo, hi));
        }
        return res;
    };
    alignas(64) std::uint8_t lanes[64];
    auto verify = [&](std::size_t base, __m512i res) __attribute__((target("avx512bw,avx512f"))) {
        auto mask = static_cast<std::uint64_t>(_mm512_test_epi8_mask(res, res));
        if (mask == 0) return false;
        _mm512_store_si512(lanes, res);
        while (mask != 0) {
            const int i = __builtin_ctzll(mask);
            mask &= mask - 1;
            const std::size_t start = base + static_cast<std::size_t>(i);
            if (start < run.floor) continue;
            if (LiteralHit hit{}; teddy_verify(s, td, text, start, lanes[i], hit) && run.push(hit.start, hit.len)) {
                return true;
            }
        }
        return false;
    };
    const unsigned char* const at = t + td.offset;
    const std::size_t reach = td.offset + W + 63;  // bytes read past p, plus one
    std::size_t q = p;
    while (q + 64 + reach <= n && q <= run.horizon) {
        const __m512i r0 = block(at + q);
        const __m512i r1 = block(at + q + 64);
        const __m512i any = _mm512_or_si512(r0, r1);
        if (_mm512_test_epi8_mask(any, any) != 0) [[unlikely]] {
            if (verify(q, r0) || verify(q + 64, r1)) return true;
        }
        q += 128;
    }
    while (q + reach <= n && q <= run.horizon) {
        if (verify(q, block(at + q))) return true;
        q += 64;
    }
    p = q;
    return q > run.horizon;  // read far enough past the first hit
}

// The same over 64-position blocks with AVX-512VBMI, looking up each
// fingerprint byte whole: one two-table byte permute takes its low seven
// bits to its entry of a 128-byte table, the buckets allowing that byte
// (exact, where the nibble tables combine the nibbles of a bucket's
// literals). Bytes from 0x80 get no bucket when no fingerprint has such a
// byte; when one has, a byte shares its entry with the byte 0x80 apart (an
// over-approximation, as the nibbles are, for one permute a byte).
template <int W, bool kWideBytes>
__attribute__((target("avx512vbmi,avx512bw,avx512f"))) bool scan_vbmi(const LiteralSearcher& s, const Teddy& td,
                                                                     std::string_view text, std::size_t& p,
                                                                     HitRun& run) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    __m512i table[W][4];
    for (int j = 0; j < W; ++j) {
        for (int k = 0; k < 4; ++k) table[j][k] = _mm512_loadu_si512(td.by_byte[static_cast<std::size_t>(j)].data() + 64 * k);
    }
    if constexpr (kWideBytes) {
        // A byte and the byte 0x80 apart share an entry.
        for (int j = 0; j < W; ++j) {
            table[j][0] = _mm512_or_si512(table[j][0], table[j][2]);
            table[j][1] = _mm512_or_si512(table[j][1], table[j][3]);
        }
    }
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0x80));
    auto block = [&](const unsigned char* from) __attribute__((always_inline, target("avx512vbmi,avx512bw,avx512f"))) {
        __m512i res = _mm512_set1_epi8(static_cast<char>(0xFF));
        for (int j = 0; j < W; ++j) {
            const __m512i v = _mm512_loadu_si512(from + j);
            __m512i bits;
            if constexpr (kWideBytes) {
                bits = _mm512_permutex2var_epi8(table[j][0], v, table[j][1]);
            } else {
                bits = _mm512_maskz_permutex2var_epi8(_mm512_testn_epi8_mask(v, top), table[j][0], v, table[j][1]);
            }
            res = _mm512_and_si512(res, bits);
        }
        return res;
    };
    alignas(64) std::uint8_t lanes[64];
    auto verify = [&](std::size_t base, __m512i res) __attribute__((target("avx512vbmi,avx512bw,avx512f"))) {
        auto mask = static_cast<std::uint64_t>(_mm512_test_epi8_mask(res, res));
        if (mask == 0) return false;
        _mm512_store_si512(lanes, res);
        while (mask != 0) {
            const int i = __builtin_ctzll(mask);
            mask &= mask - 1;
            const std::size_t start = base + static_cast<std::size_t>(i);
            if (start < run.floor) continue;
            if (LiteralHit hit{}; teddy_verify(s, td, text, start, lanes[i], hit) && run.push(hit.start, hit.len)) {
                return true;
            }
        }
        return false;
    };
    const unsigned char* const at = t + td.offset;
    const std::size_t reach = td.offset + W + 63;  // bytes read past p, plus one
    std::size_t q = p;
    while (q + 64 + reach <= n && q <= run.horizon) {
        const __m512i r0 = block(at + q);
        const __m512i r1 = block(at + q + 64);
        const __m512i any = _mm512_or_si512(r0, r1);
        if (_mm512_test_epi8_mask(any, any) != 0) [[unlikely]] {
            if (verify(q, r0) || verify(q + 64, r1)) return true;
        }
        q += 128;
    }
    while (q + reach <= n && q <= run.horizon) {
        if (verify(q, block(at + q))) return true;
        q += 64;
    }
    p = q;
    return q > run.horizon;  // read far enough past the first hit
}
#endif

}  // namespace

std::optional<Teddy> plan_teddy(const LiteralSearcher& s) {
    const std::size_t count = s.literals_.size();
    if (count > kMaxTeddyLiterals) return std::nullopt;
    Teddy td;
    td.width = std::min<std::size_t>(3, s.min_len_);
    // The offset whose fingerprint bytes rank rarest over all literals.
    unsigned best = ~0u;
    for (std::size_t k = 0; k + td.width <= s.min_len_; ++k) {
        unsigned score = 0;
        for (const Literal& l : s.literals_) {
            for (std::size_t j = 0; j < td.width; ++j) score += choice_rank(l[k + j]);
        }
        if (score < best) {
            best = score;
            td.offset = k;
        }
    }
    // Neighbours by fingerprint share a bucket, so its tables stay sharp.
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    auto fingerprint = [&](std::uint32_t i) {
        std::string key;
        for (std::size_t j = 0; j < td.width; ++j) key += static_cast<char>(s.literals_[i][td.offset + j].bytes[0]);
        return key;
    };
    // Ties keep the literals' order. Not std::stable_sort: its scratch
    // buffer comes from a non-throwing allocation it quietly does without,
    // and every allocation failure must surface as std::bad_alloc.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::string fa = fingerprint(a), fb = fingerprint(b);
        return fa != fb ? fa < fb : a < b;
    });
    const std::size_t per_bucket = (count + Teddy::kBuckets - 1) / Teddy::kBuckets;
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t b = r / per_bucket;
        const std::uint32_t i = order[r];
        td.buckets[b].push_back(i);
        for (std::size_t j = 0; j < td.width; ++j) {
            const ByteChoice& c = s.literals_[i][td.offset + j];
            for (std::uint8_t k = 0; k < c.count; ++k) {
                td.low[j][c.bytes[k] & 15] |= static_cast<std::uint8_t>(1u << b);
                td.high[j][c.bytes[k] >> 4] |= static_cast<std::uint8_t>(1u << b);
                td.by_byte[j][c.bytes[k]] |= static_cast<std::uint8_t>(1u << b);
                td.wide_bytes |= c.bytes[k] >= 0x80;
            }
        }
    }
    for (std::size_t b = 0; b < Teddy::kBuckets; ++b) {
        for (const std::uint32_t i : td.buckets[b]) {
            Teddy::Entry e{.literal = i, .len = static_cast<std::uint32_t>(s.literals_[i].size())};
            if (const std::string& plain = s.plain_[i]; !plain.empty() && plain.size() <= 32) {
                e.at = static_cast<std::uint32_t>(td.texts.size());
                td.texts.insert(td.texts.end(), plain.begin(), plain.end());
            }
            td.entries[b].push_back(e);
        }
        // Longest first; ties keep the literals' order (no stable_sort: see above).
        std::sort(td.entries[b].begin(), td.entries[b].end(), [](const Teddy::Entry& x, const Teddy::Entry& y) {
            return x.len != y.len ? x.len > y.len : x.literal < y.literal;
        });
    }
    return td;
}

std::size_t find_teddy_run(const LiteralSearcher& s, std::string_view text, std::size_t from, LiteralHit* out,
                           std::size_t max) {
    const Teddy& td = std::get<Teddy>(s.impl_);
    HitRun run{.out = out, .max = max, .floor = from};
    if (from > text.size() || text.size() - from < s.min_len_) return 0;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t last = text.size() - s.min_len_;  // the last possible start
    std::size_t p = from;
#if defined(__x86_64__)
    if (s.vbmi_) {
        bool done;
        if (td.wide_bytes) {
            done = td.width == 3   ? scan_vbmi<3, true>(s, td, text, p, run)
                   : td.width == 2 ? scan_vbmi<2, true>(s, td, text, p, run)
                                   : scan_vbmi<1, true>(s, td, text, p, run);
        } else {
            done = td.width == 3   ? scan_vbmi<3, false>(s, td, text, p, run)
                   : td.width == 2 ? scan_vbmi<2, false>(s, td, text, p, run)
                                   : scan_vbmi<1, false>(s, td, text, p, run);
        }
        if (done) return run.count;
    } else if (s.wide_) {
        const bool done = td.width == 3   ? scan_avx512<3>(s, td, text, p, run)
                          : td.width == 2 ? scan_avx512<2>(s, td, text, p, run)
                                          : scan_avx512<1>(s, td, text, p, run);
        if (done) return run.count;
    }
    p = std::max(p, run.floor);
    if (s.simd_) {
        const bool done = td.width == 3   ? scan_avx2<3>(s, td, text, p, run)
                          : td.width == 2 ? scan_avx2<2>(s, td, text, p, run)
                                          : scan_avx2<1>(s, td, text, p, run);
        if (done) return run.count;
    }
    p = std::max(p, run.floor);
#endif
    // The scalar loop stops at the first hit it finds.
    if (run.count != 0) return run.count;
    for (; p <= last; ++p) {
        const std::uint8_t bits = scalar_bits(td, t + p + td.offset);
        if (LiteralHit hit{}; bits != 0 && teddy_verify(s, td, text, p, bits, hit)) {
            run.push(hit.start, hit.len);
            break;
        }
    }
    return run.count;
}

std::optional<LiteralHit> find_teddy(const LiteralSearcher& s, std::string_view text, std::size_t from) {
    LiteralHit hit{};
    if (find_teddy_run(s, text, from, &hit, 1) == 0) return std::nullopt;
    return hit;
}

}  // namespace quarn
