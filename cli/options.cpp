// Reading argv into Options. Short options bundle ("-on"); those that take
// a value take the rest of their word or else the next word ("-m3",
// "-m 3"); long options take "=VALUE" or the next word. Every mistake ends
// in a message for the user, never in a guess.

#include "options.h"

#include <charconv>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <sstream>

namespace quarn::cli {

namespace {

// Turns the argument words into a Command in a single pass. Each word becomes an operand, a long
// option or a bundle of short ones, and a Reader gathers what they say. Long names map to the same
// letters the short options use, so both spellings end in set_flag or set_value. What depends on
// the whole line, such as whether the first operand is a pattern, is settled only after the last
// word. Errors travel as plain strings, and the first one ends the reading.
constexpr std::string_view kUsage = "Usage: quarn [OPTIONS] PATTERN [FILE...]";

// A raw string, so backslashes such as those in \g{name} print as typed; a closing parenthesis
// directly followed by a double quote would end it early. The first line repeats kUsage and has to
// be changed together with it.
constexpr std::string_view kHelp = R"(Usage: quarn [OPTIONS] PATTERN [FILE...]
Search each FILE for lines that hold a match of PATTERN, and print them. A
FILE that is a directory is searched recursively; with no FILE, standard
input is searched, or the current directory when standard input is a
terminal. "-" is standard input.

Patterns:
  -e, --regexp=PATTERN    a pattern (repeatable: a line matches when any does)
  -f, --file=FILE         patterns from FILE, one per line
  -F, --fixed-strings     patterns are plain text, not regular expressions
  -i, --ignore-case       ASCII letters match without case, in classes too
  -w, --word-regexp       matches must stand between non-word characters
  -x, --line-regexp       matches must be whole lines
  -v, --invert-match      select the lines that hold no match
  -z, --whole             search each input as one text, so that matches may
                          span lines; print the whole text when it matches

Output:
  -o, --only-matching     print each non-empty match on a line of its own
  -c, --count             print the number of selected lines per file
      --count-matches     print the number of matches per file
  -l, --files-with-matches  print only the names of files with a selected line
  -L, --files-without-match print only the names of files without one
  -m, --max-count=N       stop reading a file after N selected lines
  -n, --line-number       prefix each output line with its line number
  -b, --byte-offset       prefix each output line with its byte offset
      --column            prefix the column of the first match (implies -n)
  -H, --with-filename     prefix each output line with the file name
  -h, --no-filename       never prefix the file name
  -A, --after-context=N   print N lines after each selected line
  -B, --before-context=N  print N lines before each selected line
  -C, --context=N         print N lines before and after
  -r, --replace=TEMPLATE  print the selected lines with every match replaced by
                          TEMPLATE: \1 or \g{1} a group by number, \g{name} by
                          name, \0 or \G the whole match, \\ a backslash
      --color[=WHEN]      highlight matches: auto (when the output is a
                          terminal and neither NO_COLOR nor TERM=dumb is set;
                          the default), always or never
      --json              print JSON Lines: begin, match, context, end, summary
  -q, --quiet             print nothing; stop at the first selected line
  -s, --no-messages       no messages about files that cannot be read

Files:
  -a, --text              search binary files as text
      --hidden            search hidden files and directories
      --follow            follow symbolic links in directories
      --no-ignore         ignore no file for .gitignore, .ignore and the like
  -g, --glob=GLOB         search only files matching GLOB; "!GLOB" excludes
  -t, --type=TYPE         search only files of TYPE (see --type-list)
  -T, --type-not=TYPE     do not search files of TYPE
      --type-list         show the file types and their globs, and exit
      --files             print the files that would be searched, and no PATTERN
  -j, --threads=N         search N files at a time (default: the core count)
      --no-mmap           accepted; files are always read, never mapped
      --debug             say which files directory search skips, and why

