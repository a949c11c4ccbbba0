// std::regex (ECMAScript grammar, libstdc++), leftmost-first, on a slice of
// each haystack only: it backtracks by recursion and runs at a few MB/s at
// best. It matches bytes, not characters, and its "." also stops at "\r", so
// on non-ASCII classes and CRLF text its counts differ from the others'; the
// runner shows such counts instead of failing on them. A leading (?i) or
// (?m) becomes the icase or multiline option.

#include "engines.h"

#include <memory>
#include <regex>

namespace quarn::bench {

namespace {

std::expected<std::shared_ptr<const std::regex>, std::string> compile_std(const Benchmark& b) {
    const LeadingFlags flags = split_leading_flags(b.pattern_std);
    if (flags.dot_all) return std::unexpected("std::regex: no dot-all option");
    auto syntax = std::regex::ECMAScript | std::regex::optimize;
    if (flags.case_insensitive) syntax |= std::regex::icase;
    if (flags.multi_line) syntax |= std::regex::multiline;
    try {
        return std::make_shared<const std::regex>(flags.body.begin(), flags.body.end(), syntax);
    } catch (const std::regex_error& e) {
        return std::unexpected(std::string("std::regex: ") + e.what());
    }
}

}  // namespace

Engine std_regex_engine() {
    Engine e;
    e.name = "std::regex";
    e.rule = Rule::First;
    e.small_inputs_only = true;
    e.strict = false;
    e.compile_counter = [](const Benchmark& b) -> std::expected<Counter, std::string> {
        auto regex = compile_std(b);
        if (!regex) return std::unexpected(regex.error());
        const bool spans = b.model == Model::CountSpans;
        return [regex = *regex, spans](std::string_view text, Progress& progress) -> std::expected<Tally, std::string> {
            Tally tally;
            std::cmatch m;
            std::size_t pos = 0;
            try {
                while (pos <= text.size()) {
                    // Past the start the character before pos is visible to ^ and \b.
                    const auto flags = pos > 0 ? std::regex_constants::match_prev_avail
                                               : std::regex_constants::match_default;
                    if (!std::regex_search(text.data() + pos, text.data() + text.size(), m, *regex, flags)) break;
                    const std::size_t start = pos + static_cast<std::size_t>(m.position(0));
                    const std::size_t end = start + static_cast<std::size_t>(m.length(0));
                    ++tally.count;
                    if (spans && m.size() > 1 && m[1].matched) tally.g1sum += static_cast<std::size_t>(m.length(1));
                    progress.store(end, std::memory_order_relaxed);
                    pos = next_search_start(text, start, end);
                }
            } catch (const std::regex_error& e) {
                return std::unexpected(std::string("std::regex: ") + e.what());
            }
            return tally;
        };
    };
    e.compile_finder = [](const Benchmark& b) -> std::expected<Finder, std::string> {
        auto regex = compile_std(b);
        if (!regex) return std::unexpected(regex.error());
        return [regex = *regex](std::string_view text) {
            std::cmatch m;
            return std::regex_search(text.data(), text.data() + text.size(), m, *regex);
        };
    };
    return e;
}

}  // namespace quarn::bench
