#pragma once
// The property of searching, shared by the libFuzzer target
// (fuzz/match_fuzzer.cpp) and the replay of past findings
// (tests/unit/fuzz_regressions_test.cpp): for any valid UTF-8 pattern that
// compiles and any valid UTF-8 text, every engine the search plan can be
// forced to (tests/support/engines.h) reports exactly what the oracle
// reports (one exact attempt per start, lookaround by plain runs): find
// with captures and with Want::Bounds, find_at, match_at and try_match_at
// at every position, every match of find_all, and is_match. Nothing faults
// and nothing crashes.
//
// Input: the first byte gives the pattern's length (mod 64), the pattern
// follows, the rest is the text.
//
// Cost filter (harness only): the oracle makes one exact attempt per start
// and answers lookaround by runs per position, so automata over a few
// thousand states or long texts would make a run slow without finding
// more; such inputs are skipped.

#include <optional>
#include <string>
#include <string_view>

#include "engine/regex.h"
#include "support/engines.h"
#include "unicode/utf8.h"

namespace quarn::fuzzing {

inline constexpr std::size_t kMaxFuzzStates = 4000;
inline constexpr std::size_t kMaxFuzzText = 256;

// What went wrong, as a ready-to-paste case, or none.
inline std::optional<std::string> match_fault(std::string_view pattern, std::string_view text) {
    if (!is_valid_utf8(pattern) || !is_valid_utf8(text) || text.size() > kMaxFuzzText) return std::nullopt;
    const auto base = Regex::new_(pattern);
    if (!base || base->nfa().states.size() > kMaxFuzzStates) return std::nullopt;
    const testing::Answers want(*base, text);
    for (const auto& engine : testing::engines()) {
        const auto re = Regex::new_(pattern, engine.options);
        if (!re) {
            return "compiling with the engine " + std::string(engine.name) + " forced failed: " + to_string(re.error());
        }
        if (!testing::serves(*re, engine)) continue;
        if (const auto m = testing::first_mismatch(*re, text, want)) {
            return testing::mismatch_case("regression-" + std::string(engine.name) + "-", pattern, text, *re, want,
                                          engine.name, *m);
        }
    }
    return std::nullopt;
}

// The same for one raw fuzz input, split as the target splits it.
inline std::optional<std::string> match_input_fault(std::string_view input) {
    if (input.empty()) return std::nullopt;
    const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(input[0]) % 64, input.size() - 1);
    return match_fault(input.substr(1, n), input.substr(1 + n));
}

}  // namespace quarn::fuzzing
