#pragma once
// Searching one input and printing what the options ask for.
//
// Line mode: a line is selected when it holds a match (with -v: when it
// holds none). The blocks of the input are searched whole for the next
// matching line (Pattern::next_matching_line); only a selected line is then
// searched on its own, with the line as the text, for what is printed of
// its matches (-o, -r, highlighting). Lines between matching lines are
// never looked at again, except to print them under -v.
//
// Whole mode (-z): the input is one text, selected when it holds a match;
// -o prints each match, otherwise the whole text is printed (with -r, with
// every match replaced). An empty input holds no text, as it holds no line.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "input.h"
#include "options.h"
#include "output.h"
#include "pattern.h"
#include "replace/replace.h"

namespace quarn::cli {

struct PrintSettings {
    bool with_filename = false;
    bool color = false;
};

class Searcher {
public:
    // replacement is null without -r. All arguments must outlive the Searcher.
    Searcher(const Pattern& pattern, const Options& options, const Replacement* replacement,
             PrintSettings print, Output& out);

    // Searches one input shown as `name`; the result is the number of
    // selected lines (texts, under -z). The error is a message about the
    // input; what was printed before it stays printed, and no count is.
    [[nodiscard]] std::expected<std::uint64_t, std::string> search(Input& input,
                                                                    std::string_view name);

private:
    // What is known about the current input while it is searched.
    struct Progress {
        std::string_view name;
        std::uint64_t selected = 0;
        std::uint64_t counted = 0;  // what -c prints
        bool stop = false;          // -q saw a selected line
    };

    void search_lines(std::string_view block, Progress& progress);
    void search_whole(std::string_view text, Progress& progress);

    // One selected line; number is its line number (0 when not needed).
    void select_line(std::string_view line, std::uint64_t number, bool matched, Progress& progress);
    void print_prefix(std::string_view name, std::uint64_t number);
    // The text with every match replaced or highlighted; whether what was
    // printed ends with a line feed.
    bool print_text(std::string_view text);
    // Each non-empty match of text on a line of its own.
    void print_matches(std::string_view text, std::uint64_t first_line, Progress& progress);
    [[nodiscard]] std::uint64_t count_matches(std::string_view text) const;

    const Pattern& pattern_;
    const Options& options_;
    const Replacement* replacement_;
    PrintSettings print_;
    Output& out_;
    Want want_;  // captures only when a template reads groups
    std::uint64_t newlines_before_ = 0;  // line feeds of earlier blocks of this input
    std::string scratch_;
};

}  // namespace quarn::cli
