#pragma once
// The command line of the quarn tool: what the user asked for, read once
// from argv and then only consulted. Options and operands may be mixed, as
// grep allows; "--" ends the options, and "-e" names a pattern that starts
// with a dash. A usage mistake is a value carrying the message to print.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn::cli {

enum class ColorChoice { Auto, Always, Never };

struct Options {
    std::string pattern;
    std::vector<std::string> files;  // empty: standard input; "-" is standard input too
    bool only_matching = false;      // -o
    bool count = false;              // -c
    bool line_number = false;        // -n
    bool invert = false;             // -v
    bool whole = false;              // -z: each input is one text
    bool ignore_case = false;        // -i
    bool quiet = false;              // -q
    bool explain = false;            // --explain: print the search plan, search nothing
    std::optional<bool> with_filename;   // -H / -h; unset: only with more than one file
    std::optional<std::string> replace;  // -r TEMPLATE
    ColorChoice color = ColorChoice::Auto;
};

struct ShowHelp {};
struct ShowVersion {};

using Command = std::variant<Options, ShowHelp, ShowVersion>;

// args excludes the program name.
[[nodiscard]] std::expected<Command, std::string> parse_command_line(
    std::span<const std::string_view> args);

[[nodiscard]] std::string_view usage_line();
[[nodiscard]] std::string_view help_text();

}  // namespace quarn::cli
