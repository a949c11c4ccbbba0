// quarn-bench: measures quarn's core against RE2, PCRE2 and std::regex on
// the benchmark suite, checks every count, and writes Markdown tables.
//
//   quarn-bench [--quick] [--cap SECONDS] [--suite FILE] [--extra FILE]
//               [--haystacks DIR] [--only NAME,...]
//               [--sections search,scaling,compile,short,walk,groups]
//               [--cface libquarn.so] [--rust RUNNER] [--out FILE]
//
// --extra adds the rows of a second file in the suite's format after the
// suite's; a row there may repeat its haystack ("repeat": N).
// --rust names the Rust regex peer's runner (bench/rust; run.sh builds it);
// without it, or when it is not there, that peer is skipped.
//
// Exits 1 when any engine that should agree with the suite got another
// count, or quarn failed on a suite pattern; timeouts are results, not
// failures. bench/run.sh runs this together with the Python and
// command-line benchmarks.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "run.h"
#include "unicode/utf8.h"

namespace quarn::bench {

// Turns the command line into Options, loads the chosen benchmarks and their haystacks into one
// Run, and passes that Run to the chosen sections, whose Markdown is joined in a fixed order
// whatever order was asked for. prepare() has to succeed first, since text_of() looks haystacks up
// in the map it fills. Problems recorded through Run::problem gather in the same Run and decide
// between exit status 0 and 1. Status 2 stands for bad options, a failed load or an output file
// that cannot be written.
constexpr std::string_view kUsage =
    "usage: quarn-bench [--quick] [--cap SECONDS] [--suite FILE] [--extra FILE] [--haystacks DIR]\n"
    "                   [--only NAME,...] [--sections search,scaling,compile,short,walk,groups]\n"
    "                   [--cface PATH-TO-libquarn.so] [--rust RUST-RUNNER] [--out FILE]\n";

namespace {

// Without a further comma find gives npos, which min turns into the list's size; pos then becomes
// size + 1 and the loop ends. Empty items are dropped, so "a,,b" gives a and b.
std::vector<std::string> split_list(std::string_view list) {
    std::vector<std::string> items;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        const std::size_t comma = std::min(list.find(',', pos), list.size());
        if (comma > pos) items.emplace_back(list.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return items;
}

std::expected<Options, std::string> parse_options(int argc, char** argv) {
    Options o;
    o.suite_path = QUARN_BENCH_DEFAULT_SUITE;
    o.cface_path = QUARN_BENCH_DEFAULT_CFACE;
    o.rust_path = QUARN_BENCH_DEFAULT_RUST;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Advances the loop's own index, so the value is not read again as an option. Whatever
        // comes next is taken, even when it starts with dashes.
        auto value = [&]() -> std::expected<std::string, std::string> {
            if (i + 1 >= argc) return std::unexpected(std::string(arg) + " needs a value");
            return std::string(argv[++i]);
        };
        if (arg == "--quick") {
            o.quick = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // Returns at once: arguments after --help are not examined, while an error before it
            // is still reported.
            o.help = true;
            return o;
        }
        constexpr std::string_view kWithValue[] = {"--cap",  "--suite", "--extra", "--haystacks",
                                                   "--only", "--cface", "--out",   "--sections", "--rust"};
        // Checked before a value is fetched, so a misspelt option at the end of the line is
        // reported as unknown and not as lacking a value.
        if (std::ranges::find(kWithValue, arg) == std::end(kWithValue))
            return std::unexpected("unknown option " + std::string(arg) + "\n" + std::string(kUsage));
        auto v = value();
        if (!v) return std::unexpected(v.error());
        if (arg == "--cap") {
            char* end = nullptr;
            o.cap_seconds = std::strtod(v->c_str(), &end);
            // Refuses text without a number, text with something after it such as "5s", and zero
            // or less.
            if (end == v->c_str() || *end != '\0' || o.cap_seconds <= 0)
                return std::unexpected("--cap needs a positive number of seconds");
        } else if (arg == "--suite") o.suite_path = *v;
        else if (arg == "--extra") o.extra_path = *v;
        else if (arg == "--haystacks") o.haystack_dir = *v;
        else if (arg == "--only") o.only = split_list(*v);
        else if (arg == "--cface") o.cface_path = *v;
        else if (arg == "--rust") o.rust_path = *v;
        else if (arg == "--out") o.out_path = *v;
        else if (arg == "--sections") {
            // The list replaces whatever set was there, so of two --sections options the later one
            // counts.
            o.sections.clear();
            for (std::string& s : split_list(*v)) {
                if (s != "search" && s != "scaling" && s != "compile" && s != "short" && s != "walk" &&
                    s != "groups")
                    return std::unexpected("unknown section '" + s + "'");
                o.sections.insert(std::move(s));
            }
        }
    }
    // Has to wait until the loop is over, because --suite may come anywhere. A suite at
    // defs/a.jsonl gives defs/haystacks, and a bare a.jsonl gives ./haystacks.
    if (o.haystack_dir.empty()) {
        const std::size_t slash = o.suite_path.rfind('/');
        o.haystack_dir = (slash == std::string::npos ? std::string(".") : o.suite_path.substr(0, slash)) + "/haystacks";
    }
    return o;
}

std::expected<Run, std::string> prepare(Options options) {
    Run run;
    run.options = std::move(options);
    if (run.options.quick) run.policy = Policy{.cap_seconds = 0.5, .min_seconds = 0, .min_reps = 1, .max_reps = 1};
    else run.policy = Policy{.cap_seconds = 10, .min_seconds = 0.5, .min_reps = 3, .max_reps = 200};
    if (run.options.cap_seconds > 0) run.policy.cap_seconds = run.options.cap_seconds;

    auto suite = load_suite(run.options.suite_path);
    if (!suite) return std::unexpected(suite.error());
    if (!run.options.extra_path.empty()) {
        auto extra = load_suite(run.options.extra_path);
        if (!extra) return std::unexpected(extra.error());
        for (Benchmark& b : *extra) suite->push_back(std::move(b));
    }
    // The compile table's 10,000-word alternation, searched over the text
    // it was taken from (about a megabyte): a large literal set where every
    // word of the text matches. Counted by Python's re, the longest rule
    // with the words ordered longest first.
    if (std::string words = word_alternation(run.options.haystack_dir + "/en-sampled.txt", 10000); !words.empty()) {
        Benchmark b;
        b.name = "alternation-10000-words-en";
        b.haystack = "en-sampled.txt";
        b.pattern_std = words;
        b.pattern_quarn = std::move(words);
        b.expected_first = {.count = 384960};
        b.expected_longest = {.count = 198997};
        b.note = "the first 10,000 distinct words of the text as one alternation";
        suite->push_back(std::move(b));
    }
    for (Benchmark& b : *suite) {
        if (!run.options.only.empty() && std::ranges::find(run.options.only, b.name) == run.options.only.end()) continue;
        run.suite.push_back(std::move(b));
    }
    if (run.suite.empty()) return std::unexpected("no benchmark of the suite is selected");

    std::vector<std::string> files = {"sherlock.txt"};
    for (const Benchmark& b : run.suite) files.push_back(b.haystack);
    for (const std::string& file : files) {
        if (run.haystacks.contains(file)) continue;
        auto text = read_file(run.options.haystack_dir + "/" + file);
        if (!text) return std::unexpected(text.error());
        if (!is_valid_utf8(*text)) return std::unexpected(file + " is not valid UTF-8");
        run.haystacks.emplace(file, std::move(*text));
    }
    for (Benchmark& b : run.suite) {
        if (b.repeat == 1) continue;
        const std::string key = b.haystack + " ×" + std::to_string(b.repeat);
        std::string text;
        for (int i = 0; i < b.repeat; ++i) text += run.haystacks.at(b.haystack);
        run.haystacks.emplace(key, std::move(text));
        b.haystack = key;
    }
    return run;
}

}  // namespace

// Prefers to end after the last newline within the limit: "ab\ncdef" cut to 5 gives "ab\n".
// max_bytes must be at least 1, since the search starts at max_bytes - 1.
std::string_view slice_of(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    const std::size_t line_end = text.rfind('\n', max_bytes - 1);
    if (line_end != std::string_view::npos) return text.substr(0, line_end + 1);
    // With no newline in reach, steps back over UTF-8 continuation bytes so that no character is
    // split. text[cut] exists because the text is longer than max_bytes.
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// The view points into the haystacks map and must not outlive it. A name that is not there gives
// an empty text.
std::string_view Run::text_of(const Benchmark& b) const {
    const auto it = haystacks.find(b.haystack);
    const std::string_view text = it == haystacks.end() ? std::string_view() : std::string_view(it->second);
    return options.quick ? slice_of(text, kQuickSlice) : text;
}

void Run::problem(std::string what) {
    // Printed at once, so it shows during a long run, and before the move below empties the
    // string.
    std::cerr << "PROBLEM: " << what << "\n";
    problems.push_back(std::move(what));
}

}  // namespace quarn::bench

int main(int argc, char** argv) {
    using namespace std::string_literals;
    auto options = quarn::bench::parse_options(argc, argv);
    if (!options) {
        std::cerr << options.error() << (options.error().ends_with('\n') ? "" : "\n");
        return 2;
    }
    if (options->help) {
        std::cout << quarn::bench::kUsage;
        return 0;
    }
    auto run = quarn::bench::prepare(std::move(*options));
    if (!run) {
        std::cerr << "quarn-bench: " << run.error() << "\n";
        return 2;
    }
    std::string markdown;
    // One call serves both sections, so it is made once even when both are chosen.
    if (run->options.sections.contains("search") || run->options.sections.contains("scaling"))
        markdown += quarn::bench::search_sections(*run) + "\n";
    if (run->options.sections.contains("compile")) markdown += quarn::bench::compile_section(*run) + "\n";
    if (run->options.sections.contains("short")) markdown += quarn::bench::short_text_section(*run) + "\n";
    if (run->options.sections.contains("walk")) markdown += quarn::bench::walk_section(*run) + "\n";
    if (run->options.sections.contains("groups")) markdown += quarn::bench::groups_section(*run) + "\n";
    // Must follow the section calls, which are handed the Run and can add to this list.
    if (!run->problems.empty()) {
        markdown += "## Problems\n\n";
        for (const std::string& p : run->problems) markdown += "- " + p + "\n";
        markdown += "\n";
    }
    if (run->options.out_path.empty()) {
        std::cout << markdown;
    } else {
        std::ofstream out(run->options.out_path, std::ios::binary);
        out << markdown;
        // A failed open leaves the stream in a failed state that the write does not clear, so one
        // check covers both.
        if (!out) {
            std::cerr << "quarn-bench: cannot write " << run->options.out_path << "\n";
            return 2;
        }
    }
    // Goes to stderr so that Markdown sent to stdout can be redirected without it.
    std::cerr << "quarn-bench: " << run->problems.size() << " problem(s)\n";
    return run->problems.empty() ? 0 : 1;
}
