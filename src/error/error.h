#pragma once
// RegexError: the one error value of the library. Everything that can go
// wrong while a pattern becomes a Regex is returned as one of these, never
// thrown. Its text rendering (to_string) is part of the external contract:
// the C face and the Python face hand it on unchanged, so every wording here
// is exact, down to the blanks and apostrophes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quarn {

// A half-open range [start, end) of character indices in a pattern.
using Span = std::pair<std::size_t, std::size_t>;

struct LexErrorKind {
    struct UnexpectedChar {
        std::uint32_t c;
        bool operator==(const UnexpectedChar&) const = default;
    };
    struct UnclosedClass {
        bool operator==(const UnclosedClass&) const = default;
    };
    struct InvalidEscape {
        std::uint32_t c;
        bool operator==(const InvalidEscape&) const = default;
    };
    struct UnclosedGroup {
        bool operator==(const UnclosedGroup&) const = default;
    };
    struct InvalidGroupName {
        std::string name;
        bool operator==(const InvalidGroupName&) const = default;
    };
    std::variant<UnexpectedChar, UnclosedClass, InvalidEscape, UnclosedGroup, InvalidGroupName> kind;
    bool operator==(const LexErrorKind&) const = default;
};

struct ParseErrorKind {
    // `span` is the span of the token met; it is never part of the text.
    struct UnexpectedToken {
        std::string expected;
        std::string found;
        std::optional<Span> span;
        bool operator==(const UnexpectedToken&) const = default;
    };
    struct UnexpectedEof {
        bool operator==(const UnexpectedEof&) const = default;
    };
    struct DuplicateGroupName {
        std::string name;
        bool operator==(const DuplicateGroupName&) const = default;
    };
    struct UndefinedBackreference {
        std::string name;
        bool operator==(const UndefinedBackreference&) const = default;
    };
    struct InvalidQuantifier {
        std::string text;
        bool operator==(const InvalidQuantifier&) const = default;
    };
    std::variant<UnexpectedToken, UnexpectedEof, DuplicateGroupName, UndefinedBackreference,
                 InvalidQuantifier>
        kind;
    bool operator==(const ParseErrorKind&) const = default;
};

struct RegexError {
    struct LexerError {
        std::size_t position;
        LexErrorKind kind;
        bool operator==(const LexerError&) const = default;
    };
    struct ParseError {
        ParseErrorKind kind;
        bool operator==(const ParseError&) const = default;
    };
    struct CompileError {
        std::string message;
        bool operator==(const CompileError&) const = default;
    };
    struct RuntimeError {
        std::string message;
        bool operator==(const RuntimeError&) const = default;
    };
    std::variant<LexerError, ParseError, CompileError, RuntimeError> error;
    bool operator==(const RegexError&) const = default;

    // One constructor per alternative and kind.
    static RegexError lexer(std::size_t position, LexErrorKind kind);
    static RegexError unexpected_token(std::string expected, std::string found,
                                       std::optional<Span> span);
    static RegexError unexpected_eof();
    static RegexError duplicate_group_name(std::string name);
    static RegexError undefined_backreference(std::string name);
    static RegexError invalid_quantifier(std::string text);
    static RegexError compile(std::string message);
    static RegexError runtime(std::string message);
};

[[nodiscard]] std::string to_string(const LexErrorKind& kind);
[[nodiscard]] std::string to_string(const ParseErrorKind& kind);
[[nodiscard]] std::string to_string(const RegexError& error);

}  // namespace quarn
