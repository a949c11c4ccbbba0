// The C interface's fault guard: no valid input reaches a fault, so the
// guard is driven here by bodies that throw what the core could throw.

#include "ffi/guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "error/fault.h"

namespace quarn::ffi {
namespace {

TEST(FfiGuard, HandsOnTheBodysResult) {
    const auto result = guard([] { return std::string("kept"); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "kept");

    int value = 7;
    const auto pointer = guard([&] { return &value; });
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(*pointer, &value);

    bool failed = false;
    EXPECT_EQ(guard([&] { return &value; },
                    [&](Failure) noexcept {
                        failed = true;
                        return static_cast<int*>(nullptr);
                    }),
              &value);
    EXPECT_FALSE(failed);
}

TEST(FfiGuard, EveryEscapingExceptionBecomesAFailure) {
    struct Row {
        const char* what;
        void (*raise)();
        Failure failure;
    };
    const Row rows[] = {
        {"internal fault", [] { fault("state beyond the table"); }, Failure::Fault},
        {"out of memory", [] { throw std::bad_alloc(); }, Failure::OutOfMemory},
        {"array new too long", [] { throw std::bad_array_new_length(); }, Failure::OutOfMemory},
        {"foreign exception", [] { throw std::out_of_range("at"); }, Failure::Fault},
        {"not even an exception", [] { throw 42; }, Failure::Fault},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto result = guard([&]() -> int* {
            row.raise();
            return nullptr;
        });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.failure);
        // With a failure handler: its result, given the same Failure.
        std::optional<Failure> handed;
        int fallback = 0;
        const int* value = guard(
            [&]() -> int* {
                row.raise();
                return nullptr;
            },
            [&](Failure f) noexcept {
                handed = f;
                return &fallback;
            });
        EXPECT_EQ(value, &fallback);
        EXPECT_EQ(handed, row.failure);
    }
    static_assert(noexcept(guard([]() -> int { throw std::bad_alloc(); })));
    static_assert(noexcept(guard([]() -> int { throw std::bad_alloc(); }, [](Failure) noexcept { return 0; })));
}

TEST(FfiGuard, ReleasesWhatTheBodyBuiltBeforeItFailed) {
    int released = 0;
    // A local class cannot use the test's variables directly, so the counter is reached through a
    // pointer.
    struct Counted {
        int* released;
        ~Counted() { ++*released; }
    };
    const auto result = guard([&]() -> Counted* {
        // Ownership stays with partial until release(), which the fault forestalls, so unwinding
        // deletes the object once and released goes from 0 to 1.
        std::unique_ptr<Counted> partial(new Counted{&released});
        fault("broken after allocating");
        return partial.release();
    });
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace quarn::ffi
