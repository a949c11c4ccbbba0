// libFuzzer target: the work bound of work_property.h on long texts. The
// first input byte gives the pattern's length (mod 64), the second the
// text's length in KB (mod 64, at least 1), the pattern follows and the
// rest, repeated to that length, is the text. A search over the bound
// prints what it did and aborts, so the input lands in the findings
// directory. Seeds: tests/unit/work_bound_test.cpp's table and the shared
// cases, written by scripts/fuzz.sh.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "work_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t n = std::min<std::size_t>(data[0] % 64, size - 2);
    const std::size_t kilobytes = std::max<std::size_t>(data[1] % 64, 1);
    const std::string_view pattern(reinterpret_cast<const char*>(data + 2), n);
    const std::string_view seed(reinterpret_cast<const char*>(data + 2 + n), size - 2 - n);
    if (const auto fault = quarn::fuzzing::work_fault(pattern, quarn::fuzzing::repeated(seed, kilobytes * 1024))) {
        std::fputs(fault->c_str(), stderr);
        std::abort();
    }
    return 0;
}
