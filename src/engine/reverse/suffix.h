#pragma once
// Reverse suffix: the leftmost start of a match of a pattern that ends with
// a literal (NfaInfo::suffix), found from the literal's occurrences instead
// of a forward scan over every position. For each occurrence k in order,
// the reversed automaton runs back from the occurrence's end, anchored
// there and longest (one exact run, bounds only, over the reversed text
// before it); the first occurrence where it matches gives the leftmost
// start, by the shape of the pattern (nfa/suffix.cpp has both proofs). The
// caller then runs the automaton forward from that start for the longest
// end, unless SuffixStart::end already gives it.
//
// A reverse run reads down to the previous occurrence's end first, and on
// when it is still alive there: to `from` (the end of the previous match in
// a find_all), never below it, or only as far back as a match can reach
// when the part before the literal has a bounded length (SuffixFact::
// max_before). Runs from nearby occurrences may then read the same text:
// `[a-q][^u-z]{13}x` reads 15 characters back from an 'x' nine bytes after
// the previous one, at most 53 bytes whatever the text. Where that length
// is unbounded, all runs of one call together read at most kSuffixRereads
// times the text from `from` to the occurrence's end (plus kSuffixSlack),
// besides the occurrences themselves; a run that would read more gives up,
// and the caller searches this match forward instead and comes back for
// the next. Every match ends at or after the occurrence where the runs
// gave up, since each earlier run said no match puts its literal there, so
// the next call starts past all the text this one read: a find_all reads
// each byte backwards a bounded number of times. The reversed text is made
// in pieces of 24 bytes, then eight times more, so a run that dies near its
// occurrence costs little.
//
// Invariant: Found is the leftmost start at or after `from` of any match;
// None means no match starts at or after `from`. Tested by
// tests/unit/reverse_suffix_test.cpp against the exact simulation.

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/literal/searcher.h"
#include "nfa/nfa.h"

namespace quarn {

struct SuffixStart {
    enum class Outcome { Found, None, GaveUp } outcome = Outcome::GaveUp;
    std::size_t start = 0;
    std::size_t read = 0;  // bytes before the occurrences the runs read (tests check its bound)
    // Found: the longest end of a match from `start`, when the shape tells
    // it without a forward run. Separator: the occurrence's end (a longer
    // match from the start would put its literal later, and the proof that
    // no earlier start does so holds for this start too). Run of an ASCII
    // class: the end of the last occurrence that starts inside the run of
    // the class from `start`.
    std::optional<std::size_t> end;
};

inline constexpr std::size_t kSuffixRereads = 4;
inline constexpr std::size_t kSuffixSlack = 256;

class DfaPool;
class InterruptCheck;

// `literal` searches the one suffix literal; `reversed` is reversed(nfa),
// `dfa` (when given) holds its lazy DFA, `fact` is nfa's NfaInfo::suffix. A
// run of an ASCII class is read back byte by byte, without the automaton,
// and so are the two runs of SuffixFact::ascii_runs (unless `walks` is
// off, for tests);
// otherwise the lazy DFA answers a piece where it matches from the
// occurrence's end and dies inside, and one exact run answers the rest.
// The walks over runs of the class charge `interrupts` (when given) as they
// go, a byte a unit, and the reverse runs poll it as the other engines do.
[[nodiscard]] SuffixStart reverse_suffix_start(const LiteralSearcher& literal, const Nfa& reversed, DfaPool* dfa,
                                               const SuffixFact& fact, std::string_view text, std::size_t from,
                                               bool walks = true, InterruptCheck* interrupts = nullptr);

}  // namespace quarn
