#pragma once
// The automaton: a Thompson NFA whose states are numbered from 0 in creation
// order and whose transitions are kept in insertion order, because the
// simulator visits them in that order and that order decides the reported
// captures (greedy and lazy repetition differ only in it). Lookaround
// transitions own complete sub-automata of their own, with their own group
// numbers and flags. An Nfa is a self-contained value: copies are deep.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ast/ast.h"
#include "ast/box.h"
#include "error/error.h"

namespace quarn {

struct Nfa;

struct Transition {
    struct Char { std::uint32_t c; };
    struct Any {};
    struct Epsilon {};
    // `table` is the class over 0..255; `above` lists the ranges of the class
    // above U+00FF (negation applied), so the class covers all of Unicode.
    struct Class {
        std::array<std::uint8_t, 32> table;
        CodePointRanges above;
        bool negated;
    };
    struct GroupStart { std::uint32_t group; };
    struct GroupEnd { std::uint32_t group; };
    struct Backref { std::uint32_t group; };
    struct RelativeBackref { std::int32_t offset; };
    struct StartAnchor {};
    struct EndAnchor {};
    struct WordBoundary {};
    struct NonWordBoundary {};
    struct Lookahead { Box<Nfa> nfa; };
    struct NegativeLookahead { Box<Nfa> nfa; };
    struct Lookbehind { Box<Nfa> nfa; };
    struct NegativeLookbehind { Box<Nfa> nfa; };

    // The sixteen kinds, in declaration order.
    std::variant<Char, Any, Epsilon, Class, GroupStart, GroupEnd, Backref, RelativeBackref,
                 StartAnchor, EndAnchor, WordBoundary, NonWordBoundary, Lookahead,
                 NegativeLookahead, Lookbehind, NegativeLookbehind>
        kind;
};

struct State {
    // Outgoing transitions with their target state, in insertion order.
    std::vector<std::pair<Transition, std::size_t>> transitions;
};

// The entry and exit state of a compiled piece; the exit has no outgoing
// transitions when the fragment is returned.
struct Fragment {
    std::size_t in;
    std::size_t out;
};

struct Nfa {
    std::vector<State> states;
    std::size_t start = 0;
    std::size_t accept = 0;
    std::uint32_t group_count = 1;  // 1 + capturing-group compilations so far
    std::vector<std::uint32_t> group_order;  // unnamed groups, in compile order
    std::unordered_map<std::string, std::uint32_t> group_names;
    // For each state: the states reachable through Epsilon alone, itself first,
    // in depth-first order with the last Epsilon transition followed first.
    std::vector<std::vector<std::size_t>> epsilon_closures;
    bool case_insensitive = false;
    bool multiline = false;
    bool dot_all = false;

    // Compiles a tree into a new automaton. The only failure is the size
    // limit (kMaxAutomatonSize), checked before anything is allocated.
    [[nodiscard]] static std::expected<Nfa, RegexError> from_expr(const Expr& expr);

    std::size_t new_state();
    // `from` must be a state number below states.size() (else an InternalFault).
    void add_transition(std::size_t from, Transition transition, std::size_t to);

    // No Char above 127 and no Class table with a bit from 128 to 255; other
    // kinds, lookaround sub-automata included, are not looked at.
    [[nodiscard]] bool is_ascii_only() const;

    [[nodiscard]] Nfa clone() const { return *this; }
};

// Builds the epsilon_closures of every state of nfa (not of its
// sub-automata). With a budget, each entry is charged to it and the build
// stops, returning false, once the budget would be exceeded.
void build_epsilon_closures(Nfa& nfa);
[[nodiscard]] bool build_epsilon_closures(Nfa& nfa, std::uint64_t& budget);

// The compile steps behind from_expr, one per construct that has its own
// rule; each returns the fragment it built inside nfa.
Fragment compile_empty(Nfa& nfa);
Fragment compile_expr(Nfa& nfa, const Expr& expr);
Fragment compile_backref(Nfa& nfa, std::uint32_t group);
Fragment compile_word_boundary(Nfa& nfa, bool negated);
Fragment compile_lookahead(Nfa& nfa, const Expr& body, bool positive);
Fragment compile_lookbehind(Nfa& nfa, const Expr& body, bool positive);

// A readable listing of an automaton for tests and debugging, one state a line:
//   0: Epsilon->1 Char(a)->2
// Sub-automata are listed indented below their transition.
[[nodiscard]] std::string dump(const Nfa& nfa);

}  // namespace quarn
