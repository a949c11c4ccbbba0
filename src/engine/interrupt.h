#pragma once
// Stopping a long search from outside. A caller that wants a search to be
// interruptible installs an Interrupt for the duration of the call
// (InterruptScope, on the calling thread); every search begun on that
// thread meanwhile asks it, at bounded intervals of its work, whether to
// stop. The engines charge their work to the search's InterruptCheck: the
// automaton engines once per text position (as many units as threads they
// moved), the lazy DFA once per kDfaPollBytes bytes of text, so a poll
// comes every kInterruptInterval units or so whatever the engine. Without an
// Interrupt the cost is one test of a null pointer per position, and none at
// all in the DFA's inner loop.
//
// A stop ends the search by throwing SearchInterrupted, which, like
// std::bad_alloc, no core code catches: every cache a search was using is
// left sound or dropped, so the Regex answers the next search as before.
// A stop function may instead throw an exception of its own; it passes
// through the search unchanged (the Python face throws its "error already
// set" exception that way).
//
// Why a scope on the thread rather than a parameter of every search: each
// face has several entry points (find, is_match, match_at, find_all,
// substitution) and they all end in a SearchContext, which takes the
// thread's Interrupt when it is made. A Regex stays immutable and shared;
// the Interrupt belongs to the caller's thread and call.
// Tested by tests/unit/interrupt_test.cpp.

#include <cstddef>
#include <exception>

namespace quarn {

struct Interrupt {
    // True: stop the search. Called with `data`, on the searching thread.
    bool (*stop)(void* data) = nullptr;
    void* data = nullptr;
};

class SearchInterrupted : public std::exception {
public:
    const char* what() const noexcept override { return "search interrupted"; }
};

// Installs `interrupt` (null: none) for the searches this thread begins
// until the scope ends; scopes nest.
class InterruptScope {
public:
    explicit InterruptScope(const Interrupt* interrupt) noexcept;
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
    ~InterruptScope();

private:
    const Interrupt* previous_;
};

// The Interrupt installed on this thread, or null.
[[nodiscard]] const Interrupt* current_interrupt() noexcept;

// Units of work between two polls.
inline constexpr std::size_t kInterruptInterval = std::size_t{1} << 16;
// Bytes of text the lazy DFA walks between two polls.
inline constexpr std::size_t kDfaPollBytes = std::size_t{1} << 16;

// One search's countdown to its next poll.
class InterruptCheck {
public:
    InterruptCheck() noexcept : interrupt_(current_interrupt()) {}

    bool armed() const { return interrupt_ != nullptr; }
    // Work done; polls once kInterruptInterval units have been charged.
    void charge(std::size_t work) {
        if (interrupt_ == nullptr) return;
        if (work >= left_) {
            poll();
        } else {
            left_ -= work;
        }
    }
    // Asks the Interrupt now (throws SearchInterrupted on a stop).
    void poll();

private:
    const Interrupt* interrupt_;
    std::size_t left_ = kInterruptInterval;
};

}  // namespace quarn
