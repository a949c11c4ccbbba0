#pragma once
// The search by the letter, under the names the backreference, lookaround
// and find_all tests use: the oracle of reference.h, whose lookaround is
// decided by its definition (a run per lookahead position; per lookbehind
// position, a run from every earlier start): no scan, no window, no
// relaxation.

#include <optional>
#include <string_view>
#include <vector>

#include "support/reference.h"

namespace quarn::testing {

inline std::optional<Match> literal_find(const Regex& re, std::string_view text, std::size_t from) {
    return reference_find(re, text, from);
}

inline std::vector<Match> literal_find_all(const Regex& re, std::string_view text) {
    return reference_find_all(re, text);
}

}  // namespace quarn::testing