      --explain           print how PATTERN will be searched (sizes, engines
                          and why), and search nothing
      --help              show this help and exit
      --version           show the version and exit

Bytes that are not UTF-8 match no character; a binary file (one with a NUL
byte in its first block) is reported as matching instead of printed, and is
skipped in directory search.
Exit status: 0 when a line was selected, 1 when none was, 2 on any error.
)";

// Builds the message for both spellings, for example "option -m needs a number"; the second half
// comes from the what column of kLongOptions.
std::string missing_value(std::string_view option, std::string_view what) {
    return "option " + std::string(option) + " needs " + std::string(what);
}

// The words are compared exactly, so "Always" or an empty value ("--color=") is an error.
std::expected<ColorChoice, std::string> parse_color(std::string_view when) {
    if (when == "auto") return ColorChoice::Auto;
    if (when == "always") return ColorChoice::Always;
    if (when == "never") return ColorChoice::Never;
    return std::unexpected("invalid argument for --color: '" + std::string(when) +
                           "' (use auto, always or never)");
}

// Accepts decimal digits only, and the whole text must be used up: "3x" stops from_chars before
// the end, "-3" and "+3" do not start a number for an unsigned type, and a value above 64 bits
// sets ec.
std::expected<std::uint64_t, std::string> parse_number(std::string_view option, std::string_view v) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
        return std::unexpected("invalid number for " + std::string(option) + ": '" + std::string(v) + "'");
    }
    return n;
}

// The patterns of a -f file: one per line, a final line feed ending the last.
std::expected<std::vector<std::string>, std::string> read_pattern_file(std::string_view path) {
    // The whole input is read before it is split, so standard input given as "-" is used up here.
    std::ostringstream text;
    if (path == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in{std::string(path), std::ios::binary};
        if (!in) return std::unexpected(std::string(path) + ": cannot read the pattern file");
        text << in.rdbuf();
    }
    std::vector<std::string> patterns;
    std::string all = text.str();
    std::size_t start = 0;
    // For "a\nb" the line feed at 1 gives "a" and start 2; then none is found, nl becomes the size
    // 3, and start 4 ends the loop. An empty line inside the file is kept as an empty pattern,
    // while an empty file yields no patterns.
    while (start < all.size()) {
        std::size_t nl = all.find('\n', start);
        if (nl == std::string::npos) nl = all.size();
        std::string line = all.substr(start, nl - start);
        // Files with CRLF line ends give the same patterns as files with plain line feeds; only
        // one carriage return is removed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        patterns.push_back(std::move(line));
        start = nl + 1;
    }
    return patterns;
}

// What one command line has seen so far.
struct Reader {
    Options options;
    // Kept in order and undivided until the end, because an -e or -f after the first operand still
    // decides whether that operand is a pattern or a file.
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;
    bool type_list = false;

    // Returns an error message, or nothing when the flag was known.
    std::optional<std::string> set_flag(char flag) {
        switch (flag) {
            case 'o': options.only_matching = true; break;
            case 'c': options.count = true; break;
            case 'n': options.line_number = true; break;
            case 'b': options.byte_offset = true; break;
            // -H and -h write the same optional, so the later one wins, and with neither it stays
            // unset. -l and -L share a field in the same way.
            case 'H': options.with_filename = true; break;
            case 'h': options.with_filename = false; break;
            case 'v': options.invert = true; break;
            case 'z': options.whole = true; break;
            case 'i': options.ignore_case = true; break;
            case 'F': options.fixed_strings = true; break;
            case 'w': options.word = true; break;
            case 'x': options.line = true; break;
            case 'q': options.quiet = true; break;
            case 's': options.no_messages = true; break;
            case 'a': options.text = true; break;
            case 'l': options.list = ListFiles::WithMatches; break;
            case 'L': options.list = ListFiles::WithoutMatch; break;
            default: return "unknown option: -" + std::string(1, flag);
        }
        return std::nullopt;
    }

    // An option with a value, by its short letter; the error is a message.
    std::optional<std::string> set_value(char flag, std::string_view option, std::string_view v) {
        // Parses v into whichever numeric field it is given, converting to that field's own type.
        // On an error the field keeps its old value.
        auto number = [&](auto& field) -> std::optional<std::string> {
            auto n = parse_number(option, v);
            if (!n) return n.error();
            field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
            return std::nullopt;
        };
        switch (flag) {
            case 'e':
                options.patterns.emplace_back(v);
                options.patterns_given = true;
                return std::nullopt;
            case 'f': {
                auto read = read_pattern_file(v);
                if (!read) return read.error();
                // Appended at the place where -f stands, so patterns from -e and -f keep the order
                // of the command line.
                options.patterns.insert(options.patterns.end(), read->begin(), read->end());
                // Set even when the file held no lines: an empty pattern list then still counts as
                // given, and the first operand remains a file.
                options.patterns_given = true;
                return std::nullopt;
            }
            case 'r': options.replace = std::string(v); return std::nullopt;
            // The optional is assigned only after the number has parsed, so "-m 0" stores a zero
            // that stays distinct from no limit at all.
            case 'm': {
                std::uint64_t n = 0;
                if (auto error = number(n)) return error;
                options.max_count = n;
                return std::nullopt;
            }
            case 'A': return number(options.after);
            case 'B': return number(options.before);
            // Sets both sides, so order matters: "-C 3 -A 1" ends with 3 before and 1 after, but
            // "-A 1 -C 3" ends with 3 and 3.
            case 'C': {
                if (auto error = number(options.after)) return error;
                options.before = options.after;
                return std::nullopt;
            }
            case 'g': options.globs.emplace_back(v); return std::nullopt;
            case 't': options.types.emplace_back(v); return std::nullopt;
            case 'T': options.types_not.emplace_back(v); return std::nullopt;
            case 'j': return number(options.threads);
            default: return "unknown option: " + std::string(option);
        }
    }
};

