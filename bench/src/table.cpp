// Formatting only; no measurement logic lives here.

#include "table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quarn::bench {

// Cells are written unescaped and rows are not padded, so callers must keep '|' and newlines out
// of cells and give each row as many cells as the header.
std::string Table::render() const {
    auto line = [](const std::vector<std::string>& cells) {
        std::string s = "|";
        for (const std::string& c : cells) s += " " + c + " |";
        return s + "\n";
    };
    std::string out = line(header);
    out += "|";
    for (std::size_t i = 0; i < header.size(); ++i)
        out += (i < right_aligned.size() && right_aligned[i]) ? "---:|" : "---|";
    out += "\n";
    for (const auto& row : rows) out += line(row);
    return out;
}

std::string Footnotes::mark(const std::string& message) {
    auto it = std::ranges::find(notes, message);
    // For a new message the search ends at notes.end(), so n equals the old size, which is the
    // index push_back then fills: with two notes stored, a third gets [3].
    std::size_t n = static_cast<std::size_t>(it - notes.begin());
    if (it == notes.end()) notes.push_back(message);
    return "[" + std::to_string(n + 1) + "]";
}

std::string Footnotes::render() const {
    std::string out;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        std::string text = notes[i];
        // A newline or '|' could break the layout. Only the copy is changed, so mark still finds
        // the stored message by its exact text.
        std::ranges::replace(text, '\n', ' ');
        std::ranges::replace(text, '|', '/');
        out += "[" + std::to_string(i + 1) + "] " + text + "  \n";
    }
    return out;
}

std::string format_number(double value) {
    char buffer[64];
    const double magnitude = std::fabs(value);
    if (magnitude >= 100 || value == 0) std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else if (magnitude >= 10) std::snprintf(buffer, sizeof buffer, "%.1f", value);
    else if (magnitude >= 1) std::snprintf(buffer, sizeof buffer, "%.2f", value);
    else {
        // For 0.00123 the floored logarithm is -3, giving 2 + 3 = 5 decimals and "0.00123". Zero
        // is handled above because its logarithm is infinite. The cap of 9 costs digits below
        // 1e-7.
        const int decimals = std::min(9, 2 - static_cast<int>(std::floor(std::log10(magnitude))));
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    }
    return buffer;
}

std::string format_bytes(std::size_t bytes) {
    // Units are decimal: 1500 bytes become "1.50 KB".
    if (bytes >= 1000 * 1000) return format_number(static_cast<double>(bytes) / 1e6) + " MB";
    if (bytes >= 1000) return format_number(static_cast<double>(bytes) / 1e3) + " KB";
    return std::to_string(bytes) + " B";
}

std::string format_duration(double seconds) {
    if (seconds >= 1) return format_number(seconds) + " s";
    if (seconds >= 1e-3) return format_number(seconds * 1e3) + " ms";
    if (seconds >= 1e-6) return format_number(seconds * 1e6) + " µs";
    return format_number(seconds * 1e9) + " ns";
}

// Averages logarithms, so a long product cannot overflow: 1 and 4 give 2. Values must be positive;
// an empty list gives 0.
double geometric_mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double log_sum = 0;
    for (double v : values) log_sum += std::log(v);
    return std::exp(log_sum / static_cast<double>(values.size()));
}

}  // namespace quarn::bench
