// The search sections: throughput of every engine on every suite row, then
// the same rows at twice and four times their haystack.
//
// Counts are checked against the suite's expected counts where the engine
// searched exactly the suite's haystack; on a slice or a repeated haystack
// (quick mode, std::regex, scaling) the reference is RE2 of the same rule on
// the same text, which the full run checks against the suite in turn.

#include <algorithm>
#include <array>
#include <map>
#include <cstdio>
#include <iostream>
#include <optional>

#include "engine/regex.h"
#include "run.h"
#include "table.h"

namespace quarn::bench {

namespace {

// Times regex engines over the suite and renders the results as Markdown tables of throughput and
// of growth with haystack size. search_sections goes row by row, fills one Measured per engine,
// pairs it with a reference tally where there is one, and passes the row to throughput_cell and,
// when scaling is asked for, to growth_row. RE2 has to run before the engines checked against it,
// and the positions of the first engines in the list are relied on by index. Both tables write
// into one Footnotes, rendered last, while strict count mismatches go to run.problem.
struct Measured {
    Timing timing;
    std::size_t bytes = 0;
    std::optional<Tally> reference;  // absent: nothing to check against

    [[nodiscard]] bool ok() const { return timing.status == Timing::Status::Ok; }
    // With no reference this is false, so an unchecked engine counts as usable. A true result also
    // guarantees that reference holds a value, which is why callers dereference it without a
    // further test.
    [[nodiscard]] bool wrong() const { return ok() && reference && !(timing.tally == *reference); }
    // The gate for rates, best peer and scaling: a fast time with a wrong count must not enter a
    // mean or a ratio.
    [[nodiscard]] bool usable() const { return ok() && !wrong(); }
    // Decimal megabytes: 50,000,000 bytes in a median of 0.25 s give 200. The figure means
    // something only when ok() holds; throughput_cell computes it regardless and lets status_cell
    // drop it for a failed run.
    [[nodiscard]] double mb_per_s() const { return static_cast<double>(bytes) / timing.median_seconds / 1e6; }
};

// Gives the count alone, or count and group 1 sum joined by a slash for span rows: 12 matches
// whose group 1 spans total 340 bytes read "12/340".
std::string describe(const Tally& t, Model model) {
    std::string s = std::to_string(t.count);
    if (model == Model::CountSpans) s += "/" + std::to_string(t.g1sum);
    return s;
}

std::string log_line(const Benchmark& b, const Engine& e, const Measured& m, int scale) {
    std::string s = b.name + " ×" + std::to_string(scale) + " " + e.name + ": ";
    switch (m.timing.status) {
        case Timing::Status::Ok: s += format_number(m.mb_per_s()) + " MB/s"; break;
        case Timing::Status::Timeout: s += "timeout"; break;
        case Timing::Status::Error: s += "error: " + m.timing.message; break;
        case Timing::Status::Crash: s += "crash: " + m.timing.message; break;
    }
    // A mismatch is appended after the speed instead of replacing it, and is worded by strictness:
    // a non-strict engine is expected to differ on some rows, so its line must not look like a
    // failure.
    if (m.wrong())
        s += std::string(e.strict ? " WRONG COUNT " : " count differs (known) ") + describe(m.timing.tally, b.model) +
             " (want " + describe(*m.reference, b.model) + ")";
    return s;
}

// The engines of the scaling table: those that search whole haystacks in
// this process and compete for best peer.
bool in_scaling(const Engine& e) { return !e.small_inputs_only && !e.external_count && e.best_peer; }

// Copies are joined with nothing between them, so a match may run across a seam and the count at
// 2× need not be twice the count at 1×. That is why larger sizes are checked against RE2 and not
// against a multiple of the suite's count.
std::string repeated(std::string_view text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out.append(text);
    return out;
}

// The cell of one engine's throughput.
std::string throughput_cell(const Benchmark& b, const Engine& e, const Measured& m, double cap, Footnotes& notes) {
    // Timeouts are handled first because they have no median to show. A fraction of 0.25 under a
    // 10 s cap is shown as 25% in 10 s; a timeout while compiling searched nothing, so it shows
    // the cap alone.
    if (m.timing.status == Timing::Status::Timeout) {
        if (m.timing.timed_out_compiling) return "timeout compiling (" + format_number(cap) + " s)";
        return "timeout (" + format_number(100 * m.timing.fraction) + "% in " + format_number(cap) + " s)";
    }
    // A non-strict engine keeps its speed in the cell, with its own count and a footnote giving
    // the reference. The strict case below drops the speed altogether, since a time for the wrong
    // answer is not comparable.
    if (m.wrong() && !e.strict)
        return format_number(m.mb_per_s()) + " (count " + describe(m.timing.tally, b.model) + " " +
               notes.mark(b.name + ": " + e.name + " counts differently by design here; " +
                          describe(*m.reference, b.model) + " under its rule") + ")";
    if (m.wrong())
        return "**wrong count** " + describe(m.timing.tally, b.model) + " " +
               notes.mark(b.name + ": expected " + describe(*m.reference, b.model));
    return status_cell(m.timing, format_number(m.mb_per_s()), notes);
}

// One row of the scaling table: for every engine that finished at 1×, the
// growth at 2× and 4×. An engine fast enough for three interleaved sizes
// within the cap is measured that way; a slower one at each size apart
// (its runs are long enough that load changes matter less), stopping at the
// first size that times out.
std::vector<std::string> growth_row(Run& run, const Benchmark& b, const std::vector<Engine>& engines,
                                    const std::vector<Measured>& one, std::string_view text, Footnotes& notes) {
    // These strings own the three haystacks for the whole call, and every engine of the row is
    // timed on the same copies. The array index is the power of two: texts[k] holds 2^k copies.
    const std::string texts[3] = {std::string(text), repeated(text, 2), repeated(text, 4)};
    std::vector<std::string> row = {b.name};
    // Index 0 is quarn, by the order in which search_sections builds the list; one runs parallel
    // to engines.
    const Measured& q = one[0];
    row.push_back(q.timing.status == Timing::Status::Timeout
                      ? std::string("timeout")
                      : status_cell(q.timing, format_duration(q.timing.median_seconds), notes));
    // The tallies of RE2 of each rule at each size, the reference at 2× and 4×.
    std::map<Rule, std::array<std::optional<Tally>, 3>> reference;
    std::vector<std::string> cells(engines.size());
    // Both RE2 modes come before quarn and PCRE2 so that reference is filled when those are
    // compared. Engines from index 4 on are not timed here and keep an empty cell.
    for (std::size_t i : {1, 2, 0, 3}) {
        const Engine& e = engines[i];
        const Measured& m1 = one[i];
        // Without a usable time at 1× there is nothing to divide by. When this skips an RE2 mode,
        // its rule has no reference in this row and the other engines of that rule go unchecked at
        // 2× and 4×.
        if (!m1.usable()) {
            cells[i] = "–";
            continue;
        }
        // Slot k belongs to texts[k]. A slot stays empty until that size finishes, and an empty
        // slot is left out of the comparison below.
        std::array<std::optional<Tally>, 3> tallies = {m1.timing.tally, std::nullopt, std::nullopt};
        std::string at[2];
        // One round over the three sizes costs about 1 + 2 + 4 = 7 times the 1× run, and 1.2
        // leaves a fifth as margin. With a 10 s cap, a median of 1 s needs 8.4 s and is
        // interleaved; 1.25 s would need 10.5 s and is measured size by size.
        if (m1.timing.median_seconds * 7 * 1.2 <= run.policy.cap_seconds) {
            const Growth g = time_growth(e, b, texts, run.policy);
            if (g.timing.status == Timing::Status::Ok) {
                at[0] = format_number(g.at_2);
                at[1] = format_number(g.at_4);
                tallies = {g.tallies[0], g.tallies[1], g.tallies[2]};
            } else {
                // An interleaved run has one status for all sizes, so a failure fills both cells
                // and leaves tallies with the 1× entry alone.
                at[0] = at[1] = g.timing.status == Timing::Status::Timeout ? "timeout" : status_cell(g.timing, "", notes);
            }
        } else {
            for (int k = 1; k < 3; ++k) {
                // An empty slot 1 means the 2× run did not finish, so the 4× run is not tried. A
                // timeout carries over to the 4× cell, since twice the text would hardly fit the
                // same cap; after other failures the cell is a dash.
                if (k == 2 && !tallies[1]) {
                    at[1] = at[0] == "timeout" ? "timeout" : "–";
                    break;
                }
                const Timing t = time_count(e, b, texts[k], run.policy);
                if (t.status == Timing::Status::Ok) {
                    // The divisor is the median from the throughput pass, not a fresh 1× run: 1.1
                    // s here over 0.5 s there gives 2.2.
                    at[k - 1] = format_number(t.median_seconds / m1.timing.median_seconds);
                    tallies[k] = t.tally;
                } else {
                    at[k - 1] = t.status == Timing::Status::Timeout ? "timeout" : status_cell(t, "", notes);
                }
            }
        }
        // Stored before the check below, so an RE2 mode is compared with itself and passes. Its
        // rule, not its name, is the key by which the other engines find it.
        if (e.name.starts_with("re2")) reference[e.rule] = tallies;
        for (int k = 1; k < 3; ++k) {
            // Indexing the map creates an empty entry for a rule RE2 has not filled, which reads
            // as no reference and skips the check.
            const auto& ref = reference[e.rule][static_cast<std::size_t>(k)];
            if (tallies[k] && ref && !(*tallies[k] == *ref)) {
                // The ratio is overwritten, because growth measured on a wrong count says nothing.
                // The shift below turns k into the scale, 1 to 2 and 2 to 4.
                at[k - 1] = "**wrong count** " + describe(*tallies[k], b.model);
                if (e.strict)
                    run.problem(b.name + " ×" + std::to_string(1 << k) + ": " + e.name + " counted " +
                                describe(*tallies[k], b.model) + ", RE2 " + describe(*ref, b.model));
            }
        }
        cells[i] = at[0] + ", " + at[1];
        std::cerr << "scaling " << b.name << " " << e.name << ": " << cells[i] << "\n";
    }
    // The header in search_sections is built with the same in_scaling test over the same list,
    // which keeps cells and columns aligned. Changing the test in one place alone would shift the
    // row.
    for (std::size_t i = 0; i < engines.size(); ++i)
        if (in_scaling(engines[i])) row.push_back(cells[i]);
    return row;
}

}  // namespace

// Shared with the other sections through run.h. Since value is an argument, it is built even when
// the run failed and is then ignored; passing an empty string is fine where the status is known
// not to be Ok.
std::string status_cell(const Timing& t, const std::string& value, Footnotes& notes) {
    switch (t.status) {
        case Timing::Status::Ok: return value;
        case Timing::Status::Timeout: return "timeout";
        case Timing::Status::Error: return "error " + notes.mark(t.message);
        case Timing::Status::Crash: return "crash " + notes.mark("ended by signal: " + t.message);
    }
    return "";
}

// The engines quarn's plan picked for a row, in brief ("lazy DFA, memmem").
std::string plan_cell(const Benchmark& b) {
    // Compiles the pattern again just to read its plan, outside the timed runs. A pattern that
    // fails gives a dash here; the failure itself is reported from the measurement.
    const auto re = Regex::new_(b.pattern_quarn);
    if (!re) return "–";
    const SearchPlan& plan = re->plan();
    std::string cell;
    if (plan.from_end) cell += "from end, ";
    if (plan.reverse_suffix) cell += "reverse suffix, ";
    cell += name_of(plan.bounds);
    // A literal searcher is named by its kind; the plain prefix is mentioned only when there is no
    // such searcher, so the cell names one of the two at most.
    if (plan.prefilter.literals) {
        cell += ", " + std::string(name_of(plan.prefilter.literals->kind()));
    } else if (plan.prefilter.has_prefix()) {
        cell += ", memmem";
    }
    if (plan.prefilter.first_bytes) cell += ", first bytes";
    if (plan.has_lookaround) cell += ", lookaround memo";
    if (b.model == Model::CountSpans) {
        // What places group 1 (and, for the one-pass walk, finds the end).
        if (plan.whole_match_groups > 1) cell += "; group 1 is the match";
        else if (plan.captures == CapturesEngine::OnePass && plan.one_pass_search_for > 0) cell += "; one-pass search";
        else cell += "; " + std::string(name_of(plan.captures));
    }
    return cell;
}

std::string search_sections(Run& run) {
    std::vector<Engine> engines = {quarn_engine(), re2_engine(Rule::Longest), re2_engine(Rule::First),
                                   pcre2_engine(), std_regex_engine()};
    // The peers that may be missing, then the bandwidth row; each after the
    // five above, so that the indices of those stay fixed.
    std::vector<std::string> skipped;
    if (auto rust = rust_regex_engine(run.options.rust_path)) engines.push_back(std::move(*rust));
    else skipped.push_back("Rust regex (no runner" + (run.options.rust_path.empty() ? std::string() : " at " + run.options.rust_path) + ")");
    if (auto hs = hyperscan_engine()) engines.push_back(std::move(*hs));
    else skipped.push_back("Hyperscan (not in this build)");
    engines.push_back(memchr_engine());
    // Measuring order, not column order: RE2 longest, RE2 first, then quarn and the rest. Column
    // order stays that of engines, so the table still begins with quarn.
    std::vector<std::size_t> order = {1, 2, 0, 3, 4};
    for (std::size_t i = order.size(); i < engines.size(); ++i) order.push_back(i);
    // These references point into engines, so they may be taken only after the last push_back; a
    // later one could reallocate the vector and leave them dangling.
    const Engine& re2_longest = engines[1];
    const Engine& re2_first = engines[2];
    const bool scaling = run.options.sections.contains("scaling");

    // One set of footnotes serves both tables, so their marks are numbered together and the notes
    // are rendered once, after the second table.
    Footnotes notes;
    Table throughput;
    throughput.header = {"benchmark", "haystack"};
    for (const Engine& e : engines) throughput.header.push_back(e.name);
    throughput.header.push_back("quarn / best peer");
    throughput.header.push_back("quarn's plan");
    throughput.right_aligned.assign(throughput.header.size(), true);
    throughput.right_aligned[0] = false;
    throughput.right_aligned.back() = false;

    Table growth;
    growth.header = {"benchmark", "quarn at 1×"};
    for (const Engine& e : engines)
        if (in_scaling(e)) growth.header.push_back(e.name + " 2×, 4×");
    growth.right_aligned.assign(growth.header.size(), true);
    growth.right_aligned[0] = false;

    std::map<std::string, std::vector<double>> engine_rates;
    std::vector<double> ratios;          // rows where quarn finished
    std::vector<double> bounded_ratios;  // the same, plus timeouts at the rate they reached
    std::vector<std::string> unbounded;  // timeouts before any match
    // Keyed by address and length rather than content, so rows searching the same loaded haystack
    // share one timing without hashing its bytes.
    std::map<std::pair<const void*, std::size_t>, Timing> bandwidth;  // memchr's, per text searched

    for (const Benchmark& b : run.suite) {
        const std::string_view text = run.text_of(b);
        // In quick mode the text itself is a slice, so the suite's expected counts do not apply
        // even to an engine that searches all of it.
        const bool whole = !run.options.quick;
        std::vector<Measured> one(engines.size());
        // RE2 first: its counts are the reference where the suite's do not apply.
        for (std::size_t i : order) {
            const Engine& e = engines[i];
            const std::string_view searched =
                e.small_inputs_only ? slice_of(text, run.options.quick ? kQuickSlice : kSmallSlice) : text;
            Measured& m = one[i];
            // The size actually searched, which for a small-inputs engine can be below the row's
            // haystack size; its rate must be taken over these bytes.
            m.bytes = searched.size();
            if (e.name == "memchr") {
                // Once per text: it depends on nothing else.
                const auto key = std::pair{static_cast<const void*>(searched.data()), searched.size()};
                // try_emplace inserts a blank Timing when the key is new, and fresh tells whether
                // it still has to be measured.
                auto [it, fresh] = bandwidth.try_emplace(key);
                if (fresh) it->second = time_count(e, b, searched, run.policy);
                m.timing = it->second;
            } else {
                m.timing = e.external_count ? e.external_count(b, searched, run.policy)
                                            : time_count(e, b, searched, run.policy);
            }
            if (e.unchecked) {
                // Nothing to check its count against.
            } else if (whole && searched.size() == text.size()) {
                // The full haystack was searched, so the suite's own count for the engine's rule
                // applies, to RE2 as well.
                m.reference = e.rule == Rule::Longest ? b.expected_longest : b.expected_first;
            } else if (searched.size() == text.size()) {
                // Relies on the measuring order above: slots 1 and 2 are filled by the time
                // another engine gets here. RE2 itself is left without a reference, and so is an
                // engine whose RE2 mode did not finish.
                const Measured& ref = one[e.rule == Rule::Longest ? 1 : 2];
                if (&ref != &m && ref.ok()) m.reference = ref.timing.tally;
            } else {
                // A slice: RE2 of the same rule once more, on the slice.
                Policy once = run.policy;
                // One repetition is enough, because just the tally of this run is used and its
                // time is thrown away. The cap of the copied policy still applies.
                once.min_reps = 1;
                once.min_seconds = 0;
                const Timing ref = time_count(e.rule == Rule::Longest ? re2_longest : re2_first, b, searched, once);
                if (ref.status == Timing::Status::Ok) m.reference = ref.tally;
            }
            std::cerr << log_line(b, e, m, 1) << "\n";
            if (m.wrong() && e.strict)
                run.problem(b.name + ": " + e.name + " counted " + describe(m.timing.tally, b.model) + ", expected " +
                            describe(*m.reference, b.model));
            // A quarn error or crash makes the whole run fail, whereas a timeout is a result that
            // the tables show.
            if (e.name == "quarn" &&
                (m.timing.status == Timing::Status::Error || m.timing.status == Timing::Status::Crash))
                run.problem(b.name + ": quarn failed: " + m.timing.message);
        }

        // Throughput at 1×.
        std::vector<std::string> cells = {b.name, format_bytes(text.size())};
        std::optional<double> best_peer;
        for (std::size_t i = 0; i < engines.size(); ++i) {
            cells.push_back(throughput_cell(b, engines[i], one[i], run.policy.cap_seconds, notes));
            if (one[i].usable()) engine_rates[engines[i].name].push_back(one[i].mb_per_s());
            // Index 0 is quarn, which must not be its own peer. Engines limited to small inputs
            // are left out because their rate comes from a different amount of text.
            if (i > 0 && !engines[i].small_inputs_only && engines[i].best_peer && one[i].usable())
                best_peer = std::max(best_peer.value_or(0), one[i].mb_per_s());
        }
        const Measured& q = one[0];
        std::string ratio_cell = "–";
        // A ratio needs both sides: quarn at 150 MB/s against a best peer at 200 gives 0.75. A row
        // with no usable peer adds to neither mean.
        if (best_peer && q.usable()) {
            const double ratio = q.mb_per_s() / *best_peer;
            ratios.push_back(ratio);
            bounded_ratios.push_back(ratio);
            ratio_cell = format_number(ratio);
        } else if (best_peer && q.timing.status == Timing::Status::Timeout && !q.timing.timed_out_compiling) {
            // Bytes passed before the stop over the full cap: half of 20,000,000 bytes in 10 s is
            // 1 MB/s, and against a peer at 100 MB/s the bound is 0.01. It goes to bounded_ratios
            // alone, so the main mean covers finished rows.
            const double reached = q.timing.fraction * static_cast<double>(q.bytes) / run.policy.cap_seconds / 1e6;
            if (reached > 0) {
                bounded_ratios.push_back(reached / *best_peer);
                ratio_cell = "< " + format_number(reached / *best_peer);
            } else {
                unbounded.push_back(b.name);
            }
        }
        cells.push_back(ratio_cell);
        cells.push_back(plan_cell(b));
        throughput.rows.push_back(std::move(cells));

        // Must follow the loop over engines, since growth_row reads the 1× results of several of
        // them, and reuses the same text.
        if (scaling) growth.rows.push_back(growth_row(run, b, engines, one, text, notes));
    }

    // The row has to match the header cell for cell: two leading cells, one per engine, the ratio
    // and an empty plan.
    std::vector<std::string> mean_row = {"**geometric mean**", ""};
    for (const Engine& e : engines) {
        const auto& rates = engine_rates[e.name];
        // An engine with no usable row gets a dash, so geometric_mean is not called on an empty
        // list. The number in parentheses matters when comparing columns, as two engines may be
        // averaged over different rows.
        mean_row.push_back(rates.empty() ? "–" : format_number(geometric_mean(rates)) + " (" + std::to_string(rates.size()) + ")");
    }
    mean_row.push_back(ratios.empty() ? "–" : "**" + format_number(geometric_mean(ratios)) + "**");
    mean_row.push_back("");
    throughput.rows.push_back(std::move(mean_row));

    std::string out;
    out += "## Search throughput: the core and its peers\n\n";
    out += "MB/s (10^6 bytes per second; median of repeated runs, each compiling once and then counting every "
           "non-overlapping match over the haystack); higher is better. quarn and re2-longest report "
           "leftmost-longest matches, re2, pcre2-jit and std::regex leftmost-first; each is checked against the "
           "count of its rule. std::regex searches only the first " +
           format_bytes(run.options.quick ? kQuickSlice : kSmallSlice) +
           " of each haystack and takes no part in the best peer; it matches bytes, not characters, and its \".\" "
           "also stops at a carriage return, so on non-ASCII classes and CRLF text its count differs (shown, not "
           "failed). The geometric mean row gives each engine's mean "
           "over the rows it finished (their number in parentheses). \"quarn / best peer\" is quarn's throughput over "
           "the best peer's: below 1 quarn is slower. A timeout shows how much of the haystack the engine had "
           "searched when it was stopped (the end of its last match), and its ratio is an upper bound (\"<\"). "
           "\"quarn's plan\" names the engine that finds the bounds and the prefilter before it, and on rows that "
           "read group 1 what places it (the one-pass search finds the matches itself while its walks keep matching) "
           "(`quarn --explain` prints the whole plan with its reasons). rust-regex (Rust's regex crate, leftmost-first, run by its own "
           "runner, which times itself) has Unicode case folding and classes of its own: a count that differs from "
           "the suite's is shown, not failed, and such a row gives it no best peer. hyperscan counts every match end "
           "it reports, a count of another kind, never checked; it takes no part in the best peer. memchr is glibc's "
           "memchr over the haystack for a byte it lacks: the machine's bandwidth for a byte search in this run, the "
           "bound for a search of one literal.\n\n";
    if (!skipped.empty()) {
        out += "Not measured in this run:";
        for (std::size_t i = 0; i < skipped.size(); ++i) out += (i ? ", " : " ") + skipped[i];
        out += ".\n\n";
    }
    out += throughput.render();
    out += "\nquarn / best peer, geometric mean over the " + std::to_string(ratios.size()) +
           " rows quarn finished: **" + (ratios.empty() ? std::string("–") : format_number(geometric_mean(ratios))) + "**";
    // The longer list differs from ratios only by timeouts that reached some match, so equal sizes
    // mean there is no second mean to report.
    if (bounded_ratios.size() > ratios.size())
        out += "; over " + std::to_string(bounded_ratios.size()) +
               " rows with each timeout counted at the throughput it reached (an upper bound): " +
               format_number(geometric_mean(bounded_ratios));
    if (!unbounded.empty()) {
        out += "; timed out before its first match (no bound):";
        for (const std::string& n : unbounded) out += " " + n;
    }
    out += ".\n";
    if (scaling) {
        out += "\n## Scaling: time at 2× and 4× the haystack over time at 1×\n\n";
        out += "Time at twice and four times the haystack (its copies one after another) over the time at 1×; "
               "linear growth gives 2 and 4. Where an engine is fast enough, the three sizes are counted in turn, "
               "round after round, and each cell is the median over rounds of the ratio within a round, so that "
               "a change of load on the machine touches the three sizes alike; a slower engine is measured at "
               "each size apart. Counts at 2× and 4× are checked against RE2 of the same rule.\n\n";
        out += growth.render();
    }
    // Rendered after both tables because either may have added marks; with no marks the section
    // ends without a notes block.
    if (!notes.notes.empty()) out += "\n" + notes.render();
    return out;
}

}  // namespace quarn::bench
