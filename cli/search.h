#pragma once
// Searching one input and printing what the options ask for.
//
// Line mode: a line is selected when it holds a match (with -v: when it
// holds none). A block of the input is checked for UTF-8 as the search
// reaches it; each run of valid lines is searched whole for the next
// matching line (Pattern::next_matching_line), and a line that holds bytes
// that are not UTF-8 is searched on its own, in its valid pieces: such a
// byte matches no character, and each piece is a text of its own (so "^"
// holds at its start). Only a selected line is then searched again for what
// is printed of its matches (-o, -r, --column, highlighting, --json).
// Lines between matching lines are never looked at again, except to print
// them under -v or as context, and line numbers are counted only over the
// span since the last line numbered.
//
// Context (-A, -B, -C): the lines printed around selected lines, each group
// apart from the one before by a line "--". Lines before a selected line
// are found by looking back in the block; the last few lines of each block
// are kept in case the next block's first selected line needs them.
//
// Whole mode (-z): the input is one text, selected when it holds a match;
// -o prints each match, otherwise the whole text is printed (with -r, with
// every match replaced). An empty input holds no text, as it holds no line.
//
// A binary input (a NUL byte in its first block) is, unless -a, skipped
// when asked to, and otherwise searched with its lines never printed: the
// first selected line prints one note that the file matches.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"
#include "json.h"
#include "options.h"
#include "output.h"
#include "pattern.h"
#include "replace/replace.h"

namespace quarn::cli {

struct PrintSettings {
    bool with_filename = false;
    bool color = false;
};

// What came of searching one input.
struct Outcome {
    std::uint64_t selected = 0;  // selected lines (texts, under -z)
    bool skipped_binary = false;
    std::size_t binary_offset = 0;  // where the NUL byte was, when skipped
    std::uint64_t counted = 0;      // what -c would print
};

// What is printed once per file after its lines: its count (-c), or its
// name (-l, -L).
void print_file_summary(Output& out, const Options& options, PrintSettings print, std::string_view name,
                        std::uint64_t selected, std::uint64_t counted, bool found_by_walk);

class Searcher {
public:
    // replacement is null without -r; cancel, when set, stops the search at
    // the next block (another worker met -q's first line, or the output
    // closed). All arguments must outlive the Searcher.
    Searcher(const Pattern& pattern, const Options& options, const Replacement* replacement,
             PrintSettings print, const std::atomic<bool>* cancel);

    // How one search stands among the others.
    struct Place {
        // Found by walking a directory: not searched when binary, and its
        // count printed only when it is not zero.
        bool found_by_walk = false;
        // Another input's lines came before: the first group of context
        // gets its "--".
        bool separate_first = false;
        // One piece of a file split between workers (see main.cpp): it
        // starts after this many line feeds, it is never binary (the file's
        // start was looked at), and what is printed once per file (counts,
        // names) is left to the caller, with Outcome::counted.
        bool part = false;
        std::uint64_t newlines_before = 0;
    };

    // Searches one input shown as `name`, printing to out. The error is a
    // message about the input; what was printed before it stays printed, and
    // no count is.
    [[nodiscard]] std::expected<Outcome, std::string> search(Input& input, std::string_view name, Output& out,
                                                             const Place& place);

    // The memory inputs searched by this Searcher read into.
    [[nodiscard]] std::vector<char>& read_buffer() { return read_buffer_; }

    // The statistics of every search so far (for --json's summary).
    [[nodiscard]] const SearchStats& totals() const { return totals_; }

private:
    // A line kept from an earlier block for the context before a selected line.
    struct KeptLine {
        std::string text;
        std::uint64_t number;
        std::uint64_t offset;
    };
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    void reset(std::string_view name, Output& out);
    void search_lines(const Block& block);
    void search_valid(std::size_t from, std::size_t to);
    void pass_lines(std::size_t from, std::size_t to);
    void on_line(std::size_t start, std::size_t end, bool matched);
    void select_line(std::size_t start, std::size_t end, bool matched);
    void print_binary_note();
    void print_context_line(std::size_t start, std::size_t end);
    void print_before_context(std::size_t start, std::uint64_t number);
    void keep_block_tail();
    void search_whole(std::string_view text);

    [[nodiscard]] std::uint64_t number_at(std::size_t pos);
    void separate(std::uint64_t offset);
    void print_line(std::string_view line, std::uint64_t number, std::uint64_t offset, bool selected,
                    bool matched, bool has_line_feed);
    void print_prefix(std::uint64_t number, std::optional<std::uint64_t> column, std::uint64_t offset,
                      char separator);
    // The text with every match replaced or highlighted; whether what was
    // printed ends with a line feed.
    bool print_text(std::string_view text);
    // Each non-empty match of text on a line of its own; text_offset is the
    // input offset of text, for -b.
    void print_matches(std::string_view text, std::uint64_t first_line, std::uint64_t text_offset);
    // Calls f(match) for each match of text, searched in its valid pieces,
    // positions relative to text. f returns false to stop.
    template <typename F>
    void for_each_match(std::string_view text, Want want, F&& f) const;
    [[nodiscard]] bool holds_match(std::string_view text) const;
    [[nodiscard]] std::uint64_t count_matches(std::string_view text) const;

    const Pattern& pattern_;
    const Options& options_;
    const Replacement* replacement_;
    PrintSettings print_;
    const std::atomic<bool>* cancel_;
    Want want_;  // captures only when a template reads groups
    bool numbered_;  // whether line numbers are needed
    bool context_;   // whether context lines may be printed
    bool prints_lines_;  // whether selected lines are printed (not -c, -l, -L, -q)
    std::string scratch_;
    std::vector<char> read_buffer_;
    SearchStats totals_;

    // The current input.
    Output* out_ = nullptr;
    std::string_view name_;
    std::uint64_t selected_ = 0;
    std::uint64_t counted_ = 0;  // what -c prints
    bool stop_ = false;
    bool binary_ = false;
    bool max_reached_ = false;
    bool json_begun_ = false;
    Place place_;
    bool separate_first_ = false;
    std::uint64_t nul_offset_ = 0;
    std::size_t after_left_ = 0;
    std::uint64_t printed_end_ = kNone;  // input offset just past the last printed line
    std::uint64_t newlines_before_ = 0;  // line feeds of earlier blocks
    bool last_block_ = false;            // the block being searched ends the input
    std::vector<KeptLine> kept_;
    SearchStats stats_;

    // The current block: its lines without the last line feed.
    std::string_view lines_;
    std::uint64_t block_offset_ = 0;
    bool block_ends_line_ = false;
    std::size_t counted_to_ = 0;        // position of lines_ up to which line feeds are counted
    std::uint64_t counted_number_ = 1;  // the line number at counted_to_
};

}  // namespace quarn::cli
