#pragma once
// EchoFilter: before an exact attempt, a quick test of whether the one
// backreference of a pattern can repeat what its group captured there.
//
// The shape: every path from the start to the accepting state takes the
// group's opening mark, then its closing mark, then each backreference (all
// of them to that group, at most kMaxReferences), each exactly once, so a
// match from p reads X, the group G, Y, the reference, and for each later
// reference a piece Y_i and the reference again, then Z. Each of X, G and
// the pieces between is replaced by a run: the characters its consuming
// transitions take, at least as many as its shortest path consumes and at
// most as many as its longest (unbounded on a cycle); assertions, marks and
// lookaround inside it are taken to hold. Every match is then, for some
// split p <= a <= b <= c, a run of X over [p, a), of G over [a, b), of Y
// over [b, c), and text[c, d) equal to text[a, b), d = c + (b - a), and so
// on for each later reference, with Z's first character after the last
// when Z must take one. A start with no such split has no match, so the
// attempt there is skipped; a start with one may still fail. Where the
// pieces after a reference have fixed lengths, where the last reference
// ends is known before its bytes are compared, and a split whose end lies
// past the text or lacks Z's first character fails without a comparison:
// "(.*)\1\1x" compares bytes only where an x lies three group lengths on.
// For `(\w+)\s+\1` the runs are \w+ and \s+, which share no character:
// the group can only end where the run of word characters does, and the
// repeat, which begins with a word character, only where the run of white
// space does; so each start costs one comparison of the word's tail with
// the next word, and starts whose first byte differs are skipped.
//
// The splits of one start are tried with a work budget, a constant plus
// twice the length of the text after the start (a walk to the end of the
// text and comparisons of as many bytes again fit in it); past it the start passes (the exact
// attempt decides). So a search pays the filter at most O(text²), inside
// the exact attempts' own bound, and on "(.*)\1x" over "aaa…abx", where
// every attempt would compare O(text²) bytes, the filter alone turns every
// start down but the last. Sound by construction, never exact: the attempt
// that follows gives the answer. Tested against the exact simulation by
// tests/unit/echo_test.cpp and through the engine matrix.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "nfa/nfa.h"

namespace quarn {

class EchoFilter {
public:
    static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
    // Steps of the runs and bytes compared (in eights) one start may take,
    // beyond two per byte of the text after it.
    static constexpr std::size_t kBudget = 512;
    static constexpr std::size_t kQuickBudget = 16;
    // More references than this and the splits are not tried.
    static constexpr std::size_t kMaxReferences = 8;

    // The characters a piece takes, and how many it takes at least and at
    // most (kUnbounded: no limit).
    struct Run {
        std::array<bool, 128> ascii{};  // by ASCII code point
        std::vector<Transition> others;  // consuming transitions, for the rest
        std::size_t min = 0, max = 0;
        bool case_insensitive = false, dot_all = false;
        [[nodiscard]] bool takes(std::uint32_t c) const;
        // Whether it may take a code point at or above 128.
        [[nodiscard]] bool beyond_ascii() const;
    };

    // The filter of an automaton of the shape above; nothing for others.
    [[nodiscard]] static std::optional<EchoFilter> build(const Nfa& nfa);

    // Remembered between calls of one search, which ask in increasing order
    // of position (any order stays correct).
    struct Scratch {
        std::size_t run_from = 0, run_end = 0;  // G's run from run_from stops at run_end
        bool known = false;
        bool ascii_run = false;  // the run holds ASCII characters only
        // Y's run from between_from (G's run end) stops at between_end
        // (kNone: not after Y.min to Y.max characters).
        std::size_t between_from = 0, between_end = 0;
        bool between_known = false;
        // Set by may_match: no match begins in [p, fails_until) either;
        // the start passed because the budget ran out; the steps and
        // compared bytes (in eights) the call took, for the Interrupt.
        std::size_t fails_until = 0;
        bool spent = false;
        std::size_t work = 0;
        // Set by may_match when it passed a start by its one possible split
        // and Z reads nothing: a match from p, if any, ends exactly here
        // (kUnbounded otherwise), so the attempt needs no other limit.
        std::size_t match_end = kUnbounded;
    };

    // False when no match of the automaton can begin at p; then none
    // begins before scratch.fails_until either (a character boundary).
    // Quick (not `thorough`): a budget of kQuickBudget, so that a caller
    // can ask a cheaper filter before the thorough test.
    [[nodiscard]] bool may_match(std::string_view text, std::size_t p, Scratch& scratch, bool thorough) const;

    [[nodiscard]] const Run& before() const { return x_; }
    [[nodiscard]] const Run& group() const { return g_; }
    [[nodiscard]] const Run& between() const { return y_; }
    // The pieces between the first reference and each later one.
    [[nodiscard]] const std::vector<Run>& later() const { return later_; }
    // G and Y share no character and Y takes at least one: the group can
    // end only where its run stops.
    [[nodiscard]] bool disjoint() const { return disjoint_; }

private:
    std::size_t run_end(std::string_view text, std::size_t a, Scratch& scratch) const;
    std::size_t between_end(std::string_view text, std::size_t b, Scratch& scratch) const;

    Run x_, g_, y_, z_;  // z_ with min 0 when Z is not read
    bool z_read_ = false;
    std::vector<Run> later_;
    // Per reference: the length of the pieces after it when each is fixed,
    // else kUnbounded.
    std::vector<std::size_t> fixed_after_;
    bool disjoint_ = false;
};

}  // namespace quarn
