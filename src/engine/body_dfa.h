#pragma once
// BodyDfa: the subset automaton of a lookaround body, built lazily, for the
// scans and runs of SearchContext. A state is the set of the body's NFA
// states alive at a position after the closure there, sorted; a step over a
// character takes every consuming transition of the set that the character
// passes and closes again at the next position. That is exactly what the
// NFA scans and runs do one state at a time, so every answer is theirs; the
// DFA only remembers the steps. It serves bodies without lookaround or
// backreferences, in one of three modes:
//   - Behind: forward, with a run of the body starting at every position
//     (the lookbehind scan): a state accepts when it holds the accepting
//     state, i.e. some match of the body ends at the position;
//   - Ahead: backward over the reversed body, with a match end allowed at
//     every position (the lookahead scan): a state accepts when it holds
//     the body's start, i.e. some match of the body starts at the position;
//   - Run: forward from one start (a lookahead run): a state accepts when it
//     holds the accepting state; the empty set is dead.
// Anchors and word boundaries in the body are decided by the bytes around
// the position the closure is at: one of them is the character stepped
// over, the other the step's `edge`, the kind of the byte beyond it (the
// next byte going forward, the one before going backward, or the end of the
// text), which the caller passes. A body without them has one edge kind.
// Steps over ASCII characters are kept in a table per state and edge;
// others are computed each time and their target looked up by its set.
// Memory: the states and tables stay under kBodyDfaBytes; past it they are
// all dropped and built again as needed (state numbers given out before
// then are no longer valid: callers keep only the state a step returned).
// Tested through SearchContext by tests/unit/lookaround_test.cpp and the
// engine matrix.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/closure.h"
#include "nfa/nfa.h"
#include "unicode/ascii.h"
#include "unicode/utf8.h"

namespace quarn {

inline constexpr std::size_t kBodyDfaBytes = std::size_t{256} * 1024;

class BodyDfa {
public:
    enum class Mode : std::uint8_t { Behind, Ahead, Run };
    // The byte beyond a step: what the anchors and word boundaries of the
    // position it reaches look at besides the character stepped over.
    enum Edge : std::uint8_t { kEdgeText = 0, kEdgeNewline = 1, kEdgeWord = 2, kEdgeOther = 3 };
    static Edge edge_of(unsigned char b) {
        return b == '\n' ? kEdgeNewline : is_word_char(b) ? kEdgeWord : kEdgeOther;
    }
    // Whether the DFA serves `body`: every transition consumes a character
    // or is an Epsilon, a group mark, an anchor or a word boundary.
    static bool serves(const Nfa& body);

    BodyDfa(const Nfa& body, Mode mode);

    // Whether the body has anchors or word boundaries: else every edge is
    // the same and callers may pass any.
    bool asserts() const { return asserts_; }
    // The state at pos where nothing has arrived: the closure of the
    // injected state (Behind, Run: the body's start; Ahead: its accepting
    // state).
    std::uint32_t initial(std::string_view text, std::size_t pos);
    // The state whose set is `states` (any order; closed, as set() gives).
    std::uint32_t state_of(const std::uint32_t* states, std::size_t count);
    // The state after the one-byte character c (Behind, Run: the character
    // at the position; Ahead: the one that ends there).
    std::uint32_t next(std::uint32_t state, std::uint32_t c, Edge edge) {
        const std::uint32_t to = table_[(static_cast<std::size_t>(state) * edges_ + (edge & edge_mask_)) * 128 + c];
        if (to != kUnknown) return to;
        return build(state, c, static_cast<unsigned char>(c), edge);
    }
    // The state after a character of several bytes (or any byte that does
    // not stand alone), whose byte next to the position reached is `inner`.
    std::uint32_t next_wide(std::uint32_t state, std::uint32_t c, unsigned char inner, Edge edge) {
        return build(state, c, inner, edge);
    }
    // The state after the character at p, going forward (Behind, Run);
    // `width` gets its width.
    std::uint32_t forward(std::uint32_t state, std::string_view text, std::size_t p, std::size_t& width) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        if (bytes[p] < 0x80) {
            width = 1;
            return next(state, bytes[p], asserts_ && p + 1 < text.size() ? edge_of(bytes[p + 1]) : kEdgeText);
        }
        const Decoded d = decode_utf8(text, p);
        width = d.len;
        const std::size_t to = p + d.len;
        return next_wide(state, d.c, bytes[to - 1], to < text.size() ? edge_of(bytes[to]) : kEdgeText);
    }
    // The state after the character that ends at p (p > 0), going backward
    // (Ahead); `start` gets where that character begins.
    std::uint32_t backward(std::uint32_t state, std::string_view text, std::size_t p, std::size_t& start) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        std::size_t q = p - 1;
        if (bytes[q] < 0x80) {
            start = q;
            return next(state, bytes[q], asserts_ && q > 0 ? edge_of(bytes[q - 1]) : kEdgeText);
        }
        while (q > 0 && (bytes[q] & 0xC0) == 0x80) --q;
        start = q;
        return next_wide(state, decode_utf8(text, q).c, bytes[q], q > 0 ? edge_of(bytes[q - 1]) : kEdgeText);
    }
    bool accepts(std::uint32_t state) const { return (flags_[state] & kAccepts) != 0; }
    bool dead(std::uint32_t state) const { return (flags_[state] & kDead) != 0; }
    // Whether a run stops here: it accepts or is dead.
    bool stops(std::uint32_t state) const { return flags_[state] != 0; }
    // The set of a state: its NFA states, sorted.
    const std::uint32_t* set(std::uint32_t state) const { return sets_.data() + begin_[state]; }
    std::size_t set_size(std::uint32_t state) const { return begin_[state + 1] - begin_[state]; }
    std::size_t bytes() const { return bytes_; }

private:
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
    static constexpr std::uint8_t kAccepts = 1, kDead = 2;
    // What the anchors and word boundaries at a position see.
    struct Around {
        bool text_start, text_end, after_newline, before_newline, boundary;
    };
    struct KeyHash {
        std::size_t operator()(const std::vector<std::uint32_t>& key) const;
    };
    std::uint32_t build(std::uint32_t state, std::uint32_t c, unsigned char inner, Edge edge);
    bool holds(const Transition& t, const Around& around) const;
    // Closes `arrived` (plus the injected state, unless Run past its
    // start) into scratch_, at a position that sees `around`.
    void close(const std::vector<std::uint32_t>& arrived, bool inject, const Around& around);
    std::uint32_t intern();  // the state of scratch_, sorted
    void reset();

    const Nfa& nfa_;
    Mode mode_;
    bool asserts_ = false;
    std::size_t edges_ = 1;           // table rows per state: 4 with asserts_, else 1
    std::uint8_t edge_mask_ = 0;      // 3 with asserts_, else 0
    // Edges by state, in the direction of the mode.
    std::vector<std::vector<std::pair<const Transition*, std::uint32_t>>> consuming_, zero_width_;
    std::vector<std::uint32_t> table_;  // states x edges x 128
    std::vector<std::uint32_t> sets_;
    std::vector<std::size_t> begin_;  // into sets_; one more entry than states
    std::vector<std::uint8_t> flags_;  // kAccepts, kDead
    std::unordered_map<std::vector<std::uint32_t>, std::uint32_t, KeyHash> ids_;
    std::size_t bytes_ = 0;
    std::size_t resets_ = 0;
    // The initial state by what the position sees (Around as five bits).
    std::array<std::uint32_t, 32> initial_{};
    // Scratch.
    StateSet seen_;
    std::vector<std::uint32_t> stack_, scratch_, arrived_;
};

}  // namespace quarn
