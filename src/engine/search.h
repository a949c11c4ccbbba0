#pragma once
// PlannedSearch: one search of one Regex over one text, possibly resumed
// several times (find_all), carried out as the Regex's plan says
// (strategy.h). The prefilter finds where a match may begin; the bounds
// engine finds where the leftmost-longest match lies; the exact simulation,
// run from that start only up to that end, gives the captures the full
// attempt would report. With backreferences, one exact attempt per candidate
// start does both. Whether this search uses the lazy DFA is decided when it
// begins, from the plan and the text's length alone. Every engine shares one
// SearchContext, so lookaround answers carry over from one match to the next.

#include <memory>
#include <optional>
#include <string_view>

#include "engine/bounds.h"
#include "engine/dfa/lazy_dfa.h"
#include "engine/regex.h"
#include "engine/reverse/from_end.h"
#include "engine/reverse/suffix.h"
#include "engine/simulator.h"

namespace quarn {

class PlannedSearch {
public:
    PlannedSearch(const Regex& regex, std::string_view text);
    PlannedSearch(const PlannedSearch&) = delete;
    PlannedSearch& operator=(const PlannedSearch&) = delete;
    ~PlannedSearch();

    std::optional<Match> find_at(std::size_t from, Want want);
    bool is_match();

private:
    std::optional<Match> attempts_from(std::size_t from, const RunOptions& options);
    // The leftmost-longest bounds from `from` on (automata without backreferences).
    std::optional<std::pair<std::size_t, std::size_t>> bounds_from(std::size_t from, bool first_accept);
    // The DFA's cache for this search, taken on first use; nothing when the
    // search does not use the DFA.
    DfaCache* dfa_cache();

    const Regex& regex_;
    const SearchPlan& plan_;
    std::string_view text_;
    SearchContext context_;
    bool use_dfa_ = false;
    std::optional<BoundsScan> scan_;
    std::optional<NfaSimulator> sim_;
    std::optional<FromEnd> from_end_;  // the plan's search from the end, once per text
    bool suffix_gave_up_ = false;      // reverse suffix would re-read: forward from then on
    std::unique_ptr<DfaCache> dfa_cache_;  // taken from the Regex's pool on first use, given back at the end
};

}  // namespace quarn
