// Literal extraction: the texts every match begins with, read off the
// automaton by walking its paths from the start. A path adds bytes while it
// consumes literal characters (a character, an ASCII letter in both cases
// under the i flag, a class of at most four characters of one UTF-8 length,
// whose bytes at each offset become one choice); it ends
//   - complete, at the accepting state: the path's text is a whole match;
//   - open, at anything else that consumes (".", a larger class, a
//     backreference) or at the length cap: the text is only the beginning
//     of the matches that take this path.
// Zero-width transitions are passed over; an assertion or a lookaround is
// assumed to hold, which only widens the set (a superset stays sound: a
// prefilter built on it never skips a match start), and takes away the
// set's exactness.
//
// Invariants: every match begins with a text one of the prefixes allows (so
// a skip to the next prefix occurrence passes no match start); with `exact`
// every match is one of the complete texts and every complete text is a
// match: no assertion on any path, no open end, and every choice of bytes
// independent (an ASCII letter's two cases, a class of single-byte
// characters). A two-character class of multi-byte characters, [Шш], is a
// superset (D0 88 is neither), so it makes the set inexact. Leftmost-longest
// needs nothing more: the first position where a prefix occurs is a lower
// bound on the leftmost start, and when exact the longest complete text
// there is the match.
//
// Not done: inner and suffix literals. Paths multiply at each alternation,
// so the walk is bounded (literal count, steps); a walk over the bounds
// tries again with a shorter length cap, which merges paths; when even the
// shortest cap fails there is no literal set.
// Tested by tests/unit/literal_test.cpp.

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "nfa/nfa.h"
#include "unicode/ascii.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

// More literals than this and the large-set searcher costs more memory
// than a prefilter is worth.
constexpr std::size_t kMaxLiterals = 30'000;
constexpr std::size_t kMaxLiteralBytes = 400'000;  // all literals together
// The walk's other bounds grow with the automaton: a literal alternation
// walks each of its states about once and spells each character once,
// while a pattern whose paths multiply, (?:(?:a|b){2,5}c){2,10}, stops
// after a few steps per state and tries a shorter cap.
std::size_t max_steps(const Nfa& nfa) { return 256 + 16 * nfa.states.size(); }
std::size_t max_literals(const Nfa& nfa) { return std::min(kMaxLiterals, 64 + nfa.states.size()); }
std::size_t max_literal_bytes(const Nfa& nfa) { return std::min(kMaxLiteralBytes, 1024 + 4 * nfa.states.size()); }
constexpr std::size_t kMaxClassChars = 4;
// From this many literals on, sorted() sorts them by radix.
constexpr std::size_t kRadixSortLiterals = 256;
constexpr std::array<std::size_t, 5> kCaps{256, 32, 8, 3, 1};

bool class_has(const Transition::Class& k, std::uint32_t c) { return (k.table[c / 8] >> (c % 8)) & 1; }

// The characters of a class, in increasing order, when it has at most
// kMaxClassChars of them.
struct ClassMembers {
    std::array<std::uint32_t, kMaxClassChars> chars{};
    std::size_t count = 0;
    [[nodiscard]] bool empty() const { return count == 0; }
};

std::optional<ClassMembers> class_members(const Transition::Class& k) {
    ClassMembers out;
    for (std::uint32_t byte = 0; byte < 32; ++byte) {
        if (k.table[byte] == 0) continue;
        for (std::uint32_t c = byte * 8; c < byte * 8 + 8; ++c) {
            if (!class_has(k, c)) continue;
            if (out.count == kMaxClassChars) return std::nullopt;
            out.chars[out.count++] = c;
        }
    }
    for (const auto& [lo, hi] : k.above) {
        if (hi - lo >= kMaxClassChars) return std::nullopt;
        for (std::uint32_t c = lo; c <= hi; ++c) {
            if (out.count == kMaxClassChars) return std::nullopt;
            out.chars[out.count++] = c;
        }
    }
    return out;
}

