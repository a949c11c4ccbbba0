#pragma once
// Runs one measurement in a child process under a time cap. A slow engine
// (the exact simulation on a large alternation, a backtracker on a
// pathological pattern) cannot be interrupted inside a search call, and a
// recursive one may overflow its stack; in a child both are harmless: the
// supervisor kills it at the cap and reads how far it got from memory the
// two processes share. The child ends with _exit, running no destructors of
// the state it inherited.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engines.h"
#include "suite.h"

namespace quarn::bench {

inline constexpr int kMaxReps = 200;

// What a child publishes while it runs. Lives in shared memory: plain data
// and lock-free atomics only.
struct ChildReport {
    enum Phase : int { Preparing, Running, Done, Failed };
    std::atomic<int> phase{Preparing};
    Progress progress{0};
    std::atomic<int> reps{0};
    double seconds[kMaxReps] = {};
    Tally tally;
    // Interleaved runs over repeated haystacks: per round, the time at 2×
    // and at 4× over the time at 1×, and the tally at each size. Runs of
    // two engines in turn keep their times here, and their tallies in the
    // first two.
    double growth[2][kMaxReps] = {};
    Tally scaled_tally[3];
    char message[512] = {};

    void fail(std::string_view what);
};

enum class Ending { Finished, Failed, TimedOut, Crashed };

struct ChildOutcome {
    Ending ending = Ending::Finished;
    std::string detail;  // the failure message, or the signal that ended the child
    bool timed_out_preparing = false;
};

// Runs job(report) in a child. The cap applies to each phase separately:
// preparing (compiling) and running (the measured repetitions).
[[nodiscard]] ChildOutcome run_in_child(double cap_seconds, const std::function<void(ChildReport&)>& job,
                                        ChildReport& report);

// The shared page the report lives in, mapped once per process.
[[nodiscard]] ChildReport& shared_report();

}  // namespace quarn::bench
