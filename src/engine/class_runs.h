#pragma once
// ClassRuns: the leftmost-longest bounds in a short ASCII text for an
// automaton that is a chain of runs of byte classes (`\w+\s+\w+`,
// `^[A-Z][a-z]+`, `[0-9]{4}-[0-9]{2}`). The automaton is made
// deterministic over the 128 ASCII bytes on the Regex's first short search
// that could use it; it is taken when that is a chain: each state but the last steps back to itself
// on one set of bytes (its loop, maybe none), on to the next state on
// another (its exit), and dies on the rest. With no assertion but a ^
// at the text's start, nothing else decides a step.
//
// An attempt from a start walks the chain: over the run of a state's loop
// (one table lookup a byte, a bit per set, with no dependent load), then
// one byte of its exit, or the attempt ends. So `\w+\s+\w+` on "Sherlock
// Holmes was" is three runs and two exits, where the lazy DFA's attempt
// takes a load of its table that waits for the last per byte. The last
// accepting position of an attempt is the longest end from its start; the
// first start whose attempt accepts is the leftmost. After an attempt that
// failed, the starts inside the run of its second state (when the start
// state has no loop, its bytes lead there or nowhere) would meet that state
// at a position the failed attempt passed: they are skipped.
//
// The attempts together take at most a budget of steps per byte of the
// text (a run is one step); past it, where the walk reads a byte above
// 0x7F (a class may hold other characters, and invalid UTF-8 may decode
// to ASCII: the bytes it does not read decide nothing), or on a text
// longer than 64 bytes, the walk does not serve and the caller searches as
// usual.
//
// Tested through Regex (Regex::quick_bounds) by the engine matrix and by
// tests/unit/class_runs_test.cpp against the exact simulation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "nfa/nfa.h"

namespace quarn {

class ClassRuns {
public:
    static constexpr std::size_t kMaxTextBytes = 64;
    // The most states the chain may have, and the most distinct sets of
    // bytes its loops and exits may use.
    static constexpr std::size_t kMaxStates = 16;
    static constexpr std::size_t kMaxSets = 6;

    // Nothing when the automaton has other assertions, lookaround or
    // backreferences, is larger than a few hundred states, or is no chain.
    [[nodiscard]] static std::unique_ptr<const ClassRuns> build(const Nfa& nfa);

    // The bounds of the leftmost-longest match at or after `from` (at most
    // text.size()), the attempts reading at most `steps_per_byte` bytes per
    // byte of the text and one more (and one attempt past that). Two
    // words, which come back in registers: `start` kNone for no match,
    // `end` kNone where the walk does not serve (see above).
    struct Answer {
        static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        std::size_t start = kNone;
        std::size_t end = kNone;
        [[nodiscard]] bool served() const { return end != kNone; }
        [[nodiscard]] bool found() const { return start != kNone; }
    };
    [[nodiscard]] Answer find(std::string_view text, std::size_t from, std::size_t steps_per_byte) const;

    // One state of the chain: the bit (in members_) of the set of its loop
    // and of its exit, 0 for none; whether it accepts.
    struct Link {
        std::uint8_t loop = 0;
        std::uint8_t exit = 0;
        bool accepts = false;
        std::uint8_t unused = 0;  // four bytes: a link's offset is a shift
    };

private:
    std::vector<Link> links_;  // from the start state
    // By byte, a bit per set that holds it; kHigh for a byte above 0x7F.
    static constexpr std::uint8_t kHigh = 0x80;
    std::array<std::uint8_t, 256> members_{};

    // Whether matches begin at 0 only (the start state past 0 is dead).
    bool anchored_ = false;
    // After a failed attempt, the starts inside the second state's run
    // may be skipped (see above).
    bool skips_ = false;
    std::uint8_t first_ = 0;  // the bits of the sets the start state lives on
};

// Inline: it runs in the frame of its caller (Regex::quick_walks).
inline ClassRuns::Answer ClassRuns::find(std::string_view text, std::size_t from, std::size_t steps_per_byte) const {
    constexpr Answer kNotServed{};
    constexpr Answer kNoMatch{Answer::kNone, 0};
    const std::size_t len = text.size();
    if (len > kMaxTextBytes || from > len) return kNotServed;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::uint8_t* members = members_.data();
    const Link* links = links_.data();
    const unsigned first = first_;
    // Bytes the attempts may read together (each reads up to where it
    // ends, that byte included); one attempt may go past.
    std::size_t left = steps_per_byte * (len + 1);
    for (std::size_t s = from;;) {
        if (!links[0].accepts) {
            // No match is empty: on to a byte the start state takes.
            while (s < len && (members[bytes[s]] & first) == 0) {
                if (members[bytes[s]] == kHigh) return kNotServed;
                ++s;
            }
            if (s == len) return kNoMatch;
        }
        if (anchored_ && s > 0) return kNoMatch;
        if (left == 0) return kNotServed;
        std::size_t pos = s;
        std::size_t end = Answer::kNone;
        std::size_t second_run_end = s + 1;
        for (std::size_t i = 0;; ++i) {
            const Link& link = links[i];
            if (link.loop != 0) {
                // Two bytes a turn while they fit, then one.
                const unsigned loop = link.loop;
                while (pos + 2 <= len && (members[bytes[pos]] & members[bytes[pos + 1]] & loop) != 0) pos += 2;
                if (pos < len && (members[bytes[pos]] & loop) != 0) ++pos;
            }
            if (i == 1) second_run_end = pos;
            end = link.accepts ? pos : end;
            if (pos == len) break;
            // Past the exit, or the attempt ends at this byte, which is read
            // (a byte above 0x7F: not served).
            const unsigned c = members[bytes[pos]];
            if ((c & link.exit) == 0) {
                if (c == kHigh) return kNotServed;
                break;
            }
            ++pos;  // the last link has no exit
        }
        if (end != Answer::kNone) return Answer{s, end};
        if (s >= len) return kNoMatch;
        const std::size_t read = pos - s + 1;
        left = read < left ? left - read : 0;
        // When the first step was on the byte at s into the second state,
        // every start before the end of its run meets it where this
        // attempt did, or dies at once.
        s = skips_ && second_run_end > s + 1 ? second_run_end : s + 1;
    }
}

}  // namespace quarn
