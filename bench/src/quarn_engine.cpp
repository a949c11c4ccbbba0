// quarn through its core interface: Regex::new_ on the dialect's form of the
// pattern, counting with Matches, which implements the counting rule itself.
// count-spans asks for captures of group 1 only (as RE2 is asked for two
// submatches); count asks for bounds only, so the engine may skip the
// capture work.

#include "engines.h"

#include <memory>

#include "engine/regex.h"
#include "error/error.h"

namespace quarn::bench {

namespace {

std::expected<std::shared_ptr<const Regex>, std::string> compile_quarn(const Benchmark& b) {
    auto regex = Regex::new_(b.pattern_quarn);
    if (!regex) return std::unexpected(to_string(regex.error()));
    return std::make_shared<const Regex>(std::move(*regex));
}

}  // namespace

Engine quarn_engine() {
    Engine e;
    e.name = "quarn";
    e.rule = Rule::Longest;
    e.compile_counter = [](const Benchmark& b) -> std::expected<Counter, std::string> {
        auto regex = compile_quarn(b);
        if (!regex) return std::unexpected(regex.error());
        const bool spans = b.model == Model::CountSpans;
        return [regex = *regex, spans](std::string_view text, Progress& progress) -> std::expected<Tally, std::string> {
            Tally tally;
            Matches matches(*regex, text, spans ? Want::Captures : Want::Bounds, 0, 2);
            while (auto m = matches.next()) {
                ++tally.count;
                if (spans && m->captures.size() > 1 && m->captures[1])
                    tally.g1sum += m->captures[1]->second - m->captures[1]->first;
                progress.store(m->end, std::memory_order_relaxed);
            }
            return tally;
        };
    };
    e.compile_finder = [](const Benchmark& b) -> std::expected<Finder, std::string> {
        auto regex = compile_quarn(b);
        if (!regex) return std::unexpected(regex.error());
        return [regex = *regex](std::string_view text) { return regex->find(text, Want::Bounds).has_value(); };
    };
    return e;
}

}  // namespace quarn::bench
