// Compiling the user's pattern for the tool, and the search for matching
// lines; the reasoning is at the top of pattern.h.

#include "pattern.h"

#include <string>
#include <utility>
#include <variant>

namespace quarn::cli {

namespace {

constexpr std::uint32_t kLineFeed = 10;

bool is_lookaround(const Transition& t) {
    return std::holds_alternative<Transition::Lookahead>(t.kind) ||
           std::holds_alternative<Transition::NegativeLookahead>(t.kind) ||
           std::holds_alternative<Transition::Lookbehind>(t.kind) ||
           std::holds_alternative<Transition::NegativeLookbehind>(t.kind);
}

// The start of the line that holds pos. There is a line feed just before
// every line start but the first, so the backward scan stops at `floor`
// (the line where the search began) at the latest.
std::size_t line_start_before(std::string_view lines, std::size_t floor, std::size_t pos) {
    if (pos == floor) return floor;
    const std::size_t nl = lines.rfind('\n', pos - 1);
    return nl == std::string_view::npos || nl < floor ? floor : nl + 1;
}

std::size_t line_end_after(std::string_view lines, std::size_t pos) {
    const std::size_t nl = lines.find('\n', pos);
    return nl == std::string_view::npos ? lines.size() : nl;
}

}  // namespace

bool has_lookaround(const Nfa& nfa) {
    // Lookaround nested deeper lives inside a top-level lookaround's own
    // automaton, so the top level decides.
    for (const State& state : nfa.states) {
        for (const auto& [transition, target] : state.transitions) {
            if (is_lookaround(transition)) return true;
        }
    }
    return false;
}

Nfa line_bound_nfa(const Nfa& nfa) {
    Nfa bound = nfa.clone();
    bound.multiline = true;
    bound.dot_all = false;
    for (State& state : bound.states) {
        for (auto& [transition, target] : state.transitions) {
            if (auto* ch = std::get_if<Transition::Char>(&transition.kind)) {
                // A literal line feed can only match across lines: make it a
                // class that holds nothing.
                if (ch->c == kLineFeed) {
                    transition.kind = Transition::Class{{}, {}, false};
                }
            } else if (auto* cls = std::get_if<Transition::Class>(&transition.kind)) {
                cls->table[kLineFeed / 8] &= static_cast<std::uint8_t>(~(1u << (kLineFeed % 8)));
            }
        }
    }
    return bound;
}

std::expected<Pattern, RegexError> Pattern::compile(std::string_view pattern, bool ignore_case) {
    auto regex = Regex::new_(pattern);
    if (!regex) return std::unexpected(regex.error());
    if (ignore_case) {
        // A flag group sets its flag for the whole pattern wherever it stands,
        // and an empty one changes nothing else (no group, no text).
        regex = Regex::new_("(?i:)" + std::string(pattern));
        if (!regex) return std::unexpected(regex.error());
    }
    std::optional<Regex> line_bound;
    if (!has_lookaround(regex->nfa())) {
        line_bound = Regex::from_nfa(line_bound_nfa(regex->nfa()));
    }
    return Pattern(std::move(*regex), std::move(line_bound));
}

std::optional<LineSpan> Pattern::next_matching_line(std::string_view lines,
                                                    std::size_t from) const {
    if (line_bound_) {
        const auto m = line_bound_->find_at(lines, from, Want::Bounds);
        if (!m) return std::nullopt;
        // An empty match at a line's end lies at its line feed and belongs to it.
        return LineSpan{line_start_before(lines, from, m->start), line_end_after(lines, m->start)};
    }
    std::size_t start = from;
    while (start <= lines.size()) {
        const std::size_t end = line_end_after(lines, start);
        if (regex_.is_match(lines.substr(start, end - start))) return LineSpan{start, end};
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace quarn::cli
