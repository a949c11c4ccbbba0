#pragma once
// Searcher: one search of one Regex over one text, possibly resumed several
// times (find_all). It picks the engine: the one-pass bounds scan finds
// where the leftmost-longest match lies, and the exact simulation, run from
// that start only up to that end, gives the captures the full attempt would
// report. The bounds come from the lazy DFA where the automaton allows one
// (no backreference, no lookaround), else from BoundsScan, which also
// finishes a search the DFA gives up on. Automata with backreferences go to
// the exact simulation alone, one attempt per candidate start. All share one
// SearchContext.

#include <memory>
#include <optional>
#include <string_view>

#include "engine/bounds.h"
#include "engine/lazy_dfa.h"
#include "engine/regex.h"
#include "engine/simulator.h"

namespace quarn {

class Searcher {
public:
    Searcher(const Regex& regex, std::string_view text);
    Searcher(const Searcher&) = delete;
    Searcher& operator=(const Searcher&) = delete;
    ~Searcher();

    std::optional<Match> find_at(std::size_t from, Want want);
    bool is_match();

private:
    std::optional<Match> attempts_from(std::size_t from, const RunOptions& options);
    // The leftmost-longest bounds from `from` on (automata without backreferences).
    std::optional<std::pair<std::size_t, std::size_t>> bounds_from(std::size_t from, bool first_accept);
    const std::array<bool, 256>* first_bytes() const;

    const Regex& regex_;
    std::string_view text_;
    SearchContext context_;
    std::optional<BoundsScan> scan_;
    std::optional<NfaSimulator> sim_;
    std::unique_ptr<DfaCache> dfa_cache_;  // taken from the Regex's pool on first use, given back at the end
};

}  // namespace quarn
