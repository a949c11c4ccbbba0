#pragma once
// quarn --explain: what the tool knows about a pattern before searching:
// the sizes of its syntax tree and automaton, and the search plan with the
// reason for each engine (see engine/strategy.h).

#include <span>
#include <string>
#include <string_view>

#include "pattern.h"

namespace quarn::cli {

// Several lines, each ending in a line feed. `patterns` are the texts the
// user gave; `compiled` is what the tool searches with (their alternation,
// with -w, -x, -F and -i applied).
[[nodiscard]] std::string explain(std::span<const std::string> patterns, const Pattern& compiled);

}  // namespace quarn::cli
