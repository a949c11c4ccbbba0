#pragma once
// The lazy DFA's bounds: the automata it takes, and how much memory one
// cache may hold before it is cleared. None of them changes an answer: an
// automaton refused, or a search given up, is finished by BoundsScan.

#include <cstddef>
#include <cstdint>

namespace quarn {

inline constexpr std::size_t kMaxDfaNfaStates = std::size_t{1} << 20;
inline constexpr std::size_t kMaxDfaClasses = 4096;
// Lookaround transitions in the automaton: a branch has a slot per
// combination of the truths it meets.
inline constexpr std::size_t kMaxDfaLookarounds = 8;

// How much a cache may hold, and when a search stops rebuilding it.
struct DfaLimits {
    std::size_t cache_bytes = std::size_t{4} << 20;
    // A search gives up at a clear once it has cleared this many times
    // before and has moved on fewer than min_bytes_per_state text bytes per
    // state built since its previous clear.
    std::size_t free_clears = 3;
    std::size_t min_bytes_per_state = 10;
    // How LazyDfa::find_bounds finds the bounds on an automaton without
    // lookaround: Track, one forward pass keeping the start of every
    // candidate (LazyDfa::find); EndsFirst, a forward pass that keeps no
    // starts finds where the match ends, and the reversed automaton, read
    // back from there, where it starts; Choose, whichever the cache's
    // recent searches say is cheaper (both give the same answers).
    enum class Starts : std::uint8_t { Choose, Track, EndsFirst };
    Starts starts = Starts::Choose;
    // Automata without lookaround: a state that steps back to itself on
    // every ASCII byte but at most three is passed over by a search for the
    // next of those (or of a non-ASCII byte); off: a step per character.
    bool accelerate = true;
    // A find_all's searches that keep the starts run on from one match into
    // the next search in one call (LazyDfa::find_ahead); off: one search a
    // call.
    bool run_ahead = true;
    // A cache whose skips to the next start byte have been short stops
    // skipping for this many bytes walked (over its searches), then tries
    // again.
    std::size_t skip_retry_bytes = 1024;
};

}  // namespace quarn
