// Overall match spans against leftmost-longest peers: the shared
// conformance cases (translated POSIX and RE2 search tests), each checking
// the span that find reports. Expected spans count characters, as a Python
// str does; find reports byte offsets, converted here. The cases live
// beside the project (../shared/conformance); where they are absent the test
// says so and skips.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/regex.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

std::filesystem::path cases_file() {
    return std::filesystem::path(QUARN_SOURCE_DIR) / ".." / "shared" / "conformance" / "cases.jsonl";
}

TEST(Conformance, EveryCaseGivesTheExpectedSpan) {
    std::ifstream in(cases_file());
    if (!in) GTEST_SKIP() << "conformance cases not found at " << cases_file();
    std::size_t total = 0, failed = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto c = nlohmann::json::parse(line);
        ++total;
        const std::string id = c["id"];
        const std::string pattern = c["pattern"];
        const std::string text = c["text"];
        auto re = Regex::new_(pattern);
        if (!re) {
            ADD_FAILURE() << id << ": /" << pattern << "/ does not compile: " << to_string(re.error());
            ++failed;
            continue;
        }
        const auto m = re->find(text, Want::Bounds);
        std::optional<std::pair<std::size_t, std::size_t>> got;
        if (m) {
            got = std::pair{count_chars(text.substr(0, m->start)), count_chars(text.substr(0, m->end))};
        }
        std::optional<std::pair<std::size_t, std::size_t>> want;
        if (!c["expected"].is_null()) want = std::pair{c["expected"][0].get<std::size_t>(), c["expected"][1].get<std::size_t>()};
        if (got != want) {
            ++failed;
            ADD_FAILURE() << id << ": /" << pattern << "/ on \"" << text << "\": got "
                          << (got ? std::to_string(got->first) + ".." + std::to_string(got->second) : "no match")
                          << ", want "
                          << (want ? std::to_string(want->first) + ".." + std::to_string(want->second) : "no match");
        }
    }
    EXPECT_EQ(failed, 0u) << "of " << total << " cases";
    EXPECT_GT(total, 4000u);
}

}  // namespace
}  // namespace quarn
