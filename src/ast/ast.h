#pragma once
// The syntax tree: what the parser read, one node kind per construct of the
// pattern language, also those the compiler later treats alike (an atomic, a
// conditional and a non-capturing group all compile the same way). The tree
// records what was written; the compiler decides what it means. A node owns
// its whole subtree; copies are deep. Depth is bounded by the parser's
// nesting limit, so the recursive destructor cannot exhaust the stack.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ast/box.h"

namespace quarn {

struct ClassItem {
    struct Single {
        std::uint32_t c;
        bool operator==(const Single&) const = default;
    };
    // lo..hi by code point, both included; lo > hi contains nothing.
    struct CharRange {
        std::uint32_t lo;
        std::uint32_t hi;
        bool operator==(const CharRange&) const = default;
    };
    // One of the ASCII sets d, D, w, W, s, S. Any other letter contains nothing.
    struct Predefined {
        std::uint32_t letter;
        bool operator==(const Predefined&) const = default;
    };
    std::variant<Single, CharRange, Predefined> item;
    bool operator==(const ClassItem&) const = default;
};

// Whether an item contains code point c (any code point, not only up to 255).
[[nodiscard]] bool contains(const ClassItem& item, std::uint32_t c);

// A sorted list of disjoint, non-adjacent inclusive code point ranges.
using CodePointRanges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct CharacterClass {
    std::vector<ClassItem> items;
    bool negated = false;

    // The 256-bit membership table over code points 0 to 255, negation
    // applied: bit j is bit (j mod 8) of byte (j div 8). An empty item list
    // gives no bit, or every bit when negated.
    [[nodiscard]] std::array<std::uint8_t, 32> to_lookup_table() const;

    // The whole class over all of Unicode (0 to 0x10FFFF), negation applied:
    // a class contains a character above U+00FF when one of its items does,
    // and a negated class covers every code point its items do not.
    [[nodiscard]] CodePointRanges to_ranges() const;

    [[nodiscard]] bool contains(std::uint32_t c) const;

    bool operator==(const CharacterClass&) const = default;
};

struct Quantifier {
    enum class Kind { ZeroOrMore, OneOrMore, ZeroOrOne, Exactly, AtLeast, Range };
    Kind kind = Kind::ZeroOrMore;
    std::uint32_t min = 0;  // Exactly, AtLeast, Range
    std::uint32_t max = 0;  // Range
    bool greedy = true;
    bool operator==(const Quantifier&) const = default;
};

struct Expr {
    struct Empty {};
    struct Literal { std::uint32_t c; };
    struct Dot {};
    struct Concat { std::vector<Expr> items; };       // two or more, pattern order
    struct Alternation { std::vector<Expr> items; };  // two or more, pattern order
    struct CharClass { CharacterClass cls; };
    struct Quantified { Box<Expr> expr; Quantifier quantifier; };
    struct Group { Box<Expr> expr; };
    struct NonCapturing { Box<Expr> expr; };
    struct NamedGroup { std::string name; Box<Expr> expr; };
    struct StartAnchor {};
    struct EndAnchor {};
    struct Backref { std::uint32_t number; };
    struct RelativeBackref { std::int32_t offset; };  // negative
    struct NamedBackref { std::string name; };
    struct Shorthand { char letter; };  // d D w W s S
    struct WordBoundary {};
    struct NonWordBoundary {};
    struct Lookahead { Box<Expr> expr; };
    struct NegativeLookahead { Box<Expr> expr; };
    struct Lookbehind { Box<Expr> expr; };
    struct NegativeLookbehind { Box<Expr> expr; };
    struct Atomic { Box<Expr> expr; };
    struct Conditional { Box<Expr> expr; };
    struct ModeFlags { std::string flags; Box<Expr> expr; };

    // The twenty-five kinds, in declaration order.
    std::variant<Empty, Literal, Dot, Concat, Alternation, CharClass, Quantified, Group,
                 NonCapturing, NamedGroup, StartAnchor, EndAnchor, Backref, RelativeBackref,
                 NamedBackref, Shorthand, WordBoundary, NonWordBoundary, Lookahead,
                 NegativeLookahead, Lookbehind, NegativeLookbehind, Atomic, Conditional,
                 ModeFlags>
        node;
};

// A stable one-line rendering of a tree for tests, e.g.
//   Concat(Literal(a), Quantified(Literal(b), ZeroOrMore, greedy))
// (format documented in ast/dump.cpp). Walks with an explicit stack.
[[nodiscard]] std::string dump(const Expr& expr);

}  // namespace quarn
