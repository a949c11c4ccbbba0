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
// RelaxedFilters holds, for a Regex, one Regex over the relaxation of the
// pattern and of each lookaround body with backreferences, keyed by the
// relaxation (shared by copies of the automaton). RelaxedStarts asks one of
// them over one text and remembers the last answer, since the answer from
// any position up to the match found is that match.
// Tested against the exact simulation by tests/unit/backref_test.cpp.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/regex.h"
#include "nfa/nfa.h"

namespace quarn {

class PlannedSearch;

class RelaxedFilters {
public:
    // For every lookaround body in root that has backreferences, and, with
    // `of_root`, for root itself (its relaxation made here when it has
    // lookaround alone).
    RelaxedFilters(const Nfa& root, bool of_root);
    // The Regex over root's relaxation (made with `of_root`).
    [[nodiscard]] const Regex& root() const;
    // The Regex over a body's relaxation; nullptr when it has none here.
    [[nodiscard]] const Regex* of(const Nfa& body) const;

private:
    std::unique_ptr<Regex> root_;
    std::unordered_map<const Nfa*, std::unique_ptr<Regex>> regexes_;
};

class RelaxedStarts {
public:
    RelaxedStarts(const Regex& relaxed, std::string_view text);
    RelaxedStarts(const RelaxedStarts&) = delete;
    RelaxedStarts& operator=(const RelaxedStarts&) = delete;
    ~RelaxedStarts();

    // The relaxation's leftmost-longest match at or after `from`, as
    // (start, end): no match of the original starts in [from, start), and
    // one that starts at `start` ends at or before `end`.
    [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> next(std::size_t from);

private:
    std::unique_ptr<PlannedSearch> search_;
    std::size_t asked_ = static_cast<std::size_t>(-1);  // nothing asked yet
    std::optional<std::pair<std::size_t, std::size_t>> answer_;
};

}  // namespace quarn
