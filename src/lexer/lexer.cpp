// The lexer: characters of a pattern in, tokens with character spans out.
//
// The cursor keeps the character index (`pos`, one past `current`) for spans
// and the byte offset beside it for decoding, so each step is O(1). Reading is
// a single forward pass with no recursion. Constructs that turn out to be
// incomplete fall back by restoring a saved cursor; the only stretch ever
// re-read is what follows one "(": a few fixed characters, a run of flag
// letters, or one run of identifier characters. Each such run is read from a
// "(" at a fixed distance before it, so no character is re-read more than a
// bounded number of times and a whole pattern lexes in linear time.
//
// Choices worth knowing:
// - "(<", "(<~", "(>" and "(>~" not followed by ":" give a plain LeftParen,
//   with only the "(" consumed: "(<x:a)" is LeftParen, Literal "<", ...
// - A numbered backreference too large for 32 bits saturates at 4294967295,
//   a group number no pattern can have, so it never matches.
// - A backslash at the very end is Escape(U+0000).
//
// Tested by tests/unit/lexer_test.cpp.

#include "lexer/lexer.h"

#include <array>
#include <limits>

#include "error/fault.h"
#include "unicode/identifier.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

bool is_ascii_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }

bool is_flag_letter(std::uint32_t c) { return c == 'i' || c == 'm' || c == 's' || c == 'x'; }

// May a name of the form "(name:" start with c? Digits may follow but not lead.
bool starts_bare_name(std::uint32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return is_alphabetic(c);
}

// The value of a "\g{-...}" body after its first "-": an optional single sign,
// then one or more ASCII digits and nothing else, within the signed 32-bit range.
std::optional<std::int32_t> parse_int32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate the magnitude in 64 bits; the limit is one larger on the
    // negative side.
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        magnitude = magnitude * 10 + (ch - '0');
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

Token shorthand_or_escape(std::uint32_t c) {
    switch (c) {
        case 'b': return Token{Token::WordBoundary{}};
        case 'B': return Token{Token::NonWordBoundary{}};
        case 'd': return Token{Token::Digit{}};
        case 'D': return Token{Token::NonDigit{}};
        case 's': return Token{Token::Whitespace{}};
        case 'S': return Token{Token::NonWhitespace{}};
        case 'w': return Token{Token::WordChar{}};
        case 'W': return Token{Token::NonWordChar{}};
        default: return Token{Token::Escape{c}};
    }
}

}  // namespace

Lexer::Lexer(std::string_view input) : input_(input), cur_{1, 0, std::nullopt} {
    if (!input_.empty()) {
        const Decoded d = decode_utf8(input_, 0);
        cur_.current = d.c;
        cur_.byte_pos = d.len;
    }
}

void Lexer::advance() {
    // At the end nothing moves, so Eof keeps its span (n, n).
    if (!cur_.current) return;
    ++cur_.pos;
    if (cur_.byte_pos < input_.size()) {
        const Decoded d = decode_utf8(input_, cur_.byte_pos);
        cur_.current = d.c;
        cur_.byte_pos += d.len;
    } else {
        cur_.current = std::nullopt;
    }
}

std::optional<std::uint32_t> Lexer::peek() const {
    if (!cur_.current || cur_.byte_pos >= input_.size()) return std::nullopt;
    return decode_utf8(input_, cur_.byte_pos).c;
}

bool Lexer::current_is(std::uint32_t c) const { return cur_.current == c; }

bool Lexer::eat(std::uint32_t c) {
    if (!current_is(c)) return false;
    advance();
    return true;
}

SpannedToken Lexer::next_spanned() {
    const std::size_t start = cur_.pos - 1;
    Token token = read_token();
    return SpannedToken{std::move(token), start, cur_.pos - 1};
}

Token Lexer::read_token() {
    if (!cur_.current) return Token{Token::Eof{}};
    const std::uint32_t c = *cur_.current;
    advance();
    switch (c) {
        case '$': return Token{Token::Dollar{}};
        case '|': return Token{Token::Pipe{}};
        case '[': return Token{Token::LeftBracket{}};
        case ']': return Token{Token::RightBracket{}};
        case '{': return Token{Token::LeftBrace{}};
        case '}': return Token{Token::RightBrace{}};
        case '^': return Token{Token::Caret{}};
        case '.': return Token{Token::Dot{}};
        case '?': return Token{Token::Question{}};
        case ':': return Token{Token::Colon{}};
        case ',': return Token{Token::Comma{}};
        case ')': return Token{Token::RightParen{}};
        // "??" has no lazy meaning: it stays two Question tokens.
        case '*': return eat('?') ? Token{Token::StarLazy{}} : Token{Token::Star{}};
        case '+': return eat('?') ? Token{Token::PlusLazy{}} : Token{Token::Plus{}};
        case '(': return read_group_opening();
        case '\\': break;
        default: return Token{Token::Literal{c}};
    }
    // A backslash was consumed.
    if (!cur_.current) return Token{Token::Escape{0}};
    if (current_is('g') && peek() == '{') {
        advance();
        advance();
        return read_g_backref();
    }
    return read_escape();
}

