#pragma once
// A table an engine needs, built when a search first asks for it rather
// than when the Regex is compiled, so that a pattern compiled and searched
// once (or never) does not pay for engines it does not reach. Any number
// of threads may ask at once: the first builds it, the others wait for it,
// and all read the same table afterwards. Copies share the slot, as they
// share the automaton the table is built from. A build that throws (out of
// memory) leaves the slot empty, and the next search tries again.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace quarn {

template <typename T>
class BuiltOnce {
public:
    // No slot: get() gives nullptr (the plan needs no such table).
    BuiltOnce() = default;

    // A slot to fill on first use.
    static BuiltOnce armed() {
        BuiltOnce b;
        b.slot_ = std::make_shared<Slot>();
        return b;
    }

    [[nodiscard]] bool has_slot() const { return slot_ != nullptr; }

    // The table, built by `make` (a callable filling the std::optional<T>
    // it is given) if nobody has built it yet; nullptr without a slot.
    // Once built, the table is a load away: std::call_once itself costs a
    // call of pthread_once and four stores to the C++ library's
    // thread_locals at every call, each a call into the dynamic loader when
    // the engine is in a shared library (libquarn.so, the Python module).
    template <typename Make>
    const T* get(Make&& make) const {
        if (!slot_) return nullptr;
        if (slot_->built.load(std::memory_order_acquire)) return &*slot_->value;
        std::call_once(slot_->once, [&] {
            make(slot_->value);
            slot_->built.store(true, std::memory_order_release);
        });
        return &*slot_->value;
    }

private:
    struct Slot {
        std::once_flag once;
        std::atomic<bool> built{false};  // set once value holds the table
        std::optional<T> value;
    };
    std::shared_ptr<Slot> slot_;
};

}  // namespace quarn
