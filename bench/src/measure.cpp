// Repetition inside the child: every repetition must give the same tally as
// the first (an engine that answers differently twice is broken, whatever
// its speed); the loop stops early when one more repetition would run past
// the cap, so a measurement that fits the cap is never cut off midway.

#include "measure.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>

#include "isolate.h"

namespace quarn::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Times engines by packing compilation and repeated work into a job, running it in a child and
// turning what the child left in a shared report into a Timing, Growth or Pair. The time_
// functions follow one path: shared_report, a job wrapped by guarded, run_in_child, then collect.
// Within the job a sample is stored before reps is raised, since the parent reads just the first
// reps samples, even from a child that was cut off. The growth and pair measurements put their own
// figures into the same report arrays, so what a slot means depends on the function that filled
// it.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Sorts a copy, leaving the report's samples in order. 1, 2, 3, 10 gives 2.5. count must be at
// least 1; the callers check that a repetition was completed.
double median_of(const double* values, int count) {
    std::vector<double> s(values, values + count);
    std::ranges::sort(s);
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
}

// Runs `once` repeatedly under the policy, inside the child. A repetition
// that runs a short operation `batch` times records the time of one.
template <typename Once>
void repeat(ChildReport& report, const Policy& policy, Once&& once, int batch = 1) {
    // Marks the end of preparation, so it has to come before the first repetition.
    report.phase.store(ChildReport::Running);
    const auto start = Clock::now();
    // The repetition number indexes the report's samples, so kMaxReps bounds it whatever the
    // policy asks for.
    const int max_reps = std::min(policy.max_reps, kMaxReps);
    for (int rep = 0; rep < max_reps; ++rep) {
        report.progress.store(0);
        const auto t0 = Clock::now();
        std::expected<Tally, std::string> tally = once();
        const double took = seconds_since(t0);
        if (!tally) return report.fail(tally.error());
        if (rep == 0) report.tally = *tally;
        else if (!(report.tally == *tally)) return report.fail("repetitions disagree on the count");
        // Stored before reps goes up, so a child stopped between the two lines leaves no counted
        // but unfilled sample. A 10 ms repetition with a batch of 500 is recorded as 20 µs.
        report.seconds[rep] = took / batch;
        report.reps.store(rep + 1);
        const double elapsed = seconds_since(start);
        // Both minimums must be met: with 3 repetitions and 0.5 s, a 2 s operation stops after the
        // third and a 100 ms one after about the fifth.
        if (rep + 1 >= policy.min_reps && elapsed >= policy.min_seconds) break;
        // Assumes the next repetition takes as long as this one. With a cap of 10 s and 6 s per
        // repetition, 6 + 6 exceeds 9, so it stops after one, even below min_reps.
        if (elapsed + took > policy.cap_seconds * 0.9) break;
    }
}

// Runs a short operation once to see how many runs make a repetition of
// about 10 ms, so that the clock's own cost disappears in the median.
template <typename Once>
std::expected<Tally, std::string> calibrate(Once&& once, int& batch) {
    const auto t0 = Clock::now();
    auto first = once();
    // The floor of one nanosecond avoids a division by zero when the clock has not moved. 2 µs
    // gives a batch of 5000; 50 ms gives 0.2, raised to 1.
    const double took = std::max(seconds_since(t0), 1e-9);
    batch = static_cast<int>(std::clamp(0.01 / took, 1.0, 1e6));
    return first;
}

// The job run in the child, with every exception turned into a failure:
// an InternalFault or bad_alloc from an engine is a result to report.
template <typename Job>
std::function<void(ChildReport&)> guarded(Job job) {
    // The job is copied, but the jobs in this file capture their caller's locals by reference, so
    // the wrapper must run before that caller returns.
    return [job](ChildReport& report) {
        try {
            job(report);
        } catch (const std::exception& e) {
            report.fail(std::string("exception: ") + e.what());
        } catch (...) {
            report.fail("unknown exception");
        }
    };
}

