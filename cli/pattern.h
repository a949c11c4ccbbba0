#pragma once
// The user's patterns as the tool searches with them, and the search for
// the next line that holds a match.
//
// Several patterns (-e, -f) become one alternation of non-capturing groups;
// -F escapes every ASCII punctuation character of each; -x anchors the
// alternation at both ends of the line. -w asks for a match with no word
// character just before or after it: printed spans come from lookaround
// around the alternation, "(<~:\w)(?:P)(>~:\w)", and the lines are
// selected with "(?:^|\W)(?:P)(?:$|\W)", which holds in exactly the same
// lines and needs no lookaround. -i sets the case-insensitive flag, which
// folds ASCII letters of literals, and also folds the ASCII letters of every
// class ("[a-z]" then takes "E"), which a "(?i:)" written in the pattern
// does not do.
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
//
// A pattern every match of which ends with a literal of three bytes or more
// (" Holmes" in "[A-Z][a-z]+ Holmes") has its lines found from the
// literal's occurrences instead: a line that holds a match holds the
// literal, so each line with an occurrence, in order, is asked whether it
// holds a match, and the lines between are never looked at. On ordinary
// text most lines hold no occurrence, and the question is a whole-line
// search that needs no match bounds.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/literal/searcher.h"
#include "engine/regex.h"
#include "error/error.h"

namespace quarn::cli {

struct Options;

// One line of a block: [start, end), without its line feed.
struct LineSpan {
    std::size_t start;
    std::size_t end;
};

// A pattern that does not compile: the engine's message, the pattern as the
// user wrote it, and the character index the error points at, if any.
struct PatternError {
    std::string message;
    std::string pattern;
    std::optional<std::size_t> column;
};

class Pattern {
public:
    // Errors are those of one pattern as the user wrote it.
    [[nodiscard]] static std::expected<Pattern, PatternError> compile(const Options& options);

    // The compiled pattern; search single lines or whole texts with it.
    [[nodiscard]] const Regex& regex() const { return regex_; }

    // The first line at or after `from` (a line start of `lines`) that holds a
    // match. `lines` is valid UTF-8, a run of lines separated by single line
    // feeds, with no line feed after the last one.
    [[nodiscard]] std::optional<LineSpan> next_matching_line(std::string_view lines,
                                                             std::size_t from) const;

    // Whether the fast block search is in use (false with lookaround).
    [[nodiscard]] bool searches_blocks() const { return line_bound_.has_value(); }
    // Whether lines are found from a literal's occurrences.
    [[nodiscard]] bool finds_lines_by_literal() const { return suffix_.has_value(); }

private:
    Pattern(Regex regex, std::optional<Regex> line_bound, std::optional<LiteralSearcher> suffix)
        : regex_(std::move(regex)), line_bound_(std::move(line_bound)), suffix_(std::move(suffix)) {}

    Regex regex_;
    std::optional<Regex> line_bound_;
    std::optional<LiteralSearcher> suffix_;  // the literal every selected line holds
};

// Every class of nfa and of its lookaround automata made to take both cases
// of the ASCII letters it takes.
void fold_classes(Nfa& nfa);

// pattern with every ASCII punctuation character escaped: it matches itself.
[[nodiscard]] std::string escape_pattern(std::string_view pattern);

}  // namespace quarn::cli
