#pragma once
// UTF-8 validation 32 bytes at a time with AVX2, or 64 with AVX-512, for
// the long buffers the C face checks on entry (a walk over a text checks
// all of it once; the search itself may run at several GB/s, and a
// byte-at-a-time check would cost more than the search). is_valid_utf8
// picks the widest the processor has when the text is long enough to pay
// for it; the answer is the same as the byte loop's on every input.
// Tested by tests/unit/utf8_test.cpp, against a table of well-formed byte
// sequences, at every offset across the 16-byte lanes and the 32- and
// 64-byte blocks.

#include <cstddef>

namespace quarn {

// Whether the processor running this can use valid_utf8_avx2.
[[nodiscard]] bool has_avx2();

// Whether p[0, n) is well-formed UTF-8; only to be called when has_avx2().
[[nodiscard]] bool valid_utf8_avx2(const unsigned char* p, std::size_t n);

// The same method 64 bytes at a time with AVX-512 (F and BW), which twice
// the width makes about twice as fast on text that is not ASCII.
[[nodiscard]] bool has_avx512();

// Whether p[0, n) is well-formed UTF-8; only to be called when has_avx512().
[[nodiscard]] bool valid_utf8_avx512(const unsigned char* p, std::size_t n);

}  // namespace quarn
