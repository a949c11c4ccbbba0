// SignalPolling and InterruptRelay; see signals.h.

#include "signals.h"

#include <Python.h>

#include <utility>

#include "binding.h"

namespace quarn::python {

SignalPolling::SignalPolling() noexcept : interrupt_{poll, this}, scope_(&interrupt_) {}

bool SignalPolling::poll(void* data) {
    auto* self = static_cast<SignalPolling*>(data);
    if (PyGILState_Check() == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - self->last_detached_poll_ < kDetachedPollInterval) return false;
        self->last_detached_poll_ = now;
        const PyGILState_STATE state = PyGILState_Ensure();
        const int status = PyErr_CheckSignals();
        PyGILState_Release(state);
        // The exception stays set on this thread's state; the search
        // unwinds to the guard, which finds it there once attached again.
        if (status < 0) throw PythonErrorSet{};
        return false;
    }
    if (PyErr_CheckSignals() < 0) throw PythonErrorSet{};
    return false;
}

bool InterruptRelay::relay(void* data) {
    const Interrupt* target = static_cast<InterruptRelay*>(data)->target_;
    return target != nullptr && target->stop != nullptr && target->stop(target->data);
}

// The target is read before the relay is installed; a scope inside
// another of the same relay keeps the outer scope's target, so the relay
// never passes polls on to itself.
RelayScope::RelayScope(InterruptRelay& relay) noexcept
    : relay_(relay),
      previous_target_(std::exchange(relay.target_, current_interrupt() == &relay.interrupt_
                                                        ? relay.target_
                                                        : current_interrupt())),
      scope_(&relay.interrupt_) {}

RelayScope::~RelayScope() { relay_.target_ = previous_target_; }

namespace {

Matches relayed_walk(InterruptRelay& relay, const Regex& regex, std::string_view text, Want want,
                     std::size_t from) {
    const RelayScope relayed(relay);
    return Matches(regex, text, want, from);
}

}  // namespace

SignalledMatches::SignalledMatches(const Regex& regex, std::string_view text, Want want, std::size_t from)
    : relay_(std::make_unique<InterruptRelay>()), matches_(relayed_walk(*relay_, regex, text, want, from)) {}

std::optional<Match> SignalledMatches::next() {
    const SignalPolling signals;
    const RelayScope relayed(*relay_);
    return matches_.next();
}

}  // namespace quarn::python
