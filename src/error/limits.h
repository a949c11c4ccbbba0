#pragma once
// The library's only limits. Each one turns a hostile pattern into a
// CompileError whose text names the limit, instead of a dead process; none
// caps the text or the work of a search. Both are far above any real pattern.
// The README lists them; change them here and there together.

#include <cstddef>
#include <string>

namespace quarn {

// Groups of any kind ("(", "(?:", "(>:", ...) nested inside each other. The
// compiler, the copy and destruction of trees and automata, and the
// evaluation of lookarounds nested in lookarounds recurse once per level
// (the parser does not: it keeps its own stack), so this bounds their
// stack: the whole limit fits in a 256 KB thread stack
// (tests/unit/stack_test.cpp).
inline constexpr std::size_t kMaxNesting = 500;

// States of the automaton, counting every copy of a counted repetition and
// every lookaround sub-automaton, plus the entries of their epsilon-closure
// lists. Every state heads its own closure list and every Epsilon
// transition adds its target to one, so states twice over plus Epsilon
// transitions, counted from the tree before anything is allocated, is a
// lower bound: "(((a{1000}){1000}){1000})" and "a{499000}" fail at once. The
// rest of the closure entries are counted as the lists are built, and the
// build stops at the limit. At the limit an automaton takes a few hundred
// megabytes.
inline constexpr std::size_t kMaxAutomatonSize = 2'000'000;

inline std::string nesting_limit_message() {
    return "pattern nests groups deeper than the limit of " + std::to_string(kMaxNesting) +
           " levels";
}

inline std::string size_limit_message() {
    return "automaton would exceed the size limit of " + std::to_string(kMaxAutomatonSize) +
           " states and closure entries";
}

}  // namespace quarn
