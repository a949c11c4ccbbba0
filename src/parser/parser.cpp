// The parser: tokens to an Expr tree by descent (open groups on a stack of
// its own) with one token of look-ahead. The grammar, top down:
//   alternation := sequence ("|" sequence)*
//   sequence    := (item quantifier?)*   ended by ")", "]", "}", "|" or the end
//   item        := literal | escape | "." | "^" | "$" | shorthand | boundary
//                | backreference | group | bracket class
//   quantifier  := "*" | "*?" | "+" | "+?" | "?" | "{" n "}" | "{" n ",}" | "{" n "," m "}", then "?" for lazy
// "{", "}", ":", ",", "*", "+" and "?" are never literal characters: where an
// item is expected they are an error ("expected expression"), so "a**" and
// "a{2}{3}" fail on their second quantifier and "a,b" on its comma.
//
// Choices this parser makes where the grammar leaves room:
// - A brace count whose numbers do not fit in 32 bits, or whose maximum is
//   below its minimum, fails with InvalidQuantifier whose text is the whole
//   count as written, braces included: "{3,1}", "{4294967296}",
//   "{1,99999999999}". The count must be well-formed first ("a{3,1" is
//   "expected RightBrace"). parse_number on its own refuses an overflowing
//   number the same way, with the digits as written for its text.
// - Inside brackets, \d \D \w \W \s \S are Predefined items and any other
//   escaped character is itself ("[\]]" holds "]", "[\n]" holds "n"). A "-"
//   after a character that starts no range, because the class ends or an
//   escape follows, is a literal "-": "[a-]" and "[a-\]]" both hold "-".
// - Groups of every kind nest at most kMaxNesting deep. The check comes
//   before the descent into a group, so the depth of every tree it builds
//   (and therefore of their recursive copy, destruction and compilation)
//   stays bounded whatever the input. The descent itself keeps its open
//   groups on a stack of its own (parse_nested), not on the call stack.
// Tested by tests/unit/parser_test.cpp and tests/cases/syntax.toml.

#include "parser/parser.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "error/fault.h"
#include "error/limits.h"

