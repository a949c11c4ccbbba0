#pragma once
// The two pieces every engine that closes over zero-width transitions
// shares: a set of states with constant-time clear, and the closure walk.
//
// StateSet marks a state with the set's current generation; clearing moves
// to the next generation, so it costs nothing per member. When the counter
// wraps, every mark is reset once, so a mark from 2^32 clears ago can never
// pass for a current one. Insert, test and clear are O(1) (clear amortized).
//
// close_over_zero_width is a depth-first stack walk: it pops a state, skips
// it when the set holds it, else adds it, reports it, and pushes the
// successors the caller names, in the caller's order (so the last pushed is
// explored first). The order in which states are reported is the engines'
// exploration order and, for the exact simulation, decides captures; every
// caller therefore gets exactly the walk it had written out before.
// The exact simulation keeps its own walk, which carries capture sets beside
// the states, over the same StateSet.
// Tested by tests/unit/closure_test.cpp and through every engine's tests.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

class StateSet {
public:
    StateSet() = default;
    // An empty set over states 0 .. states-1. `generation` is where the
    // counter begins (tests start it near the wrap); it must not be 0.
    explicit StateSet(std::size_t states, std::uint32_t generation = 1)
        : mark_(states, 0), generation_(generation) {}

    std::size_t capacity() const { return mark_.size(); }
    bool contains(std::size_t s) const { return mark_[s] == generation_; }
    // Adds s; false when it was already there.
    bool insert(std::size_t s) {
        if (mark_[s] == generation_) return false;
        mark_[s] = generation_;
        return true;
    }
    void clear() {
        if (++generation_ == 0) {
            std::fill(mark_.begin(), mark_.end(), 0);
            generation_ = 1;
        }
    }
    std::uint32_t generation() const { return generation_; }

private:
    std::vector<std::uint32_t> mark_;
    std::uint32_t generation_ = 1;
};

// Closes the states on `stack` (explored from its top) into `seen`.
// `successors(s, push)` calls push(target) for each zero-width successor of
// s that may be followed here, in order; it may skip targets `seen` already
// holds before testing their condition (a lookaround answer costs), since
// push would drop them anyway. `visit(s)` sees each newly reached state.
template <class S, class Successors, class Visit>
void close_over_zero_width(StateSet& seen, std::vector<S>& stack, Successors&& successors, Visit&& visit) {
    while (!stack.empty()) {
        const S s = stack.back();
        stack.pop_back();
        if (!seen.insert(s)) continue;
        visit(s);
        successors(s, [&](S target) {
            if (!seen.contains(target)) stack.push_back(target);
        });
    }
}

}  // namespace quarn
