#pragma once
// The three measurements, each run in a child under the cap: counting all
// matches in a haystack, compiling a pattern, and finding the first match in
// each of many short texts. Each is repeated until it is stable enough (a
// minimum number of repetitions and of total time) and reported by its
// median, which a busy shared machine disturbs least.

#include <string>
#include <string_view>
#include <vector>

#include "engines.h"
#include "suite.h"

namespace quarn::bench {

struct Policy {
    double cap_seconds = 10;  // per engine and benchmark, for compiling and for measuring apart
    double min_seconds = 1;   // repeat at least this long ...
    int min_reps = 3;         // ... and at least this often,
    int max_reps = 25;        // but never more often than this
};

struct Timing {
    enum class Status { Ok, Timeout, Error, Crash };
    Status status = Status::Ok;
    double median_seconds = 0;
    int reps = 0;
    Tally tally;
    // On a timeout: the end of the last match found over the text's size.
    double fraction = 0;
    bool timed_out_compiling = false;
    std::string message;
};

// Compiles once (not timed), then counts over text.
[[nodiscard]] Timing time_count(const Engine& engine, const Benchmark& b, std::string_view text,
                                const Policy& policy);
// How the time grows with the haystack: texts[0], texts[1], texts[2] are the
// haystack once, twice and four times. The three are counted in turn, round
// after round, so that a change of load on a shared machine touches all
// three alike; the growth is the median over rounds of t(2×)/t(1×) and
// t(4×)/t(1×).
struct Growth {
    Timing timing;  // status, rounds (reps), message
    double at_2 = 0;
    double at_4 = 0;
    Tally tallies[3];
};
[[nodiscard]] Growth time_growth(const Engine& engine, const Benchmark& b, const std::string (&texts)[3],
                                 const Policy& policy);

// Two engines counting over the same text, in turn, round after round (the
// order swapped each round), so that a change of load touches both alike:
// each engine's median time and the median over rounds of t(second) /
// t(first) within a round.
struct Pair {
    Timing timing;  // status, rounds (reps), message
    double seconds[2] = {};
    double ratio = 0;
    Tally tallies[2];
};
[[nodiscard]] Pair time_pair(const Engine& first, const Engine& second, const Benchmark& b, std::string_view text,
                             const Policy& policy);

// Times compile_counter alone.
[[nodiscard]] Timing time_compile(const Engine& engine, const Benchmark& b, const Policy& policy);
// One pass finds in every text; tally.count is the number of texts that
// hold a match; the median is that of whole passes.
[[nodiscard]] Timing time_finder(const Engine& engine, const Benchmark& b, const std::vector<std::string>& texts,
                                 const Policy& policy);

}  // namespace quarn::bench