Token Lexer::read_escape() {
    const std::uint32_t c = *cur_.current;
    advance();
    if (!is_ascii_digit(c)) return shorthand_or_escape(c);
    // Leading zeros are digits like any other: "\012" is group 12.
    std::uint32_t number = c - '0';
    while (cur_.current && is_ascii_digit(*cur_.current)) {
        const std::uint32_t digit = *cur_.current - '0';
        constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
        number = number > (max - digit) / 10 ? max : number * 10 + digit;
        advance();
    }
    return Token{Token::BackrefNumber{number}};
}

Token Lexer::read_g_backref() {
    // The body runs to the next "}" or to the end; a missing "}" is no error.
    std::string body;
    while (cur_.current && *cur_.current != '}') {
        append_utf8(body, *cur_.current);
        advance();
    }
    eat('}');
    // "-k" with k > 0 counts back; everything else, "-0" and "--2" included,
    // is a name, resolved (or refused) by the parser.
    if (body.size() >= 2 && body.front() == '-') {
        if (const auto k = parse_int32(std::string_view(body).substr(1)); k && *k > 0) {
            return Token{Token::BackrefRelative{-*k}};
        }
    }
    return Token{Token::BackrefName{std::move(body)}};
}

std::string Lexer::read_identifier() {
    std::string name;
    while (cur_.current && is_identifier_char(*cur_.current)) {
        append_utf8(name, *cur_.current);
        advance();
    }
    return name;
}

std::string Lexer::read_flag_letters() {
    std::string letters;
    while (cur_.current && is_flag_letter(*cur_.current)) {
        letters.push_back(static_cast<char>(*cur_.current));
        advance();
    }
    return letters;
}

Token Lexer::read_group_opening() {
    // "(" was consumed. Every failed form returns here, with only the "("
    // consumed, and yields a plain LeftParen.
    const Cursor after_paren = cur_;
    auto fall_back = [&] {
        cur_ = after_paren;
        return Token{Token::LeftParen{}};
    };
    if (!cur_.current) return Token{Token::LeftParen{}};

    // Flag groups and the "(?<name>" forms come first.
    if (current_is('@')) {
        advance();
        std::string letters = read_flag_letters();
        if (!letters.empty() && eat(':')) return Token{Token::ModeFlags{std::move(letters)}};
        cur_ = after_paren;
    } else if (current_is('?')) {
        advance();
        if (eat('<')) return read_angle_name(false, after_paren);
        if (current_is('P')) {
            if (peek() != '<') return fall_back();
            advance();
            advance();
            return read_angle_name(false, after_paren);
        }
        std::string letters = read_flag_letters();
        if (!letters.empty() && eat(':')) return Token{Token::ModeFlags{std::move(letters)}};
        cur_ = after_paren;
    }

    const std::uint32_t c1 = *cur_.current;
    if (c1 == '<' || c1 == '>') return read_lookaround(after_paren);
    if (c1 == '?') {
        advance();
        if (eat(':')) return Token{Token::NonCapturing{}};
        if (current_is('@')) return read_at_group(after_paren);
        return fall_back();
    }
    if (c1 == '@') return read_at_group(after_paren);
    if (starts_bare_name(c1)) {
        std::string name = read_identifier();
        if (eat(':')) return Token{Token::NamedGroupStart{std::move(name)}};
        if (eat('@') && eat('?') && eat(':')) return Token{Token::NamedGroupStart{std::move(name)}};
        return fall_back();
    }
    return fall_back();
}

Token Lexer::read_angle_name(bool colon_required, const Cursor& after_paren) {
    // The "<" was consumed; the name, then ">" (and ":" where required).
    std::string name = read_identifier();
    if (eat('>') && (!colon_required || eat(':'))) return Token{Token::NamedGroupStart{std::move(name)}};
    cur_ = after_paren;
    return Token{Token::LeftParen{}};
}

Token Lexer::read_lookaround(const Cursor& after_paren) {
    // At "<" or ">": an optional "~" marks the negative form, then ":" is required.
    const bool behind = current_is('<');
    advance();
    const bool negative = eat('~');
    if (!eat(':')) {
        cur_ = after_paren;
        return Token{Token::LeftParen{}};
    }
    if (behind) return negative ? Token{Token::NegativeLookbehind{}} : Token{Token::Lookbehind{}};
    return negative ? Token{Token::NegativeLookahead{}} : Token{Token::Lookahead{}};
}

Token Lexer::read_at_group(const Cursor& after_paren) {
    // At "@": the character after it names the group.
    advance();
    auto fall_back = [&] {
        cur_ = after_paren;
        return Token{Token::LeftParen{}};
    };
    if (!cur_.current) return fall_back();
    switch (*cur_.current) {
        case '%':
            advance();
            return eat(':') ? Token{Token::Conditional{}} : fall_back();
        case '*':
            advance();
            return eat(':') ? Token{Token::Atomic{}} : fall_back();
        case ':':
            advance();
            return Token{Token::NonCapturing{}};
        case '<':
        case '>':
            return read_lookaround(after_paren);
        case '?':
            advance();
            if (eat(':')) return Token{Token::NonCapturing{}};
            if (eat('<')) return read_angle_name(true, after_paren);
            if (eat('P')) return eat('<') ? read_angle_name(true, after_paren) : fall_back();
            // "(@?" before anything else is a non-capturing group; that
            // character is left for the next token.
            return Token{Token::NonCapturing{}};
        default:
            return fall_back();
    }
}

