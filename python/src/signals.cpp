// SignalPoller and SignalledMatches; see signals.h.

#include "signals.h"

#include <Python.h>

#include "binding.h"

namespace quarn::python {

bool SignalPoller::poll(void* data) {
    auto* self = static_cast<SignalPoller*>(data);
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

namespace {

Matches polled_walk(const SignalPoller& poller, const Regex& regex, std::string_view text, Want want,
                    std::size_t from) {
    const InterruptScope polled(poller.interrupt());
    return Matches(regex, text, want, from);
}

}  // namespace

SignalledMatches::SignalledMatches(const Regex& regex, std::string_view text, Want want, std::size_t from)
    : poller_(std::make_unique<SignalPoller>()), matches_(polled_walk(*poller_, regex, text, want, from)) {}

std::optional<Match> SignalledMatches::next() {
    const InterruptScope polled(poller_->interrupt());
    return matches_.next();
}

}  // namespace quarn::python