void add_byte(ByteChoice& choice, std::uint8_t b) {
    if (choice.has(b)) return;
    choice.bytes[choice.count++] = b;
    std::sort(choice.bytes.begin(), choice.bytes.begin() + choice.count);
}

// What one consuming transition adds to a path: a choice per byte, and
// whether every text they allow is one the transition consumes.
struct Step {
    std::array<ByteChoice, 4> bytes{};  // a UTF-8 character's bytes at most
    std::size_t count = 0;
    bool exact = true;
};

std::optional<Step> literal_step(const Nfa& nfa, const Transition& t) {
    Step step;
    if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
        const std::string text = utf8(ch->c);
        for (const char c : text) add_byte(step.bytes[step.count++], static_cast<std::uint8_t>(c));
        if (nfa.case_insensitive && ascii_other_case(ch->c) != ch->c) {
            add_byte(step.bytes[0], static_cast<std::uint8_t>(ascii_other_case(ch->c)));
        }
        return step;
    }
    if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
        const auto members = class_members(*k);
        if (!members || members->empty()) return std::nullopt;
        const std::size_t width = utf8(members->chars[0]).size();
        step.count = width;
        for (std::size_t m = 0; m < members->count; ++m) {
            const std::string text = utf8(members->chars[m]);
            if (text.size() != width) return std::nullopt;
            for (std::size_t i = 0; i < width; ++i) add_byte(step.bytes[i], static_cast<std::uint8_t>(text[i]));
        }
        step.exact = width == 1 || members->count == 1;
        return step;
    }
    return std::nullopt;  // ".", a backreference: not a literal
}

bool is_empty_class(const Transition& t) {
    const auto* k = std::get_if<Transition::Class>(&t.kind);
    if (k == nullptr) return false;
    const auto members = class_members(*k);
    return members && members->empty();
}

bool is_plain_zero_width(const Transition& t) {
    return std::holds_alternative<Transition::Epsilon>(t.kind) ||
           std::holds_alternative<Transition::GroupStart>(t.kind) ||
           std::holds_alternative<Transition::GroupEnd>(t.kind);
}

// The literals a walk found, in the order it found them, held in one block
// (a walk that fails, and most walks over the bounds fail, then costs no
// allocation per literal): literal i is choices[ends[i - 1]] (0 for the
// first) up to choices[ends[i]].
struct Walk {
    std::vector<ByteChoice> choices;
    std::vector<std::size_t> ends;
    std::size_t open = 0;  // how many of them end open (the rest are complete)
    bool exact = true;
    bool failed = false;
    // Failed on a path that ends before consuming anything. Every walk,
    // whatever its cap, passes the same states before the first byte (a
    // cut happens only after one), so every walk fails too.
    bool empty_path = false;
};

