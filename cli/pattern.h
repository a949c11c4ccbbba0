#pragma once
// The user's pattern as the tool searches with it, and the search for the
// next line that holds a match.
//
// Line mode must give exactly what searching every line on its own gives,
// but one engine call per line is slow on large inputs. So a block of whole
// lines is searched as one text with the line-bound automaton
// (bound_to_lines in nfa/nfa.h): each of its matches lies inside one line
// and is a match of that line alone, so its leftmost match in the block is
// the leftmost line-local match, and the line that holds it is the next
// matching line. Because no thread survives a line feed, a search that has
// found its start has nothing left to extend past the end of that line, and
// the next search starts at the next line: the whole block is searched in
// linear time, however many lines match (a pattern such as "[^x]*" would
// otherwise extend every candidate to the end of the block).
//
// Lookaround breaks the argument (a lookbehind in the block could see the
// line before), so a pattern with lookaround is searched line by line.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "engine/regex.h"
#include "error/error.h"

namespace quarn::cli {

// One line of a block: [start, end), without its line feed.
struct LineSpan {
    std::size_t start;
    std::size_t end;
};

class Pattern {
public:
    // Errors are those of the pattern as the user wrote it; ignore_case
    // compiles it with the case-insensitive flag on.
    [[nodiscard]] static std::expected<Pattern, RegexError> compile(std::string_view pattern,
                                                                    bool ignore_case);

    // The compiled pattern; search single lines or whole texts with it.
    [[nodiscard]] const Regex& regex() const { return regex_; }

    // The first line at or after `from` (a line start of `lines`) that holds a
    // match. `lines` is a run of lines separated by single line feeds, with no
    // line feed after the last one.
    [[nodiscard]] std::optional<LineSpan> next_matching_line(std::string_view lines,
                                                             std::size_t from) const;

    // Whether the fast block search is in use (false with lookaround).
    [[nodiscard]] bool searches_blocks() const { return line_bound_.has_value(); }

private:
    Pattern(Regex regex, std::optional<Regex> line_bound)
        : regex_(std::move(regex)), line_bound_(std::move(line_bound)) {}

    Regex regex_;
    std::optional<Regex> line_bound_;
};

}  // namespace quarn::cli
