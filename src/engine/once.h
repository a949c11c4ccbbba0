#pragma once
// A table an engine needs, built when a search first asks for it rather
// than when the Regex is compiled, so that a pattern compiled and searched
// once (or never) does not pay for engines it does not reach. Any number
// of threads may ask at once: the first builds it, the others wait for it,
// and all read the same table afterwards. Copies share the slot, as they
// share the automaton the table is built from. A build that throws (out of
// memory) leaves the slot empty, and the next search tries again.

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
    template <typename Make>
    const T* get(Make&& make) const {
        if (!slot_) return nullptr;
        std::call_once(slot_->once, [&] { make(slot_->value); });
        return &*slot_->value;
    }

private:
    struct Slot {
        std::once_flag once;
        std::optional<T> value;
    };
    std::shared_ptr<Slot> slot_;
};

}  // namespace quarn