// Every path from the start, each cut at `cap` bytes.
Walk walk(const Nfa& nfa, std::size_t cap) {
    Walk out;
    struct Frame {
        std::size_t state;
        std::size_t edge;
        std::size_t saved_mark;
        std::size_t path_len;
    };
    constexpr std::size_t kOff = std::numeric_limits<std::size_t>::max();
    // The path length at which a state was last entered on the current
    // path: entering it again at the same length is a zero-width cycle.
    std::vector<std::size_t> mark(nfa.states.size(), kOff);
    std::vector<Frame> stack;
    Literal path;
    std::size_t steps = 0;
    std::size_t bytes = 0;
    const std::size_t step_budget = max_steps(nfa);
    const std::size_t literal_budget = max_literals(nfa);
    const std::size_t byte_budget = max_literal_bytes(nfa);

    auto emit = [&](bool complete) {
        if (path.empty()) {
            out.failed = out.empty_path = true;  // a match can begin anywhere, or be empty
            return;
        }
        out.choices.insert(out.choices.end(), path.begin(), path.end());
        out.ends.push_back(out.choices.size());
        if (!complete) ++out.open;
        bytes += path.size();
        if (out.ends.size() > literal_budget || bytes > byte_budget) out.failed = true;
    };
    auto enter = [&](std::size_t s) {
        if (mark[s] == path.size()) return;  // already on the path without consuming since
        stack.push_back({s, 0, mark[s], path.size()});
        mark[s] = path.size();
        if (s == nfa.accept) emit(true);
    };

    // After a consuming step: the path goes on to target, or ends at the cap.
    auto consumed = [&](std::size_t target) {
        if (path.size() > cap) {
            path.resize(cap);
            out.exact = false;
            emit(false);
        } else {
            enter(target);
        }
    };

    enter(nfa.start);
    while (!stack.empty() && !out.failed) {
        if (++steps > step_budget) {
            out.failed = true;
            break;
        }
        Frame& f = stack.back();
        path.resize(f.path_len);
        const auto& edges = nfa.states[f.state].transitions;
        if (f.edge == edges.size()) {
            mark[f.state] = f.saved_mark;
            stack.pop_back();
            continue;
        }
        const auto& [t, target] = edges[f.edge++];
        if (is_plain_zero_width(t)) {
            enter(target);
        } else if (!is_consuming(t) && !is_backref(t)) {
            out.exact = false;  // an assertion or a lookaround, assumed to hold
            enter(target);
        } else if (const auto* ch = std::get_if<Transition::Char>(&t.kind);
                   ch != nullptr && ch->c < 0x80 && !(nfa.case_insensitive && ascii_other_case(ch->c) != ch->c)) {
            // An ASCII character compared as it is, most of what a walk
            // reads: literal_step's one choice of one byte, made directly.
            // Written in place, field by field: a ByteChoice built aside
            // and copied in is read back as a word before its bytes land.
            ByteChoice& choice = path.emplace_back();
            choice.count = 1;
            choice.bytes[0] = static_cast<std::uint8_t>(ch->c);
            consumed(target);
        } else if (const auto step = literal_step(nfa, t)) {
            out.exact &= step->exact;
            path.insert(path.end(), step->bytes.begin(), step->bytes.begin() + step->count);
            consumed(target);
        } else if (!is_empty_class(t)) {  // an empty class ends no match
            out.exact = false;
            emit(false);
        }
    }
    return out;
}

bool same_choice(const ByteChoice& a, const ByteChoice& b) {
    return a.count == b.count && std::equal(a.bytes.begin(), a.bytes.begin() + a.count, b.bytes.begin());
}

