#pragma once
// The property of searching, shared by the libFuzzer target
// (fuzz/match_fuzzer.cpp) and the replay of past findings: for any valid
// UTF-8 pattern that compiles and any valid UTF-8 text, the search through
// Regex (first-byte filter, one-pass bounds scan, captures only on the
// match) reports exactly what one exact attempt per start position reports:
// the leftmost match with its captures, every match of find_all, and
// is_match. Nothing faults and nothing crashes.
//
// Cost filter (harness only): the reference makes one exact attempt per
// start, so automata over a few thousand states or long texts would make a
// run slow without finding more; such inputs are skipped.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "engine/regex.h"
#include "support/reference.h"
#include "unicode/utf8.h"

namespace quarn::fuzzing {

inline constexpr std::size_t kMaxFuzzStates = 4000;
inline constexpr std::size_t kMaxFuzzText = 256;

// What went wrong, as a ready-to-paste case, or none.
inline std::optional<std::string> match_fault(std::string_view pattern, std::string_view text) {
    if (!is_valid_utf8(pattern) || !is_valid_utf8(text) || text.size() > kMaxFuzzText) return std::nullopt;
    const auto re = Regex::new_(pattern);
    if (!re || re->nfa().states.size() > kMaxFuzzStates) return std::nullopt;
    const auto report = [&](std::string_view what, const std::string& got, const std::string& want) {
        return "[[case]]\nname = \"regression-\"\npattern = '" + std::string(pattern) + "'\ntext = \"" +
               std::string(text) + "\"\n# " + std::string(what) + ": got " + got + ", want " + want + "\n";
    };
    const auto want = testing::reference_find(*re, text, 0);
    const auto got = re->find(text);
    if (testing::show(got) != testing::show(want)) return report("find", testing::show(got), testing::show(want));
    if (re->is_match(text) != want.has_value()) return report("is_match", "the opposite", want ? "true" : "false");
    const auto all = re->find_all(text);
    const auto want_all = testing::reference_find_all(*re, text);
    std::string a, b;
    for (const auto& m : all) a += testing::show(m) + "; ";
    for (const auto& m : want_all) b += testing::show(m) + "; ";
    if (a != b) return report("find_all", a, b);
    return std::nullopt;
}

}  // namespace quarn::fuzzing
