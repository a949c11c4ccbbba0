// Replacement templates and the one substitution loop that every face uses.
//
// Parsing reads the template byte by byte: every character with a meaning
// (backslash, digits, G, g, braces, plus) is ASCII, and in UTF-8 no byte of
// a multi-byte character is ASCII, so a character after a backslash that is
// not one of them is copied whole by the byte loop just as if it had been
// decoded first. Consecutive literal bytes gather in one pending buffer that
// becomes a single Text part, so no Text part is empty and no two are
// adjacent.
//
// Group numbers after a backslash that do not fit 32 bits saturate at
// UINT32_MAX. Group numbers are always below Nfa::group_count, itself a
// 32-bit count, so the saturated number never names a group and the
// reference inserts nothing ("\99999999999" behaves like "\999").
//
// substitute streams the matches of find_all (Matches) and stops after
// `count` replacements: one pass over the text, no list of matches kept, and
// captures skipped when the template reads no group.
//
// Tested by tests/unit/replace_test.cpp, the sub cases of tests/cases and
// the Python tests.

#include "replace/replace.h"

#include <limits>

#include "error/fault.h"

namespace quarn {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Adds one decimal digit to n, saturating at UINT32_MAX.
std::uint32_t push_digit(std::uint32_t n, char digit) {
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    const auto d = static_cast<std::uint32_t>(digit - '0');
    if (n > (max - d) / 10) return max;
    return n * 10 + d;
}

// The part a "\g{...}" stands for, given what stood between the braces: "0"
// is the whole match, an optional "+" and ASCII digits that fit 32 bits a
// group number, anything else a name.
ReplacementPart classify_braced(std::string_view name) {
    if (name == "0") return {ReplacementPart::WholeMatch{}};
    std::string_view digits = name;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    bool numeric = !digits.empty();
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) {
            numeric = false;
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            numeric = false;
            break;
        }
    }
    if (numeric) return {ReplacementPart::GroupNumber{static_cast<std::uint32_t>(value)}};
    return {ReplacementPart::GroupName{std::string(name)}};
}

// Builds the parts list, keeping literal bytes pending until a reference
// or the end of the template needs them flushed.
class TemplateBuilder {
public:
    void literal(char c) { pending_.push_back(c); }
    void literal(std::string_view s) { pending_.append(s); }
    void reference(ReplacementPart part) {
        flush();
        parts_.push_back(std::move(part));
    }
    std::vector<ReplacementPart> finish() {
        flush();
        return std::move(parts_);
    }

private:
    void flush() {
        if (pending_.empty()) return;
        parts_.push_back({ReplacementPart::Text{std::move(pending_)}});
        pending_.clear();
    }
    std::vector<ReplacementPart> parts_;
    std::string pending_;
};

// The text of the span, or nothing when the span does not lie inside the
// text; matches always lie inside the text they came from.
std::string_view slice(std::string_view text, std::size_t start, std::size_t end) {
    check(start <= end && end <= text.size(), "replacement: match span outside the searched text");
    return text.substr(start, end - start);
}

void append_group(std::string& out, std::string_view text, const Match& m, std::uint32_t number) {
    if (number == 0) {
        out.append(slice(text, m.start, m.end));
        return;
    }
    if (number >= m.captures.size()) return;
    const auto& span = m.captures[number];
    if (span) out.append(slice(text, span->first, span->second));
}

}  // namespace

Replacement Replacement::parse(std::string_view tmpl) {
    TemplateBuilder builder;
    std::size_t i = 0;
    while (i < tmpl.size()) {
        const char c = tmpl[i];
        if (c != '\\') {
            builder.literal(c);
            ++i;
            continue;
        }
        if (i + 1 == tmpl.size()) {  // a lone backslash at the end stays
            builder.literal('\\');
            ++i;
            continue;
        }
        const char next = tmpl[i + 1];
        if (is_digit(next)) {
            std::uint32_t number = 0;
            i += 1;
            while (i < tmpl.size() && is_digit(tmpl[i])) number = push_digit(number, tmpl[i++]);
            builder.reference({ReplacementPart::GroupNumber{number}});
        } else if (next == 'G') {
            builder.reference({ReplacementPart::WholeMatch{}});
            i += 2;
        } else if (next == 'g' && i + 2 < tmpl.size() && tmpl[i + 2] == '{') {
            // The name runs to the next closing brace, or to the end of the
            // template when none follows ("\g{ab" names "ab").
            const std::size_t name_start = i + 3;
            const std::size_t close = tmpl.find('}', name_start);
            const std::size_t name_end = close == std::string_view::npos ? tmpl.size() : close;
            builder.reference(classify_braced(tmpl.substr(name_start, name_end - name_start)));
            i = close == std::string_view::npos ? tmpl.size() : close + 1;
        } else if (next == 'g') {
            // "\g" without a brace is plain text; what follows the g is read
            // afresh, so "\g\1" is the text \g and then group 1.
            builder.literal("\\g");
            i += 2;
        } else {
            // Any other escaped character stands for itself: "\\" is one
            // backslash, "\n" the letter n.
            builder.literal(next);
            i += 2;
        }
    }
    return Replacement{builder.finish()};
}

void Replacement::expand_into(std::string& out, std::string_view text, const Match& m,
                              const std::unordered_map<std::string, std::uint32_t>& group_names) const {
    for (const ReplacementPart& part : parts) {
        if (const auto* t = std::get_if<ReplacementPart::Text>(&part.part)) {
            out.append(t->text);
        } else if (const auto* g = std::get_if<ReplacementPart::GroupNumber>(&part.part)) {
            append_group(out, text, m, g->number);
        } else if (const auto* n = std::get_if<ReplacementPart::GroupName>(&part.part)) {
            const auto found = group_names.find(n->name);
            // Group 0 is the whole match, never a named group: a name table
            // that said otherwise would be broken, so it inserts nothing.
            if (found != group_names.end() && found->second != 0)
                append_group(out, text, m, found->second);
        } else {
            append_group(out, text, m, 0);
        }
    }
}

std::string Replacement::expand(std::string_view text, const Match& m,
                                const std::unordered_map<std::string, std::uint32_t>& group_names) const {
    std::string out;
    expand_into(out, text, m, group_names);
    return out;
}

bool Replacement::uses_groups() const {
    for (const ReplacementPart& part : parts) {
        if (const auto* g = std::get_if<ReplacementPart::GroupNumber>(&part.part)) {
            if (g->number != 0) return true;
        } else if (std::holds_alternative<ReplacementPart::GroupName>(part.part)) {
            return true;
        }
    }
    return false;
}

std::string substitute(const Regex& regex, const Replacement& repl, std::string_view text,
                       std::optional<std::uint64_t> count) {
    std::string out;
    if (count && *count == 0) return std::string(text);
    const auto& group_names = regex.nfa().group_names;
    Matches matches(regex, text, repl.uses_groups() ? Want::Captures : Want::Bounds);
    std::size_t last = 0;
    std::uint64_t done = 0;
    while (auto m = matches.next()) {
        check(last <= m->start, "substitute: matches overlap or go backwards");
        out.append(slice(text, last, m->start));
        repl.expand_into(out, text, *m, group_names);
        last = m->end;
        ++done;
        if (count && done == *count) break;
    }
    out.append(slice(text, last, text.size()));
    return out;
}

}  // namespace quarn
