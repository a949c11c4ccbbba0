// Replays every input kept in fuzz/regressions/ against the property its
// fuzz target checks, so a fixed finding stays fixed in every ordinary test
// run, sanitizers or not. Each file is one raw input; README.md is skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/compile_property.h"

namespace quarn {
namespace {

std::vector<std::filesystem::path> recorded_inputs() {
    std::vector<std::filesystem::path> paths;
    const std::filesystem::path dir = std::filesystem::path(QUARN_SOURCE_DIR) / "fuzz" / "regressions";
    if (!std::filesystem::is_directory(dir)) return paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != "README.md")
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(FuzzRegressions, CompileRoadHoldsOnEveryRecordedInput) {
    const auto paths = recorded_inputs();
    if (paths.empty()) GTEST_SKIP() << "no recorded findings in fuzz/regressions";
    for (const auto& path : paths) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        const std::string pattern{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(fuzzing::compile_property_fault(pattern), std::nullopt);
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
