#pragma once
// The engines the benchmark measures, each behind the same three operations:
// compile a benchmark's pattern, count its matches over a haystack, and find
// the first match in a short text. quarn reads the dialect's form of the
// pattern, every peer the common form.
//
// Every count loop follows one rule, written out by hand for each peer so
// that all engines do the same work: after a non-empty match the next search
// starts at its end (an empty match right there is reported), after an empty
// match one character (not one byte) further on. A loop publishes the end of
// each match in `progress`, so a supervisor that stops a slow run can say how
// much of the haystack it got through.

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite.h"

namespace quarn::bench {

struct Policy;
struct Timing;

// Which match a search reports from the leftmost start.
enum class Rule { Longest, First };

using Progress = std::atomic<std::size_t>;

// A compiled pattern that counts its matches in a text.
using Counter = std::function<std::expected<Tally, std::string>(std::string_view text, Progress& progress)>;
// A compiled pattern that says whether a text holds a match (computing its
// bounds, as a caller that reads the match would).
using Finder = std::function<bool(std::string_view text)>;

struct Engine {
    std::string name;
    Rule rule = Rule::Longest;
    // Measured on a slice of each haystack only (too slow, or byte-based).
    bool small_inputs_only = false;
    // A wrong count from this engine is an error of the run (false for an
    // engine whose semantics differ in known ways, which is then only shown).
    bool strict = true;
    // Whether the engine's throughput competes for "best peer" (false for an
    // engine whose matches are of another kind, shown apart).
    bool best_peer = true;
    // Counts follow neither rule: never checked, only shown.
    bool unchecked = false;
    // An engine in another process that times itself: counts over text under
    // the policy and reports the timing (compile_counter is then empty).
    std::function<Timing(const Benchmark&, std::string_view text, const Policy&)> external_count;
    std::function<std::expected<Counter, std::string>(const Benchmark&)> compile_counter;
    std::function<std::expected<Finder, std::string>(const Benchmark&)> compile_finder;
};

[[nodiscard]] Engine quarn_engine();
[[nodiscard]] Engine re2_engine(Rule rule);
[[nodiscard]] Engine pcre2_engine();
[[nodiscard]] Engine std_regex_engine();
// Rust's regex crate, through the runner bench/rust builds (its path);
// absent when the runner is not there.
[[nodiscard]] std::optional<Engine> rust_regex_engine(const std::string& runner_path);
// Hyperscan, when this build has it: it reports every match end it finds
// (no leftmost-longest or leftmost-first rule), so its counts are shown
// apart and its speed is not a best peer.
[[nodiscard]] std::optional<Engine> hyperscan_engine();
// The machine's memory bandwidth for a byte search: glibc memchr for a byte
// the text lacks, the bound a single-literal search can hope for.
[[nodiscard]] Engine memchr_engine();

// The C face, loaded from libquarn.so at run time so that the tool builds
// and runs without it: short-text finders, and a counter that walks every
// match. Texts handed to its finders must be followed by a NUL byte (views
// of whole std::strings are); the walk takes any view.
struct CFace {
    Engine find;      // quarn_find, then quarn_free_match
    Engine is_match;  // quarn_is_match
    Engine walk;      // quarn_find_all and quarn_matches_next; no counter when the library lacks them
    Engine unchecked_walk;  // the same with quarn_find_all_unchecked; no counter when the library lacks it
};
[[nodiscard]] std::expected<CFace, std::string> load_cface(const std::string& library_path);

// The next search position after a match [start, end) in text.
[[nodiscard]] std::size_t next_search_start(std::string_view text, std::size_t start, std::size_t end);

// The flag group a common-syntax pattern opens with ("(?i)", "(?m)", "(?s)",
// or a combination), and the pattern without it; for engines that take
// flags as options.
struct LeadingFlags {
    bool case_insensitive = false;
    bool multi_line = false;
    bool dot_all = false;
    std::string_view body;
};
[[nodiscard]] LeadingFlags split_leading_flags(std::string_view pattern);

}  // namespace quarn::bench
