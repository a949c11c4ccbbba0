#pragma once
// Markdown output: a table type that keeps its rows as text, footnotes for
// messages too long for a cell, and the number formats every section uses.

#include <cstddef>
#include <string>
#include <vector>

namespace quarn::bench {

struct Table {
    std::vector<std::string> header;
    std::vector<bool> right_aligned;  // per column
    std::vector<std::vector<std::string>> rows;

    [[nodiscard]] std::string render() const;
};

// Messages referenced from cells as [n], listed under the table.
struct Footnotes {
    std::vector<std::string> notes;
    // The marker for a message; the same message gets the same number.
    [[nodiscard]] std::string mark(const std::string& message);
    [[nodiscard]] std::string render() const;
};

// Three significant digits, no exponent: 0.00123, 1.23, 12.3, 123, 1234.
[[nodiscard]] std::string format_number(double value);
[[nodiscard]] std::string format_bytes(std::size_t bytes);
// A duration in the unit that keeps it readable (ns, µs, ms, s).
[[nodiscard]] std::string format_duration(double seconds);
[[nodiscard]] double geometric_mean(const std::vector<double>& values);

}  // namespace quarn::bench
