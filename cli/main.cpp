// quarn: print the lines of files that hold a match of a pattern.
//
// The command line is read (options.h), the pattern compiled once
// (pattern.h), and each input searched in turn (search.h). An input that
// cannot be opened or read, or that is not UTF-8, is reported by name and
// the others are still searched. Exit status as grep's: 0 when something
// was selected, 1 when nothing was, 2 when anything went wrong (a usage
// mistake, a bad pattern, an input that failed), except that -q exits 0 at
// the first selected line.

#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "error/fault.h"
#include "explain.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "pattern.h"
#include "replace/replace.h"
#include "search.h"
#include "version.h"

namespace quarn::cli {

namespace {

constexpr int kSelected = 0;
constexpr int kNothingSelected = 1;
constexpr int kTrouble = 2;

constexpr std::string_view kStandardInputName = "(standard input)";

// Messages for the user go to standard error, one write per line so that
// they stay whole among other output.
void complain(std::string_view message) {
    std::string line = "quarn: ";
    line.append(message);
    line.push_back('\n');
    Output err(STDERR_FILENO);
    err.write(line);
}

int run(std::span<const std::string_view> args) {
    auto command = parse_command_line(args);
    if (!command) {
        complain(command.error());
        Output err(STDERR_FILENO);
        err.write(usage_line());
        err.write("\nTry 'quarn --help' for more information.\n");
        return kTrouble;
    }
    if (std::holds_alternative<ShowHelp>(*command)) {
        Output out(STDOUT_FILENO);
        out.write(help_text());
        return kSelected;
    }
    if (std::holds_alternative<ShowVersion>(*command)) {
        Output out(STDOUT_FILENO);
        out.write("quarn ");
        out.write(kVersion);
        out.write('\n');
        return kSelected;
    }
    Options options = std::get<Options>(std::move(*command));

    // The core reads only valid UTF-8, and arguments are whatever bytes the shell passed.
    if (first_invalid_utf8(options.pattern)) {
        complain("the pattern is not valid UTF-8");
        return kTrouble;
    }
    if (options.replace && first_invalid_utf8(*options.replace)) {
        complain("the replacement template is not valid UTF-8");
        return kTrouble;
    }
    const auto pattern = Pattern::compile(options.pattern, options.ignore_case);
    if (!pattern) {
        complain(to_string(pattern.error()));
        return kTrouble;
    }
    if (options.explain) {
        Output out(STDOUT_FILENO);
        out.write(explain(options.pattern, *pattern));
        out.flush();
        return kSelected;
    }
    std::optional<Replacement> replacement;
    if (options.replace) replacement = Replacement::parse(*options.replace);

    if (options.files.empty()) options.files.emplace_back("-");
    PrintSettings print;
    print.with_filename = options.with_filename.value_or(options.files.size() > 1);
    print.color = options.color == ColorChoice::Always ||
                  (options.color == ColorChoice::Auto && ::isatty(STDOUT_FILENO) == 1);

    Output out(STDOUT_FILENO);
    Searcher searcher(*pattern, options, replacement ? &*replacement : nullptr, print, out);
    bool trouble = false;
    bool selected = false;
    for (const std::string& file : options.files) {
        const std::string_view name = file == "-" ? kStandardInputName : std::string_view(file);
        auto input = Input::open(file, options.whole);
        std::expected<std::uint64_t, std::string> found =
            input ? searcher.search(*input, name) : std::unexpected(input.error());
        if (!found) {
            // What was printed for earlier lines goes out before the complaint.
            out.flush();
            complain(std::string(name) + ": " + found.error());
            trouble = true;
            continue;
        }
        if (*found > 0) {
            selected = true;
            if (options.quiet) return kSelected;
        }
    }
    out.flush();
    if (out.error() != 0) {
        complain(std::string("write error: ") + std::strerror(out.error()));
        return kTrouble;
    }
    if (trouble) return kTrouble;
    return selected ? kSelected : kNothingSelected;
}

}  // namespace

}  // namespace quarn::cli

int main(int argc, char** argv) {
    try {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        return quarn::cli::run(args);
    } catch (const quarn::InternalFault& fault) {
        quarn::cli::complain(std::string("internal error: ") + fault.what());
    } catch (const std::bad_alloc&) {
        quarn::cli::complain("out of memory");
    }
    return 2;
}
