#pragma once
// The parser: descent over the lexer's tokens with one token of
// look-ahead, building an Expr tree or failing with the first error met. It
// never recovers and checks no group number, name or flag: numbering, name
// lookup and flag meaning belong to the compiler. Every failure is a
// ParseError UnexpectedToken carrying the current token's display text and
// span, except the two limits: an invalid count ("a{3,1}", or one beyond 32
// bits) is InvalidQuantifier, and groups nested deeper than kMaxNesting give
// a CompileError naming the limit.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ast/ast.h"
#include "error/error.h"
#include "lexer/lexer.h"

namespace quarn {

class Parser {
public:
    // Over a new lexer for `pattern` (valid UTF-8), holding its first token.
    explicit Parser(std::string_view pattern);

    [[nodiscard]] std::expected<Expr, RegexError> parse_alternation();
    [[nodiscard]] std::expected<Expr, RegexError> parse_sequence();
    // Requires the current token to equal `kind` (a payload-less kind) and moves past it.
    [[nodiscard]] std::expected<void, RegexError> expect(const Token& kind);
    [[nodiscard]] std::expected<std::uint32_t, RegexError> parse_number();

    const Token& token() const { return token_; }
    Span span() const { return span_; }

private:
    void bump();  // moves to the next token
    [[nodiscard]] std::expected<Expr, RegexError> parse_item();
    [[nodiscard]] std::expected<Expr, RegexError> parse_quantifier(Expr item);
    [[nodiscard]] std::expected<Expr, RegexError> parse_brace_count(Expr item);
    // The ASCII digits of a count as written (at least one), leading zeros kept.
    [[nodiscard]] std::expected<std::string, RegexError> parse_digits();
    // An alternation (or, with one_sequence, a sequence) with every group
    // inside it, read without recursion.
    [[nodiscard]] std::expected<Expr, RegexError> parse_nested(bool one_sequence);
    [[nodiscard]] std::expected<Expr, RegexError> parse_class();
    [[nodiscard]] RegexError unexpected(std::string expected) const;

    Token token_;
    Lexer lexer_;
    Span span_;
    std::size_t depth_ = 0;  // groups open around the current token
};

// A whole pattern: parse_alternation, then the check that the parser stopped
// at Eof ("a)" fails with "parse error: expected EOF, found `)`").
[[nodiscard]] std::expected<Expr, RegexError> parse(std::string_view pattern);

}  // namespace quarn