// The literals in their order: choice by choice, a choice with fewer bytes
// first, then by its bytes; a literal before those it is the beginning of.
// Sorted through one byte key per literal, the keys held in one block: each
// choice written as its count, then its bytes, so that comparing keys as
// byte strings is that order, and cheaper than walking two vectors of
// choices, which for thousands of literals was much of the extraction.
// When every choice is one byte (a plain alternation of words) the counts
// are all equal and the keys leave them out: the same order, from keys half
// as long. Gives the walk's literals' numbers in that order.
std::vector<std::size_t> sorted_order(const Walk& w) {
    const std::size_t count = w.ends.size();
    const bool single_bytes = std::ranges::all_of(w.choices, [](const ByteChoice& c) { return c.count == 1; });
    std::vector<std::size_t> offsets{0};
    offsets.reserve(count + 1);
    std::string keys;
    keys.reserve(single_bytes ? w.choices.size() : 5 * w.choices.size());
    for (std::size_t i = 0, at = 0; i < count; ++i) {
        for (; at < w.ends[i]; ++at) {
            const ByteChoice& c = w.choices[at];
            if (!single_bytes) keys += static_cast<char>(c.count);
            keys.append(reinterpret_cast<const char*>(c.bytes.data()), c.count);
        }
        offsets.push_back(keys.size());
    }
    const auto key = [&](std::size_t i) {
        return std::string_view(keys).substr(offsets[i], offsets[i + 1] - offsets[i]);
    };
    // Each key's first eight bytes, big-endian and padded with zeros, decide
    // most comparisons with one compare of integers; equal heads (a padded
    // key equals a longer one that goes on with zeros) fall back to the
    // whole keys.
    struct Entry {
        std::uint64_t head;
        std::size_t index;
    };
    std::vector<Entry> order(count);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string_view k = key(i);
        std::uint64_t head = 0;
        for (std::size_t j = 0; j < 8; ++j) {
            head = (head << 8) | (j < k.size() ? static_cast<unsigned char>(k[j]) : 0u);
        }
        order[i] = {head, i};
    }
    const auto less = [&](const Entry& a, const Entry& b) {
        if (a.head != b.head) return a.head < b.head;
        return key(a.index) < key(b.index);
    };
    if (std::is_sorted(order.begin(), order.end(), less)) {
        // an alternation written in order
    } else if (order.size() < kRadixSortLiterals) {
        std::sort(order.begin(), order.end(), less);
    } else {
        // Thousands of literals: by their heads a byte at a time, lowest
        // first, each pass keeping the order of the one before (a compare
        // sort spends most of its time on mispredicted branches there),
        // then each run of equal heads by the whole keys.
        std::vector<Entry> spare(order.size());
        for (unsigned shift = 0; shift < 64; shift += 8) {
            std::array<std::size_t, 257> starts{};
            for (const Entry& e : order) ++starts[((e.head >> shift) & 0xFF) + 1];
            if (std::ranges::find(starts, order.size()) != starts.end()) continue;  // one byte for all
            for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
            for (const Entry& e : order) spare[starts[(e.head >> shift) & 0xFF]++] = e;
            order.swap(spare);
        }
        for (std::size_t i = 0; i < order.size();) {
            std::size_t j = i + 1;
            while (j < order.size() && order[j].head == order[i].head) ++j;
            if (j - i > 1) std::sort(order.begin() + static_cast<std::ptrdiff_t>(i),
                                     order.begin() + static_cast<std::ptrdiff_t>(j), less);
            i = j;
        }
    }
    std::vector<std::size_t> out;
    out.reserve(count);
    for (const Entry& e : order) out.push_back(e.index);
    return out;
}

// Whether `literal` begins with all of `prefix`.
bool begins_with(std::span<const ByteChoice> literal, std::span<const ByteChoice> prefix) {
    if (prefix.size() > literal.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (!same_choice(literal[i], prefix[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<LiteralSet> extract_literals(const Nfa& nfa) {
    if (nfa.start >= nfa.states.size() || nfa.accept >= nfa.states.size()) return std::nullopt;
    for (const std::size_t cap : kCaps) {
        Walk w = walk(nfa, cap);
        if (w.empty_path) return std::nullopt;
        if (w.failed) continue;
        LiteralSet set;
        set.exact = w.exact && w.open == 0;
        const std::vector<std::size_t> order = sorted_order(w);
        set.prefixes.reserve(order.size());
        for (const std::size_t i : order) {
            const std::size_t from = i == 0 ? 0 : w.ends[i - 1];
            const std::span<const ByteChoice> literal(w.choices.data() + from, w.ends[i] - from);
            const Literal* kept = set.prefixes.empty() ? nullptr : &set.prefixes.back();
            if (kept != nullptr && literal.size() == kept->size() && begins_with(literal, *kept)) continue;
            // Sorted, a literal follows any literal that is a prefix of it
            // with only literals of that prefix between them.
            if (!set.exact && kept != nullptr && begins_with(literal, *kept)) continue;
            set.prefixes.emplace_back(literal.begin(), literal.end());
        }
        if (set.prefixes.empty()) return std::nullopt;  // no path reaches the accepting state
        return set;
    }
    return std::nullopt;
}

}  // namespace quarn
