// Compiling the user's patterns for the tool, and the search for matching
// lines; the reasoning is at the top of pattern.h.

#include "pattern.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "input.h"
#include "options.h"

namespace quarn::cli {

namespace {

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

bool table_has(const Transition::Class& cls, unsigned c) { return (cls.table[c / 8] >> (c % 8)) & 1; }

void table_set(Transition::Class& cls, unsigned c, bool on) {
    const auto bit = static_cast<std::uint8_t>(1u << (c % 8));
    if (on) {
        cls.table[c / 8] |= bit;
    } else {
        cls.table[c / 8] &= static_cast<std::uint8_t>(~bit);
    }
}

// Where in the pattern an error points, as a character index.
std::optional<std::size_t> error_column(const RegexError& error, std::string_view pattern) {
    if (const auto* lex = std::get_if<RegexError::LexerError>(&error.error)) return lex->position;
    const auto* parse = std::get_if<RegexError::ParseError>(&error.error);
    if (parse == nullptr) return std::nullopt;
    if (const auto* token = std::get_if<ParseErrorKind::UnexpectedToken>(&parse->kind.kind)) {
        if (token->span) return token->span->first;
    }
    if (std::holds_alternative<ParseErrorKind::UnexpectedEof>(parse->kind.kind) ||
        std::holds_alternative<ParseErrorKind::UnexpectedToken>(parse->kind.kind)) {
        std::size_t chars = 0;
        for (unsigned char c : pattern) chars += (c & 0xC0) != 0x80;
        return chars;
    }
    return std::nullopt;
}

std::expected<Regex, RegexError> compile_folded(const std::string& pattern, bool ignore_case) {
    if (!ignore_case) return Regex::new_(pattern);
    // A flag group sets its flag for the whole pattern wherever it stands,
    // and an empty one changes nothing else (no group, no text).
    auto regex = Regex::new_("(?i:)" + pattern);
    if (!regex) return regex;
    Nfa nfa = regex->nfa().clone();
    fold_classes(nfa);
    return Regex::from_nfa(std::move(nfa));
}

// Whether a literal is rare enough in ordinary text that most lines lack
// it: one with a byte other than a lower-case letter, a space or common
// punctuation (a capital, a digit), or a long one. "ing" is everywhere:
// asking every line that holds it would cost more than one pass over all.
bool rare_enough(const Literal& literal) {
    constexpr unsigned kCommon = 160;
    if (literal.size() < 3) return false;
    if (literal.size() >= 6) return true;
    return std::any_of(literal.begin(), literal.end(), [](const ByteChoice& c) { return choice_rank(c) <= kCommon; });
}

}  // namespace

void fold_classes(Nfa& nfa) {
    for (State& state : nfa.states) {
        for (auto& [transition, target] : state.transitions) {
            if (Nfa* inner = lookaround_body(transition)) fold_classes(*inner);
            auto* cls = std::get_if<Transition::Class>(&transition.kind);
            if (cls == nullptr) continue;
            // The table holds the class after negation. A letter belongs to a
            // folded class when either case belongs to the class before
            // negation: after it, when both cases do ("[^a]" takes neither).
            for (unsigned lower = 'a'; lower <= 'z'; ++lower) {
                const unsigned upper = lower - 'a' + 'A';
                const bool on = cls->negated ? table_has(*cls, lower) && table_has(*cls, upper)
                                             : table_has(*cls, lower) || table_has(*cls, upper);
                table_set(*cls, lower, on);
                table_set(*cls, upper, on);
            }
        }
    }
}

std::string escape_pattern(std::string_view pattern) {
    std::string escaped;
    for (const char c : pattern) {
        const auto u = static_cast<unsigned char>(c);
        // Letters and digits are never escaped: "\d" and "\1" mean something.
        if (u < 0x80 && std::ispunct(u)) escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::expected<Pattern, PatternError> Pattern::compile(const Options& options) {
    // Each pattern is checked on its own first, so that an error points into
    // the text the user wrote.
    std::string alternation;
    for (const std::string& user : options.patterns) {
        if (first_invalid_utf8(user)) return std::unexpected(PatternError{"the pattern is not valid UTF-8", {}, {}});
        const std::string pattern = options.fixed_strings ? escape_pattern(user) : user;
        if (auto alone = Regex::new_(pattern); !alone) {
            return std::unexpected(PatternError{to_string(alone.error()), pattern,
                                                error_column(alone.error(), pattern)});
        }
        if (!alternation.empty()) alternation += '|';
        alternation += options.patterns.size() == 1 ? pattern : "(?:" + pattern + ")";
    }
    // No pattern at all (an empty -f file) matches nothing.
    if (options.patterns.empty()) alternation = "[^\\s\\S]";

    std::string shown = alternation;
    std::string selecting = alternation;
    if (options.line) {
        shown = selecting = "^(?:" + alternation + ")$";
    } else if (options.word) {
        shown = "(<~:\\w)(?:" + alternation + ")(>~:\\w)";
        selecting = "(?:^|\\W)(?:" + alternation + ")(?:$|\\W)";
    }
    auto regex = compile_folded(shown, options.ignore_case);
    if (!regex) return std::unexpected(PatternError{to_string(regex.error()), {}, {}});
    std::optional<Regex> line_bound;
    std::optional<LiteralSearcher> suffix;
    auto selector = compile_folded(selecting, options.ignore_case);
    if (selector && !selector->nfa().info.has_lookaround) {
        const auto& fact = selector->nfa().info.suffix;
        if (fact && rare_enough(fact->literal)) suffix = LiteralSearcher::build(LiteralSet{{fact->literal}, false}, {});
        // With the literal found first, each line is one forward pass: the
        // engine's own search back from the literal would find it again.
        PlanOptions plan;
        plan.reverse_suffix = !suffix.has_value();
        line_bound = Regex::from_nfa(bound_to_lines(selector->nfa()), plan);
    }
    return Pattern(std::move(*regex), std::move(line_bound), std::move(suffix));
}

std::optional<LineSpan> Pattern::next_matching_line(std::string_view lines,
                                                    std::size_t from) const {
    if (suffix_) {
        std::size_t at = from;
        while (const auto hit = suffix_->find(lines, at)) {
            const LineSpan line{line_start_before(lines, from, hit->start), line_end_after(lines, hit->start)};
            if (line_bound_->is_match(lines.substr(line.start, line.end - line.start))) return line;
            if (line.end == lines.size()) break;
            at = line.end + 1;
        }
        return std::nullopt;
    }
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
