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
// as it lives, and so do the states it makes on the way (a relaxation's
// search, made on first use). One that outlives its call (quarn_re's
// MatchIterator, advanced by later calls) or that is stepped between calls
// into Python code (a replacement function) is a SignalledMatches: its
// SignalPoller lives as long as it does and is in force exactly while it
// steps. Made inside a SignalPolling, such a walk would go on polling that
// call's Interrupt once the call had ended and the Interrupt was gone.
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

// The Interrupt that polls for signals.
class SignalPoller {
public:
    SignalPoller() noexcept : interrupt_{poll, this} {}
    SignalPoller(const SignalPoller&) = delete;
    SignalPoller& operator=(const SignalPoller&) = delete;

    [[nodiscard]] const Interrupt* interrupt() const noexcept { return &interrupt_; }

private:
    static bool poll(void* self);

    std::chrono::steady_clock::time_point last_detached_poll_{};
    Interrupt interrupt_;
};

// A SignalPoller in force for the searches this thread begins while it lives.
class SignalPolling {
public:
    SignalPolling() noexcept : scope_(poller_.interrupt()) {}
    SignalPolling(const SignalPolling&) = delete;
    SignalPolling& operator=(const SignalPolling&) = delete;

private:
    SignalPoller poller_;
    InterruptScope scope_;
};

// A core Matches walk (engine/regex.h) whose every step polls for signals,
// in whatever call takes it, through a poller of its own: made and stepped
// with that poller in force, and with nothing else.
class SignalledMatches {
public:
    SignalledMatches(const Regex& regex, std::string_view text, Want want, std::size_t from = 0);
    [[nodiscard]] std::optional<Match> next();

private:
    // On the heap, so that a move leaves the walk polling the same poller;
    // declared first, so that it outlives the walk.
    std::unique_ptr<SignalPoller> poller_;
    Matches matches_;
};

}  // namespace quarn::python
