#pragma once
// The fault guard of the C interface. Every C function that reaches into the
// core runs that work through guard(), so that no exception ever unwinds into
// a C caller: an InternalFault (our own broken invariant) and std::bad_alloc
// (memory ran out) come back as a Failure value, and the caller turns it into
// its documented failure result ("panic during regex find", a null pointer,
// 0). Any other exception escaping the core is a broken invariant too and is
// reported as a fault. Whatever the body built before it threw is released by
// the unwinding itself; nothing outlives a failed call.
// Tested by tests/unit/ffi_guard_test.cpp.

#include <exception>
#include <expected>
#include <new>
#include <type_traits>

#include "error/fault.h"

namespace quarn::ffi {

enum class Failure { Fault, OutOfMemory };

// Runs body() and returns its result, or the Failure it ended in.
template <typename Body>
[[nodiscard]] auto guard(Body&& body) noexcept
    -> std::expected<std::invoke_result_t<Body&>, Failure> {
    static_assert(!std::is_void_v<std::invoke_result_t<Body&>>,
                  "the guarded body returns the value that its C function hands on");
    try {
        return body();
    } catch (const InternalFault&) {
        return std::unexpected(Failure::Fault);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Failure::OutOfMemory);
    } catch (...) {
        return std::unexpected(Failure::Fault);
    }
}

// Runs body() and returns its result, or on failure what
// on_failure(Failure) returns, which must not throw: for a function whose
// failure result is a value of the body's own type (quarn_find's null), so
// that its path out of a body that succeeded tests nothing.
template <typename Body, typename OnFailure>
[[nodiscard]] auto guard(Body&& body, OnFailure&& on_failure) noexcept -> std::invoke_result_t<Body&> {
    static_assert(std::is_nothrow_invocable_r_v<std::invoke_result_t<Body&>, OnFailure&, Failure>,
                  "the failure's result is made without throwing");
    try {
        return body();
    } catch (const InternalFault&) {
        return on_failure(Failure::Fault);
    } catch (const std::bad_alloc&) {
        return on_failure(Failure::OutOfMemory);
    } catch (...) {
        return on_failure(Failure::Fault);
    }
}

}  // namespace quarn::ffi