// One row per long name. Whether what is empty decides if the option takes a value, and flag
// selects the case that handles it.
struct LongOption {
    std::string_view name;
    char flag;            // the short letter it shares its meaning with
    std::string_view what;  // for an option with a value: what it needs; else empty
};

// Long options without a short form use letters no short option has.
constexpr char kCountMatches = '1', kColumn = '2', kJson = '3', kHidden = '4', kFollow = '5',
               kNoIgnore = '6', kDebug = '7', kNoMmap = '8', kFiles = '9';

// Names must be unique and are matched in full, without abbreviations. A row without a value needs
// its flag in set_flag or in the switch of parse_command_line, since an unknown letter there is
// silently ignored; a row with a value needs a case in set_value.
constexpr LongOption kLongOptions[] = {
    {"only-matching", 'o', ""}, {"count", 'c', ""}, {"line-number", 'n', ""},
    {"byte-offset", 'b', ""}, {"with-filename", 'H', ""}, {"no-filename", 'h', ""},
    {"invert-match", 'v', ""}, {"whole", 'z', ""}, {"ignore-case", 'i', ""},
    {"fixed-strings", 'F', ""}, {"word-regexp", 'w', ""}, {"line-regexp", 'x', ""},
    {"quiet", 'q', ""}, {"silent", 'q', ""}, {"no-messages", 's', ""}, {"text", 'a', ""},
    {"files-with-matches", 'l', ""}, {"files-without-match", 'L', ""},
    {"count-matches", kCountMatches, ""}, {"column", kColumn, ""}, {"json", kJson, ""},
    {"hidden", kHidden, ""}, {"follow", kFollow, ""}, {"no-ignore", kNoIgnore, ""},
    {"debug", kDebug, ""}, {"no-mmap", kNoMmap, ""}, {"files", kFiles, ""},
    {"regexp", 'e', "a pattern"}, {"file", 'f', "a file"}, {"replace", 'r', "a template"},
    {"max-count", 'm', "a number"}, {"after-context", 'A', "a number"},
    {"before-context", 'B', "a number"}, {"context", 'C', "a number"}, {"glob", 'g', "a glob"},
    {"type", 't', "a type"}, {"type-not", 'T', "a type"}, {"threads", 'j', "a number"},
};

// Must agree with the cases of set_value: a letter left out here would go to set_flag and be
// reported as an unknown option.
constexpr std::string_view kShortWithValue = "efrmABCgtTj";

// Finds the wording through the long option that shares the letter, so "-m" without a value asks
// for "a number" just as "--max-count" does.
std::string_view short_what(char flag) {
    for (const LongOption& o : kLongOptions) {
        if (o.flag == flag && !o.what.empty()) return o.what;
    }
    return "a value";
}

}  // namespace

std::string_view usage_line() { return kUsage; }
std::string_view help_text() { return kHelp; }

