#pragma once
// The search by the letter: the reference search (reference.h) with
// lookaround decided by its definition (a run per lookahead position; per
// lookbehind position, a run from every earlier start): no scan, no
// relaxation. The differential tests of the engines for backreferences,
// lookaround and find_all compare with it.

#include <optional>
#include <string_view>
#include <vector>

#include "support/reference.h"

namespace quarn::testing {

inline constexpr LookaroundPolicy kLiteral{.lookahead_scan_after = LookaroundPolicy::kNever,
                                           .lookbehind_scan = false,
                                           .relaxed_bodies = false};

inline std::optional<Match> literal_find(const Regex& re, std::string_view text, std::size_t from) {
    return reference_find(re, text, from, kLiteral);
}

inline std::vector<Match> literal_find_all(const Regex& re, std::string_view text) {
    return reference_find_all(re, text, kLiteral);
}

}  // namespace quarn::testing
