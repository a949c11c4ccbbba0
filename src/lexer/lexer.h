#pragma once
// Tokens and the lexer: the first stage of the compile road. Every construct
// of the pattern language spelled with more than one character (group
// openings, lazy quantifiers, escapes, backreferences) becomes one token
// here, so the parser never looks at characters. The lexer never fails: an
// incomplete construct falls back to simpler tokens and the parser decides.
// Spans are character indices into the pattern, half-open [start, end).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarn {

struct Token {
    // Payload-less kinds. Each compares equal to any other of its kind.
    struct LeftParen { bool operator==(const LeftParen&) const = default; };
    struct RightParen { bool operator==(const RightParen&) const = default; };
    struct LeftBracket { bool operator==(const LeftBracket&) const = default; };
    struct RightBracket { bool operator==(const RightBracket&) const = default; };
    struct LeftBrace { bool operator==(const LeftBrace&) const = default; };
    struct RightBrace { bool operator==(const RightBrace&) const = default; };
    struct Colon { bool operator==(const Colon&) const = default; };
    struct Comma { bool operator==(const Comma&) const = default; };
    struct Pipe { bool operator==(const Pipe&) const = default; };
    struct Caret { bool operator==(const Caret&) const = default; };
    struct Dollar { bool operator==(const Dollar&) const = default; };
    struct Dot { bool operator==(const Dot&) const = default; };
    struct Star { bool operator==(const Star&) const = default; };
    struct StarLazy { bool operator==(const StarLazy&) const = default; };
    struct Plus { bool operator==(const Plus&) const = default; };
    struct PlusLazy { bool operator==(const PlusLazy&) const = default; };
    struct Question { bool operator==(const Question&) const = default; };
    struct NonCapturing { bool operator==(const NonCapturing&) const = default; };
    struct Lookahead { bool operator==(const Lookahead&) const = default; };
    struct NegativeLookahead { bool operator==(const NegativeLookahead&) const = default; };
    struct Lookbehind { bool operator==(const Lookbehind&) const = default; };
    struct NegativeLookbehind { bool operator==(const NegativeLookbehind&) const = default; };
    struct Atomic { bool operator==(const Atomic&) const = default; };
    struct Conditional { bool operator==(const Conditional&) const = default; };
    struct ModeFlags {
        std::string letters;
        bool operator==(const ModeFlags&) const = default;
    };
    struct NamedGroupStart {
        std::string name;
        bool operator==(const NamedGroupStart&) const = default;
    };
    struct Escape {
        std::uint32_t c;
        bool operator==(const Escape&) const = default;
    };
    struct BackrefNumber {
        std::uint32_t number;
        bool operator==(const BackrefNumber&) const = default;
    };
    struct BackrefRelative {
        std::int32_t offset;  // always negative
        bool operator==(const BackrefRelative&) const = default;
    };
    struct BackrefName {
        std::string name;
        bool operator==(const BackrefName&) const = default;
    };
    struct WordChar { bool operator==(const WordChar&) const = default; };
    struct NonWordChar { bool operator==(const NonWordChar&) const = default; };
    struct Digit { bool operator==(const Digit&) const = default; };
    struct NonDigit { bool operator==(const NonDigit&) const = default; };
    struct Whitespace { bool operator==(const Whitespace&) const = default; };
    struct NonWhitespace { bool operator==(const NonWhitespace&) const = default; };
    struct WordBoundary { bool operator==(const WordBoundary&) const = default; };
    struct NonWordBoundary { bool operator==(const NonWordBoundary&) const = default; };
    struct Literal {
        std::uint32_t c;
        bool operator==(const Literal&) const = default;
    };
    struct Eof { bool operator==(const Eof&) const = default; };

    // The forty kinds, in declaration order: kind.index() is the kind number.
    std::variant<LeftParen, RightParen, LeftBracket, RightBracket, LeftBrace, RightBrace, Colon,
                 Comma, Pipe, Caret, Dollar, Dot, Star, StarLazy, Plus, PlusLazy, Question,
                 NonCapturing, Lookahead, NegativeLookahead, Lookbehind, NegativeLookbehind,
                 Atomic, Conditional, ModeFlags, NamedGroupStart, Escape, BackrefNumber,
                 BackrefRelative, BackrefName, WordChar, NonWordChar, Digit, NonDigit,
                 Whitespace, NonWhitespace, WordBoundary, NonWordBoundary, Literal, Eof>
        kind;

    // Equal kinds and, for kinds with a payload, equal payloads.
    bool operator==(const Token&) const = default;
};

// The text used in error messages ("`(`", "literal `a`", "EOF", ...).
[[nodiscard]] std::string display(const Token& token);

// The kind's name exactly as declared ("RightParen", "Literal", "Eof", ...).
[[nodiscard]] std::string_view debug_name(const Token& token);

struct SpannedToken {
    Token token;
    std::size_t start;
    std::size_t end;
    bool operator==(const SpannedToken&) const = default;
};

class Lexer {
public:
    // `input` must be valid UTF-8 and outlive the lexer.
    explicit Lexer(std::string_view input);

    // Reads the next token with its span; after the end it keeps returning
    // Eof with the span (n, n), n being the pattern's length in characters.
    SpannedToken next_spanned();

private:
    // The whole position of the lexer: saved and restored to fall back.
    struct Cursor {
        std::size_t pos;                      // character index one past `current`
        std::size_t byte_pos;                 // byte offset one past `current`
        std::optional<std::uint32_t> current; // none at the end of the pattern
    };

    void advance();
    std::optional<std::uint32_t> peek() const;  // the character after `current`
    bool current_is(std::uint32_t c) const;
    bool eat(std::uint32_t c);                  // consumes `current` if it is c
    Token read_token();
    Token read_escape();
    Token read_g_backref();
    std::string read_identifier();
    std::string read_flag_letters();
    Token read_group_opening();
    Token read_angle_name(bool colon_required, const Cursor& after_paren);
    Token read_lookaround(const Cursor& after_paren);
    Token read_at_group(const Cursor& after_paren);

    std::string_view input_;
    Cursor cur_;
};

}  // namespace quarn
