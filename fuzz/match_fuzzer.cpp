// libFuzzer target: the search property of match_property.h, every engine
// against the oracle. The first input byte gives the pattern's length
// (mod 64), the pattern follows, the rest is the text. A mismatch prints a
// [[case]] and aborts, so the input lands in the findings directory; copy
// it into fuzz/regressions/match_fuzzer/.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "match_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto fault = quarn::fuzzing::match_input_fault(input)) {
        std::fputs(fault->c_str(), stderr);
        std::abort();
    }
    return 0;
}
