#pragma once
// What the sections of one run share: the options, the suite with its
// haystacks loaded, the measuring policy, and the list of problems (wrong
// counts, quarn failing on a valid pattern) that make the run fail however
// fast it was.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engines.h"
#include "measure.h"
#include "suite.h"
#include "table.h"

namespace quarn::bench {

struct Options {
    std::string suite_path;
    // More rows, after the suite's (this project's own: bench/extra.jsonl),
    // searching the same haystacks directory.
    std::string extra_path;
    std::string haystack_dir;
    std::string cface_path;  // libquarn.so; empty: the C face is skipped
    std::string rust_path;   // the Rust regex runner; empty or absent: that peer is skipped
    std::string out_path;    // the Markdown file; empty: standard output
    bool quick = false;
    bool help = false;
    double cap_seconds = 0;  // 0: the mode's default
    std::vector<std::string> only;  // benchmark names; empty: all
    std::set<std::string> sections{"search", "scaling", "compile", "short", "walk", "groups"};
};

struct Run {
    Options options;
    Policy policy;
    std::vector<Benchmark> suite;
    // By file name, or "name ×N" for a row that repeats its file.
    std::map<std::string, std::string, std::less<>> haystacks;
    std::vector<std::string> problems;

    // The bytes a benchmark searches: its whole haystack, or in quick mode
    // a slice of it.
    [[nodiscard]] std::string_view text_of(const Benchmark& b) const;
    void problem(std::string what);
};

// Bytes kept of each haystack in quick mode, and for engines measured on
// small inputs only.
inline constexpr std::size_t kQuickSlice = 16 * 1024;
inline constexpr std::size_t kSmallSlice = 64 * 1024;

// The longest prefix of text of at most max_bytes that ends at a line end
// (or, failing that, at a character boundary).
[[nodiscard]] std::string_view slice_of(std::string_view text, std::size_t max_bytes);

[[nodiscard]] std::string search_sections(Run& run);
[[nodiscard]] std::string compile_section(Run& run);
[[nodiscard]] std::string short_text_section(Run& run);
[[nodiscard]] std::string groups_section(Run& run);
[[nodiscard]] std::string walk_section(Run& run);

// A cell for a finished or failed measurement; `value` is used when it finished.
[[nodiscard]] std::string status_cell(const Timing& t, const std::string& value, Footnotes& notes);

}  // namespace quarn::bench
