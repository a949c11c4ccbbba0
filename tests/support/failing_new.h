#pragma once
// A test-only allocation hook: the program that links failing_new.cpp
// replaces the global operator new so that, once armed, the N-th allocation
// from the arming on throws std::bad_alloc (nothrow forms return null).
// Only that one allocation fails; the ones after it succeed, as they would
// when memory comes back. Not thread-safe: arm it around one call on one
// thread. Used by tests/unit/fault_injection_test.cpp.

#include <cstdint>

namespace quarn::testing {

// Fails the n-th allocation from now on (counting from 1); 0 disarms.
void fail_allocation(std::uint64_t n);
// Allocations made since the last fail_allocation call.
std::uint64_t allocations_since_armed();
// Whether the armed allocation was reached (and failed).
bool allocation_failed();

}  // namespace quarn::testing
