// The walk section: every match of each suite haystack listed through the C
// face (quarn_find_all, then quarn_matches_next until it reports the end)
// against the core's own find_all (Matches) on the same text. The C face
// adds its checks on entry (one UTF-8 pass over the buffer), a call per
// match and the placing of spans; this section shows what they cost.
//
// The two count in turn in one child, round after round, and the ratio is
// the median over rounds of the C face's time over the core's within a
// round, so that a change of load on a shared machine touches both alike.
// The walk of quarn_find_all_unchecked, which leaves the UTF-8 pass out, is
// timed against the core the same way, in a pair of its own.
// Counts are checked against the suite where the whole haystack is
// searched, else against the core's.

#include <algorithm>
#include <iostream>
#include <optional>

#include "run.h"
#include "table.h"

namespace quarn::bench {

namespace {

std::string rate_cell(const Pair& p, int k, std::size_t bytes, const std::string& wrong, Footnotes& notes) {
    if (!wrong.empty()) return "**wrong count** " + notes.mark(wrong);
    if (p.timing.status == Timing::Status::Ok)
        return format_number(static_cast<double>(bytes) / p.seconds[k] / 1e6);
    return status_cell(p.timing, "", notes);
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
    const Engine& unchecked = face->unchecked_walk;
    const bool with_unchecked = static_cast<bool>(unchecked.compile_counter);

    Footnotes notes;
    Table table;
    table.header = {"benchmark", "haystack", "core find_all MB/s", "quarn_find_all (C) MB/s", "C / core time"};
    if (with_unchecked) {
        table.header.push_back("quarn_find_all_unchecked (C) MB/s");
        table.header.push_back("unchecked / core time");
    }
    table.right_aligned.assign(table.header.size(), true);
    table.right_aligned[0] = false;
    std::vector<double> ratios, unchecked_ratios;
    std::optional<std::pair<double, std::string>> largest, unchecked_largest;

    for (const Benchmark& b : run.suite) {
        const std::string_view text = run.text_of(b);
        const Pair p = time_pair(core, walk, b, text, run.policy);
        if (p.timing.status == Timing::Status::Error || p.timing.status == Timing::Status::Crash)
            run.problem(b.name + ": the walk against the core failed: " + p.timing.message);
        const bool ok = p.timing.status == Timing::Status::Ok;
        std::optional<Tally> reference;
        if (!run.options.quick) reference = b.expected_longest;
        else if (ok) reference = p.tallies[0];
        std::string wrong[2];
        const Engine* engines[2] = {&core, &walk};
        for (int k = 0; k < 2; ++k) {
            if (ok && reference && !(p.tallies[k] == *reference)) {
                wrong[k] = b.name + ": " + engines[k]->name + " counted " + std::to_string(p.tallies[k].count) +
                           "/" + std::to_string(p.tallies[k].g1sum) + ", expected " +
                           std::to_string(reference->count) + "/" + std::to_string(reference->g1sum);
                run.problem(wrong[k]);
            }
        }
        std::string ratio_cell = "–";
        if (ok && wrong[0].empty() && wrong[1].empty()) {
            ratios.push_back(p.ratio);
            if (!largest || p.ratio > largest->first) largest = std::pair{p.ratio, b.name};
            ratio_cell = format_number(p.ratio);
        }
        std::cerr << "walk " << b.name << ": C / core " << ratio_cell << "\n";
        table.rows.push_back({b.name, format_bytes(text.size()), rate_cell(p, 0, text.size(), wrong[0], notes),
                              rate_cell(p, 1, text.size(), wrong[1], notes), ratio_cell});
        if (!with_unchecked) continue;
        const Pair q = time_pair(core, unchecked, b, text, run.policy);
        if (q.timing.status == Timing::Status::Error || q.timing.status == Timing::Status::Crash)
            run.problem(b.name + ": the unchecked walk against the core failed: " + q.timing.message);
        std::string wrong_unchecked;
        const bool q_ok = q.timing.status == Timing::Status::Ok;
        if (q_ok && reference && !(q.tallies[1] == *reference)) {
            wrong_unchecked = b.name + ": " + unchecked.name + " counted " + std::to_string(q.tallies[1].count) + "/" +
                              std::to_string(q.tallies[1].g1sum) + ", expected " + std::to_string(reference->count) +
                              "/" + std::to_string(reference->g1sum);
            run.problem(wrong_unchecked);
        }
        std::string unchecked_cell = "–";
        if (q_ok && wrong_unchecked.empty()) {
            unchecked_ratios.push_back(q.ratio);
            if (!unchecked_largest || q.ratio > unchecked_largest->first)
                unchecked_largest = std::pair{q.ratio, b.name};
            unchecked_cell = format_number(q.ratio);
        }
        std::cerr << "walk " << b.name << ": unchecked / core " << unchecked_cell << "\n";
        table.rows.back().push_back(rate_cell(q, 1, text.size(), wrong_unchecked, notes));
        table.rows.back().push_back(unchecked_cell);
    }

    out += "Every non-overlapping match of each suite haystack, counted through the C face (quarn_find_all, then "
           "quarn_matches_next for each match: one span for `count` rows, the match and group 1 for `count-spans`) "
           "and through the core's find_all (Matches) on the same text, in MB/s (median of rounds); the last "
           "column is the C face's time over the core's (1 is no overhead): the two count in turn, round after "
           "round, and the ratio is the median over rounds of the ratio within a round. quarn_find_all checks that "
           "the whole buffer is UTF-8 before the first match; quarn_find_all_unchecked, where the caller vouches "
           "for the bytes, does not, and is timed against the core in a pair of its own.\n\n";
    out += table.render();
    out += "\nquarn_find_all (C) time / core find_all time, geometric mean over the " + std::to_string(ratios.size()) +
           " rows: **" + (ratios.empty() ? std::string("–") : format_number(geometric_mean(ratios))) + "**";
    if (largest) out += "; largest " + format_number(largest->first) + " (" + largest->second + ")";
    out += ".\n";
    if (with_unchecked) {
        out += "\nquarn_find_all_unchecked (C) time / core find_all time, geometric mean over the " +
               std::to_string(unchecked_ratios.size()) + " rows: **" +
               (unchecked_ratios.empty() ? std::string("–") : format_number(geometric_mean(unchecked_ratios))) + "**";
        if (unchecked_largest)
            out += "; largest " + format_number(unchecked_largest->first) + " (" + unchecked_largest->second + ")";
        out += ".\n";
    }
    if (!notes.notes.empty()) out.append("\n").append(notes.render());
    return out;
}

}  // namespace quarn::bench
