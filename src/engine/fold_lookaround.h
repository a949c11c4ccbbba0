#pragma once
// Lookaround at the edges of a pattern, decided without asking for its
// truth at each position: either folded into the automaton, or read from
// the byte before a match start.
//
// Folding a trailing lookahead. Where every match ends with one positive
// lookahead, X(>:L), and its body L takes one fixed number of bytes n and
// asserts nothing (no anchor, word boundary, lookaround or backreference,
// and the same flags as the pattern), X(>:L) matches [s, e] exactly when
// the automaton XL, with L spliced in where the lookahead was, matches
// [s, e + n]: every accepting path of XL is one of X up to e followed by
// a run of L over [e, e + n], and L's runs all take n bytes, so the pairs
// (s, e) and (s, e + n) correspond one to one and keep their order. Both
// automata read the same text around every position (an assertion in X
// looks at the text, not at the match), so the leftmost-longest match of
// X(>:L) from any `from` is the one of XL with its end moved back by n.
// "Every match ends with it" is checked on the automaton: the states that
// reach the accepting state through group marks and Epsilons alone (the
// tail) leave only through such steps into the tail, the start is not in
// it, and the one transition entering it from outside is the lookahead; so
// each accepting path passes the lookahead once, last, with nothing but
// marks after it. Refused otherwise, and for a body whose length varies in
// bytes ("\w" takes one to four; classes are taken only when ASCII) or that
// asserts anything; then the lookahead is answered as any other.
//
// The byte before a start. Where every match passes a positive lookbehind
// before consuming anything ("(<:\s)[A-Z]", "(<:\s(>:[A-Z]))\w+"), and no
// body of those can match empty, a match begins only just after the end of
// a match of one of those bodies: the byte before its start is the last
// byte of a character such a body ends with, and no match begins at 0. A
// word boundary on the way does the same when every match begins with an
// ASCII word character ("\b[A-Z][a-z]+"): the character before is no word
// character (its last byte is no ASCII word byte), or the start is at 0.
// Each path from the start may pass either; the bytes before are those
// any of them allows. The lazy DFA's skip looks for starts where both
// bytes fit (pair_skip.h).
//
// Tested by tests/unit/fold_lookaround_test.cpp and, with both switched on
// and off (LookaroundPolicy::fold_edges, skip_by_lookbehind), the engine
// matrix.

#include <array>
#include <cstddef>
#include <optional>

#include "nfa/nfa.h"

namespace quarn {

struct FoldedLookahead {
    // XL, analyzed, for bounds only: every group mark is an Epsilon.
    Nfa nfa;
    // The bytes the body takes, by which each end moves back.
    std::size_t length = 0;
};

[[nodiscard]] std::optional<FoldedLookahead> fold_trailing_lookahead(const Nfa& nfa);
// The body's length when fold_trailing_lookahead folds nfa, found without
// building the folded automaton.
[[nodiscard]] std::optional<std::size_t> trailing_lookahead_length(const Nfa& nfa);

// The bytes that may stand just before a match start, when a leading
// lookbehind or word boundary limits them, and whether a match may begin
// at 0. `first`: the bytes a match begins with, when known (without them
// a word boundary limits nothing).
struct BytesBefore {
    std::array<bool, 256> bytes{};
    bool at_text_start = false;
};
[[nodiscard]] std::optional<BytesBefore> bytes_before_start(const Nfa& nfa,
                                                            const std::array<bool, 256>* first = nullptr);

}  // namespace quarn
