// Reading argv into Options. Short options bundle ("-on"); the two that
// take a value (-r, -e) take the rest of their word or else the next word
// ("-rX", "-r X"); long options take "=VALUE" or the next word. Every
// mistake ends in a message for the user, never in a guess.

#include "options.h"

#include <cstddef>

namespace quarn::cli {

namespace {

constexpr std::string_view kUsage = "Usage: quarn [OPTIONS] PATTERN [FILE...]";

constexpr std::string_view kHelp = R"(Usage: quarn [OPTIONS] PATTERN [FILE...]
Search each FILE (standard input when none is given, or for "-") for lines
that hold a match of PATTERN, and print them.

Output:
  -o, --only-matching     print each non-empty match on a line of its own
  -c, --count             print the number of selected lines (with -o: of matches)
  -n, --line-number       prefix each output line with its line number
  -H, --with-filename     prefix each output line with the file name
  -h, --no-filename       never prefix the file name (the default for one input)
  -r, --replace=TEMPLATE  print the selected lines with every match replaced by
                          TEMPLATE: \1 or \g{1} a group by number, \g{name} by
                          name, \0 or \G the whole match, \\ a backslash
      --color[=WHEN]      highlight matches: auto (when the output is a
                          terminal; the default), always or never
  -q, --quiet             print nothing; stop at the first selected line

Matching:
  -v, --invert-match      select the lines that hold no match
  -i, --ignore-case       compare ASCII letters of the pattern without case
  -z, --whole             search each input as one text, so that matches may
                          span lines; print the whole text when it matches
  -e, --regexp=PATTERN    the pattern (for one that starts with "-")

      --explain           print how PATTERN will be searched (sizes, engines
                          and why), and search nothing
      --help              show this help and exit
      --version           show the version and exit

Input must be UTF-8; an input that is not is reported and not searched.
Exit status: 0 when a line was selected, 1 when none was, 2 on any error.
)";

std::string missing_value(std::string_view option, std::string_view what) {
    return "option " + std::string(option) + " needs " + std::string(what);
}

std::expected<ColorChoice, std::string> parse_color(std::string_view when) {
    if (when == "auto") return ColorChoice::Auto;
    if (when == "always") return ColorChoice::Always;
    if (when == "never") return ColorChoice::Never;
    return std::unexpected("invalid argument for --color: '" + std::string(when) +
                           "' (use auto, always or never)");
}

// What one command line has seen so far.
struct Reader {
    Options options;
    std::optional<std::string> pattern;  // from -e
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;

    // Returns an error message, or nothing when the flag was known.
    std::optional<std::string> set_flag(char flag) {
        switch (flag) {
            case 'o': options.only_matching = true; return std::nullopt;
            case 'c': options.count = true; return std::nullopt;
            case 'n': options.line_number = true; return std::nullopt;
            case 'H': options.with_filename = true; return std::nullopt;
            case 'h': options.with_filename = false; return std::nullopt;
            case 'v': options.invert = true; return std::nullopt;
            case 'z': options.whole = true; return std::nullopt;
            case 'i': options.ignore_case = true; return std::nullopt;
            case 'q': options.quiet = true; return std::nullopt;
            default: return "unknown option: -" + std::string(1, flag);
        }
    }
};

struct LongFlag {
    std::string_view name;
    char flag;
};

constexpr LongFlag kLongFlags[] = {
    {"only-matching", 'o'}, {"count", 'c'},        {"line-number", 'n'},
    {"with-filename", 'H'}, {"no-filename", 'h'},  {"invert-match", 'v'},
    {"whole", 'z'},         {"ignore-case", 'i'},  {"quiet", 'q'},
    {"silent", 'q'},
};

}  // namespace

std::string_view usage_line() { return kUsage; }
std::string_view help_text() { return kHelp; }

std::expected<Command, std::string> parse_command_line(std::span<const std::string_view> args) {
    Reader r;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options_ended || arg == "-" || !arg.starts_with('-')) {
            r.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg.starts_with("--")) {
            const std::string_view body = arg.substr(2);
            const std::size_t eq = body.find('=');
            const std::string_view name = body.substr(0, eq);
            const std::optional<std::string_view> inline_value =
                eq == std::string_view::npos ? std::nullopt
                                             : std::optional<std::string_view>(body.substr(eq + 1));
            // The value of an option that needs one: after "=", else the next word.
            auto value = [&](std::string_view what) -> std::expected<std::string_view, std::string> {
                if (inline_value) return *inline_value;
                if (i + 1 < args.size()) return args[++i];
                return std::unexpected(missing_value(arg, what));
            };
            if (name == "help" && !inline_value) {
                r.help = true;
            } else if (name == "version" && !inline_value) {
                r.version = true;
            } else if (name == "explain" && !inline_value) {
                r.options.explain = true;
            } else if (name == "color" || name == "colour") {
                // As in grep, a bare --color means auto; its value is never the next word.
                auto choice = parse_color(inline_value.value_or("auto"));
                if (!choice) return std::unexpected(choice.error());
                r.options.color = *choice;
            } else if (name == "replace") {
                auto v = value("a template");
                if (!v) return std::unexpected(v.error());
                r.options.replace = std::string(*v);
            } else if (name == "regexp") {
                auto v = value("a pattern");
                if (!v) return std::unexpected(v.error());
                r.pattern = std::string(*v);
            } else {
                bool known = false;
                for (const LongFlag& f : kLongFlags) {
                    if (f.name == name && !inline_value) {
                        (void)r.set_flag(f.flag);
                        known = true;
                    }
                }
                if (!known) return std::unexpected("unknown option: " + std::string(arg));
            }
            continue;
        }
        // A bundle of short options.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char flag = arg[k];
            if (flag == 'r' || flag == 'e') {
                std::string_view v;
                if (k + 1 < arg.size()) {
                    v = arg.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    v = args[++i];
                } else {
                    return std::unexpected(missing_value(std::string("-") + flag,
                                                         flag == 'r' ? "a template" : "a pattern"));
                }
                if (flag == 'r') {
                    r.options.replace = std::string(v);
                } else {
                    r.pattern = std::string(v);
                }
                break;
            }
            if (auto error = r.set_flag(flag)) return std::unexpected(*error);
        }
    }

    if (r.help) return ShowHelp{};
    if (r.version) return ShowVersion{};
    std::size_t first_file = 0;
    if (r.pattern) {
        r.options.pattern = *r.pattern;
    } else if (!r.operands.empty()) {
        r.options.pattern = r.operands.front();
        first_file = 1;
    } else {
        return std::unexpected(std::string("no pattern given"));
    }
    r.options.files.assign(r.operands.begin() + static_cast<std::ptrdiff_t>(first_file),
                           r.operands.end());
    return r.options;
}

}  // namespace quarn::cli
