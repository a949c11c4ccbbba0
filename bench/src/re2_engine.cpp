// RE2, in two modes: longest_match (leftmost-longest, the rule quarn
// follows, so its counts equal quarn's on every row) and its default
// (leftmost-first, as backtracking engines). Options are RE2's defaults
// otherwise: UTF-8, ASCII \d \w \s \b, "." without a line feed, and a
// memory budget raised so that the largest suite patterns keep their DFA.

#include "engines.h"

#include <memory>

#include <re2/re2.h>

namespace quarn::bench {

namespace {

// 256 MiB: the default 8 MiB sends the 2663-word alternation to RE2's NFA.
constexpr std::int64_t kRe2MaxMem = std::int64_t{256} << 20;

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_re2(const Benchmark& b, Rule rule) {
    re2::RE2::Options options;
    options.set_longest_match(rule == Rule::Longest);
    options.set_log_errors(false);
    options.set_max_mem(kRe2MaxMem);
    auto regex = std::make_shared<const re2::RE2>(b.pattern_std, options);
    if (!regex->ok()) return std::unexpected("RE2: " + regex->error());
    return regex;
}

}  // namespace

Engine re2_engine(Rule rule) {
    Engine e;
    e.name = rule == Rule::Longest ? "re2-longest" : "re2";
    e.rule = rule;
    e.compile_counter = [rule](const Benchmark& b) -> std::expected<Counter, std::string> {
        auto regex = compile_re2(b, rule);
        if (!regex) return std::unexpected(regex.error());
        const bool spans = b.model == Model::CountSpans;
        return [regex = *regex, spans](std::string_view text, Progress& progress) -> std::expected<Tally, std::string> {
            Tally tally;
            const re2::StringPiece input(text.data(), text.size());
            re2::StringPiece groups[2];
            const int wanted = spans ? 2 : 1;
            std::size_t pos = 0;
            while (pos <= text.size() &&
                   regex->Match(input, pos, text.size(), re2::RE2::UNANCHORED, groups, wanted)) {
                const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
                const std::size_t end = start + groups[0].size();
                ++tally.count;
                if (spans && groups[1].data() != nullptr) tally.g1sum += groups[1].size();
                progress.store(end, std::memory_order_relaxed);
                pos = next_search_start(text, start, end);
            }
            return tally;
        };
    };
    e.compile_finder = [rule](const Benchmark& b) -> std::expected<Finder, std::string> {
        auto regex = compile_re2(b, rule);
        if (!regex) return std::unexpected(regex.error());
        return [regex = *regex](std::string_view text) {
            re2::StringPiece whole;
            return regex->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                                re2::RE2::UNANCHORED, &whole, 1);
        };
    };
    return e;
}

}  // namespace quarn::bench
