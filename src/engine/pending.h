#pragma once
// PendingThreads: the threads of one exact run that wait at positions ahead
// of the one being closed. A consuming step sends its threads one character
// on; a backreference sends a thread past the captured text, which may be
// far ahead, so threads wait at many positions at once.
//
// Each waiting position has one list, and a list only grows by appending,
// so threads arriving at one position from different steps keep the order
// of their steps (earlier first), then the order they were produced in.
//
// The lists sit in a ring indexed by position modulo its size, which is
// kept above the distance from the current position to the farthest
// waiting one; finding a position's list is one index, and taking the next
// position walks the ring forward from the current one, so over a run the
// walk covers each position once. (A vector sorted by position, erased at
// the front and inserted in the middle, made every step cost the number of
// waiting positions: cubic over a search with backreferences.) Lists are
// reused from run to run and never move, so a reference to one stays valid
// while others are added.
// Tested through NfaSimulator by tests/unit/backref_test.cpp.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace quarn {

// Threads at one position: state numbers and, for each, the offset of its
// capture set in the run's arena (NfaSimulator::arena_). A set is `width`
// slots (start and end of groups 1, 2, ...; kNoPos when absent) and never
// changes once written, so threads share sets until a group mark makes a new
// one.
struct ThreadList {
    std::vector<std::size_t> states;
    std::vector<std::size_t> sets;

    std::size_t size() const { return states.size(); }
    bool empty() const { return states.empty(); }
    void clear() {
        states.clear();
        sets.clear();
    }
    void push(std::size_t state, std::size_t set) {
        states.push_back(state);
        sets.push_back(set);
    }
};

class PendingThreads {
public:
    // Forgets every waiting thread; positions after `pos` may be added.
    void reset(std::size_t pos);
    bool empty() const { return count_ == 0; }
    // The list of threads waiting at pos (after the current position).
    ThreadList& at(std::size_t pos);
    // The earliest waiting position, which becomes the current one; its list
    // stays valid until the next call of take or reset.
    std::size_t take(ThreadList*& list);
    // Every waiting list, for the arena's compaction.
    template <typename F>
    void for_each(F&& f) {
        if (count_ == 0) return;
        for (std::size_t p = current_ + 1; p < current_ + slots_.size(); ++p) {
            const std::uint32_t i = slots_[p & (slots_.size() - 1)];
            if (i != kNone) f(lists_[i]);
        }
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    void grow(std::size_t distance);

    std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(16, kNone);  // power-of-two size
    std::deque<ThreadList> lists_;
    std::vector<std::uint32_t> free_;
    std::uint32_t taken_ = kNone;  // the list handed out by the last take
    std::size_t current_ = 0;
    std::size_t count_ = 0;
};

}  // namespace quarn
