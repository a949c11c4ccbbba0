#pragma once
// DfaPool: the lazy DFA of one Regex and its caches. The DFA is built on its
// first use, once, whichever thread gets there first; whether a search uses
// it is the search plan's decision (strategy.h), never the pool's. A build
// that refuses the automaton (its alphabet is too large) is remembered, and
// every search then stays with BoundsScan: the same engine for every search,
// since refusal depends on the automaton alone. A search takes a cache and
// gives it back, so repeated searches reuse built states and concurrent
// searches share none. Copies of a Regex share one pool (their automata are
// the same). Taking and giving back a cache takes no lock: the kept caches
// sit in a few atomic slots, each taken by exchange and refilled by
// compare-and-swap, and a thread starts looking at a slot of its own, so
// threads that search at once rarely meet. Tested by
// tests/unit/lazy_dfa_test.cpp, threads included.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/dfa/lazy_dfa.h"

#if defined(__has_builtin) && (defined(__x86_64__) || defined(__aarch64__))
#if __has_builtin(__builtin_thread_pointer)
#define QUARN_POOL_THREAD_POINTER 1
#endif
#endif
#ifndef QUARN_POOL_THREAD_POINTER
#define QUARN_POOL_THREAD_POINTER 0
#endif

namespace quarn {

class DfaPool {
public:
    DfaPool(std::optional<StartBytes> start_bytes, DfaLimits limits)
        : start_bytes_(std::move(start_bytes)), limits_(limits) {}
    ~DfaPool();
    DfaPool(const DfaPool&) = delete;
    DfaPool& operator=(const DfaPool&) = delete;

    // The DFA of nfa (the same automaton at every call), built on the first
    // call; nothing when the build refuses it.
    const LazyDfa* dfa(const Nfa& nfa) {
        if (const LazyDfa* built = dfa_.load(std::memory_order_acquire)) return built;
        return build(nfa);
    }
    const StartBytes* start_bytes() const { return start_bytes_ ? &*start_bytes_ : nullptr; }
    // Only once dfa has answered a DFA. The calls of a thread that has the
    // pool's own cache to itself, the common case, are inline and touch
    // only plain loads and stores.
    std::unique_ptr<DfaCache> acquire() { return acquire(this_thread_number()); }
    // Called from destructors: never allocates, never throws (a cache
    // beyond the kept number is freed).
    void release(std::unique_ptr<DfaCache> cache) noexcept { release(std::move(cache), this_thread_number()); }
    // The same for a caller that gives the cache back in the call that took
    // it, with this thread's number read once for both (in a shared
    // library each read of a thread-local is a call).
    [[nodiscard]] static std::size_t thread() noexcept { return this_thread_number(); }
    std::unique_ptr<DfaCache> acquire(std::size_t me) {
        if (owner_.load(std::memory_order_acquire) == me) {
            owner_.store(kInUse, std::memory_order_relaxed);  // only this thread stores its own number
            return std::unique_ptr<DfaCache>(owner_cache_.load(std::memory_order_relaxed));
        }
        return acquire_elsewhere(me);
    }
    void release(std::unique_ptr<DfaCache> cache, std::size_t me) noexcept {
        if (!cache) return;
        if (cache.get() == owner_cache_.load(std::memory_order_relaxed) &&
            owner_thread_.load(std::memory_order_relaxed) == me) {
            cache.release();
            owner_.store(me, std::memory_order_release);
            return;
        }
        release_elsewhere(std::move(cache));
    }

private:
    // This thread's number: never kUnowned or kInUse, and no two threads
    // alive at once share one. Where the compiler offers it, the thread
    // pointer itself, one register read: a thread_local of a shared library
    // (the pool is in libquarn.so and the Python module) costs a call into
    // the dynamic loader at each read, a good part of a short search. Such
    // a number comes back to a thread started after its holder ended; all
    // the pool keeps for an ended thread is its idle cache, which the new
    // thread then takes up. Otherwise a number given on the thread's first
    // call (a constant-initialized thread_local, so reading it needs no
    // guard), never reused.
    static std::size_t this_thread_number() noexcept {
#if QUARN_POOL_THREAD_POINTER
        return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#else
        if (thread_number_ == 0) thread_number_ = next_thread_number();
        return thread_number_;
#endif
    }
    static std::size_t next_thread_number() noexcept;
    static inline thread_local std::size_t thread_number_ = 0;
    const LazyDfa* build(const Nfa& nfa);
    std::unique_ptr<DfaCache> acquire_elsewhere(std::size_t me);
    void release_elsewhere(std::unique_ptr<DfaCache> cache) noexcept;

    static constexpr std::size_t kKeptCaches = 16;
    // Values of owner_ besides a thread's number (thread numbers start above them).
    static constexpr std::size_t kUnowned = 0, kInUse = 1;
    const std::optional<StartBytes> start_bytes_;
    const DfaLimits limits_;
    std::atomic<const LazyDfa*> dfa_{nullptr};
    std::atomic<bool> refused_{false};
    std::optional<LazyDfa> built_;  // written once, under mutex_, before dfa_ is published
    std::mutex mutex_;              // only for the build
    std::array<std::atomic<DfaCache*>, kKeptCaches> free_{};  // owned; nullptr: empty
    // The owner thread's number while its cache is in the pool, kInUse while
    // a search holds it (or after it was dropped), kUnowned before any search.
    std::atomic<std::size_t> owner_{kUnowned};
    // Written once, by the thread that claims the pool; other threads only
    // compare them with a cache of their own, which never is this one.
    std::atomic<std::size_t> owner_thread_{0};
    std::atomic<DfaCache*> owner_cache_{nullptr};  // the pool owns it while owner_ is owner_thread_
};

}  // namespace quarn
