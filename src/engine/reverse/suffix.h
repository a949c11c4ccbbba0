#pragma once
// Reverse suffix: the leftmost start of a match of a pattern that ends with
// a literal (NfaInfo::suffix), found from the literal's occurrences instead
// of a forward scan over every position. For each occurrence k in order,
// the reversed automaton runs back from the occurrence's end, anchored
// there and longest (one exact run, bounds only, over the reversed text
// before it); the first occurrence where it matches gives the leftmost
// start, by the shape of the pattern (nfa/suffix.cpp has both proofs). The
// caller then runs the automaton forward from that start for the longest
// end.
//
// No text is read backwards twice: a reverse run may go down only to the
// end of the previous occurrence (or to `from`); one that would go further
// gives up, and the caller searches forward instead. The reversed text is
// made in pieces of 64 bytes, then eight times more, so a run that dies
// near its occurrence costs little.
//
// Invariant: Found is the leftmost start at or after `from` of any match;
// None means no match starts at or after `from`. Tested by
// tests/unit/reverse_suffix_test.cpp against the exact simulation.

#include <cstddef>
#include <string_view>

#include "engine/literal/searcher.h"
#include "nfa/nfa.h"

namespace quarn {

struct SuffixStart {
    enum class Outcome { Found, None, GaveUp } outcome = Outcome::GaveUp;
    std::size_t start = 0;
};

class DfaPool;

// `literal` searches the one suffix literal; `reversed` is reversed(nfa),
// `dfa` (when given) holds its lazy DFA, `fact` is nfa's NfaInfo::suffix. A
// run of an ASCII class is read back byte by byte, without the automaton;
// otherwise the lazy DFA answers a piece where it matches from the
// occurrence's end and dies inside, and one exact run answers the rest.
[[nodiscard]] SuffixStart reverse_suffix_start(const LiteralSearcher& literal, const Nfa& reversed, DfaPool* dfa,
                                               const SuffixFact& fact, std::string_view text, std::size_t from);

}  // namespace quarn
