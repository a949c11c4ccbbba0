#pragma once
// Searcher: one search of one Regex over one text, possibly resumed several
// times (find_all). It picks the engine: the one-pass bounds scan finds
// where the leftmost-longest match lies, and the exact simulation, run from
// that start only up to that end, gives the captures the full attempt would
// report. Automata with backreferences go to the exact simulation alone,
// one attempt per candidate start. Both share one SearchContext.

#include <optional>
#include <string_view>

#include "engine/bounds.h"
#include "engine/regex.h"
#include "engine/simulator.h"

namespace quarn {

class Searcher {
public:
    Searcher(const Regex& regex, std::string_view text);

    std::optional<Match> find_at(std::size_t from, Want want);
    bool is_match();

private:
    std::optional<Match> attempts_from(std::size_t from, const RunOptions& options);
    const std::array<bool, 256>* first_bytes() const;

    const Regex& regex_;
    std::string_view text_;
    SearchContext context_;
    std::optional<BoundsScan> scan_;
    std::optional<NfaSimulator> sim_;
};

}  // namespace quarn