namespace quarn {

namespace {

template <class Kind>
bool is(const Token& token) {
    return std::holds_alternative<Kind>(token.kind);
}

bool is_ascii_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }

// The digit of a Literal token holding an ASCII digit.
std::optional<std::uint32_t> digit_of(const Token& token) {
    const auto* literal = std::get_if<Token::Literal>(&token.kind);
    if (literal == nullptr || !is_ascii_digit(literal->c)) return std::nullopt;
    return literal->c - '0';
}

bool is_literal(const Token& token, std::uint32_t c) {
    const auto* literal = std::get_if<Token::Literal>(&token.kind);
    return literal != nullptr && literal->c == c;
}

// The tokens at which a sequence ends; none of them is consumed there.
bool ends_sequence(const Token& token) {
    return is<Token::RightParen>(token) || is<Token::RightBracket>(token) ||
           is<Token::RightBrace>(token) || is<Token::Pipe>(token) || is<Token::Eof>(token);
}

// The tokens parse_quantifier reads a quantifier from.
bool begins_quantifier(const Token& token) {
    return is<Token::Star>(token) || is<Token::StarLazy>(token) || is<Token::Plus>(token) ||
           is<Token::PlusLazy>(token) || is<Token::Question>(token) || is<Token::LeftBrace>(token);
}

bool opens_group(const Token& token) {
    return is<Token::LeftParen>(token) || is<Token::NonCapturing>(token) ||
           is<Token::NamedGroupStart>(token) || is<Token::Lookahead>(token) ||
           is<Token::NegativeLookahead>(token) || is<Token::Lookbehind>(token) ||
           is<Token::NegativeLookbehind>(token) || is<Token::Atomic>(token) ||
           is<Token::Conditional>(token) || is<Token::ModeFlags>(token);
}

// The letter of a shorthand token ("\d" gives 'd'), for items and class items alike.
std::optional<char> shorthand_letter(const Token& token) {
    if (is<Token::Digit>(token)) return 'd';
    if (is<Token::NonDigit>(token)) return 'D';
    if (is<Token::WordChar>(token)) return 'w';
    if (is<Token::NonWordChar>(token)) return 'W';
    if (is<Token::Whitespace>(token)) return 's';
    if (is<Token::NonWhitespace>(token)) return 'S';
    return std::nullopt;
}

// The value of a run of ASCII digits, or none when it does not fit in 32
// bits. Leading zeros are allowed: "0000000000007" is 7.
std::optional<std::uint32_t> count_value(const std::string& digits) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t value = 0;
    for (char d : digits) {
        value = value * 10 + static_cast<std::uint64_t>(d - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

Expr quantified(Expr item, Quantifier::Kind kind, bool greedy, std::uint32_t min = 0,
                std::uint32_t max = 0) {
    return Expr{Expr::Quantified{Box<Expr>(std::move(item)), Quantifier{kind, min, max, greedy}}};
}

// The node for a group whose opening token was `opening` and whose inside is `inside`.
Expr group_node(Token opening, Expr inside) {
    Box<Expr> expr(std::move(inside));
    if (is<Token::LeftParen>(opening)) return Expr{Expr::Group{std::move(expr)}};
    if (is<Token::NonCapturing>(opening)) return Expr{Expr::NonCapturing{std::move(expr)}};
    if (auto* named = std::get_if<Token::NamedGroupStart>(&opening.kind))
        return Expr{Expr::NamedGroup{std::move(named->name), std::move(expr)}};
    if (is<Token::Lookahead>(opening)) return Expr{Expr::Lookahead{std::move(expr)}};
    if (is<Token::NegativeLookahead>(opening))
        return Expr{Expr::NegativeLookahead{std::move(expr)}};
    if (is<Token::Lookbehind>(opening)) return Expr{Expr::Lookbehind{std::move(expr)}};
    if (is<Token::NegativeLookbehind>(opening))
        return Expr{Expr::NegativeLookbehind{std::move(expr)}};
    if (is<Token::Atomic>(opening)) return Expr{Expr::Atomic{std::move(expr)}};
    if (is<Token::Conditional>(opening)) return Expr{Expr::Conditional{std::move(expr)}};
    if (auto* flags = std::get_if<Token::ModeFlags>(&opening.kind))
        return Expr{Expr::ModeFlags{std::move(flags->letters), std::move(expr)}};
    fault("group_node: the opening token opens no group");
}

}  // namespace

Parser::Parser(std::string_view pattern) : token_{}, lexer_(pattern), span_{} { bump(); }

void Parser::bump() {
    SpannedToken next = lexer_.next_spanned();
    token_ = std::move(next.token);
    span_ = {next.start, next.end};
}

RegexError Parser::unexpected(std::string expected) const {
    return RegexError::unexpected_token(std::move(expected), display(token_), span_);
}

std::expected<void, RegexError> Parser::expect(const Token& kind) {
    if (token_ != kind) return std::unexpected(unexpected(std::string(debug_name(kind))));
    bump();
    return {};
}

std::expected<Expr, RegexError> Parser::parse_alternation() { return parse_nested(false); }

std::expected<Expr, RegexError> Parser::parse_sequence() { return parse_nested(true); }

namespace {

// One open group of the descent: its opening token (none for the outermost
// level), the alternatives read so far and the items of the current one.
struct Level {
    std::optional<Token> opening;
    std::vector<Expr> alternatives;
    std::vector<Expr> items;
};

// The sequence read into `items`, which is left empty with its room kept
// for the next one: each sequence is copied out at its exact size, one
// allocation, where growing a vector item by item took several.
Expr sequence_of(std::vector<Expr>& items) {
    if (items.empty()) return Expr{Expr::Empty{}};
    if (items.size() == 1) {
        Expr one = std::move(items.front());
        items.clear();
        return one;
    }
    std::vector<Expr> exact(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    items.clear();
    return Expr{Expr::Concat{std::move(exact)}};
}

// The level's alternation, or its one sequence.
Expr alternation_of(Level& level) {
    Expr last = sequence_of(level.items);
    if (level.alternatives.empty()) return last;
    level.alternatives.push_back(std::move(last));
    return Expr{Expr::Alternation{std::move(level.alternatives)}};
}

}  // namespace

// The grammar's descent into groups (alternation, sequence, item, group,
// alternation, ...) walked with a stack of open groups instead of the call
// stack, so that the deepest pattern the nesting limit allows takes no more
// machine stack than a flat one. The result, and the first error met, are
// those of the recursive reading.
std::expected<Expr, RegexError> Parser::parse_nested(bool one_sequence) {
    std::vector<Level> levels(1);
    while (true) {
        if (opens_group(token_)) {
            // Checked before descending, so a hostile "((((..." stops here
            // at a fixed depth: every tree stays that shallow, and with it
            // the recursion of its copy, destruction and compilation.
            if (depth_ >= kMaxNesting) return std::unexpected(RegexError::compile(nesting_limit_message()));
            Token opening = std::move(token_);
            bump();
            ++depth_;
            levels.push_back(Level{std::move(opening), {}, {}});
            continue;
        }
        Level& level = levels.back();
        if (!ends_sequence(token_)) {
            // A plain character not quantified, most of what a large
            // pattern holds: put in place directly, where parse_item and
            // parse_quantifier would move the node through three results.
            if (const auto* literal = std::get_if<Token::Literal>(&token_.kind)) {
                const std::uint32_t c = literal->c;
                bump();
                if (!begins_quantifier(token_)) {
                    level.items.emplace_back(Expr::Literal{c});  // made in place
                    continue;
                }
                auto with_quantifier = parse_quantifier(Expr{Expr::Literal{c}});
                if (!with_quantifier) return std::unexpected(std::move(with_quantifier.error()));
                level.items.push_back(std::move(*with_quantifier));
                continue;
            }
            auto item = parse_item();
            if (!item) return std::unexpected(std::move(item.error()));
            auto with_quantifier = parse_quantifier(std::move(*item));
            if (!with_quantifier) return std::unexpected(std::move(with_quantifier.error()));
            level.items.push_back(std::move(*with_quantifier));
            continue;
        }
        const bool outermost = levels.size() == 1;
        if (is<Token::Pipe>(token_) && !(outermost && one_sequence)) {
            level.alternatives.push_back(sequence_of(level.items));
            level.items.clear();
            bump();
            continue;
        }
        Expr inside = one_sequence && outermost ? sequence_of(level.items) : alternation_of(level);
        if (outermost) return inside;
        --depth_;
        if (auto closed = expect(Token{Token::RightParen{}}); !closed)
            return std::unexpected(std::move(closed.error()));
        Expr group = group_node(std::move(*level.opening), std::move(inside));
        levels.pop_back();
        auto with_quantifier = parse_quantifier(std::move(group));
        if (!with_quantifier) return std::unexpected(std::move(with_quantifier.error()));
        levels.back().items.push_back(std::move(*with_quantifier));
    }
}

std::expected<Expr, RegexError> Parser::parse_item() {
    // Single-token items: read the payload, then move past the token.
    std::optional<Expr> single;
    if (const auto* literal = std::get_if<Token::Literal>(&token_.kind)) {
        single = Expr{Expr::Literal{literal->c}};
    } else if (const auto* escape = std::get_if<Token::Escape>(&token_.kind)) {
        // An escaped character stands for itself: "\n" is the letter n.
        single = Expr{Expr::Literal{escape->c}};
    } else if (is<Token::Dot>(token_)) {
        single = Expr{Expr::Dot{}};
    } else if (is<Token::Caret>(token_)) {
        single = Expr{Expr::StartAnchor{}};
    } else if (is<Token::Dollar>(token_)) {
        single = Expr{Expr::EndAnchor{}};
    } else if (const std::optional<char> letter = shorthand_letter(token_)) {
        single = Expr{Expr::Shorthand{*letter}};
    } else if (is<Token::WordBoundary>(token_)) {
        single = Expr{Expr::WordBoundary{}};
    } else if (is<Token::NonWordBoundary>(token_)) {
        single = Expr{Expr::NonWordBoundary{}};
    } else if (const auto* number = std::get_if<Token::BackrefNumber>(&token_.kind)) {
        single = Expr{Expr::Backref{number->number}};
    } else if (const auto* relative = std::get_if<Token::BackrefRelative>(&token_.kind)) {
        single = Expr{Expr::RelativeBackref{relative->offset}};
    } else if (const auto* name = std::get_if<Token::BackrefName>(&token_.kind)) {
        single = Expr{Expr::NamedBackref{name->name}};
    }
    if (single) {
        bump();
        return std::move(*single);
    }
    // Groups never get here: parse_nested opens them.
    if (is<Token::LeftBracket>(token_)) return parse_class();
    // "{", ":", ",", "*", "*?", "+", "+?", "?" where an item begins, and
    // nothing else reaches here: the tokens that end a sequence never do.
    return std::unexpected(unexpected("expression"));
}

std::expected<Expr, RegexError> Parser::parse_quantifier(Expr item) {
    if (is<Token::Star>(token_)) {
        bump();
        return quantified(std::move(item), Quantifier::Kind::ZeroOrMore, true);
    }
    if (is<Token::StarLazy>(token_)) {
        bump();
        return quantified(std::move(item), Quantifier::Kind::ZeroOrMore, false);
    }
    if (is<Token::Plus>(token_)) {
        bump();
        return quantified(std::move(item), Quantifier::Kind::OneOrMore, true);
    }
    if (is<Token::PlusLazy>(token_)) {
        bump();
        return quantified(std::move(item), Quantifier::Kind::OneOrMore, false);
    }
    if (is<Token::Question>(token_)) {
        // "?" has no lazy form: a second "?" is refused as the next item.
        bump();
        return quantified(std::move(item), Quantifier::Kind::ZeroOrOne, true);
    }
    if (is<Token::LeftBrace>(token_)) return parse_brace_count(std::move(item));
    return item;
}

std::expected<Expr, RegexError> Parser::parse_brace_count(Expr item) {
    bump();  // past "{"
    auto n = parse_digits();
    if (!n) return std::unexpected(std::move(n.error()));
    std::string written = "{" + *n;
    Quantifier::Kind kind = Quantifier::Kind::Exactly;
    std::optional<std::string> m;
    if (is<Token::Comma>(token_)) {
        bump();
        written += ",";
        if (is<Token::RightBrace>(token_)) {
            kind = Quantifier::Kind::AtLeast;
        } else {
            auto digits = parse_digits();
            if (!digits) return std::unexpected(std::move(digits.error()));
            written += *digits;
            m = std::move(*digits);
            kind = Quantifier::Kind::Range;
        }
    }
    if (auto closed = expect(Token{Token::RightBrace{}}); !closed)
        return std::unexpected(std::move(closed.error()));
    written += "}";

    const std::optional<std::uint32_t> min = count_value(*n);
    const std::optional<std::uint32_t> max = m ? count_value(*m) : std::optional<std::uint32_t>(0);
    if (!min || !max) return std::unexpected(RegexError::invalid_quantifier(written));
    if (kind == Quantifier::Kind::Range && *max < *min)
        return std::unexpected(RegexError::invalid_quantifier(written));

    bool greedy = true;
    if (is<Token::Question>(token_)) {
        bump();
        greedy = false;
    }
    return quantified(std::move(item), kind, greedy, *min, *max);
}

std::expected<std::string, RegexError> Parser::parse_digits() {
    if (!digit_of(token_)) return std::unexpected(unexpected("number"));
    std::string digits;
    while (const std::optional<std::uint32_t> d = digit_of(token_)) {
        digits.push_back(static_cast<char>('0' + *d));
        bump();
    }
    return digits;
}

std::expected<std::uint32_t, RegexError> Parser::parse_number() {
    auto digits = parse_digits();
    if (!digits) return std::unexpected(std::move(digits.error()));
    const std::optional<std::uint32_t> value = count_value(*digits);
    if (!value) return std::unexpected(RegexError::invalid_quantifier(*digits));
    return *value;
}

std::expected<Expr, RegexError> Parser::parse_class() {
    if (auto opened = expect(Token{Token::LeftBracket{}}); !opened)
        return std::unexpected(std::move(opened.error()));
    CharacterClass cls;
    // Only a "^" right after the "[" negates; anywhere else it is refused.
    if (is<Token::Caret>(token_)) {
        bump();
        cls.negated = true;
    }
    while (!is<Token::RightBracket>(token_) && !is<Token::Eof>(token_)) {
        if (const auto* escape = std::get_if<Token::Escape>(&token_.kind)) {
            cls.items.push_back({ClassItem::Single{escape->c}});
            bump();
        } else if (const std::optional<char> letter = shorthand_letter(token_)) {
            cls.items.push_back({ClassItem::Predefined{static_cast<std::uint32_t>(*letter)}});
            bump();
        } else if (const auto* literal = std::get_if<Token::Literal>(&token_.kind)) {
            const std::uint32_t lo = literal->c;
            bump();
            if (!is_literal(token_, '-')) {
                cls.items.push_back({ClassItem::Single{lo}});
                continue;
            }
            bump();
            // A range takes three Literal tokens in a row; nothing compares its
            // ends, so "[z-a]" is a range that contains nothing.
            if (const auto* hi = std::get_if<Token::Literal>(&token_.kind)) {
                cls.items.push_back({ClassItem::CharRange{lo, hi->c}});
                bump();
            } else {
                cls.items.push_back({ClassItem::Single{lo}});
                cls.items.push_back({ClassItem::Single{'-'}});
            }
        } else {
            return std::unexpected(unexpected("character or escape"));
        }
    }
    if (cls.items.empty()) return std::unexpected(unexpected("character class item"));
    if (auto closed = expect(Token{Token::RightBracket{}}); !closed)
        return std::unexpected(std::move(closed.error()));
    return Expr{Expr::CharClass{std::move(cls)}};
}

std::expected<Expr, RegexError> parse(std::string_view pattern) {
    Parser parser(pattern);
    auto expr = parser.parse_alternation();
    if (!expr) return expr;
    // A stray ")", "]" or "}" ends the top-level sequence without error; it is
    // reported here.
    if (!is<Token::Eof>(parser.token()))
        return std::unexpected(
            RegexError::unexpected_token("EOF", display(parser.token()), parser.span()));
    return expr;
}

}  // namespace quarn
