// The walk section: every match of each suite haystack listed through the C
// face (quarn_find_all, then quarn_matches_next until it reports the end)
// against the core's own find_all (Matches) on the same text. The C face
// adds its checks on entry (one UTF-8 pass over the buffer), a call per
// match and the placing of spans; this section shows what they cost.
//
// The two are measured in turn, twice each (core, C, core, C), and each
// keeps the better of its two medians, so that a change of load on a shared
// machine does not fall on one side only. Counts are checked against the
// suite where the whole haystack is searched, else against the core's.

#include <algorithm>
#include <iostream>
#include <optional>

#include "run.h"
#include "table.h"

namespace quarn::bench {

namespace {

// The better of two measurements of one engine; a failure of either stands.
Timing better_of(const Timing& a, const Timing& b) {
    if (a.status != Timing::Status::Ok) return a;
    if (b.status != Timing::Status::Ok) return b;
    return a.median_seconds <= b.median_seconds ? a : b;
}

std::string rate_cell(const Timing& t, std::size_t bytes, const std::string& wrong, Footnotes& notes) {
    if (!wrong.empty()) return "**wrong count** " + notes.mark(wrong);
    if (t.status == Timing::Status::Ok)
        return format_number(static_cast<double>(bytes) / t.median_seconds / 1e6);
    return status_cell(t, "", notes);
}

}  // namespace

std::string walk_section(Run& run) {
    std::string out = "## The C face: walking every match\n\n";
    if (run.options.cface_path.empty()) return out + "skipped: no libquarn.so given (--cface)\n";
    auto face = load_cface(run.options.cface_path);
    if (!face) return out + "skipped: " + face.error() + "\n";
    if (!face->walk.compile_counter) return out + "skipped: the library has no quarn_find_all\n";
    const Engine core = quarn_engine();
    const Engine& walk = face->walk;

    Footnotes notes;
    Table table;
    table.header = {"benchmark", "haystack", "core find_all MB/s", "quarn_find_all (C) MB/s", "C / core time"};
    table.right_aligned.assign(table.header.size(), true);
    table.right_aligned[0] = false;
    std::vector<double> ratios;
    std::optional<std::pair<double, std::string>> largest;

    for (const Benchmark& b : run.suite) {
        const std::string_view text = run.text_of(b);
        Timing times[2][2];
        for (int round = 0; round < 2; ++round) {
            times[0][round] = time_count(core, b, text, run.policy);
            times[1][round] = time_count(walk, b, text, run.policy);
        }
        const Timing t_core = better_of(times[0][0], times[0][1]);
        const Timing t_walk = better_of(times[1][0], times[1][1]);

        std::optional<Tally> reference;
        if (!run.options.quick) reference = b.expected_longest;
        else if (t_core.status == Timing::Status::Ok) reference = t_core.tally;
        std::string wrong[2];
        const Timing* both[2] = {&t_core, &t_walk};
        const Engine* engines[2] = {&core, &walk};
        for (int i = 0; i < 2; ++i) {
            const Timing& t = *both[i];
            if (t.status == Timing::Status::Ok && reference && !(t.tally == *reference)) {
                wrong[i] = b.name + ": " + engines[i]->name + " counted " + std::to_string(t.tally.count) + "/" +
                           std::to_string(t.tally.g1sum) + ", expected " + std::to_string(reference->count) + "/" +
                           std::to_string(reference->g1sum);
                run.problem(wrong[i]);
            }
            if (t.status == Timing::Status::Error || t.status == Timing::Status::Crash)
                run.problem(b.name + ": " + engines[i]->name + " failed: " + t.message);
        }

        std::string ratio_cell = "–";
        if (t_core.status == Timing::Status::Ok && t_walk.status == Timing::Status::Ok && wrong[0].empty() &&
            wrong[1].empty()) {
            const double ratio = t_walk.median_seconds / t_core.median_seconds;
            ratios.push_back(ratio);
            if (!largest || ratio > largest->first) largest = std::pair{ratio, b.name};
            ratio_cell = format_number(ratio);
        }
        std::cerr << "walk " << b.name << ": C / core " << ratio_cell << "\n";
        table.rows.push_back({b.name, format_bytes(text.size()), rate_cell(t_core, text.size(), wrong[0], notes),
                              rate_cell(t_walk, text.size(), wrong[1], notes), ratio_cell});
    }

    out += "Every non-overlapping match of each suite haystack, counted through the C face (quarn_find_all, then "
           "quarn_matches_next for each match: one span for `count` rows, the match and group 1 for `count-spans`) "
           "and through the core's find_all (Matches) on the same text, in MB/s; the last column is the C face's "
           "time over the core's (1 is no overhead). Each side is measured twice, in turn with the other, and "
           "keeps its better median.\n\n";
    out += table.render();
    out += "\nquarn_find_all (C) time / core find_all time, geometric mean over the " + std::to_string(ratios.size()) +
           " rows: **" + (ratios.empty() ? std::string("–") : format_number(geometric_mean(ratios))) + "**";
    if (largest) out += "; largest " + format_number(largest->first) + " (" + largest->second + ")";
    out += ".\n";
    if (!notes.notes.empty()) out.append("\n").append(notes.render());
    return out;
}

}  // namespace quarn::bench
