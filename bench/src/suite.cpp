// Reads the suite file: JSON lines, blank lines ignored. Every field the
// runner relies on is required, so a malformed row stops the run with its
// line number instead of being measured against a wrong count.

#include "suite.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "json.h"

namespace quarn::bench {

namespace {

std::expected<Benchmark, std::string> read_row(const JsonValue& row) {
    // An absent field and one of the wrong type give the same error, since both end as an empty
    // optional.
    auto text = [&](std::string_view key) -> std::expected<std::string, std::string> {
        const JsonValue* v = row.member(key);
        auto s = v ? v->as_string() : std::nullopt;
        if (!s) return std::unexpected("missing text field '" + std::string(key) + "'");
        return *s;
    };
    auto count = [&](std::string_view key) -> std::expected<std::uint64_t, std::string> {
        const JsonValue* v = row.member(key);
        auto n = v ? v->as_count() : std::nullopt;
        if (!n) return std::unexpected("missing count field '" + std::string(key) + "'");
        return *n;
    };

    Benchmark b;
    // Pairs each key with the member it fills. The order decides which missing field is reported
    // when several are absent, as the first failure returns.
    for (auto [key, out] : {std::pair{"name", &b.name}, {"haystack", &b.haystack},
                            {"pattern_std", &b.pattern_std}, {"pattern_quarn", &b.pattern_quarn}}) {
        auto s = text(key);
        if (!s) return std::unexpected(s.error());
        *out = std::move(*s);
    }
    auto model = text("model");
    if (!model) return std::unexpected(model.error());
    if (*model == "count") b.model = Model::Count;
    else if (*model == "count-spans") b.model = Model::CountSpans;
    else return std::unexpected("unknown model '" + *model + "'");

    auto longest = count("expected_longest");
    auto first = count("expected_first");
    if (!longest) return std::unexpected(longest.error());
    if (!first) return std::unexpected(first.error());
    // Under Model::Count g1sum keeps its default of 0, which matters because comparing two tallies
    // compares both fields.
    b.expected_longest.count = *longest;
    b.expected_first.count = *first;
    if (b.model == Model::CountSpans) {
        auto longest_sum = count("expected_longest_g1sum");
        auto first_sum = count("expected_first_g1sum");
        if (!longest_sum) return std::unexpected(longest_sum.error());
        if (!first_sum) return std::unexpected(first_sum.error());
        b.expected_longest.g1sum = *longest_sum;
        b.expected_first.g1sum = *first_sum;
    }
    // Optional: without this field, or when it is not an array, line_countable stays false. An
    // entry that is not a string yields an empty optional and so never equals "grep".
    if (const JsonValue* peers = row.member("verified_by_longest")) {
        if (const JsonArray* list = peers->as_array()) {
            b.line_countable = std::ranges::any_of(*list, [](const JsonValue& v) {
                return v.as_string() == std::optional<std::string>("grep");
            });
        }
    }
    if (const JsonValue* repeat = row.member("repeat")) {
        const auto n = repeat->as_count();
        // The range is tested before the cast, so a huge count cannot be narrowed to a wrong int.
        // 0 and 1025 are refused, 1 and 1024 accepted; a row without the field keeps the default
        // of 1.
        if (!n || *n < 1 || *n > 1024) return std::unexpected("field 'repeat' must be a count from 1 to 1024");
        b.repeat = static_cast<int>(*n);
    }
    // A note that is not text becomes an empty string and does not reject the row, unlike the
    // fields above.
    if (const JsonValue* note = row.member("note")) b.note = note->as_string().value_or("");
    return b;
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk, with no line-end translation that would
    // change offsets and lengths.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (!in.good() && !in.eof()) return std::unexpected("cannot read " + path);
    return buffer.str();
}

// Loads all rows or none: the first bad row returns its error and the rows already read are
// dropped.
std::expected<std::vector<Benchmark>, std::string> load_suite(const std::string& path) {
    auto content = read_file(path);
    if (!content) return std::unexpected(content.error());
    std::vector<Benchmark> suite;
    std::size_t line_no = 0;
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank lines are skipped, so the number in an error is the line's place in
        // the file.
        ++line_no;
        // '\r' counts as blank because getline strips only the '\n', leaving a lone CR on an empty
        // line of a CRLF file.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // Prefixes an error with its position, for example "suite.jsonl:3: missing text field
        // 'name'".
        auto where = [&](const std::string& what) {
            return std::unexpected(path + ":" + std::to_string(line_no) + ": " + what);
        };
        auto row = parse_json(line);
        if (!row) return where(row.error());
        auto b = read_row(*row);
        if (!b) return where(b.error());
        suite.push_back(std::move(*b));
    }
    // An empty file, or one with blank lines only, gets here without an error from any row and is
    // refused, so a successful load holds at least one benchmark.
    if (suite.empty()) return std::unexpected(path + ": no benchmarks");
    return suite;
}

std::string to_string(Model model) {
    return model == Model::Count ? "count" : "count-spans";
}

}  // namespace quarn::bench
