// DfaPool; see pool.h. The DFA pointer is published with release order after
// the build, so a thread that reads it sees the whole DFA.

#include "engine/dfa/pool.h"

#include "error/fault.h"

namespace quarn {

const LazyDfa* DfaPool::dfa(const Nfa& nfa) {
    if (const LazyDfa* dfa = dfa_.load(std::memory_order_acquire)) return dfa;
    if (refused_.load(std::memory_order_acquire)) return nullptr;
    const std::lock_guard lock(mutex_);
    if (const LazyDfa* dfa = dfa_.load(std::memory_order_acquire)) return dfa;
    if (refused_.load(std::memory_order_relaxed)) return nullptr;
    built_ = LazyDfa::build(nfa);
    if (!built_) {
        refused_.store(true, std::memory_order_release);
        return nullptr;
    }
    dfa_.store(&*built_, std::memory_order_release);
    return &*built_;
}

std::unique_ptr<DfaCache> DfaPool::acquire() {
    const LazyDfa* dfa = dfa_.load(std::memory_order_acquire);
    check(dfa != nullptr, "DfaPool::acquire: no DFA built");
    {
        const std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            auto cache = std::move(free_.back());
            free_.pop_back();
            return cache;
        }
    }
    return std::make_unique<DfaCache>(*dfa, limits_);
}

void DfaPool::release(std::unique_ptr<DfaCache> cache) noexcept {
    if (!cache) return;
    const std::lock_guard lock(mutex_);
    if (free_.size() < kKeptCaches) free_.push_back(std::move(cache));
}

}  // namespace quarn
