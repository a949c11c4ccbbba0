// The short-text section: the cost of one search call on a 20-byte text,
// where per-call overhead (setting up a search, validating input, building a
// result) outweighs scanning. The texts are the first 20 bytes of lines of
// sherlock.txt; every engine must find a match in the same number of them.

#include <iostream>

#include "run.h"
#include "table.h"

namespace quarn::bench {

namespace {

constexpr std::size_t kTextBytes = 20;
constexpr std::size_t kTexts = 1000;

// Only the name and the two patterns are set. The model stays Count and the expected tallies stay
// zero, so the counts found here are checked against a reference engine's count and not against
// those fields.
Benchmark short_pattern(std::string name, std::string pattern_std, std::string pattern_quarn) {
    Benchmark b;
    b.name = std::move(name);
    b.pattern_std = std::move(pattern_std);
    b.pattern_quarn = std::move(pattern_quarn);
    return b;
}

// Printable-ASCII lines of at least kTextBytes, cut to kTextBytes.
std::vector<std::string> short_texts(std::string_view source) {
    std::vector<std::string> texts;
    std::size_t pos = 0;
    while (texts.size() < kTexts && pos < source.size()) {
        std::size_t end = source.find('\n', pos);
        // A last line without a newline ends at the end of the source; pos then lands one past it
        // and the loop stops.
        if (end == std::string_view::npos) end = source.size();
        const std::string_view line = source.substr(pos, end - pos);
        pos = end + 1;
        // A line of 20 characters plus CR has 21 bytes and passes, and the cut then drops the CR.
        // With a bare LF the same 20 characters are skipped.
        if (line.size() < kTextBytes + 1) continue;  // + 1: the CR of a CRLF line end
        const std::string_view text = line.substr(0, kTextBytes);
        bool printable = true;
        // Bytes above 0x7F fail whether char is signed (they are below ' ') or unsigned (they are
        // above '~'), so a kept text never ends inside a UTF-8 sequence and its 20 bytes are 20
        // characters.
        for (char c : text) printable = printable && c >= ' ' && c <= '~';
        if (printable) texts.emplace_back(text);
    }
    return texts;
}

}  // namespace

std::string short_text_section(Run& run) {
    // The core has to stay at index 0 and quarn_find, when loaded, at index 1: the ratio column
    // reads timings by those two positions.
    std::vector<Engine> engines = {quarn_engine()};
    std::string cface_note;
    if (!run.options.cface_path.empty()) {
        auto face = load_cface(run.options.cface_path);
        if (face) {
            engines.push_back(face->find);
            engines.push_back(face->is_match);
        } else {
            // A library that fails to load drops its two columns and leaves a note under the
            // table; the other engines still run.
            cface_note = face.error();
        }
    } else {
        cface_note = "no libquarn.so given (--cface)";
    }
    for (Engine e : {re2_engine(Rule::Longest), re2_engine(Rule::First), pcre2_engine(), std_regex_engine()})
        engines.push_back(std::move(e));

    const auto source = run.haystacks.find("sherlock.txt");
    if (source == run.haystacks.end()) return "## Short texts\n\nskipped: sherlock.txt is not among the haystacks\n";
    const std::vector<std::string> texts = short_texts(source->second);

    // Each pattern is given in the common syntax first and in quarn's dialect second. The two must
    // match the same texts, or the comparison with the reference count below fails.
    const std::vector<Benchmark> patterns = {
        short_pattern("literal", "Holmes", "Holmes"),
        short_pattern("literal-casei", "(?i)holmes", "(?i:holmes)"),
        short_pattern("suffix-ing", "[a-z]+ing", "[a-z]+ing"),
        short_pattern("two-words", "\\w+\\s+\\w+", "\\w+\\s+\\w+"),
        short_pattern("capital-start", "^[A-Z][a-z]+", "^[A-Z][a-z]+"),
        short_pattern("no-match", "[0-9]{4}-[0-9]{2}", "[0-9]{4}-[0-9]{2}"),
    };

    Footnotes notes;
    Table table;
    table.header = {"pattern", "texts matched"};
    for (const Engine& e : engines) table.header.push_back(e.name);
    // The C face's call over the core's, when both ran.
    const bool with_ratio = engines.size() > 1 && engines[1].name == "quarn_find (C)";
    if (with_ratio) table.header.push_back("quarn_find (C) / quarn");
    // Sized only once the header is complete, so that the optional ratio column gets an alignment
    // too.
    table.right_aligned.assign(table.header.size(), true);
    table.right_aligned[0] = false;
    for (const Benchmark& b : patterns) {
        // Filled in the order of engines, so one index serves both vectors in the loops below.
        std::vector<Timing> timings;
        for (const Engine& e : engines) {
            timings.push_back(time_finder(e, b, texts, run.policy));
            // This reference lasts only until the next push_back, which may move the elements; it
            // is not used beyond this iteration.
            const Timing& t = timings.back();
            std::cerr << "short " << b.name << " " << e.name << ": "
                      << (t.status == Timing::Status::Ok ? format_duration(t.median_seconds / texts.size()) : t.message)
                      << "\n";
        }
        // RE2 in longest mode is the reference: any engine must find a match in the same texts.
        std::optional<std::uint64_t> reference;
        // Found by name because its index shifts by two when the C face is loaded. If that run is
        // not Ok, reference stays empty, the matched cell shows a dash and no count is compared.
        for (std::size_t i = 0; i < engines.size(); ++i)
            if (engines[i].name == "re2-longest" && timings[i].status == Timing::Status::Ok)
                reference = timings[i].tally.count;
        std::vector<std::string> cells = {b.name, reference ? std::to_string(*reference) + " / " +
                                                                  std::to_string(texts.size()) : "–"};
        for (std::size_t i = 0; i < engines.size(); ++i) {
            const Timing& t = timings[i];
            // A wrong count takes the place of the time, so a fast but incorrect engine shows no
            // figure.
            if (t.status == Timing::Status::Ok && reference && t.tally.count != *reference) {
                cells.push_back("**wrong count** " + std::to_string(t.tally.count));
                // A non-strict engine, such as std::regex, still gets the marked cell, but its
                // difference is not reported as a problem of the run.
                if (engines[i].strict)
                    run.problem("short text " + b.name + ": " + engines[i].name + " matched " +
                                std::to_string(t.tally.count) + " texts, re2-longest " + std::to_string(*reference));
                // Each engine adds exactly one cell, here or below; a second one would shift the
                // rest of the row against the header.
                continue;
            }
            // The median covers one pass over all the texts, hence the division: 0.00005 s over
            // 1000 texts is 50 ns per call, shown as 50.0.
            cells.push_back(status_cell(t, format_number(t.median_seconds / static_cast<double>(texts.size()) * 1e9), notes));
        }
        if (with_ratio) {
            // Both medians cover the same texts, so their quotient is already the ratio per call.
            // The test for a positive median keeps the division from a zero divisor.
            const bool both = timings[0].status == Timing::Status::Ok && timings[1].status == Timing::Status::Ok &&
                              timings[0].median_seconds > 0;
            cells.push_back(both ? format_number(timings[1].median_seconds / timings[0].median_seconds) : "–");
        }
        table.rows.push_back(std::move(cells));
    }

    std::string out = "## Short texts\n\n";
    out += "Nanoseconds per search call (the leftmost match's bounds, or for quarn_is_match only whether there is "
           "one) on " + std::to_string(texts.size()) + " texts of " + std::to_string(kTextBytes) +
           " bytes, the starts of lines of sherlock.txt; lower is better. The pattern is compiled once. quarn "
           "calls Regex::find; the C face's quarn_find also measures the text and checks it for UTF-8, and copies "
           "the matched bytes into the match handle it returns, which is freed at once. The last column is "
           "quarn_find's time over the core's.";
    if (!cface_note.empty()) out += " The C face is skipped: " + cface_note + ".";
    out += "\n\n" + table.render();
    if (!notes.notes.empty()) out += "\n" + notes.render();
    return out;
}

}  // namespace quarn::bench
