// The groups section: what placing captures costs as the number of groups
// grows, quarn alone, every group of every match read. Each row's pattern
// is one line of n groups and its text lines of n short words, so a match
// holds n groups over a span about n times as long: the time per group
// placed stays flat when the cost grows linearly in the number of groups.
// One pattern the one-pass engine takes, one it does not (two groups of
// loops over the same letters per word, for the pruned replica).

#include <iostream>

#include "engine/regex.h"
#include "error/error.h"
#include "run.h"
#include "table.h"

namespace quarn::bench {

namespace {

// Counts matches; g1sum sums the lengths of every group of every match.
Engine quarn_all_groups() {
    Engine e;
    e.name = "quarn (every group)";
    e.compile_counter = [](const Benchmark& b) -> std::expected<Counter, std::string> {
        auto regex = Regex::new_(b.pattern_quarn);
        if (!regex) return std::unexpected(to_string(regex.error()));
        auto shared = std::make_shared<const Regex>(std::move(*regex));
        return [shared](std::string_view text, Progress& progress) -> std::expected<Tally, std::string> {
            Tally tally;
            Matches matches(*shared, text, Want::Captures);
            while (auto m = matches.next()) {
                ++tally.count;
                for (const auto& g : m->captures)
                    if (g) tally.g1sum += g->second - g->first;
                progress.store(m->end, std::memory_order_relaxed);
            }
            return tally;
        };
    };
    return e;
}

struct Shape {
    std::string name;
    std::string (*pattern)(std::size_t groups);
    std::size_t groups_per_word;
};

std::string one_pass_pattern(std::size_t groups) {
    std::string p = "(?m:^";
    for (std::size_t i = 0; i < groups; ++i) p += "([a-z]+) ";
    return p + "$)";
}

std::string two_loops_pattern(std::size_t groups) {
    std::string p = "(?m:^";
    for (std::size_t i = 0; i < groups / 2; ++i) p += "([a-z]*?)([a-z]*) ";
    return p + "$)";
}

// About 256 KB of lines, each of `words` words of 2 to 6 letters; the
// number of lines and of letters, which are the count of matches and the
// sum of every group's length.
struct Text {
    std::string text;
    std::uint64_t lines = 0, letters = 0;
};

Text text_for(std::size_t words) {
    Text out;
    std::string& text = out.text;
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    while (text.size() < 256 * 1024) {
        for (std::size_t i = 0; i < words; ++i) {
            const std::size_t len = 2 + next() % 5;
            for (std::size_t k = 0; k < len; ++k) text += static_cast<char>('a' + next() % 26);
            text += ' ';
            out.letters += len;
        }
        text += '\n';
        ++out.lines;
    }
    return out;
}

}  // namespace

std::string groups_section(Run& run) {
    const std::vector<std::size_t> sizes = run.options.quick ? std::vector<std::size_t>{10, 100, 1000}
                                                             : std::vector<std::size_t>{10, 30, 100, 300, 1000};
    const std::vector<Shape> shapes = {{"one-pass", one_pass_pattern, 1}, {"two loops a word", two_loops_pattern, 2}};
    const Engine engine = quarn_all_groups();
    Footnotes notes;
    Table table;
    table.header = {"pattern", "groups", "captures engine", "matches", "time", "per match", "per group placed"};
    table.right_aligned = {false, true, false, true, true, true, true};
    for (const Shape& shape : shapes) {
        for (const std::size_t n : sizes) {
            Benchmark b;
            b.name = shape.name + " " + std::to_string(n);
            b.pattern_quarn = shape.pattern(n);
            const Text made = text_for(n / shape.groups_per_word);
            const std::string& text = made.text;
            std::string plan = "?";
            if (auto re = Regex::new_(b.pattern_quarn)) plan = std::string(name_of(re->plan().captures));
            const Timing t = time_count(engine, b, text, run.policy);
            std::cerr << "groups " << b.name << ": "
                      << (t.status == Timing::Status::Ok ? format_duration(t.median_seconds) : t.message) << "\n";
            std::vector<std::string> cells = {shape.name, std::to_string(n), plan};
            if (t.status != Timing::Status::Ok) {
                cells.push_back("–");
                cells.push_back(status_cell(t, "", notes));
                cells.push_back("–");
                cells.push_back("–");
                run.problem(b.name + ": " + t.message);
            } else {
                if (t.tally.count != made.lines || t.tally.g1sum != made.letters) {
                    run.problem(b.name + ": " + std::to_string(t.tally.count) + " matches and " +
                                std::to_string(t.tally.g1sum) + " letters in groups, not " +
                                std::to_string(made.lines) + " and " + std::to_string(made.letters));
                }
                const double matches = static_cast<double>(t.tally.count);
                cells.push_back(std::to_string(t.tally.count));
                cells.push_back(format_duration(t.median_seconds));
                cells.push_back(matches > 0 ? format_duration(t.median_seconds / matches) : "–");
                cells.push_back(matches > 0 ? format_duration(t.median_seconds / (matches * static_cast<double>(n))) : "–");
            }
            table.rows.push_back(std::move(cells));
        }
    }
    std::string out = "## Captures and the number of groups\n\n";
    out += "quarn alone, reading every group of every match (Matches with Want::Captures). Each pattern is one "
           "line of n groups, one or two a word; its text, about 256 KB, lines of as many words of 2 to 6 letters, "
           "so every line is a match of n groups. \"per group placed\" stays flat while the cost grows linearly in the number of groups.";
    out += "\n\n" + table.render();
    if (!notes.notes.empty()) out += "\n" + notes.render();
    return out;
}

}  // namespace quarn::bench
