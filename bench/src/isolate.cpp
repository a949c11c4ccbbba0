// fork, poll, kill. The supervisor polls every millisecond rather than
// waiting on a signal: simple, and the cost is invisible next to the child's.

#include "isolate.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace quarn::bench {

// Cuts the message to 511 bytes to leave room for the NUL. The phase is stored last, so a
// supervisor that reads Failed finds the message complete.
void ChildReport::fail(std::string_view what) {
    const std::size_t n = std::min(what.size(), sizeof message - 1);
    std::memcpy(message, what.data(), n);
    message[n] = '\0';
    phase.store(Failed);
}

ChildReport& shared_report() {
    static ChildReport* report = [] {
        // MAP_SHARED keeps the page common to both processes across fork, so the parent sees what
        // the child writes.
        void* page = mmap(nullptr, sizeof(ChildReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) throw std::bad_alloc();
        return new (page) ChildReport;
    }();
    return *report;
}

ChildOutcome run_in_child(double cap_seconds, const std::function<void(ChildReport&)>& job, ChildReport& report) {
    // Rebuilt before the fork, so no phase or tally of an earlier run is left; a caller must copy
    // what it needs before the next run.
    std::destroy_at(&report);
    new (&report) ChildReport;
    const pid_t pid = fork();
    if (pid < 0) return {Ending::Failed, std::string("fork failed: ") + std::strerror(errno)};
    if (pid == 0) {
        job(report);
        // A job that called fail keeps its Failed phase; returning normally otherwise counts as
        // Done.
        if (report.phase.load() != ChildReport::Failed) report.phase.store(ChildReport::Done);
        _exit(0);
    }

    using Clock = std::chrono::steady_clock;
    const auto cap = std::chrono::duration<double>(cap_seconds);
    int seen_phase = ChildReport::Preparing;
    auto phase_start = Clock::now();
    int status = 0;
    while (true) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        const int phase = report.phase.load();
        // A new phase restarts the clock: under a cap of 10 s, 8 s of preparing and 9 s of running
        // both pass.
        if (phase != seen_phase) {
            seen_phase = phase;
            phase_start = Clock::now();
        }
        if (Clock::now() - phase_start > cap) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so no zombie remains.
            waitpid(pid, &status, 0);
            ChildOutcome out{Ending::TimedOut, "", seen_phase == ChildReport::Preparing};
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFSIGNALED(status)) return {Ending::Crashed, strsignal(WTERMSIG(status))};
    if (report.phase.load() == ChildReport::Failed) return {Ending::Failed, report.message};
    // A child that ended without a signal but never reached Done left before its job returned.
    if (report.phase.load() != ChildReport::Done) return {Ending::Crashed, "exited early"};
    return {Ending::Finished, ""};
}

}  // namespace quarn::bench
