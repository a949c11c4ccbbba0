// libFuzzer target for the compile road (lexer, parser, compiler). Property:
// any valid UTF-8 pattern yields a syntax tree or a RegexError, never an
// InternalFault or a crash, and Regex::new_ agrees with the parser (the
// checks are in compile_property.h, shared with the replay of past
// findings). A failure prints the pattern as a ready [[case]] and aborts so
// that libFuzzer keeps the input; copy it into fuzz/regressions/.
// Run it with scripts/fuzz.sh compile_fuzzer SECONDS.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compile_property.h"

namespace {

// Harness-only cost filter. The compile road is linear in the pattern
// except where the automaton size limit stops it, and every construct,
// nesting one level beyond the limit included ("(?:" 501 times is 1,503
// bytes), fits well inside this; longer inputs only make each run slower.
constexpr std::size_t kMaxPatternBytes = 4096;

// The pattern as a TOML literal string, or as a basic string with \u escapes
// when it holds an apostrophe or a control character.
std::string toml_string(std::string_view pattern) {
    bool literal_ok = true;
    for (unsigned char ch : pattern)
        if (ch == '\'' || ch < 0x20 || ch == 0x7F) literal_ok = false;
    if (literal_ok) return "'" + std::string(pattern) + "'";
    std::string out = "\"";
    for (unsigned char ch : pattern) {
        if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(ch));
        } else if (ch < 0x20 || ch == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", ch);
            out += buf;
        } else {
            out.push_back(static_cast<char>(ch));
        }
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxPatternBytes) return -1;
    const std::string_view pattern(reinterpret_cast<const char*>(data), size);
    // Invalid UTF-8 never reaches the core: the faces refuse it.
    if (!quarn::is_valid_utf8(pattern)) return -1;
    if (auto fault = quarn::fuzzing::compile_property_fault(pattern)) {
        std::fprintf(stderr, "compile property broken: %s\n[[case]]\nname = \"fuzz-\"\npattern = %s\n",
                     fault->c_str(), toml_string(pattern).c_str());
        std::abort();
    }
    return 0;
}
