#pragma once
// quarn --explain: what the tool knows about a pattern before searching:
// the sizes of its syntax tree and automaton, and the search plan with the
// reason for each engine (see engine/strategy.h).

#include <string>
#include <string_view>

#include "pattern.h"

namespace quarn::cli {

// Several lines, each ending in a line feed. `pattern` is the text the
// user gave; `compiled` is what the tool searches with.
[[nodiscard]] std::string explain(std::string_view pattern, const Pattern& compiled);

}  // namespace quarn::cli
