#pragma once
// The property of the compile road, shared by the libFuzzer target
// (fuzz/compile_fuzzer.cpp) and the replay of past findings
// (tests/unit/fuzz_regressions_test.cpp): any valid UTF-8 pattern yields a
// syntax tree or a RegexError, never an InternalFault or a crash, and
// Regex::new_ agrees with the parser.
//
// What "a tree" means is checked, not assumed: Concat and Alternation hold
// two or more items, no Quantified holds a Quantified directly, a class has
// items, flags are letters of "imsx", a relative backreference is negative,
// groups nest at most kMaxNesting deep. An error must be one the parser
// can produce: UnexpectedToken with a span inside the pattern (its `found`
// never empty), InvalidQuantifier for a brace count, or the nesting limit.
// Regex::new_ must fail with the parser's own error when the parser fails,
// and otherwise succeed or fail only with the automaton size limit.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ast/ast.h"
#include "engine/regex.h"
#include "error/error.h"
#include "error/fault.h"
#include "error/limits.h"
#include "parser/parser.h"
#include "unicode/utf8.h"

namespace quarn::fuzzing {

// What is wrong with a tree made by the parser, or none. Walks with its own
// stack, like every walk that may meet a deep tree.
inline std::optional<std::string> tree_fault(const Expr& root) {
    struct Visit {
        const Expr* expr;
        std::size_t groups;  // groups around this node
    };
    std::vector<Visit> stack{{&root, 0}};
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        const Expr& e = *v.expr;
        if (v.groups > kMaxNesting) return "groups nest deeper than the limit";
        auto inside = [&](const Box<Expr>& child) { stack.push_back({child.get(), v.groups + 1}); };
        if (const auto* concat = std::get_if<Expr::Concat>(&e.node)) {
            if (concat->items.size() < 2) return "Concat with fewer than two items";
            for (const Expr& item : concat->items) stack.push_back({&item, v.groups});
        } else if (const auto* alternation = std::get_if<Expr::Alternation>(&e.node)) {
            if (alternation->items.size() < 2) return "Alternation with fewer than two items";
            for (const Expr& item : alternation->items) stack.push_back({&item, v.groups});
        } else if (const auto* quantified = std::get_if<Expr::Quantified>(&e.node)) {
            if (std::holds_alternative<Expr::Quantified>(quantified->expr->node))
                return "Quantified directly inside Quantified";
            const Quantifier& q = quantified->quantifier;
            if (q.kind == Quantifier::Kind::Range && q.max < q.min) return "Range with max < min";
            if (q.kind == Quantifier::Kind::ZeroOrOne && !q.greedy) return "lazy ZeroOrOne";
            stack.push_back({quantified->expr.get(), v.groups});
        } else if (const auto* cls = std::get_if<Expr::CharClass>(&e.node)) {
            if (cls->cls.items.empty()) return "CharClass without items";
        } else if (const auto* flags = std::get_if<Expr::ModeFlags>(&e.node)) {
            if (flags->flags.empty() || flags->flags.find_first_not_of("imsx") != std::string::npos)
                return "ModeFlags with letters outside imsx";
            inside(flags->expr);
        } else if (const auto* relative = std::get_if<Expr::RelativeBackref>(&e.node)) {
            if (relative->offset >= 0) return "RelativeBackref not negative";
        } else if (const auto* shorthand = std::get_if<Expr::Shorthand>(&e.node)) {
            if (std::string_view("dDwWsS").find(shorthand->letter) == std::string_view::npos)
                return "Shorthand with a letter outside dDwWsS";
        } else if (const auto* g = std::get_if<Expr::Group>(&e.node)) {
            inside(g->expr);
        } else if (const auto* g = std::get_if<Expr::NonCapturing>(&e.node)) {
            inside(g->expr);
        } else if (const auto* g = std::get_if<Expr::NamedGroup>(&e.node)) {
            inside(g->expr);
        } else if (const auto* g = std::get_if<Expr::Lookahead>(&e.node)) {
            inside(g->expr);
        } else if (const auto* g = std::get_if<Expr::NegativeLookahead>(&e.node)) {
            inside(g->expr);
        } else if (const auto* g = std::get_if<Expr::Lookbehind>(&e.node)) {
            inside(g->expr);
        } else if (const auto* g = std::get_if<Expr::NegativeLookbehind>(&e.node)) {
            inside(g->expr);
        } else if (const auto* g = std::get_if<Expr::Atomic>(&e.node)) {
            inside(g->expr);
        } else if (const auto* g = std::get_if<Expr::Conditional>(&e.node)) {
            inside(g->expr);
        }
    }
    return std::nullopt;
}

// What is wrong with an error the parser returned for `pattern`, or none.
inline std::optional<std::string> parse_error_fault(const RegexError& error,
                                                    std::string_view pattern) {
    if (error == RegexError::compile(nesting_limit_message())) return std::nullopt;
    const auto* parse_error = std::get_if<RegexError::ParseError>(&error.error);
    if (parse_error == nullptr) return "an error other than ParseError: " + to_string(error);
    if (std::holds_alternative<ParseErrorKind::InvalidQuantifier>(parse_error->kind.kind))
        return std::nullopt;
    const auto* unexpected = std::get_if<ParseErrorKind::UnexpectedToken>(&parse_error->kind.kind);
    if (unexpected == nullptr) return "a parse error kind the parser never makes: " + to_string(error);
    if (!unexpected->span) return "UnexpectedToken without a span";
    const auto [start, end] = *unexpected->span;
    if (start > end || end > count_chars(pattern)) return "span outside the pattern";
    if (unexpected->found.empty() || unexpected->expected.empty()) return "empty expected or found";
    return std::nullopt;
}

// Whether Regex::new_ agrees with the parser's answer `tree` for `pattern`:
// the same error when the parser failed, else success or the automaton size
// limit. Returns what broke, or none.
inline std::optional<std::string> compile_agreement_fault(
    std::string_view pattern, const std::expected<Expr, RegexError>& tree) {
    auto regex = Regex::new_(pattern);
    if (!tree) {
        if (regex) return "Regex::new_ accepted what the parser refused";
        if (!(regex.error() == tree.error()))
            return "Regex::new_ reported " + to_string(regex.error()) + ", the parser " +
                   to_string(tree.error());
    } else if (!regex && !(regex.error() == RegexError::compile(size_limit_message()))) {
        return "Regex::new_ refused a parsed tree: " + to_string(regex.error());
    }
    return std::nullopt;
}

// Whether to run the compiler on a parsed pattern, decided by the caller
// from the tree (the fuzz harness skips patterns whose automaton would be
// costly to build; the replay of findings compiles everything).
using CompileFilter = bool (*)(const Expr& tree);

inline bool compile_everything(const Expr&) { return true; }

// The property for one pattern: none when it holds, else what broke, with
// the pattern's error or tree where that helps. Patterns that are not valid
// UTF-8 hold trivially: the faces refuse them before the core sees them.
inline std::optional<std::string> compile_property_fault(
    std::string_view pattern, CompileFilter should_compile = compile_everything) {
    if (!is_valid_utf8(pattern)) return std::nullopt;
    try {
        const auto tree = parse(pattern);
        if (tree) {
            if (auto fault = tree_fault(*tree)) return *fault + ": " + dump(*tree);
            if (!should_compile(*tree)) return std::nullopt;
        } else if (auto fault = parse_error_fault(tree.error(), pattern)) {
            return fault;
        }
        return compile_agreement_fault(pattern, tree);
    } catch (const InternalFault& fault) {
        return std::string("internal fault: ") + fault.what();
    }
}

}  // namespace quarn::fuzzing
