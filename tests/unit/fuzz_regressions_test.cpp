// Replays every input kept in fuzz/regressions/TARGET/ against the property
// that target checks (compile_property.h, match_property.h), so a fixed
// finding stays fixed in every ordinary test run, sanitizers or not. Each
// file is one raw input. A target's folder that is missing or empty fails:
// a replay that finds nothing to replay must not pass for one that holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/compile_property.h"
#include "../../fuzz/match_property.h"

namespace quarn {
namespace {

std::vector<std::filesystem::path> recorded_inputs(const std::string& target) {
    std::vector<std::filesystem::path> paths;
    const std::filesystem::path dir = std::filesystem::path(QUARN_SOURCE_DIR) / "fuzz" / "regressions" / target;
    if (!std::filesystem::is_directory(dir)) {
        ADD_FAILURE() << "no folder of recorded inputs at " << dir;
        return paths;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_FALSE(paths.empty()) << "no recorded inputs in " << dir;
    return paths;
}

// A recorded input in a buffer of exactly its size, as the fuzzer hands it
// over: a std::string's terminating NUL would hide a read one byte past the
// end from AddressSanitizer.
std::vector<char> read_input(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    bytes.shrink_to_fit();
    return bytes;
}

std::string_view view(const std::vector<char>& bytes) { return {bytes.data(), bytes.size()}; }

TEST(FuzzRegressions, CompileRoadHoldsOnEveryRecordedInput) {
    for (const auto& path : recorded_inputs("compile_fuzzer")) {
        SCOPED_TRACE(path.filename().string());
        const auto input = read_input(path);
        EXPECT_EQ(fuzzing::compile_property_fault(view(input)), std::nullopt);
    }
}

TEST(FuzzRegressions, EveryEngineAgreesWithTheOracleOnEveryRecordedInput) {
    for (const auto& path : recorded_inputs("match_fuzzer")) {
        SCOPED_TRACE(path.filename().string());
        const auto input = read_input(path);
        EXPECT_EQ(fuzzing::match_input_fault(view(input)), std::nullopt);
    }
}

// The property itself must see what it claims to: a hostile depth is the
// nesting error, an overflowing count is InvalidQuantifier, and invalid
// UTF-8 is left to the faces.
TEST(FuzzRegressions, PropertyAcceptsTheParsersOwnRefusals) {
    for (const std::string& pattern :
         {std::string(2000, '('), std::string("a{4294967296}"), std::string("[\\d-z]"),
          std::string("\xff("), std::string("(?:a){3,1}")}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(fuzzing::compile_property_fault(pattern), std::nullopt);
    }
}

}  // namespace
}  // namespace quarn
