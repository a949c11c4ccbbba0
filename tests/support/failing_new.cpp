// The replaced global operator new of failing_new.h. Every form a
// container or make_unique reaches ends in counted(): the array and nothrow
// forms included, so no allocation of the core escapes the count. Deletion
// stays the library's (its operator delete frees what malloc returned).
//
// Also built as a shared library (libquarn_failing_new.so) that a Python
// process loads with LD_PRELOAD: its operator new then serves the extension
// module, and the C functions at the end arm it through ctypes
// (python/tests/test_faults.py).

#include "support/failing_new.h"

#include <cstdlib>
#include <new>

namespace quarn::testing {
namespace {

std::uint64_t fail_at = 0;
std::uint64_t count = 0;
bool failed = false;

// Null when this is the allocation that must fail.
void* counted(std::size_t size) noexcept {
    if (fail_at != 0 && ++count == fail_at) {
        failed = true;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void fail_allocation(std::uint64_t n) {
    fail_at = n;
    count = 0;
    failed = false;
}

std::uint64_t allocations_since_armed() { return count; }

bool allocation_failed() { return failed; }

}  // namespace quarn::testing

void* operator new(std::size_t size) {
    if (void* p = quarn::testing::counted(size)) return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    if (void* p = quarn::testing::counted(size)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return quarn::testing::counted(size); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return quarn::testing::counted(size); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" [[gnu::visibility("default")]] void quarn_test_fail_allocation(unsigned long long n) {
    quarn::testing::fail_allocation(n);
}

extern "C" [[gnu::visibility("default")]] int quarn_test_allocation_failed() {
    return quarn::testing::allocation_failed() ? 1 : 0;
}
