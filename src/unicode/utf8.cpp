// Validation and counting over UTF-8 text; the per-character helpers are
// inline in utf8.h because every engine loop calls them.
//
// Validation reads long texts 64 or 32 bytes at a time where the processor
// allows (AVX-512 or AVX2, utf8_avx2.cpp); otherwise, and for short texts,
// byte by byte, skipping runs of ASCII sixteen bytes at a time; a short
// text all of ASCII is told by one test over its words. All give the same
// answer.

#include "unicode/utf8.h"

#include <cstdint>
#include <cstring>

#include "unicode/utf8_avx2.h"

namespace quarn {
namespace {

// Below this many bytes the byte loop is as quick as setting up the blocks.
constexpr std::size_t kBlockValidationFrom = 64;

// What the processor offers, asked once.
const bool kHasAvx512 = has_avx512();
const bool kHasAvx2 = has_avx2();

bool ascii16(const unsigned char* p) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return ((a | b) & 0x8080808080808080u) == 0;
}

// Whether a short text is all ASCII, the common case, without a branch per
// byte: its bytes ORed together a word at a time, the last word overlapping
// the one before it.
bool short_ascii(const unsigned char* p, std::size_t n) {
    const auto word = [p](std::size_t at) {
        std::uint64_t w;
        std::memcpy(&w, p + at, 8);
        return w;
    };
    std::uint64_t bits = 0;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 <= n; i += 8) bits |= word(i);
        bits |= word(n - 8);
    } else {
        for (std::size_t i = 0; i < n; ++i) bits |= p[i];
    }
    return (bits & 0x8080808080808080u) == 0;
}

bool valid_utf8_bytes(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            while (i + 16 <= n && ascii16(p + i)) i += 16;
            continue;
        }
        std::size_t len;
        std::uint32_t c;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            c = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            c = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            c = b & 0x07u;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i + k] & 0x3Fu);
        }
        if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

bool is_valid_utf8_checked(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (text.size() >= kBlockValidationFrom) {
        if (kHasAvx512) return valid_utf8_avx512(p, text.size());
        if (kHasAvx2) return valid_utf8_avx2(p, text.size());
    } else if (short_ascii(p, text.size())) {
        return true;
    }
    return valid_utf8_bytes(p, text.size());
}

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (const char ch : text) {
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace quarn
