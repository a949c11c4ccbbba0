// The text of every RegexError alternative and kind. Both faces hand these
// texts to users unchanged, so each row pins the exact wording: blanks,
// apostrophes, UTF-8 characters and the absence of any trailing punctuation.

#include "error/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

// One row of the table: an error value and the complete text `to_string` must give for it, prefix
// included, so a change of wording has to be made here as well.
struct RenderCase {
    RegexError error;
    std::string text;
};

// Call sites pass the kind in braces: the inner ones build the alternative, the outer ones the
// LexErrorKind that holds it. The kind is taken by value, so it can be moved into the error.
RegexError lex(std::size_t position, LexErrorKind kind) { return RegexError::lexer(position, std::move(kind)); }

TEST(ErrorText, EveryAlternativeAndKind) {
    // A doubled backslash in these literals is one character of the text: position 7 with 'q' ends
    // in a quote, one backslash, q and a quote. The row at 1234567 also pins that digits are not
    // grouped.
    const std::vector<RenderCase> cases = {
        {lex(7, {LexErrorKind::InvalidEscape{'q'}}), "lexer error at position 7: invalid escape sequence '\\q'"},
        {lex(0, {LexErrorKind::UnexpectedChar{'x'}}), "lexer error at position 0: unexpected character 'x'"},
        {lex(12, {LexErrorKind::UnclosedClass{}}), "lexer error at position 12: unclosed character class"},
        {lex(3, {LexErrorKind::UnclosedGroup{}}), "lexer error at position 3: unclosed group"},
        {lex(1234567, {LexErrorKind::InvalidGroupName{"1a"}}),
         "lexer error at position 1234567: invalid group name '1a'"},
        {RegexError::unexpected_token("RightParen", "EOF", Span{2, 2}),
         "parse error: expected RightParen, found EOF"},
        {RegexError::unexpected_token("EOF", "`)`", Span{1, 2}), "parse error: expected EOF, found `)`"},
        {RegexError::unexpected_eof(), "parse error: unexpected end of input"},
        {RegexError::duplicate_group_name("year"), "parse error: duplicate group name 'year'"},
        {RegexError::undefined_backreference("-3"), "parse error: undefined backreference '-3'"},
        {RegexError::invalid_quantifier("{3,1}"), "parse error: invalid quantifier: {3,1}"},
        {RegexError::compile("pattern nests too deeply"), "compilation error: pattern nests too deeply"},
        {RegexError::runtime("search aborted"), "runtime error: search aborted"},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

// The payload is a code point and the text holds its UTF-8 bytes, spelled out in hex so that the
// test does not depend on the encoding of the source.
TEST(ErrorText, CharactersAreWrittenAsUtf8) {
    // U+65E5 takes three bytes: its bits split 0110, 010111, 100101, giving E6 97 A5.
    EXPECT_EQ(to_string(lex(4, {LexErrorKind::UnexpectedChar{0x65E5}})),
              "lexer error at position 4: unexpected character '\xE6\x97\xA5'");
    // A code point above U+FFFF takes four bytes.
    EXPECT_EQ(to_string(lex(0, {LexErrorKind::UnexpectedChar{0x1F600}})),
              "lexer error at position 0: unexpected character '\xF0\x9F\x98\x80'");
    // The backslash of the message comes first, then the two bytes of U+00E9.
    EXPECT_EQ(to_string(lex(2, {LexErrorKind::InvalidEscape{0xE9}})),
              "lexer error at position 2: invalid escape sequence '\\\xC3\xA9'");
    // U+0000 is one NUL byte inside the text, not the end of it.
    EXPECT_EQ(to_string(lex(1, {LexErrorKind::InvalidEscape{0}})),
              std::string("lexer error at position 1: invalid escape sequence '\\\0'", 55));
}

TEST(ErrorText, PositionIsPlainDecimal) {
    // The literal below is 2^64 - 1, which a narrower size_t would cut before it reached the
    // error.
    static_assert(sizeof(std::size_t) == 8);
    EXPECT_EQ(to_string(lex(18446744073709551615u, {LexErrorKind::UnclosedGroup{}})),
              "lexer error at position 18446744073709551615: unclosed group");
}

// Two errors that differ only in having a span must render alike, so a caller that wants the place
// has to read the field.
TEST(ErrorText, SpanIsNeverPrinted) {
    const std::string with_span = to_string(RegexError::unexpected_token("number", "literal `a`", Span{5, 6}));
    const std::string without = to_string(RegexError::unexpected_token("number", "literal `a`", std::nullopt));
    EXPECT_EQ(with_span, "parse error: expected number, found literal `a`");
    EXPECT_EQ(without, with_span);
}

TEST(ErrorText, StringsAreInsertedVerbatim) {
    // Empty payloads keep the blank before them.
    EXPECT_EQ(to_string(RegexError::invalid_quantifier("")), "parse error: invalid quantifier: ");
    EXPECT_EQ(to_string(RegexError::compile("")), "compilation error: ");
    // With both strings empty the fixed words remain, including the blank before the comma and the
    // one at the end.
    EXPECT_EQ(to_string(RegexError::unexpected_token("", "", std::nullopt)), "parse error: expected , found ");
    // Quotes, backslashes, newlines and non-ASCII text are neither escaped nor cut.
    EXPECT_EQ(to_string(RegexError::duplicate_group_name("a'b\\c\n\xCE\xB1")),
              "parse error: duplicate group name 'a'b\\c\n\xCE\xB1'");
    EXPECT_EQ(to_string(lex(0, {LexErrorKind::InvalidGroupName{""}})),
              "lexer error at position 0: invalid group name ''");
    // Long enough to expose a fixed-size buffer or a length limit in the rendering.
    const std::string long_message(100000, 'm');
    EXPECT_EQ(to_string(RegexError::runtime(long_message)), "runtime error: " + long_message);
}

// A kind rendered by itself has no "lexer error at position N: " or "parse error: " in front;
// those prefixes belong to the RegexError around it.
TEST(ErrorText, KindsRenderOnTheirOwn) {
    EXPECT_EQ(to_string(LexErrorKind{LexErrorKind::InvalidEscape{'q'}}), "invalid escape sequence '\\q'");
    EXPECT_EQ(to_string(ParseErrorKind{ParseErrorKind::UndefinedBackreference{"name"}}),
              "undefined backreference 'name'");
}

TEST(ErrorValue, ConstructorsKeepTheirPayload) {
    const RegexError e = RegexError::unexpected_token("RightParen", "EOF", Span{2, 2});
    // The value nests two variants: `error` picks the alternative, and a ParseError's kind holds a
    // variant of its own, hence `kind.kind` below. Each pointer is asserted before use, since
    // `get_if` gives null for another alternative.
    const auto* parse = std::get_if<RegexError::ParseError>(&e.error);
    ASSERT_NE(parse, nullptr);
    const auto* token = std::get_if<ParseErrorKind::UnexpectedToken>(&parse->kind.kind);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->expected, "RightParen");
    EXPECT_EQ(token->found, "EOF");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(token->span, (Span{2, 2}));

    const RegexError l = lex(9, {LexErrorKind::InvalidGroupName{"9x"}});
    const auto* lexer = std::get_if<RegexError::LexerError>(&l.error);
    ASSERT_NE(lexer, nullptr);
    EXPECT_EQ(lexer->position, 9u);
    EXPECT_EQ(lexer->kind, (LexErrorKind{LexErrorKind::InvalidGroupName{"9x"}}));

    EXPECT_TRUE(std::holds_alternative<RegexError::CompileError>(RegexError::compile("m").error));
    EXPECT_TRUE(std::holds_alternative<RegexError::RuntimeError>(RegexError::runtime("m").error));
}

TEST(ErrorValue, CopiesAreIndependent) {
    RegexError original = RegexError::duplicate_group_name("first");
    const RegexError copy = original;
    // Assigning a different alternative destroys the string held by `original`; the copy must
    // still own its "first".
    original = RegexError::compile("other");
    EXPECT_EQ(to_string(copy), "parse error: duplicate group name 'first'");
    EXPECT_NE(copy, original);
    // The span takes part in equality even though it is never printed.
    EXPECT_NE(RegexError::unexpected_token("a", "b", Span{0, 1}), RegexError::unexpected_token("a", "b", std::nullopt));
}

}  // namespace
}  // namespace quarn
