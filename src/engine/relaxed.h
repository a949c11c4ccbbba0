#pragma once
// Exact attempts only where they can succeed. An automaton with
// backreferences has a regular relaxation (relax, nfa.h) whose
// matches include all of its own; the relaxation has no backreference and
// no lookaround, so the lazy DFA finds its leftmost-longest match. An exact
// attempt at p can match only if the relaxation has a match starting at p,
// and no further than the relaxation's longest end from p; so attempts run
// only at the relaxation's match starts, each stopping at that end, and
// the text between two such starts is read by the DFA alone.
//
// Before the DFA, a cheaper test: the bytes every match reads one of. When
// the relaxation cannot reach its accepting state without taking a
// character of a small set of ASCII characters ("b" in "(A*)\1b", whose
// relaxation is "A*A*b"), no match begins after the last of those bytes;
// a byte search (memchr for one) finds that a run of A holds no match
// without running the DFA over it. In valid UTF-8 an ASCII character is
// its own byte, never part of another character. (An overlong form in
// invalid UTF-8 reads as the ASCII character without its byte; the
// first-byte prefilter passes such forms over as well, so on those bytes
// the answers are not the simulation's, which the faces allow.)
//
// A relaxation's match from a start may run far, and the next start asked
// lies inside it ("(.*)\1x" asks from every start of a run of a's, and the
// relaxation ".*.*x" matches from each to the x): each forward search then
// reads the same text again. Once the searches have read more than 4096
// bytes plus four times the text they moved over, the longest end of every
// start comes from one backward pass over the relaxation (LongestEnds,
// longest.h) and the questions are answered from it.
//
// RelaxedFilters holds, for a Regex, one Regex over the relaxation of the
// pattern and of each lookaround body with backreferences, keyed by the
// relaxation (shared by copies of the automaton), each with its required
// bytes. RelaxedStarts asks one of them over one text and remembers the
// last answer, since the answer from any position up to the match found is
// that match.
// Tested against the exact simulation by tests/unit/backref_test.cpp.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/regex.h"
#include "nfa/nfa.h"

namespace quarn {

class LongestEnds;
class PlannedSearch;
class SearchContext;

// Up to three ASCII bytes one of which every match reads (see above).
struct RequiredBytes {
    std::array<unsigned char, 3> bytes{};
    std::size_t count = 0;
    // The bytes of an automaton without backreferences and lookaround,
    // when it has such a set; nothing when it has none of at most three.
    [[nodiscard]] static std::optional<RequiredBytes> of(const Nfa& relaxed);
    // The first position at or after pos whose byte is one of them;
    // text.size() when there is none: then no match begins at pos or after it.
    [[nodiscard]] std::size_t next(std::string_view text, std::size_t pos) const;
};

// A relaxation's search and its required bytes.
struct Relaxation {
    Regex regex;
    std::optional<RequiredBytes> required;
};

class RelaxedFilters {
public:
    // For every lookaround body in root that has backreferences, and, with
    // `of_root`, for root itself (its relaxation made here when it has
    // lookaround alone).
    RelaxedFilters(const Nfa& root, bool of_root);
    // Root's relaxation (made with `of_root`).
    [[nodiscard]] const Relaxation& root() const;
    // A body's relaxation; nullptr when it has none here.
    [[nodiscard]] const Relaxation* of(const Nfa& body) const;

private:
    std::unique_ptr<Relaxation> root_;
    std::unordered_map<const Nfa*, std::unique_ptr<Relaxation>> relaxations_;
};

class RelaxedStarts {
public:
    RelaxedStarts(const Relaxation& relaxed, std::string_view text);
    RelaxedStarts(const RelaxedStarts&) = delete;
    RelaxedStarts& operator=(const RelaxedStarts&) = delete;
    ~RelaxedStarts();

    // False when no match of the original begins at `from` or after it,
    // by the required bytes alone (true without them). Cheap: one byte
    // search per run of calls with increasing `from`.
    [[nodiscard]] bool may_begin(std::size_t from) {
        if (!required_) return true;
        if (from < required_from_ || from > required_at_) find_required(from);
        return required_at_ < text_.size();
    }
    // The relaxation's leftmost-longest match at or after `from`, as
    // (start, end): no match of the original starts in [from, start), and
    // one that starts at `start` ends at or before `end`.
    [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> next(std::size_t from);

private:
    void find_required(std::size_t from);
    bool switch_to_longest(std::size_t from);

    const Regex& regex_;
    std::unique_ptr<PlannedSearch> search_;  // made on the first question the bytes do not answer
    const std::optional<RequiredBytes>& required_;
    std::string_view text_;
    // A required byte (or the end of the text) lies at required_at_, and
    // none in [required_from_, required_at_).
    std::size_t required_from_ = 1, required_at_ = 0;
    // The backward pass and its context, once the searches read too much
    // again; it answers from longest_from_ on.
    std::unique_ptr<SearchContext> longest_context_;
    std::unique_ptr<LongestEnds> longest_;
    bool longest_refused_ = false;
    std::size_t longest_from_ = 0, first_from_ = static_cast<std::size_t>(-1), read_ = 0;
    std::size_t asked_ = static_cast<std::size_t>(-1);  // nothing asked yet
    std::optional<std::pair<std::size_t, std::size_t>> answer_;
};

}  // namespace quarn
