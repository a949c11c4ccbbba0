#pragma once
// Loads the shared [[case]] tables of tests/cases/*.toml with toml++. The
// format is documented in tests/cases/README.md.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarn::testing {

using SpanPair = std::pair<std::size_t, std::size_t>;

struct Case {
    std::string file;
    std::string name;
    std::string pattern;
    std::optional<std::string> error;
    std::optional<std::string> text;
    bool has_find = false;
    std::optional<SpanPair> find;                            // with has_find: none = no match
    std::optional<std::vector<std::optional<SpanPair>>> captures;
    std::optional<std::vector<SpanPair>> find_all;
    std::optional<bool> is_match;
    std::optional<std::string> repl;
    std::optional<std::uint64_t> count;
    std::optional<std::string> sub;
    bool for_core = true;
};

// Every case of every *.toml file in `dir`, in file-name order. Throws
// std::runtime_error with the file and case on a malformed table.
std::vector<Case> load_cases(const std::filesystem::path& dir);

}  // namespace quarn::testing