// The index i is also moved forward inside the loop when an option takes the next word as its
// value. Texts are copied into strings, so the returned Options does not refer to args.
std::expected<Command, std::string> parse_command_line(std::span<const std::string_view> args) {
    Reader r;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An empty word is an operand too, as it does not start with a dash. After "--" every word
        // is one, even "-n" or a second "--".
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
            // Splits at the first equals sign only, so "--regexp=a=b" has the name "regexp" and
            // the value "a=b". Without one, substr takes the whole body.
            const std::string_view name = body.substr(0, eq);
            // The optional keeps "--regexp=", an empty pattern, apart from "--regexp", which takes
            // the next word.
            const std::optional<std::string_view> inline_value =
                eq == std::string_view::npos ? std::nullopt
                                             : std::optional<std::string_view>(body.substr(eq + 1));
            // With a value attached, as in "--help=x", this test fails, and the name is then not
            // found in the table, so the word is reported as unknown. The next three options work
            // alike.
            if (name == "help" && !inline_value) {
                r.help = true;
                continue;
            }
            if (name == "version" && !inline_value) {
                r.version = true;
                continue;
            }
            if (name == "explain" && !inline_value) {
                r.options.explain = true;
                continue;
            }
            if (name == "type-list" && !inline_value) {
                r.type_list = true;
                continue;
            }
            // Handled outside the table because a value is optional here, while a table row either
            // requires one or refuses it.
            if (name == "color" || name == "colour") {
                // As in grep, a bare --color means auto; its value is never the next word.
                auto choice = parse_color(inline_value.value_or("auto"));
                if (!choice) return std::unexpected(choice.error());
                r.options.color = *choice;
                continue;
            }
            const LongOption* option = nullptr;
            for (const LongOption& o : kLongOptions) {
                if (o.name == name) option = &o;
            }
            // A value given to an option that takes none, such as "--json=x", gets the same
            // message as an unknown name, with the whole word shown.
            if (option == nullptr || (option->what.empty() && inline_value)) {
                return std::unexpected("unknown option: " + std::string(arg));
            }
            if (option->what.empty()) {
                // The digit flags are handled here because set_flag does not know them; thus "-3"
                // typed by a user is an unknown option and not --json.
                switch (option->flag) {
                    case kCountMatches: r.options.count_matches = true; break;
                    case kColumn: r.options.column = true; break;
                    case kJson: r.options.json = true; break;
                    case kHidden: r.options.hidden = true; break;
                    case kFollow: r.options.follow = true; break;
                    case kNoIgnore: r.options.no_ignore = true; break;
                    case kDebug: r.options.debug = true; break;
                    case kNoMmap: break;
                    case kFiles: r.options.list_files = true; break;
                    // The result can be dropped because every other row without a value carries a
                    // letter that set_flag accepts.
                    default: (void)r.set_flag(option->flag);
                }
                continue;
            }
            std::string_view v;
            if (inline_value) {
                v = *inline_value;
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like, so "--regexp -x" searches for
                // "-x". Advancing i keeps the loop from reading that word again as an option.
                v = args[++i];
            } else {
                return std::unexpected(missing_value(arg, option->what));
            }
            if (auto error = r.set_value(option->flag, arg, v)) return std::unexpected(*error);
            continue;
        }
        // A bundle of short options.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            // In "-nm3", 'n' sets a flag, then 'm' takes "3" and ends the word.
            const char flag = arg[k];
            if (kShortWithValue.find(flag) != std::string_view::npos) {
                const std::string option = std::string("-") + flag;
                std::string_view v;
                if (k + 1 < arg.size()) {
                    // The rest is taken literally, with no equals sign removed: "-m=3" passes "=3"
                    // and fails as an invalid number.
                    v = arg.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    v = args[++i];
                } else {
                    return std::unexpected(missing_value(option, short_what(flag)));
                }
                if (auto error = r.set_value(flag, option, v)) return std::unexpected(*error);
                // The remaining letters were the value; without this stop, "-efoo" would go on to
                // read 'f' as the option -f.
                break;
            }
            if (auto error = r.set_flag(flag)) return std::unexpected(*error);
        }
    }

    // Checked only now, so a mistake anywhere on the line is reported even beside --help, but
    // before the pattern check, so that these three need no pattern. Help comes before version,
    // and version before the type list.
    if (r.help) return ShowHelp{};
    if (r.version) return ShowVersion{};
    if (r.type_list) return ShowTypes{};
    std::size_t first_file = 0;
    // With --files no operand is a pattern, so all of them are files. Otherwise "foo a b" gives
    // the pattern "foo" and the files "a" and "b".
    if (!r.options.patterns_given && !r.options.list_files) {
        if (r.operands.empty()) return std::unexpected(std::string("no pattern given"));
        r.options.patterns.push_back(r.operands.front());
        first_file = 1;
    }
    // first_file is 1 only after an operand was found above, so the range is valid even when no
    // files follow.
    r.options.files.assign(r.operands.begin() + static_cast<std::ptrdiff_t>(first_file),
                           r.operands.end());
    // Done after the loop, so the implication holds wherever --column stands.
    if (r.options.column) r.options.line_number = true;
    return r.options;
}

}  // namespace quarn::cli
