// Construction and text rendering of RegexError. The texts are part of the
// external contract (both faces pass them on unchanged), so every blank and
// apostrophe below is deliberate; characters are written as their UTF-8 bytes
// and strings are inserted verbatim, never escaped or shortened. A span of an
// unexpected token is carried for callers but never printed.
// Tested by tests/unit/error_test.cpp.

#include "error/error.h"
#include "error/overloaded.h"

#include "unicode/utf8.h"

namespace quarn {
namespace {

// Wraps the kind twice, in ParseError and then in the outer variant, for the five parse factories
// below.
RegexError parse_error(ParseErrorKind kind) {
    return RegexError{RegexError::ParseError{std::move(kind)}};
}

}  // namespace

// The position stays outside the kind, so the rendering of a LexErrorKind alone lacks it and only
// the RegexError rendering adds it.
RegexError RegexError::lexer(std::size_t position, LexErrorKind kind) {
    return RegexError{LexerError{position, std::move(kind)}};
}

// The span is stored and takes part in operator==, so two errors that print the same text can
// still compare unequal.
RegexError RegexError::unexpected_token(std::string expected, std::string found,
                                        std::optional<Span> span) {
    return parse_error(ParseErrorKind{
        ParseErrorKind::UnexpectedToken{std::move(expected), std::move(found), span}});
}

RegexError RegexError::unexpected_eof() {
    return parse_error(ParseErrorKind{ParseErrorKind::UnexpectedEof{}});
}

RegexError RegexError::duplicate_group_name(std::string name) {
    return parse_error(ParseErrorKind{ParseErrorKind::DuplicateGroupName{std::move(name)}});
}

RegexError RegexError::undefined_backreference(std::string name) {
    return parse_error(ParseErrorKind{ParseErrorKind::UndefinedBackreference{std::move(name)}});
}

RegexError RegexError::invalid_quantifier(std::string text) {
    return parse_error(ParseErrorKind{ParseErrorKind::InvalidQuantifier{std::move(text)}});
}

// The message is kept as finished text; rendering only puts a prefix before it.
RegexError RegexError::compile(std::string message) {
    return RegexError{CompileError{std::move(message)}};
}

RegexError RegexError::runtime(std::string message) {
    return RegexError{RuntimeError{std::move(message)}};
}

// std::visit needs one return type from every lambda, so the fixed texts are wrapped in
// std::string to match those built by concatenation. With no catch-all lambda, a new kind fails to
// compile until it gets its text here.
std::string to_string(const LexErrorKind& kind) {
    return std::visit(
        Overloaded{
            [](const LexErrorKind::UnexpectedChar& k) {
                return "unexpected character '" + utf8(k.c) + "'";
            },
            [](const LexErrorKind::UnclosedClass&) { return std::string("unclosed character class"); },
            [](const LexErrorKind::InvalidEscape& k) {
                // The doubled backslash is one character in the output: for c = 'q' the text ends
                // in '\q'.
                return "invalid escape sequence '\\" + utf8(k.c) + "'";
            },
            [](const LexErrorKind::UnclosedGroup&) { return std::string("unclosed group"); },
            [](const LexErrorKind::InvalidGroupName& k) {
                return "invalid group name '" + k.name + "'";
            },
        },
        kind.kind);
}

std::string to_string(const ParseErrorKind& kind) {
    return std::visit(
        Overloaded{
            [](const ParseErrorKind::UnexpectedToken& k) {
                // Unlike the names below, both strings go in without apostrophes, so any quoting
                // must already be in them: "a" and "b" give "expected a, found b".
                return "expected " + k.expected + ", found " + k.found;
            },
            [](const ParseErrorKind::UnexpectedEof&) { return std::string("unexpected end of input"); },
            [](const ParseErrorKind::DuplicateGroupName& k) {
                return "duplicate group name '" + k.name + "'";
            },
            [](const ParseErrorKind::UndefinedBackreference& k) {
                return "undefined backreference '" + k.name + "'";
            },
            [](const ParseErrorKind::InvalidQuantifier& k) { return "invalid quantifier: " + k.text; },
        },
        kind.kind);
}

// Adds the prefix that tells the stages apart and leaves the nested kinds to the two overloads
// above. An UnclosedGroup at position 3 becomes "lexer error at position 3: unclosed group".
std::string to_string(const RegexError& error) {
    return std::visit(
        Overloaded{
            [](const RegexError::LexerError& e) {
                // The position is printed as stored, with no shift to counting from one.
                return "lexer error at position " + std::to_string(e.position) + ": " +
                       to_string(e.kind);
            },
            [](const RegexError::ParseError& e) { return "parse error: " + to_string(e.kind); },
            [](const RegexError::CompileError& e) { return "compilation error: " + e.message; },
            [](const RegexError::RuntimeError& e) { return "runtime error: " + e.message; },
        },
        error.error);
}

}  // namespace quarn
