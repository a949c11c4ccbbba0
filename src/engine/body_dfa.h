#pragma once
// BodyDfa: the subset automaton of a lookaround body, built lazily, for the
// scans and runs of SearchContext. A state is the set of the body's NFA
// states alive at a position after the closure there, sorted; a step over a
// character takes every consuming transition of the set that the character
// passes and closes again. That is exactly what the NFA scans and runs do
// one state at a time, so every answer is theirs; the DFA only remembers
// the steps. It serves bodies whose closure depends on nothing but the set
// ("pure" bodies: no anchors, word boundaries, lookaround or
// backreferences), in one of three modes:
//   - Behind: forward, with a run of the body starting at every position
//     (the lookbehind scan): a state accepts when it holds the accepting
//     state, i.e. some match of the body ends at the position;
//   - Ahead: backward over the reversed body, with a match end allowed at
//     every position (the lookahead scan): a state accepts when it holds
//     the body's start, i.e. some match of the body starts at the position;
//   - Run: forward from one start (a lookahead run): a state accepts when it
//     holds the accepting state; the empty set is dead.
// Steps over ASCII characters are kept in a table per state; others are
// computed each time and their target looked up by its set. Memory: the
// states and tables stay under kBodyDfaBytes; past it they are all dropped
// and built again as needed (state numbers given out before then are no
// longer valid: callers keep only the state a step returned).
// Tested through SearchContext by tests/unit/lookaround_test.cpp and the
// engine matrix.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/closure.h"
#include "nfa/nfa.h"

namespace quarn {

inline constexpr std::size_t kBodyDfaBytes = std::size_t{256} * 1024;

class BodyDfa {
public:
    enum class Mode : std::uint8_t { Behind, Ahead, Run };
    // Whether the DFA serves `body`: every transition consumes a character
    // or is an Epsilon or a group mark.
    static bool serves(const Nfa& body);

    BodyDfa(const Nfa& body, Mode mode);

    // The state where nothing has arrived: the closure of the injected
    // state (Behind, Run: the body's start; Ahead: its accepting state).
    std::uint32_t initial();
    // The state whose set is `states` (any order; closed, as sets() gives).
    std::uint32_t state_of(const std::uint32_t* states, std::size_t count);
    // The state after character c (Behind, Run: the character at the
    // position; Ahead: the character that ends there).
    std::uint32_t next(std::uint32_t state, std::uint32_t c) {
        if (c < 128) {
            const std::uint32_t to = table_[state * 128 + c];
            if (to != kUnknown) return to;
        }
        return build(state, c);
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
    struct KeyHash {
        std::size_t operator()(const std::vector<std::uint32_t>& key) const;
    };
    std::uint32_t build(std::uint32_t state, std::uint32_t c);
    // Closes `arrived` (plus the injected state, unless Run) into scratch_.
    void close(const std::vector<std::uint32_t>& arrived);
    std::uint32_t intern();  // the state of scratch_, sorted
    void reset();

    const Nfa& nfa_;
    Mode mode_;
    // Edges by state, in the direction of the mode.
    std::vector<std::vector<std::pair<const Transition*, std::uint32_t>>> consuming_, zero_width_;
    std::vector<std::uint32_t> table_;  // states x 128
    std::vector<std::uint32_t> sets_;
    std::vector<std::size_t> begin_;  // into sets_; one more entry than states
    std::vector<std::uint8_t> flags_;  // kAccepts, kDead
    std::unordered_map<std::vector<std::uint32_t>, std::uint32_t, KeyHash> ids_;
    std::size_t bytes_ = 0;
    std::uint32_t initial_ = kUnknown;
    std::size_t resets_ = 0;
    // Scratch.
    StateSet seen_;
    std::vector<std::uint32_t> stack_, scratch_, arrived_;
};

}  // namespace quarn
