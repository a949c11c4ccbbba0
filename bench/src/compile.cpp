// The compile-time section: every suite pattern, and a few large patterns
// built here, compiled by every engine. A pattern an engine refuses (a size
// limit, a missing feature) shows the engine's own message.

#include <iostream>
#include <set>

#include "run.h"
#include "table.h"

namespace quarn::bench {

// The first 10,000 distinct words (runs of ASCII letters) of a haystack, in
// the order they first appear, as one alternation; empty when the haystack
// cannot be read or has fewer words.
std::string word_alternation(const std::string& haystack_path, std::size_t count) {
    // An unreadable haystack gives the same empty string as one with too few words, and
    // large_patterns then leaves the row out.
    auto text = read_file(haystack_path);
    if (!text) return {};
    std::set<std::string, std::less<>> seen;
    std::string out;
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The header has no increment: the branch for other characters steps i by one, and the branch
    // for words moves it past the whole run.
    for (std::size_t i = 0; i < text->size() && seen.size() < count;) {
        if (!is_letter((*text)[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text->size() && is_letter((*text)[j])) ++j;
        // A view into text, so a repeated word costs only a lookup: std::less<> lets the set
        // compare it without building a std::string.
        const std::string_view word = std::string_view(*text).substr(i, j - i);
        if (!seen.contains(word)) {
            seen.emplace(word);
            if (!out.empty()) out += '|';
            out += word;
        }
        i = j;
    }
    // All or nothing, so that a row named for 10,000 words never stands for a smaller alternation.
    return seen.size() == count ? out : std::string();
}

namespace {

// Sets only the name and the two forms of the pattern; every other field of the Benchmark keeps
// its default.
Benchmark pattern_only(std::string name, std::string pattern_std, std::string pattern_quarn) {
    Benchmark b;
    b.name = std::move(name);
    b.pattern_std = std::move(pattern_std);
    b.pattern_quarn = std::move(pattern_quarn);
    return b;
}

// Patterns larger than the suite's, each stressing one part of compiling.
std::vector<Benchmark> large_patterns(const std::string& haystack_dir) {
    std::string literal;
    for (int i = 0; i < 100; ++i) literal += "Sherlock Holmes ";
    // 1000 distinct words such as w7919x, between word boundaries.
    std::string words = "\\b(?:";
    for (int i = 0; i < 1000; ++i) {
        if (i > 0) words += '|';
        words += 'w';
        // The factor 7919 and the prime modulus 100003 share no divisor, so the 1000 remainders
        // are distinct: i = 1 gives w7919x, i = 13 gives 102947 % 100003, hence w2944x. The
        // largest product, 999 * 7919, fits an int. The closing x keeps any word from being a
        // prefix of another.
        words += std::to_string(i * 7919 % 100003);
        words += 'x';
    }
    words += ")\\b";
    std::vector<Benchmark> out = {
        pattern_only("literal-1600-bytes", literal, literal),
        pattern_only("alternation-1000-words", words, words),
        pattern_only("bounded-class-200", "[A-Za-z0-9_]{100,200}", "[A-Za-z0-9_]{100,200}"),
        pattern_only("bounded-cyrillic-50", "[А-Яа-яЁё]{1,50}", "[А-Яа-яЁё]{1,50}"),
        pattern_only("nested-counted", "(?:(?:a|b){2,5}c){2,10}", "(?:(?:a|b){2,5}c){2,10}"),
        pattern_only("groups-100", std::string(100, '(') + "a" + std::string(100, ')'),
                     std::string(100, '(') + "a" + std::string(100, ')')),
    };
    const std::string dictionary = word_alternation(haystack_dir + "/en-sampled.txt", 10000);
    if (!dictionary.empty()) out.push_back(pattern_only("alternation-10000-words", dictionary, dictionary));
    return out;
}

}  // namespace

// Times each pattern with each engine, one table row per pattern, and gathers the successful times
// twice: per engine for the mean row, and as quarn's ratio to the fastest peer. Returns the
// section as Markdown; quarn's failures on suite patterns are also reported through run.problem.
std::string compile_section(Run& run) {
    const std::vector<Engine> engines = {quarn_engine(), re2_engine(Rule::Longest), re2_engine(Rule::First),
                                         pcre2_engine(), std_regex_engine()};
    // The suite comes first and the large patterns are appended, which is what lets the row index
    // tell the two apart below. A run narrowed with options.only gets no large patterns.
    std::vector<Benchmark> patterns = run.suite;
    if (run.options.only.empty())
        for (Benchmark& b : large_patterns(run.options.haystack_dir)) patterns.push_back(std::move(b));

    Footnotes notes;
    Table table;
    table.header = {"pattern", "bytes"};
    for (const Engine& e : engines) table.header.push_back(e.name);
    table.right_aligned.assign(table.header.size(), true);
    table.right_aligned[0] = false;
    std::map<std::string, std::vector<double>> per_engine;
    std::vector<double> ratios;

    for (std::size_t row = 0; row < patterns.size(); ++row) {
        const Benchmark& b = patterns[row];
        const bool from_suite = row < run.suite.size();
        std::vector<std::string> cells = {b.name, std::to_string(b.pattern_quarn.size())};
        // Both start empty for each row, so a pattern enters the ratios only if quarn and at least
        // one eligible peer compiled it.
        std::optional<double> quarn_time;
        std::optional<double> best_peer;
        for (const Engine& e : engines) {
            const Timing t = time_compile(e, b, run.policy);
            std::cerr << "compile " << b.name << " " << e.name << ": "
                      << (t.status == Timing::Status::Ok ? format_duration(t.median_seconds) : t.message) << "\n";
            if (t.status == Timing::Status::Timeout)
                cells.push_back("timeout (" + format_number(run.policy.cap_seconds) + " s)");
            else
                cells.push_back(status_cell(t, format_duration(t.median_seconds), notes));
            // A failed compile shows in its cell but enters neither the means nor the ratios. Only
            // quarn failing on a suite pattern is a problem of the run; a large pattern may be
            // refused.
            if (t.status != Timing::Status::Ok) {
                if (e.name == "quarn" && from_suite)
                    run.problem(b.name + ": quarn failed to compile: " + t.message);
                continue;
            }
            per_engine[e.name].push_back(t.median_seconds);
            // The 1e300 stands in for "no peer yet", so the first time replaces it. With quarn at
            // 2 ms and peers at 5 ms and 4 ms, the best peer is 4 ms and the ratio 0.5.
            if (e.name == "quarn") quarn_time = t.median_seconds;
            else if (!e.small_inputs_only) best_peer = std::min(best_peer.value_or(1e300), t.median_seconds);
        }
        if (quarn_time && best_peer) ratios.push_back(*quarn_time / *best_peer);
        table.rows.push_back(std::move(cells));
    }
    // Each mean covers just the patterns that engine compiled, their number in parentheses, so
    // means with different numbers rest on different patterns. An engine that compiled none gets a
    // dash.
    std::vector<std::string> mean_row = {"**geometric mean**", ""};
    for (const Engine& e : engines) {
        const auto& v = per_engine[e.name];
        mean_row.push_back(v.empty() ? "–" : format_duration(geometric_mean(v)) + " (" + std::to_string(v.size()) + ")");
    }
    table.rows.push_back(std::move(mean_row));

    std::string out = "## Compile time\n\n";
    out += "Median time to compile each pattern, ready to search (for RE2 and PCRE2 that includes building the "
           "match state and, for PCRE2, the JIT); lower is better. The last rows are large patterns made for this "
           "table; alternation-10000-words is the first 10,000 distinct words of en-sampled.txt.";
    out += "\n\n" + table.render();
    if (!ratios.empty())
        out += "\nquarn's compile time over the fastest peer's, geometric mean over " + std::to_string(ratios.size()) +
               " patterns: **" + format_number(geometric_mean(ratios)) + "** (above 1 quarn is slower).\n";
    if (!notes.notes.empty()) out += "\n" + notes.render();
    return out;
}

}  // namespace quarn::bench