Timing collect(const ChildOutcome& outcome, const ChildReport& report, std::size_t text_size) {
    Timing t;
    t.reps = report.reps.load();
    t.tally = report.tally;
    // Filled in for any ending, so a run that failed late can carry a median beside its error
    // status.
    if (t.reps > 0) t.median_seconds = median_of(report.seconds, t.reps);
    switch (outcome.ending) {
        case Ending::Finished: t.status = Timing::Status::Ok; break;
        case Ending::Failed:
            t.status = Timing::Status::Error;
            t.message = outcome.detail;
            break;
        case Ending::Crashed:
            t.status = Timing::Status::Crash;
            t.message = outcome.detail;
            break;
        case Ending::TimedOut:
            // Repetitions that completed before the cap still make a measurement.
            if (t.reps > 0) break;
            t.status = Timing::Status::Timeout;
            t.timed_out_compiling = outcome.timed_out_preparing;
            // The end of the last match over the text's size: 250 of 1000 bytes gives 0.25.
            // Callers without a single text pass size 0 and get 0.
            t.fraction = text_size ? static_cast<double>(report.progress.load()) / static_cast<double>(text_size) : 0;
            break;
    }
    return t;
}

}  // namespace

Timing time_count(const Engine& engine, const Benchmark& b, std::string_view text, const Policy& policy) {
    ChildReport& report = shared_report();
    auto job = guarded([&](ChildReport& r) {
        // Compiled in the child, so a crash or hang there is contained as well, and before repeat,
        // so that it stays out of the samples.
        auto counter = engine.compile_counter(b);
        if (!counter) return r.fail(counter.error());
        repeat(r, policy, [&] { return (*counter)(text, r.progress); });
    });
    // collect takes the report by reference and reads it after run_in_child has returned.
    return collect(run_in_child(policy.cap_seconds, job, report), report, text.size());
}

Growth time_growth(const Engine& engine, const Benchmark& b, const std::string (&texts)[3], const Policy& policy) {
    ChildReport& report = shared_report();
    auto job = guarded([&](ChildReport& r) {
        auto counter = engine.compile_counter(b);
        if (!counter) return r.fail(counter.error());
        r.phase.store(ChildReport::Running);
        const auto start = Clock::now();
        for (int round = 0; round < std::min(policy.max_reps, kMaxReps); ++round) {
            double took[3] = {};
            for (int k = 0; k < 3; ++k) {
                const auto t0 = Clock::now();
                auto tally = (*counter)(texts[k], r.progress);
                // Kept above zero because took[0] is a divisor below.
                took[k] = std::max(seconds_since(t0), 1e-9);
                if (!tally) return r.fail(tally.error());
                if (round == 0) r.scaled_tally[k] = *tally;
                else if (!(r.scaled_tally[k] == *tally)) return r.fail("repetitions disagree on the count");
            }
            // Ratios are taken within one round, where the load is most alike: 10, 21 and 40 ms
            // give 2.1 and 4.0. Time proportional to length would give 2 and 4.
            r.growth[0][round] = took[1] / took[0];
            r.growth[1][round] = took[2] / took[0];
            // The single haystack's time, so timing.median_seconds refers to texts[0].
            r.seconds[round] = took[0];
            r.reps.store(round + 1);
            const double elapsed = seconds_since(start);
            const double round_time = took[0] + took[1] + took[2];
            if (round + 1 >= policy.min_reps && elapsed >= policy.min_seconds) break;
            // A whole round is the unit here: with 4 s rounds and a cap of 10 s, a second is begun
            // (8 is within 9) but not a third.
            if (elapsed + round_time > policy.cap_seconds * 0.9) break;
        }
    });
    Growth g;
    g.timing = collect(run_in_child(policy.cap_seconds, job, report), report, texts[2].size());
    const int rounds = report.reps.load();
    // collect leaves the status Ok for a timeout after a completed round, so those rounds still
    // count. Otherwise the growth figures stay 0.
    if (g.timing.status == Timing::Status::Ok && rounds > 0) {
        g.at_2 = median_of(report.growth[0], rounds);
        g.at_4 = median_of(report.growth[1], rounds);
        for (int k = 0; k < 3; ++k) g.tallies[k] = report.scaled_tally[k];
    }
    return g;
}

