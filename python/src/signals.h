#pragma once
// Searches that a signal can stop. While a SignalPolling is alive, every
// search its thread begins polls for signals at the core's intervals of
// work (engine/interrupt.h): it runs PyErr_CheckSignals, taking the
// interpreter lock for it when the search runs detached (and then at most
// once per kDetachedPollInterval, so that threads searching in parallel do
// not queue for the lock). A handler that raises, as the default one for
// SIGINT raises KeyboardInterrupt, ends the search with PythonErrorSet, and
// the call returns with that exception. Tested by
// python/tests/test_interrupt.py.

#include <chrono>

#include "engine/interrupt.h"

namespace quarn::python {

inline constexpr std::chrono::milliseconds kDetachedPollInterval{20};

class SignalPolling {
public:
    SignalPolling() noexcept;
    SignalPolling(const SignalPolling&) = delete;
    SignalPolling& operator=(const SignalPolling&) = delete;

private:
    static bool poll(void* self);

    std::chrono::steady_clock::time_point last_detached_poll_{};
    Interrupt interrupt_;
    InterruptScope scope_;
};

}  // namespace quarn::python
