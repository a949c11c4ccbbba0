#pragma once
// The one internal-fault mechanism. A broken invariant inside the library is
// our bug, not the user's: it travels as an InternalFault exception that no
// core code catches. Only the two faces catch it (the C functions turn it
// into their "panic during ..." result, the Python module into its own
// BaseException subclass). No valid input is meant to reach it.

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace quarn {

class InternalFault : public std::exception {
public:
    InternalFault(std::string_view what, std::source_location where);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Throws an InternalFault naming `what` and the place of the call.
[[noreturn]] void fault(std::string_view what,
                        std::source_location where = std::source_location::current());

inline void check(bool holds, std::string_view what,
                  std::source_location where = std::source_location::current()) {
    if (!holds) fault(what, where);
}

}  // namespace quarn