std::string display(const Token& token) {
    return std::visit(
        Overloaded{
            [](const Token::LeftParen&) -> std::string { return "`(`"; },
            [](const Token::RightParen&) -> std::string { return "`)`"; },
            [](const Token::LeftBracket&) -> std::string { return "`[`"; },
            [](const Token::RightBracket&) -> std::string { return "`]`"; },
            [](const Token::LeftBrace&) -> std::string { return "`{`"; },
            [](const Token::RightBrace&) -> std::string { return "`}`"; },
            [](const Token::Colon&) -> std::string { return "`:`"; },
            [](const Token::Comma&) -> std::string { return "`,`"; },
            [](const Token::Pipe&) -> std::string { return "`|`"; },
            [](const Token::Caret&) -> std::string { return "`^`"; },
            [](const Token::Dollar&) -> std::string { return "`$`"; },
            [](const Token::Dot&) -> std::string { return "`.`"; },
            [](const Token::Star&) -> std::string { return "`*`"; },
            [](const Token::StarLazy&) -> std::string { return "`*?`"; },
            [](const Token::Plus&) -> std::string { return "`+`"; },
            [](const Token::PlusLazy&) -> std::string { return "`+?`"; },
            [](const Token::Question&) -> std::string { return "`?`"; },
            // The group kinds show one spelling whichever the pattern used.
            [](const Token::NonCapturing&) -> std::string { return "`?:`"; },
            [](const Token::Lookahead&) -> std::string { return "`@>:`"; },
            [](const Token::NegativeLookahead&) -> std::string { return "`@>~:`"; },
            [](const Token::Lookbehind&) -> std::string { return "`@<:`"; },
            [](const Token::NegativeLookbehind&) -> std::string { return "`@<~:`"; },
            [](const Token::Atomic&) -> std::string { return "`@*:`"; },
            [](const Token::Conditional&) -> std::string { return "`@%:`"; },
            [](const Token::ModeFlags& t) { return "mode flags `@" + t.letters + ":`"; },
            [](const Token::NamedGroupStart& t) { return "named group `" + t.name + "`"; },
            [](const Token::Escape& t) { return "escape `\\" + utf8(t.c) + "`"; },
            [](const Token::BackrefNumber& t) { return "backref `\\" + std::to_string(t.number) + "`"; },
            [](const Token::BackrefRelative& t) {
                return "relative backref `\\g{" + std::to_string(t.offset) + "}`";
            },
            [](const Token::BackrefName& t) { return "backref `\\g{" + t.name + "}`"; },
            [](const Token::WordChar&) -> std::string { return "shorthand `\\w`"; },
            [](const Token::NonWordChar&) -> std::string { return "shorthand `\\W`"; },
            [](const Token::Digit&) -> std::string { return "shorthand `\\d`"; },
            [](const Token::NonDigit&) -> std::string { return "shorthand `\\D`"; },
            [](const Token::Whitespace&) -> std::string { return "shorthand `\\s`"; },
            [](const Token::NonWhitespace&) -> std::string { return "shorthand `\\S`"; },
            [](const Token::WordBoundary&) -> std::string { return "boundary `\\b`"; },
            [](const Token::NonWordBoundary&) -> std::string { return "boundary `\\B`"; },
            [](const Token::Literal& t) { return "literal `" + utf8(t.c) + "`"; },
            [](const Token::Eof&) -> std::string { return "EOF"; },
        },
        token.kind);
}

std::string_view debug_name(const Token& token) {
    static constexpr std::array<std::string_view, std::variant_size_v<decltype(Token::kind)>> names = {
        "LeftParen",     "RightParen",      "LeftBracket",        "RightBracket",
        "LeftBrace",     "RightBrace",      "Colon",              "Comma",
        "Pipe",          "Caret",           "Dollar",             "Dot",
        "Star",          "StarLazy",        "Plus",               "PlusLazy",
        "Question",      "NonCapturing",    "Lookahead",          "NegativeLookahead",
        "Lookbehind",    "NegativeLookbehind", "Atomic",          "Conditional",
        "ModeFlags",     "NamedGroupStart", "Escape",             "BackrefNumber",
        "BackrefRelative", "BackrefName",   "WordChar",           "NonWordChar",
        "Digit",         "NonDigit",        "Whitespace",         "NonWhitespace",
        "WordBoundary",  "NonWordBoundary", "Literal",            "Eof",
    };
    const std::size_t index = token.kind.index();
    check(index < names.size(), "debug_name: token without a kind");
    return names[index];
}

}  // namespace quarn
