// Lookaround at the edges of a pattern; see fold_lookaround.h.

#include "engine/fold_lookaround.h"

#include <vector>

#include "engine/simulator.h"
#include "unicode/ascii.h"

namespace quarn {

namespace {

// Whether t may consume a character above U+007F (a superset).
bool may_take_non_ascii(const Transition& t) {
    if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) return ch->c >= 0x80;
    if (const auto* cls = std::get_if<Transition::Class>(&t.kind)) {
        if (cls->negated || !cls->above.empty()) return true;
        for (std::size_t i = 16; i < cls->table.size(); ++i) {
            if (cls->table[i] != 0) return true;
        }
        return false;
    }
    return is_consuming(t);  // Any
}

// The bytes every character t consumes takes, when that is one number.
std::optional<std::size_t> fixed_width(const Transition& t) {
    if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
        return ch->c < 0x80 ? 1 : ch->c < 0x800 ? 2 : ch->c < 0x10000 ? 3 : 4;
    }
    if (std::holds_alternative<Transition::Class>(t.kind) && !may_take_non_ascii(t)) return 1;
    return std::nullopt;
}

// The bytes every match of body takes, when it is one number and the body
// has nothing but characters and marks.
std::optional<std::size_t> fixed_length(const Nfa& body) {
    const std::size_t n = body.states.size();
    if (body.start >= n || body.accept >= n || body.info.has_backrefs) return std::nullopt;
    constexpr std::size_t kUnseen = static_cast<std::size_t>(-1);
    std::vector<std::size_t> offset(n, kUnseen);
    std::vector<std::size_t> todo{body.start};
    offset[body.start] = 0;
    while (!todo.empty()) {
        const std::size_t s = todo.back();
        todo.pop_back();
        for (const auto& [t, target] : body.states[s].transitions) {
            std::size_t width = 0;
            if (!is_mark(t)) {
                const auto w = fixed_width(t);
                if (!w) return std::nullopt;
                width = *w;
            }
            const std::size_t at = offset[s] + width;
            if (offset[target] == kUnseen) {
                offset[target] = at;
                todo.push_back(target);
            } else if (offset[target] != at) {
                return std::nullopt;  // two lengths, or a loop that consumes
            }
        }
    }
    if (offset[body.accept] == kUnseen) return std::nullopt;
    return offset[body.accept];
}

// Appends body's states to out, group marks as Epsilons; the offset of
// the first.
std::size_t splice(Nfa& out, const Nfa& body) {
    const std::size_t base = out.states.size();
    out.states.resize(base + body.states.size());
    for (std::size_t s = 0; s < body.states.size(); ++s) {
        for (const auto& [t, target] : body.states[s].transitions) {
            Transition copy = is_mark(t) ? Transition{Transition::Epsilon{}} : t;
            out.states[base + s].transitions.emplace_back(std::move(copy), base + target);
        }
    }
    return base;
}

}  // namespace

namespace {

// Where the trailing lookahead is: the state and index of its transition,
// and its body's length.
struct Trailing {
    std::size_t from, index, length;
};

std::optional<Trailing> find_trailing_lookahead(const Nfa& nfa) {
    const std::size_t n = nfa.states.size();
    if (nfa.start >= n || nfa.accept >= n) return std::nullopt;
    // The tail: the states that reach the accepting state over marks alone.
    const Predecessors into(nfa);
    std::vector<bool> tail(n, false);
    std::vector<std::size_t> todo{nfa.accept};
    tail[nfa.accept] = true;
    while (!todo.empty()) {
        const std::size_t s = todo.back();
        todo.pop_back();
        for (const auto& [t, source] : into[s]) {
            if (is_mark(*t) && !tail[source]) {
                tail[source] = true;
                todo.push_back(source);
            }
        }
    }
    if (tail[nfa.start]) return std::nullopt;
    // The tail is left by nothing but marks into it, and entered by one
    // lookahead transition.
    std::size_t from = n, index = 0;
    for (std::size_t s = 0; s < n; ++s) {
        const auto& transitions = nfa.states[s].transitions;
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const auto& [t, target] = transitions[i];
            if (tail[s]) {
                if (!is_mark(t) || !tail[target]) return std::nullopt;
            } else if (tail[target]) {
                if (from != n || !std::holds_alternative<Transition::Lookahead>(t.kind)) return std::nullopt;
                from = s;
                index = i;
            }
        }
    }
    if (from == n) return std::nullopt;
    const auto* look = std::get_if<Transition::Lookahead>(&nfa.states[from].transitions[index].first.kind);
    const Nfa& body = *look->nfa;
    if (body.case_insensitive != nfa.case_insensitive || body.dot_all != nfa.dot_all) return std::nullopt;
    const auto length = fixed_length(body);
    if (!length) return std::nullopt;
    return Trailing{from, index, *length};
}

}  // namespace

std::optional<std::size_t> trailing_lookahead_length(const Nfa& nfa) {
    const auto trailing = find_trailing_lookahead(nfa);
    if (!trailing) return std::nullopt;
    return trailing->length;
}

