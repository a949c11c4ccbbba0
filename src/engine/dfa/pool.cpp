// DfaPool; see pool.h. The DFA pointer is published with release order after
// the build, so a thread that reads it sees the whole DFA.

#include "engine/dfa/pool.h"

#include <functional>
#include <thread>

#include "error/fault.h"

namespace quarn {

const LazyDfa* DfaPool::build(const Nfa& nfa) {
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

namespace {

// Where this thread starts looking among the slots.
std::size_t slot_hint() {
    static thread_local const std::size_t hint = std::hash<std::thread::id>{}(std::this_thread::get_id());
    return hint;
}

}  // namespace

std::size_t DfaPool::next_thread_number() noexcept {
    static std::atomic<std::size_t> next{2};
    return next.fetch_add(1, std::memory_order_relaxed);
}

DfaPool::~DfaPool() {
    for (auto& slot : free_) delete slot.load(std::memory_order_acquire);
    // No search is running: "in use" means the holder dropped it.
    if (owner_.load(std::memory_order_acquire) != kInUse) delete owner_cache_.load(std::memory_order_relaxed);
}

// A thread without the pool's own cache: it claims that cache when no
// thread has yet, else takes a kept one or builds a new one.
std::unique_ptr<DfaCache> DfaPool::acquire_elsewhere(std::size_t me) {
    const LazyDfa* dfa = dfa_.load(std::memory_order_acquire);
    check(dfa != nullptr, "DfaPool::acquire: no DFA built");
    std::size_t owner = owner_.load(std::memory_order_acquire);
    if (owner == kUnowned && owner_.compare_exchange_strong(owner, kInUse, std::memory_order_acq_rel)) {
        // Should this allocation fail, the pool stays "in use" and the slots serve.
        auto cache = std::make_unique<DfaCache>(*dfa, limits_);
        owner_cache_.store(cache.get(), std::memory_order_relaxed);
        owner_thread_.store(me, std::memory_order_relaxed);
        return cache;
    }
    const std::size_t hint = slot_hint();
    for (std::size_t i = 0; i < kKeptCaches; ++i) {
        auto& slot = free_[(hint + i) % kKeptCaches];
        if (slot.load(std::memory_order_relaxed) == nullptr) continue;
        if (DfaCache* cache = slot.exchange(nullptr, std::memory_order_acq_rel)) return std::unique_ptr<DfaCache>(cache);
    }
    return std::make_unique<DfaCache>(*dfa, limits_);
}

// A cache other than this thread's own: into a free slot, or freed.
void DfaPool::release_elsewhere(std::unique_ptr<DfaCache> cache) noexcept {
    const std::size_t hint = slot_hint();
    for (std::size_t i = 0; i < kKeptCaches; ++i) {
        DfaCache* empty = nullptr;
        if (free_[(hint + i) % kKeptCaches].compare_exchange_strong(empty, cache.get(), std::memory_order_acq_rel)) {
            cache.release();
            return;
        }
    }
    // Every slot is full: the cache is freed with `cache`.
}

}  // namespace quarn
