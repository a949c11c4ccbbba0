// SignalPolling; see signals.h.

#include "signals.h"

#include <Python.h>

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

}  // namespace quarn::python
