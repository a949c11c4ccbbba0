#pragma once
// The characters a consuming transition takes, as sorted, disjoint, merged
// ranges of code points: exactly the c for which consumes(nfa, t, c) holds
// (any 32-bit value, so bytes of invalid UTF-8 decoded as themselves count
// too). The captures engines build their per-character tables from these
// ranges instead of asking consumes about every character, which keeps
// building a Regex cheap. Tested by tests/unit/captures_engines_test.cpp
// against consumes.

#include "ast/ast.h"
#include "nfa/nfa.h"

namespace quarn {

// Empty for a transition that consumes nothing.
[[nodiscard]] CodePointRanges taken_chars(const Nfa& nfa, const Transition& t);

}  // namespace quarn
