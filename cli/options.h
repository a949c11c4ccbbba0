#pragma once
// The command line of the quarn tool: what the user asked for, read once
// from argv and then only consulted. Options and operands may be mixed, as
// grep allows; "--" ends the options, and "-e" names a pattern that starts
// with a dash. A usage mistake is a value carrying the message to print.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn::cli {

enum class ColorChoice { Auto, Always, Never };

// Which files are printed by name instead of their lines.
enum class ListFiles { None, WithMatches, WithoutMatch };

struct Options {
    // Each -e, each line of each -f file, else the first operand; a line is
    // selected when any of them matches.
    std::vector<std::string> patterns;
    bool patterns_given = false;     // by -e or -f, so the first operand is a FILE
    std::vector<std::string> files;  // empty: standard input, or "." on a terminal
    bool only_matching = false;      // -o
    bool count = false;              // -c
    bool count_matches = false;      // --count-matches
    bool line_number = false;        // -n
    bool byte_offset = false;        // -b
    bool column = false;             // --column
    bool invert = false;             // -v
    bool whole = false;              // -z: each input is one text
    bool ignore_case = false;        // -i
    bool fixed_strings = false;      // -F
    bool word = false;               // -w
    bool line = false;               // -x
    bool quiet = false;              // -q
    bool explain = false;            // --explain: print the search plan, search nothing
    bool no_messages = false;        // -s
    bool text = false;               // -a: binary files searched as text
    bool json = false;               // --json
    ListFiles list = ListFiles::None;    // -l / -L
    std::optional<std::uint64_t> max_count;  // -m
    std::size_t before = 0;          // -B (and -C)
    std::size_t after = 0;           // -A (and -C)
    std::optional<bool> with_filename;   // -H / -h; unset: only with more than one file
    std::optional<std::string> replace;  // -r TEMPLATE
    ColorChoice color = ColorChoice::Auto;

    // Directory search.
    bool hidden = false;             // --hidden
    bool follow = false;             // -L is taken (grep's meaning): --follow only
    bool no_ignore = false;          // --no-ignore
    bool debug = false;              // --debug
    bool list_files = false;         // --files: print the files that would be searched
    std::vector<std::string> globs;  // -g, in order; "!" in front excludes
    std::vector<std::string> types;      // -t
    std::vector<std::string> types_not;  // -T
    std::size_t threads = 0;         // -j; 0: the number of cores
};

struct ShowHelp {};
struct ShowVersion {};
struct ShowTypes {};

using Command = std::variant<Options, ShowHelp, ShowVersion, ShowTypes>;

// args excludes the program name. Reading -f FILE happens here, so its
// errors are usage errors too.
[[nodiscard]] std::expected<Command, std::string> parse_command_line(
    std::span<const std::string_view> args);

[[nodiscard]] std::string_view usage_line();
[[nodiscard]] std::string_view help_text();

}  // namespace quarn::cli