Pair time_pair(const Engine& first, const Engine& second, const Benchmark& b, std::string_view text,
               const Policy& policy) {
    ChildReport& report = shared_report();
    auto job = guarded([&](ChildReport& r) {
        // Both patterns are compiled before the timing starts, and either one failing ends the
        // whole pair.
        auto counters = std::array{first.compile_counter(b), second.compile_counter(b)};
        for (const auto& c : counters)
            if (!c) return r.fail(c.error());
        r.phase.store(ChildReport::Running);
        const auto start = Clock::now();
        for (int round = 0; round < std::min(policy.max_reps, kMaxReps); ++round) {
            double took[2] = {};
            for (int step = 0; step < 2; ++step) {
                // Even rounds run engine 0 first, odd rounds engine 1. k names the engine, not the
                // turn, so results land in the right slot either way.
                const int k = round % 2 == 0 ? step : 1 - step;
                const auto t0 = Clock::now();
                auto tally = (*counters[k])(text, r.progress);
                took[k] = std::max(seconds_since(t0), 1e-9);
                if (!tally) return r.fail(tally.error());
                if (round == 0) r.scaled_tally[k] = *tally;
                else if (!(r.scaled_tally[k] == *tally)) return r.fail("repetitions disagree on the count");
            }
            // The growth rows hold plain seconds per engine here and seconds holds the ratio, so
            // timing.median_seconds is a ratio for a pair; the times are in Pair::seconds.
            r.growth[0][round] = took[0];
            r.growth[1][round] = took[1];
            r.seconds[round] = took[1] / took[0];
            r.reps.store(round + 1);
            const double elapsed = seconds_since(start);
            if (round + 1 >= policy.min_reps && elapsed >= policy.min_seconds) break;
            if (elapsed + took[0] + took[1] > policy.cap_seconds * 0.9) break;
        }
    });
    Pair p;
    p.timing = collect(run_in_child(policy.cap_seconds, job, report), report, text.size());
    const int rounds = report.reps.load();
    if (p.timing.status == Timing::Status::Ok && rounds > 0) {
        p.seconds[0] = median_of(report.growth[0], rounds);
        p.seconds[1] = median_of(report.growth[1], rounds);
        p.ratio = median_of(report.seconds, rounds);
        p.tallies[0] = report.scaled_tally[0];
        p.tallies[1] = report.scaled_tally[1];
    }
    return p;
}

Timing time_compile(const Engine& engine, const Benchmark& b, const Policy& policy) {
    ChildReport& report = shared_report();
    // The counter is destroyed on return, so its destruction is timed too. The empty tally makes
    // all repetitions agree.
    auto compile_once = [&]() -> std::expected<Tally, std::string> {
        auto counter = engine.compile_counter(b);
        if (!counter) return std::unexpected(counter.error());
        return Tally{};
    };
    auto job = guarded([&](ChildReport& r) {
        int batch = 1;
        auto first = calibrate(compile_once, batch);
        if (!first) return r.fail(first.error());
        repeat(r, policy, [&]() -> std::expected<Tally, std::string> {
            for (int i = 0; i < batch; ++i) {
                // Stops at the first failed compilation, and repeat then reports it in place of a
                // sample.
                if (auto done = compile_once(); !done) return done;
            }
            return Tally{};
        }, batch);
    });
    return collect(run_in_child(policy.cap_seconds, job, report), report, 0);
}

Timing time_finder(const Engine& engine, const Benchmark& b, const std::vector<std::string>& texts,
                   const Policy& policy) {
    ChildReport& report = shared_report();
    auto job = guarded([&](ChildReport& r) {
        auto finder = engine.compile_finder(b);
        if (!finder) return r.fail(finder.error());
        auto pass = [&]() -> std::expected<Tally, std::string> {
            Tally tally;
            // Counts texts with a match, not matches, so the tally cannot exceed the number of
            // texts.
            for (const std::string& text : texts) tally.count += (*finder)(text) ? 1 : 0;
            return tally;
        };
        int batch = 1;
        auto first = calibrate(pass, batch);
        if (!first) return r.fail(first.error());
        repeat(r, policy, [&]() -> std::expected<Tally, std::string> {
            Tally tally;
            // Overwritten, not added up: if 40 texts match, a batch of 500 passes still reports
            // 40, whatever batch the calibration chose.
            for (int i = 0; i < batch; ++i) tally = pass().value_or(Tally{});
            return tally;
        }, batch);
    });
    return collect(run_in_child(policy.cap_seconds, job, report), report, 0);
}

}  // namespace quarn::bench
