// Compiling the user's pattern for the tool, and the search for matching
// lines; the reasoning is at the top of pattern.h.

#include "pattern.h"

#include <string>
#include <utility>
#include <variant>

namespace quarn::cli {

namespace {

// The start of the line that holds pos. There is a line feed just before
// every line start but the first, so the backward scan stops at `floor`
// (the line where the search began) at the latest.
std::size_t line_start_before(std::string_view lines, std::size_t floor, std::size_t pos) {
    if (pos == floor) return floor;
    const std::size_t nl = lines.rfind('\n', pos - 1);
    return nl == std::string_view::npos || nl < floor ? floor : nl + 1;
}

std::size_t line_end_after(std::string_view lines, std::size_t pos) {
    const std::size_t nl = lines.find('\n', pos);
    return nl == std::string_view::npos ? lines.size() : nl;
}

}  // namespace

std::expected<Pattern, RegexError> Pattern::compile(std::string_view pattern, bool ignore_case) {
    auto regex = Regex::new_(pattern);
    if (!regex) return std::unexpected(regex.error());
    if (ignore_case) {
        // A flag group sets its flag for the whole pattern wherever it stands,
        // and an empty one changes nothing else (no group, no text).
        regex = Regex::new_("(?i:)" + std::string(pattern));
        if (!regex) return std::unexpected(regex.error());
    }
    std::optional<Regex> line_bound;
    if (!regex->nfa().info.has_lookaround) {
        line_bound = Regex::from_nfa(bound_to_lines(regex->nfa()));
    }
    return Pattern(std::move(*regex), std::move(line_bound));
}

std::optional<LineSpan> Pattern::next_matching_line(std::string_view lines,
                                                    std::size_t from) const {
    if (line_bound_) {
        const auto m = line_bound_->find_at(lines, from, Want::Bounds);
        if (!m) return std::nullopt;
        // An empty match at a line's end lies at its line feed and belongs to it.
        return LineSpan{line_start_before(lines, from, m->start), line_end_after(lines, m->start)};
    }
    std::size_t start = from;
    while (start <= lines.size()) {
        const std::size_t end = line_end_after(lines, start);
        if (regex_.is_match(lines.substr(start, end - start))) return LineSpan{start, end};
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace quarn::cli
