#pragma once
// Searches that a signal can stop. While a SignalPolling is alive, every
// search its thread begins polls for signals at the core's intervals of
// work (engine/interrupt.h): it runs PyErr_CheckSignals, taking the
// interpreter lock for it when the search runs detached (and then at most
// once per kDetachedPollInterval, so that threads searching in parallel do
// not queue for the lock). A handler that raises, as the default one for
// SIGINT raises KeyboardInterrupt, ends the search with PythonErrorSet, and
// the call returns with that exception.
//
// A search state polls the Interrupt in force when it was made for as long
// as it lives (engine/interrupt.h). One that outlives its call (quarn_re's
// MatchIterator, advanced by later calls) or that is advanced between calls
// into Python code (a replacement function) is made and advanced only
// inside a RelayScope of an InterruptRelay that lives as long as it does:
// it polls the relay, and the relay passes each poll on to the Interrupt
// in force where the current scope began, or to none between scopes. Made
// inside a SignalPolling alone, it would go on polling that call's
// Interrupt once the call had ended and the Interrupt was gone.
// Tested by python/tests/test_interrupt.py.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/interrupt.h"
#include "engine/regex.h"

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

class InterruptRelay {
public:
    InterruptRelay() noexcept : interrupt_{relay, this} {}
    InterruptRelay(const InterruptRelay&) = delete;
    InterruptRelay& operator=(const InterruptRelay&) = delete;

private:
    friend class RelayScope;
    static bool relay(void* self);

    Interrupt interrupt_;
    const Interrupt* target_ = nullptr;  // where polls go, while a scope is alive
};

// Installs `relay` for the searches this thread begins or advances, and
// points it at the Interrupt in force where the scope begins; scopes nest.
class RelayScope {
public:
    explicit RelayScope(InterruptRelay& relay) noexcept;
    RelayScope(const RelayScope&) = delete;
    RelayScope& operator=(const RelayScope&) = delete;
    ~RelayScope();

private:
    InterruptRelay& relay_;
    const Interrupt* previous_target_;
    InterruptScope scope_;
};

// A core Matches walk (engine/regex.h) made and stepped through its own
// relay: each step polls for signals in the call that takes it, whatever
// call made the walk and whatever ran between the steps.
class SignalledMatches {
public:
    SignalledMatches(const Regex& regex, std::string_view text, Want want, std::size_t from = 0);
    [[nodiscard]] std::optional<Match> next();

private:
    // On the heap, so that a move leaves the walk polling the same relay;
    // declared first, so that it outlives the walk.
    std::unique_ptr<InterruptRelay> relay_;
    Matches matches_;
};

}  // namespace quarn::python
