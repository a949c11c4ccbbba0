#pragma once
// Searching an end-anchored automaton from the end of the text. When every
// match ends at the end of the text (NfaInfo::anchored_end), the leftmost
// match is the longest match of the reversed automaton run from the end
// towards the start, anchored there: its length gives the smallest start,
// and the end is the text's. The reversed automaton's lazy DFA over the
// reversed tail of the text finds it when it matches from the end and dies
// before the tail's far edge; otherwise one exact run of the reversed
// automaton (NfaSimulator, bounds only) decides, stopping where its threads
// die: for `[ -~]*ABC$` at the first line feed back from the end, so a
// megabyte is answered from its last line.
//
// The tail is reversed character by character (each character's bytes keep
// their order) into a buffer, 64 bytes first, then sixteen times more.
// A run that dies inside the tail never looked at the tail's far edge, so
// its answer is that of the whole text; a run still alive there is retried
// on a longer tail. Past `budget` bytes the search says it is unsure and
// the caller runs the forward engines instead, so a text of one long line
// costs at most the budget more than before.
//
// Invariant: Found gives the smallest start of any match (all of them end
// at the end of the text); None means no match anywhere. Tested by
// tests/unit/from_end_test.cpp against the exact simulation.

#include <cstddef>
#include <string_view>

#include "nfa/nfa.h"

namespace quarn {

struct FromEnd {
    enum class Outcome { Found, None, Unsure } outcome = Outcome::Unsure;
    std::size_t start = 0;
};

class DfaPool;
class InterruptCheck;

// `reversed` is reversed(nfa) of an end-anchored nfa; `dfa`, when given,
// holds its lazy DFA. With `walk` (nfa's NfaInfo::end_suffix) no automaton
// runs: the literal must end the text, and the walk back over the run of
// its class (or the two runs) before it gives the start, charging
// `interrupts` as it goes.
[[nodiscard]] FromEnd search_from_end(const Nfa& reversed, DfaPool* dfa, std::string_view text, std::size_t budget,
                                      const SuffixFact* walk = nullptr, InterruptCheck* interrupts = nullptr);

}  // namespace quarn