std::optional<FoldedLookahead> fold_trailing_lookahead(const Nfa& nfa) {
    const auto trailing = find_trailing_lookahead(nfa);
    if (!trailing) return std::nullopt;
    const auto [from, index, length] = *trailing;
    const auto& [look, after] = nfa.states[from].transitions[index];
    const Nfa& body = *std::get_if<Transition::Lookahead>(&look.kind)->nfa;
    FoldedLookahead folded{nfa.clone(), length};
    Nfa& out = folded.nfa;
    for (State& state : out.states) {
        for (auto& [t, target] : state.transitions) {
            if (std::holds_alternative<Transition::GroupStart>(t.kind) ||
                std::holds_alternative<Transition::GroupEnd>(t.kind)) {
                t.kind = Transition::Epsilon{};
            }
        }
    }
    out.group_count = 1;
    out.group_order.clear();
    out.group_names.clear();
    const std::size_t base = splice(out, body);
    auto& [into_body, entry] = out.states[from].transitions[index];
    into_body.kind = Transition::Epsilon{};  // drops the copied body
    entry = base + body.start;
    out.states[base + body.accept].transitions.emplace_back(Transition{Transition::Epsilon{}}, after);
    build_epsilon_closures(out);
    analyze(out);
    return folded;
}

namespace {

// The last bytes of the characters body's matches end with; nothing when
// the body may match empty (every zero-width step assumed to hold) or
// holds a backreference.
// Adds to `bytes` the ASCII characters t consumes (a class by its table,
// which holds its negation; a character and, under the i flag, its other
// case).
void add_ascii(const Nfa& body, const Transition& t, std::array<bool, 256>& bytes) {
    if (const auto* cls = std::get_if<Transition::Class>(&t.kind)) {
        for (std::size_t c = 0; c < 0x80; ++c) bytes[c] = bytes[c] || ((cls->table[c / 8] >> (c % 8)) & 1) != 0;
    } else if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
        if (ch->c < 0x80) {
            bytes[ch->c] = true;
            if (body.case_insensitive) bytes[ascii_other_case(ch->c)] = true;
        }
    } else {
        for (std::uint32_t c = 0; c < 0x80; ++c) bytes[c] = bytes[c] || consumes(body, t, c);  // Any
    }
}

// The last bytes of the characters body's matches end with; nothing when
// the body may match empty (every zero-width step assumed to hold) or
// holds a backreference. Bodies are small: the states that reach the
// accepting state over zero-width steps are found by passes over every
// transition until none is added.
std::optional<std::array<bool, 256>> last_bytes(const Nfa& body) {
    const std::size_t n = body.states.size();
    if (body.start >= n || body.accept >= n) return std::nullopt;
    std::vector<bool> ends(n, false);  // reach the accepting state over zero-width steps
    ends[body.accept] = true;
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t s = 0; s < n; ++s) {
            if (ends[s]) continue;
            for (const auto& [t, target] : body.states[s].transitions) {
                if (ends[target] && !is_consuming(t) && !is_backref(t)) {
                    ends[s] = grew = true;
                    break;
                }
            }
        }
    }
    if (ends[body.start]) return std::nullopt;
    std::array<bool, 256> bytes{};
    for (std::size_t s = 0; s < n; ++s) {
        for (const auto& [t, target] : body.states[s].transitions) {
            if (!ends[target]) continue;
            if (is_backref(t)) return std::nullopt;
            if (!is_consuming(t)) continue;
            add_ascii(body, t, bytes);
            if (may_take_non_ascii(t)) {
                for (std::size_t b = 0x80; b < 0xC0; ++b) bytes[b] = true;  // continuation bytes end those
            }
        }
    }
    return bytes;
}

}  // namespace

std::optional<BytesBefore> bytes_before_start(const Nfa& nfa, const std::array<bool, 256>* first) {
    const std::size_t n = nfa.states.size();
    if (nfa.start >= n || nfa.accept >= n) return std::nullopt;
    // A word boundary before a word character: the byte before is no ASCII
    // word byte. Whether every first byte is one is found when a word
    // boundary is met.
    const auto word_first = [first] {
        if (first == nullptr) return false;
        for (std::size_t b = 0; b < 256; ++b) {
            if ((*first)[b] && !(b < 0x80 && is_word_char(b))) return false;
        }
        return true;
    };
    // From the start over every zero-width step but the ones that limit the
    // byte before: none may reach a consuming step or the accepting state.
    std::vector<bool> seen(n, false);
    std::vector<std::size_t> todo{nfa.start};
    seen[nfa.start] = true;
    BytesBefore before;
    bool limited = false;
    const auto allow = [&](const std::array<bool, 256>& bytes) {
        for (std::size_t b = 0; b < 256; ++b) before.bytes[b] = before.bytes[b] || bytes[b];
        limited = true;
    };
    while (!todo.empty()) {
        const std::size_t s = todo.back();
        todo.pop_back();
        if (s == nfa.accept) return std::nullopt;
        for (const auto& [t, target] : nfa.states[s].transitions) {
            if (is_consuming(t) || is_backref(t)) return std::nullopt;
            if (const auto look = lookaround_of(t); look && !look->ahead && !look->negated) {
                const auto bytes = last_bytes(*look->body);
                if (!bytes) return std::nullopt;
                allow(*bytes);
                continue;
            }
            if (std::holds_alternative<Transition::WordBoundary>(t.kind) && word_first()) {
                std::array<bool, 256> bytes{};
                for (std::size_t b = 0; b < 256; ++b) bytes[b] = !(b < 0x80 && is_word_char(b));
                allow(bytes);
                before.at_text_start = true;
                continue;
            }
            if (!seen[target]) {
                seen[target] = true;
                todo.push_back(target);
            }
        }
    }
    if (!limited) return std::nullopt;
    return before;
}

}  // namespace quarn
