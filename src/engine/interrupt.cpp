// The thread's Interrupt and the poll; see interrupt.h.

#include "engine/interrupt.h"

namespace quarn {
namespace {

thread_local const Interrupt* installed = nullptr;

}  // namespace

// The outer pointer is saved before the body overwrites it, so nested scopes must end in reverse
// order, on the thread that made them.
InterruptScope::InterruptScope(const Interrupt* interrupt) noexcept : previous_(installed) {
    installed = interrupt;
}

InterruptScope::~InterruptScope() { installed = previous_; }

const Interrupt* current_interrupt() noexcept { return installed; }

void InterruptCheck::poll() {
    // Refilled before stop is called, so the countdown starts over even when this poll throws.
    left_ = kInterruptInterval;
    if (interrupt_ != nullptr && interrupt_->stop != nullptr && interrupt_->stop(interrupt_->data)) {
        throw SearchInterrupted();
    }
}

}  // namespace quarn
