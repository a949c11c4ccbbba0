// The ring of waiting thread lists; see pending.h.

#include "engine/pending.h"

#include <algorithm>

#include "error/fault.h"

namespace quarn {

// Keeps the lists of waiting threads behind a ring of indices: a slot holds a number into lists_,
// and free_ holds the numbers not in use. at claims a number for a position, take empties that
// slot and parks the number in taken_, and reset reclaims them all. Slots for current_ and earlier
// positions are back at kNone, so later positions can use them.
void PendingThreads::reset(std::size_t pos) {
    if (count_ != 0 || taken_ != kNone) {
        std::fill(slots_.begin(), slots_.end(), kNone);
        free_.clear();
        for (std::uint32_t i = 0; i < lists_.size(); ++i) free_.push_back(i);
    }
    taken_ = kNone;
    count_ = 0;
    current_ = pos;
}

void PendingThreads::grow(std::size_t distance) {
    std::size_t size = slots_.size();
    while (size <= distance) size *= 2;
    std::vector<std::uint32_t> wider(size, kNone);
    // Masks differ between the two sizes, so each position is placed anew: with current_ at 10,
    // position 20 moves from slot 4 of 16 to slot 20 of 32.
    for (std::size_t p = current_ + 1; p < current_ + slots_.size(); ++p) {
        wider[p & (size - 1)] = slots_[p & (slots_.size() - 1)];
    }
    slots_.swap(wider);
}

ThreadList& PendingThreads::at(std::size_t pos) {
    check(pos > current_, "PendingThreads::at: a position not ahead of the current one");
    if (pos - current_ >= slots_.size()) grow(pos - current_);
    std::uint32_t& slot = slots_[pos & (slots_.size() - 1)];
    if (slot == kNone) {
        if (free_.empty()) {
            free_.push_back(static_cast<std::uint32_t>(lists_.size()));
            lists_.emplace_back();
        }
        slot = free_.back();
        free_.pop_back();
        // A recycled number still has the threads of its last use.
        lists_[slot].clear();
        ++count_;
    }
    return lists_[slot];
}

std::size_t PendingThreads::take(ThreadList*& list) {
    check(count_ != 0, "PendingThreads::take: nothing is waiting");
    if (taken_ != kNone) free_.push_back(taken_);
    // A nonzero count_ guarantees a filled slot ahead, which ends the walk.
    std::size_t p = current_ + 1;
    while (slots_[p & (slots_.size() - 1)] == kNone) ++p;
    std::uint32_t& slot = slots_[p & (slots_.size() - 1)];
    taken_ = slot;
    slot = kNone;
    --count_;
    current_ = p;
    list = &lists_[taken_];
    return p;
}

}  // namespace quarn
