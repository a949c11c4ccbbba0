#pragma once
// The --json output: one JSON object per line, in the message format other
// line-oriented searchers use, so that editors and scripts that read it
// read ours. Per file with a selected line: "begin", then "match" and
// "context" messages, then "end" with the file's statistics; "summary" once
// at the end. Text that is valid UTF-8 is {"text": ...}; anything else is
// {"bytes": BASE64}, since JSON strings hold only Unicode.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::cli {

struct SearchStats {
    std::uint64_t searches = 0;
    std::uint64_t searches_with_match = 0;
    std::uint64_t bytes_searched = 0;
    std::uint64_t bytes_printed = 0;
    std::uint64_t matched_lines = 0;
    std::uint64_t matches = 0;
    std::chrono::nanoseconds elapsed{0};

    SearchStats& operator+=(const SearchStats& other);
};

// A match's position within its line, in bytes.
struct Submatch {
    std::size_t start;
    std::size_t end;
};

// Appends {"text":"..."} or {"bytes":"..."} for text.
void append_json_data(std::string& out, std::string_view text);

[[nodiscard]] std::string json_begin(std::string_view path);
// kind is "match" or "context"; line_number 0 is written as null.
[[nodiscard]] std::string json_line(std::string_view kind, std::string_view path, std::string_view line,
                                    std::uint64_t line_number, std::uint64_t absolute_offset,
                                    const std::vector<Submatch>& submatches);
[[nodiscard]] std::string json_end(std::string_view path, const SearchStats& stats);
[[nodiscard]] std::string json_summary(const SearchStats& stats, std::chrono::nanoseconds elapsed_total);

}  // namespace quarn::cli
