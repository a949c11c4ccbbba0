// libFuzzer target: the C interface's property of cface_property.h. The
// first input byte gives the pattern's length (mod 64), the pattern follows,
// the rest is the text, any bytes at all. A failure prints what differed
// and aborts, so the input lands in the findings directory.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cface_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t n = std::min<std::size_t>(data[0] % 64, size - 1);
    const std::string_view pattern(reinterpret_cast<const char*>(data + 1), n);
    const std::string_view text(reinterpret_cast<const char*>(data + 1 + n), size - 1 - n);
    if (const auto fault = quarn::fuzzing::cface_fault(pattern, text)) {
        std::fputs((*fault + "\n").c_str(), stderr);
        std::abort();
    }
    return 0;
}
