// Token streams with their spans, token texts and equality, and the
// identifier-character tables behind group names. Every stream is checked
// up to and including Eof, and the lexer must keep returning that same Eof.

#include "lexer/lexer.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "unicode/identifier.h"

namespace quarn {

// Failure messages show tokens as their kind name, text and span.
void PrintTo(const SpannedToken& t, std::ostream* os) {
    *os << debug_name(t.token) << " " << display(t.token) << " [" << t.start << ", " << t.end << ")";
}

namespace {

using T = Token;

// Kind is deduced from the argument, so a row writes tok(T::Pipe{}, 1, 2) and the helper wraps the
// kind in a Token. The span is half-open: start is the first character covered and end is one past
// the last, so an Eof has start equal to end.
template <class Kind>
SpannedToken tok(Kind kind, std::size_t start, std::size_t end) {
    return SpannedToken{Token{std::move(kind)}, start, end};
}

// The end is start + 1 whatever the character, because positions count characters. U+1F600 takes
// four bytes in UTF-8, yet lit(0x1F600, 1) expects the span [1, 2).
SpannedToken lit(std::uint32_t c, std::size_t start) { return tok(T::Literal{c}, start, start + 1); }

// Lexes the whole pattern; the last token returned is the first Eof.
std::vector<SpannedToken> lex_all(std::string_view pattern) {
    Lexer lexer(pattern);
    std::vector<SpannedToken> out;
    for (;;) {
        out.push_back(lexer.next_spanned());
        // The token is stored before this check, so the returned vector includes the Eof and
        // expected streams have to end with one.
        if (std::holds_alternative<T::Eof>(out.back().token.kind)) break;
        // Stops a lexer that never reaches Eof from hanging the test run. The limit grows with the
        // byte length, which is never below the character count: an empty pattern gives up at the
        // fifth token that is not Eof, a four-byte pattern at the twenty-first.
        if (out.size() > 4 * pattern.size() + 4) {
            // ADD_FAILURE records the failure and carries on. The fatal gtest macros return from
            // the function without a value, so they cannot be used in a function that returns a
            // vector.
            ADD_FAILURE() << "no Eof after " << out.size() << " tokens";
            break;
        }
    }
    // The comparison covers the span too, so an Eof whose position moves on later calls fails. out
    // is never empty here because the loop stores a token before either exit. If the loop gave up
    // at the limit, out.back() is not an Eof and the message then describes the wrong problem;
    // read the earlier failure first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lexer.next_spanned(), out.back()) << "Eof must repeat unchanged";
    return out;
}

// One row of a stream table. The name becomes part of the gtest test name, so it must be
// alphanumeric and unique within its table; the same name may appear in another table because the
// instantiation prefix differs. The pattern is a view, so it must point at text that outlives the
// tests, as string literals do, and a pattern containing NUL needs an explicit length or it would
// end at that NUL.
struct StreamCase {
    const char* name;
    std::string_view pattern;
    std::vector<SpannedToken> tokens;
};

// Shared by all the stream tables: each INSTANTIATE_TEST_SUITE_P below runs the same test body
// over one array, so a new case needs only a new row.
class LexerStream : public testing::TestWithParam<StreamCase> {};

TEST_P(LexerStream, TokensAndSpans) {
    const StreamCase& c = GetParam();
    // Comparing whole vectors checks the number of tokens, their order, their payloads and their
    // spans at once. On a mismatch gtest prints both streams through PrintTo.
    EXPECT_EQ(lex_all(c.pattern), c.tokens) << "pattern: " << c.pattern;
}

std::string case_name(const testing::TestParamInfo<StreamCase>& info) { return info.param.name; }

// Single characters, quantifiers and the end of the pattern.
const StreamCase kBasics[] = {
    {"Empty", "", {tok(T::Eof{}, 0, 0)}},
    {"Punctuation",
     "$|[]{}^.?:,)",
     {tok(T::Dollar{}, 0, 1), tok(T::Pipe{}, 1, 2), tok(T::LeftBracket{}, 2, 3), tok(T::RightBracket{}, 3, 4),
      tok(T::LeftBrace{}, 4, 5), tok(T::RightBrace{}, 5, 6), tok(T::Caret{}, 6, 7), tok(T::Dot{}, 7, 8),
      tok(T::Question{}, 8, 9), tok(T::Colon{}, 9, 10), tok(T::Comma{}, 10, 11), tok(T::RightParen{}, 11, 12),
      tok(T::Eof{}, 12, 12)}},
    {"LazyStar", "a*?b", {lit('a', 0), tok(T::StarLazy{}, 1, 3), lit('b', 3), tok(T::Eof{}, 4, 4)}},
    {"LazyPlusThenPlus", "+?+", {tok(T::PlusLazy{}, 0, 2), tok(T::Plus{}, 2, 3), tok(T::Eof{}, 3, 3)}},
    {"NoLazyQuestion", "a??", {lit('a', 0), tok(T::Question{}, 1, 2), tok(T::Question{}, 2, 3), tok(T::Eof{}, 3, 3)}},
    {"LazyTakesOneQuestion", "*??", {tok(T::StarLazy{}, 0, 2), tok(T::Question{}, 2, 3), tok(T::Eof{}, 3, 3)}},
    {"StarAtEnd", "**", {tok(T::Star{}, 0, 1), tok(T::Star{}, 1, 2), tok(T::Eof{}, 2, 2)}},
    {"OtherCharactersAreLiterals", "a-~ ", {lit('a', 0), lit('-', 1), lit('~', 2), lit(' ', 3), tok(T::Eof{}, 4, 4)}},
    {"NulIsALiteral", std::string_view("a\0b", 3), {lit('a', 0), lit(0, 1), lit('b', 2), tok(T::Eof{}, 3, 3)}},
    {"SameRulesInsideBrackets",
     "[(?:]",
     {tok(T::LeftBracket{}, 0, 1), tok(T::NonCapturing{}, 1, 4), tok(T::RightBracket{}, 4, 5), tok(T::Eof{}, 5, 5)}},
};
INSTANTIATE_TEST_SUITE_P(Basics, LexerStream, testing::ValuesIn(kBasics), case_name);

// Spans count characters, not bytes.
const StreamCase kMultiByte[] = {
    {"TwoByteThenParen", "\xC3\xA9(", {lit(0xE9, 0), tok(T::LeftParen{}, 1, 2), tok(T::Eof{}, 2, 2)}},
    {"ThreeAndFourBytes",
     "\xE6\x97\xA5\xF0\x9F\x98\x80" "a",
     {lit(0x65E5, 0), lit(0x1F600, 1), lit('a', 2), tok(T::Eof{}, 3, 3)}},
    {"AlphabeticName",
     "(\xCE\xB1\xCE\xB2:x)",
     {tok(T::NamedGroupStart{"\xCE\xB1\xCE\xB2"}, 0, 4), lit('x', 4), tok(T::RightParen{}, 5, 6),
      tok(T::Eof{}, 6, 6)}},
    {"NameWithNumberCharacters",
     // U+0663 ARABIC-INDIC DIGIT THREE (Nd), U+00B2 SUPERSCRIPT TWO (No).
     "(a\xD9\xA3\xC2\xB2:",
     {tok(T::NamedGroupStart{"a\xD9\xA3\xC2\xB2"}, 0, 5), tok(T::Eof{}, 5, 5)}},
    {"NameCannotStartWithANumber",
     "(\xD9\xA3:",
     {tok(T::LeftParen{}, 0, 1), lit(0x663, 1), tok(T::Colon{}, 2, 3), tok(T::Eof{}, 3, 3)}},
    {"NameStopsAtNonIdentifier",
     // U+00B7 MIDDLE DOT is neither alphabetic nor a number.
     "(?<a\xC2\xB7>",
     {tok(T::LeftParen{}, 0, 1), tok(T::Question{}, 1, 2), lit('<', 2), lit('a', 3), lit(0xB7, 4), lit('>', 5),
      tok(T::Eof{}, 6, 6)}},
    {"EscapedMultiByte", "\\\xC3\xA9x", {tok(T::Escape{0xE9}, 0, 2), lit('x', 2), tok(T::Eof{}, 3, 3)}},
    {"MultiByteBackrefName",
     "\\g{\xE6\x97\xA5\xE6\x9C\xAC}x",
     {tok(T::BackrefName{"\xE6\x97\xA5\xE6\x9C\xAC"}, 0, 6), lit('x', 6), tok(T::Eof{}, 7, 7)}},
};
// The character and byte counts differ in these rows, so a lexer reporting byte offsets fails
// them. In AlphabeticName the pattern is 8 bytes but 6 characters: the opening covers the
// parenthesis, two Greek letters and the colon as [0, 4), and Eof sits at 6. The number rows show
// that such characters may continue a bare name but not begin one.
INSTANTIATE_TEST_SUITE_P(MultiByte, LexerStream, testing::ValuesIn(kMultiByte), case_name);

// Escapes and numbered backreferences.
const StreamCase kEscapes[] = {
    {"LetterStandsForItself", "\\n", {tok(T::Escape{'n'}, 0, 2), tok(T::Eof{}, 2, 2)}},
    {"Punctuation",
     "\\{\\:\\(",
     {tok(T::Escape{'{'}, 0, 2), tok(T::Escape{':'}, 2, 4), tok(T::Escape{'('}, 4, 6), tok(T::Eof{}, 6, 6)}},
    {"LoneBackslash", "\\", {tok(T::Escape{0}, 0, 1), tok(T::Eof{}, 1, 1)}},
    {"BackslashAtEnd", "a\\", {lit('a', 0), tok(T::Escape{0}, 1, 2), tok(T::Eof{}, 2, 2)}},
    {"GWithoutBrace", "\\gx", {tok(T::Escape{'g'}, 0, 2), lit('x', 2), tok(T::Eof{}, 3, 3)}},
    {"GAtEnd", "\\g", {tok(T::Escape{'g'}, 0, 2), tok(T::Eof{}, 2, 2)}},
    {"Shorthands",
     "\\w\\W\\d\\D\\s\\S\\b\\B",
     {tok(T::WordChar{}, 0, 2), tok(T::NonWordChar{}, 2, 4), tok(T::Digit{}, 4, 6), tok(T::NonDigit{}, 6, 8),
      tok(T::Whitespace{}, 8, 10), tok(T::NonWhitespace{}, 10, 12), tok(T::WordBoundary{}, 12, 14),
      tok(T::NonWordBoundary{}, 14, 16), tok(T::Eof{}, 16, 16)}},
    {"BackrefTakesAllDigits", "\\12a", {tok(T::BackrefNumber{12}, 0, 3), lit('a', 3), tok(T::Eof{}, 4, 4)}},
    {"BackrefZero", "\\0", {tok(T::BackrefNumber{0}, 0, 2), tok(T::Eof{}, 2, 2)}},
    {"BackrefLeadingZero", "\\012", {tok(T::BackrefNumber{12}, 0, 4), tok(T::Eof{}, 4, 4)}},
    {"BackrefLargest", "\\4294967295", {tok(T::BackrefNumber{4294967295u}, 0, 11), tok(T::Eof{}, 11, 11)}},
    {"BackrefSaturatesJustPast", "\\4294967296", {tok(T::BackrefNumber{4294967295u}, 0, 11), tok(T::Eof{}, 11, 11)}},
    {"BackrefSaturatesFarPast",
     "\\99999999999999999999999x",
     {tok(T::BackrefNumber{4294967295u}, 0, 24), lit('x', 24), tok(T::Eof{}, 25, 25)}},
};
// Digits after a backslash are read as one decimal number, so "\012" is 12 and not an octal
// escape. Values past 4294967295 stick at that maximum, but the remaining digits are still
// consumed: the 23 nines give one token over [0, 24) and the x after them is lexed separately. A
// backslash with nothing after it yields Escape{0} with a span of one character instead of two.
INSTANTIATE_TEST_SUITE_P(Escapes, LexerStream, testing::ValuesIn(kEscapes), case_name);

// "\g{...}": a negative number counts back, everything else is a name.
const StreamCase kGBackrefs[] = {
    {"Relative", "\\g{-2}", {tok(T::BackrefRelative{-2}, 0, 6), tok(T::Eof{}, 6, 6)}},
    {"RelativeWithPlus", "\\g{-+2}", {tok(T::BackrefRelative{-2}, 0, 7), tok(T::Eof{}, 7, 7)}},
    {"RelativeLeadingZeros", "\\g{-007}", {tok(T::BackrefRelative{-7}, 0, 8), tok(T::Eof{}, 8, 8)}},
    {"RelativeLargest",
     "\\g{-2147483647}",
     {tok(T::BackrefRelative{-2147483647}, 0, 15), tok(T::Eof{}, 15, 15)}},
    {"RelativeOverflowIsName", "\\g{-2147483648}", {tok(T::BackrefName{"-2147483648"}, 0, 15), tok(T::Eof{}, 15, 15)}},
    {"Positive", "\\g{2}", {tok(T::BackrefName{"2"}, 0, 5), tok(T::Eof{}, 5, 5)}},
    {"MinusZero", "\\g{-0}", {tok(T::BackrefName{"-0"}, 0, 6), tok(T::Eof{}, 6, 6)}},
    {"MinusPlusZero", "\\g{-+0}", {tok(T::BackrefName{"-+0"}, 0, 7), tok(T::Eof{}, 7, 7)}},
    {"DoubleMinus", "\\g{--2}", {tok(T::BackrefName{"--2"}, 0, 7), tok(T::Eof{}, 7, 7)}},
    {"MinusAlone", "\\g{-}", {tok(T::BackrefName{"-"}, 0, 5), tok(T::Eof{}, 5, 5)}},
    {"SignWithoutDigits", "\\g{-+}", {tok(T::BackrefName{"-+"}, 0, 6), tok(T::Eof{}, 6, 6)}},
    {"TrailingJunk", "\\g{-2x}", {tok(T::BackrefName{"-2x"}, 0, 7), tok(T::Eof{}, 7, 7)}},
    {"Name", "\\g{x}", {tok(T::BackrefName{"x"}, 0, 5), tok(T::Eof{}, 5, 5)}},
    {"Empty", "\\g{}", {tok(T::BackrefName{""}, 0, 4), tok(T::Eof{}, 4, 4)}},
    {"BodyKeepsAnything", "\\g{a{b)}", {tok(T::BackrefName{"a{b)"}, 0, 8), tok(T::Eof{}, 8, 8)}},
    {"FirstBraceCloses",
     "\\g{-1}}",
     {tok(T::BackrefRelative{-1}, 0, 6), tok(T::RightBrace{}, 6, 7), tok(T::Eof{}, 7, 7)}},
    {"Unterminated", "\\g{name", {tok(T::BackrefName{"name"}, 0, 7), tok(T::Eof{}, 7, 7)}},
    {"UnterminatedEmpty", "\\g{", {tok(T::BackrefName{""}, 0, 3), tok(T::Eof{}, 3, 3)}},
};
// The relative form needs a minus, an optional plus and then only digits, with a value from 1 to
// 2147483647. Anything else keeps the whole body unchanged as a name, signs included, so "-0" and
// "-2147483648" are names even though both would fit a 32-bit integer. The first closing brace
// ends the body; without one, the body runs to the end of the pattern and the token is still a
// backreference.
INSTANTIATE_TEST_SUITE_P(GBackrefs, LexerStream, testing::ValuesIn(kGBackrefs), case_name);

// Group openings that fall back: only the "(" becomes a token and the rest is
// lexed again by the ordinary rules.
const StreamCase kFallbacks[] = {
    {"ParenAtEnd", "(", {tok(T::LeftParen{}, 0, 1), tok(T::Eof{}, 1, 1)}},
    {"QuestionAtEnd", "(?", {tok(T::LeftParen{}, 0, 1), tok(T::Question{}, 1, 2), tok(T::Eof{}, 2, 2)}},
    {"AtAtEnd", "(@", {tok(T::LeftParen{}, 0, 1), lit('@', 1), tok(T::Eof{}, 2, 2)}},
    {"InlineFlagsOfOtherDialects",
     "(?i)x",
     {tok(T::LeftParen{}, 0, 1), tok(T::Question{}, 1, 2), lit('i', 2), tok(T::RightParen{}, 3, 4), lit('x', 4),
      tok(T::Eof{}, 5, 5)}},
    {"FlagsWithoutColon",
     "(@is)",
     {tok(T::LeftParen{}, 0, 1), lit('@', 1), lit('i', 2), lit('s', 3), tok(T::RightParen{}, 4, 5),
      tok(T::Eof{}, 5, 5)}},
    {"NotAFlagLetter",
     "(?q:",
     {tok(T::LeftParen{}, 0, 1), tok(T::Question{}, 1, 2), lit('q', 2), tok(T::Colon{}, 3, 4), tok(T::Eof{}, 4, 4)}},
    {"FlagsAfterQuestionAt",
     "(?@i:",
     {tok(T::LeftParen{}, 0, 1), tok(T::Question{}, 1, 2), lit('@', 2), lit('i', 3), tok(T::Colon{}, 4, 5),
      tok(T::Eof{}, 5, 5)}},
    {"LookaheadOfOtherDialects",
     "(?=a)",
     {tok(T::LeftParen{}, 0, 1), tok(T::Question{}, 1, 2), lit('=', 2), lit('a', 3), tok(T::RightParen{}, 4, 5),
      tok(T::Eof{}, 5, 5)}},
    {"LookbehindOfOtherDialects",
     "(?<!a",
     {tok(T::LeftParen{}, 0, 1), tok(T::Question{}, 1, 2), lit('<', 2), lit('!', 3), lit('a', 4),
      tok(T::Eof{}, 5, 5)}},
    {"AtomicOfOtherDialects",
     "(?>a",
     {tok(T::LeftParen{}, 0, 1), tok(T::Question{}, 1, 2), lit('>', 2), lit('a', 3), tok(T::Eof{}, 4, 4)}},
    {"UnclosedAngleName",
     "(?<ab",
     {tok(T::LeftParen{}, 0, 1), tok(T::Question{}, 1, 2), lit('<', 2), lit('a', 3), lit('b', 4),
      tok(T::Eof{}, 5, 5)}},
    {"PWithoutAngle",
     "(?P=n)",
     {tok(T::LeftParen{}, 0, 1), tok(T::Question{}, 1, 2), lit('P', 2), lit('=', 3), lit('n', 4),
      tok(T::RightParen{}, 5, 6), tok(T::Eof{}, 6, 6)}},
    {"NameWithoutColon",
     "(ab)",
     {tok(T::LeftParen{}, 0, 1), lit('a', 1), lit('b', 2), tok(T::RightParen{}, 3, 4), tok(T::Eof{}, 4, 4)}},
    {"NameWithIncompleteAtQuestionColon",
     "(ab@?x",
     {tok(T::LeftParen{}, 0, 1), lit('a', 1), lit('b', 2), lit('@', 3), tok(T::Question{}, 4, 5), lit('x', 5),
      tok(T::Eof{}, 6, 6)}},
    {"DigitStartsNoName",
     "(1:x)",
     {tok(T::LeftParen{}, 0, 1), lit('1', 1), tok(T::Colon{}, 2, 3), lit('x', 3), tok(T::RightParen{}, 4, 5),
      tok(T::Eof{}, 5, 5)}},
    {"ColonAlone", "(:", {tok(T::LeftParen{}, 0, 1), tok(T::Colon{}, 1, 2), tok(T::Eof{}, 2, 2)}},
    {"LookbehindWithoutColon",
     "(<x:a)",
     {tok(T::LeftParen{}, 0, 1), lit('<', 1), lit('x', 2), tok(T::Colon{}, 3, 4), lit('a', 4),
      tok(T::RightParen{}, 5, 6), tok(T::Eof{}, 6, 6)}},
    {"NegativeLookbehindWithoutColon",
     "(<~@:",
     {tok(T::LeftParen{}, 0, 1), lit('<', 1), lit('~', 2), lit('@', 3), tok(T::Colon{}, 4, 5), tok(T::Eof{}, 5, 5)}},
    {"LookaheadAtEnd", "(>", {tok(T::LeftParen{}, 0, 1), lit('>', 1), tok(T::Eof{}, 2, 2)}},
    {"NegativeLookaheadAtEnd", "(>~", {tok(T::LeftParen{}, 0, 1), lit('>', 1), lit('~', 2), tok(T::Eof{}, 3, 3)}},
    {"AtLookbehindWithoutColon",
     "(@<x",
     {tok(T::LeftParen{}, 0, 1), lit('@', 1), lit('<', 2), lit('x', 3), tok(T::Eof{}, 4, 4)}},
    {"AtomicWithoutColon",
     "(@*x",
     {tok(T::LeftParen{}, 0, 1), lit('@', 1), tok(T::Star{}, 2, 3), lit('x', 3), tok(T::Eof{}, 4, 4)}},
    {"ConditionalWithoutColon",
     "(?@%",
     {tok(T::LeftParen{}, 0, 1), tok(T::Question{}, 1, 2), lit('@', 2), lit('%', 3), tok(T::Eof{}, 4, 4)}},
    {"AtAngleNameWithoutColon",
     "(@?<n>x",
     {tok(T::LeftParen{}, 0, 1), lit('@', 1), tok(T::Question{}, 2, 3), lit('<', 3), lit('n', 4), lit('>', 5),
      lit('x', 6), tok(T::Eof{}, 7, 7)}},
    {"AtPWithoutAngle",
     "(@?Px",
     {tok(T::LeftParen{}, 0, 1), lit('@', 1), tok(T::Question{}, 2, 3), lit('P', 3), lit('x', 4),
      tok(T::Eof{}, 5, 5)}},
    {"AtPAngleNameWithoutColon",
     "(@?P<n>",
     {tok(T::LeftParen{}, 0, 1), lit('@', 1), tok(T::Question{}, 2, 3), lit('P', 3), lit('<', 4), lit('n', 5),
      lit('>', 6), tok(T::Eof{}, 7, 7)}},
    {"NestedFallbacks",
     "((?(",
     {tok(T::LeftParen{}, 0, 1), tok(T::LeftParen{}, 1, 2), tok(T::Question{}, 2, 3), tok(T::LeftParen{}, 3, 4),
      tok(T::Eof{}, 4, 4)}},
};
// Several rows fail only after a long partial match, so the lexer has to go back to just after the
// parenthesis. "(ab@?x" looks like a name up to the x, where a colon was needed, and then yields
// LeftParen and five separate tokens. The "(@?" rows matter most: that prefix alone is a complete
// NonCapturing opening, but when a "<" or "P" follows and the named form is not completed, the
// result is a bare LeftParen and not NonCapturing.
INSTANTIATE_TEST_SUITE_P(Fallbacks, LexerStream, testing::ValuesIn(kFallbacks), case_name);

// What follows an accepted opening is lexed normally.
const StreamCase kAfterOpenings[] = {
    {"NonCapturingThenLetter",
     "(?:P)",
     {tok(T::NonCapturing{}, 0, 3), lit('P', 3), tok(T::RightParen{}, 4, 5), tok(T::Eof{}, 5, 5)}},
    {"NonCapturingThenAngle", "(?:<)", {tok(T::NonCapturing{}, 0, 3), lit('<', 3), tok(T::RightParen{}, 4, 5),
                                         tok(T::Eof{}, 5, 5)}},
    {"AtQuestionLeavesNextCharacter",
     "(@?x)",
     {tok(T::NonCapturing{}, 0, 3), lit('x', 3), tok(T::RightParen{}, 4, 5), tok(T::Eof{}, 5, 5)}},
    {"AtQuestionAtEnd", "(@?", {tok(T::NonCapturing{}, 0, 3), tok(T::Eof{}, 3, 3)}},
    {"AngleNameNeedsNoColon",
     "(?<a>:",
     {tok(T::NamedGroupStart{"a"}, 0, 5), tok(T::Colon{}, 5, 6), tok(T::Eof{}, 6, 6)}},
    {"NamedThenBody",
     "(word:x)",
     {tok(T::NamedGroupStart{"word"}, 0, 6), lit('x', 6), tok(T::RightParen{}, 7, 8), tok(T::Eof{}, 8, 8)}},
    {"AngleNamedThenBody",
     "(?<word>x)",
     {tok(T::NamedGroupStart{"word"}, 0, 8), lit('x', 8), tok(T::RightParen{}, 9, 10), tok(T::Eof{}, 10, 10)}},
    {"FlagsThenBody",
     "(@i:x)",
     {tok(T::ModeFlags{"i"}, 0, 4), lit('x', 4), tok(T::RightParen{}, 5, 6), tok(T::Eof{}, 6, 6)}},
};
// These rows check where an opening stops. "(@?x)" ends the opening at 3 and leaves the x as a
// literal, whereas "(?<a>:" ends at the angle bracket and leaves the colon as its own token. In
// "(word:x)" the colon belongs to the opening, which therefore covers [0, 6).
INSTANTIATE_TEST_SUITE_P(AfterOpenings, LexerStream, testing::ValuesIn(kAfterOpenings), case_name);

// Every accepted group opening: "(" + form + ")" gives the opening token over
// the whole form, then RightParen.
struct OpeningCase {
    // The text between the parentheses, without either of them. It must stay ASCII because the
    // test uses its byte length as a character count.
    std::string_view form;
    // Only the token is given here; the test works out its span from the length of the form.
    Token token;
};

// Separate from LexerStream because the parameter type differs: a row here holds one token and the
// rest of the stream is computed.
class LexerGroupOpening : public testing::TestWithParam<OpeningCase> {};

// The "?<word>" row has 7 characters, so n is 8 with the leading parenthesis. The pattern
// "(?<word>)" must then give the opening over [0, 8), RightParen over [8, 9) and Eof at 9. An
// opening that takes one character too many swallows the closing parenthesis, and one that takes
// too few leaves extra tokens before it.
TEST_P(LexerGroupOpening, CoversTheWholeForm) {
    const OpeningCase& c = GetParam();
    const std::string pattern = "(" + std::string(c.form) + ")";
    const std::size_t n = c.form.size() + 1;  // the forms are ASCII
    const std::vector<SpannedToken> expected = {
        SpannedToken{c.token, 0, n}, tok(T::RightParen{}, n, n + 1), tok(T::Eof{}, n + 1, n + 1)};
    EXPECT_EQ(lex_all(pattern), expected) << "pattern: " << pattern;
}

// Near neighbours in this table have different rules. "i:" is a group named i, while "@i:" and
// "?i:" set a flag. A name in angle brackets may be empty or start with a digit, as in "?<1a_>",
// but a bare name may not. "?<word>" is complete without a colon, whereas the forms that put "@?"
// before the angle bracket need one. Flag text is kept exactly as written, so "ixx" keeps its
// repeated letter.
const OpeningCase kOpenings[] = {
    {"@i:", Token{T::ModeFlags{"i"}}},
    {"?i:", Token{T::ModeFlags{"i"}}},
    {"?ms:", Token{T::ModeFlags{"ms"}}},
    {"?ixx:", Token{T::ModeFlags{"ixx"}}},
    {"@xsmi:", Token{T::ModeFlags{"xsmi"}}},
    {"?<word>", Token{T::NamedGroupStart{"word"}}},
    {"?P<word>", Token{T::NamedGroupStart{"word"}}},
    {"?<>", Token{T::NamedGroupStart{""}}},
    {"?<1a_>", Token{T::NamedGroupStart{"1a_"}}},
    {"word:", Token{T::NamedGroupStart{"word"}}},
    {"_w1:", Token{T::NamedGroupStart{"_w1"}}},
    {"i:", Token{T::NamedGroupStart{"i"}}},
    {"word@?:", Token{T::NamedGroupStart{"word"}}},
    {"@?<n>:", Token{T::NamedGroupStart{"n"}}},
    {"@?P<n>:", Token{T::NamedGroupStart{"n"}}},
    {"?@?<n>:", Token{T::NamedGroupStart{"n"}}},
    {"?@?P<n>:", Token{T::NamedGroupStart{"n"}}},
    {"@?<>:", Token{T::NamedGroupStart{""}}},
    {"?:", Token{T::NonCapturing{}}},
    {"@:", Token{T::NonCapturing{}}},
    {"@?:", Token{T::NonCapturing{}}},
    {"?@:", Token{T::NonCapturing{}}},
    {"?@?:", Token{T::NonCapturing{}}},
    {"@?", Token{T::NonCapturing{}}},
    {"?@?", Token{T::NonCapturing{}}},
    {">:", Token{T::Lookahead{}}},
    {"@>:", Token{T::Lookahead{}}},
    {"?@>:", Token{T::Lookahead{}}},
    {">~:", Token{T::NegativeLookahead{}}},
    {"@>~:", Token{T::NegativeLookahead{}}},
    {"?@>~:", Token{T::NegativeLookahead{}}},
    {"<:", Token{T::Lookbehind{}}},
    {"@<:", Token{T::Lookbehind{}}},
    {"?@<:", Token{T::Lookbehind{}}},
    {"<~:", Token{T::NegativeLookbehind{}}},
    {"@<~:", Token{T::NegativeLookbehind{}}},
    {"?@<~:", Token{T::NegativeLookbehind{}}},
    {"@*:", Token{T::Atomic{}}},
    {"?@*:", Token{T::Atomic{}}},
    {"@%:", Token{T::Conditional{}}},
    {"?@%:", Token{T::Conditional{}}},
};
// "?@<~:" becomes "Q_At_Lt_Not_Colon", "?<word>" becomes "Q_Lt_word_Gt".
std::string opening_name(const testing::TestParamInfo<OpeningCase>& info) {
    // gtest accepts only letters, digits and underscores in test names, so each symbol is replaced
    // by a word and each run of other characters is kept together as one piece.
    std::vector<std::string> pieces;
    bool in_letters = false;
    for (char ch : info.param.form) {
        const char* part = nullptr;
        switch (ch) {
            case '?': part = "Q"; break;
            case '@': part = "At"; break;
            case '<': part = "Lt"; break;
            case '>': part = "Gt"; break;
            case '~': part = "Not"; break;
            case ':': part = "Colon"; break;
            case '*': part = "Star"; break;
            case '%': part = "Pct"; break;
            case '_': part = "Under"; break;
            default: break;
        }
        // A null part means the character had no entry in the switch and is copied as it is. A
        // symbol added to the forms therefore needs its own case, or it would end up in the test
        // name and gtest would reject it.
        if (part) {
            pieces.emplace_back(part);
        } else if (in_letters) {
            // in_letters is true only when the previous character was stored as part of a run, so
            // pieces has a last element to extend.
            pieces.back() += ch;
        } else {
            pieces.emplace_back(1, ch);
        }
        // Set after the branches because they need to know about the previous character. A symbol
        // clears it, so letters after a symbol start a new piece: in "?P<n>:" the P and the n stay
        // apart.
        in_letters = part == nullptr;
    }
    std::string name;
    for (const std::string& piece : pieces) name += piece + "_";
    // The row index makes the name unique even if two forms were spelled alike, so "?<word>", at
    // index 5, ends up as "Q_Lt_word_Gt_5". Inserting a row changes the names of the rows after
    // it, which matters for saved test filters.
    return name + std::to_string(info.index);
}
INSTANTIATE_TEST_SUITE_P(Forms, LexerGroupOpening, testing::ValuesIn(kOpenings), opening_name);

// A long run of fallbacks lexes to one token per character: nothing is lost
// or read twice when the lexer returns to the "(".
TEST(LexerLongInput, FallbacksKeepEveryCharacter) {
    std::string pattern;
    // Each 14-character unit holds three openings that start well and then fail: an angle name
    // that is never closed, "@?P" without an angle bracket, and a name with "@?" but no colon.
    // There is no ">" or ":" anywhere in the 28000 characters, so none of them can be completed by
    // later text.
    for (int i = 0; i < 2000; ++i) pattern += "(?<ab(@?Pc(x@?";
    const std::vector<SpannedToken> tokens = lex_all(pattern);
    // This has to be fatal: the loop below indexes tokens by pattern position and would read past
    // the end if tokens were missing. The extra one is the Eof, which makes 28001.
    ASSERT_EQ(tokens.size(), pattern.size() + 1);
    // Spans of length one that start at 0 and follow each other cover the pattern without gaps or
    // overlaps. Bytes and characters coincide because the pattern is ASCII. Kinds are not compared
    // here; the fallback table does that.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        EXPECT_EQ(tokens[i].start, i);
        EXPECT_EQ(tokens[i].end, i + 1);
    }
    EXPECT_EQ(tokens.back(), tok(T::Eof{}, pattern.size(), pattern.size()));
}

TEST(LexerLongInput, LongNameIsReadWhole) {
    const std::string name(100000, 'n');
    const std::vector<SpannedToken> tokens = lex_all("(" + name + ":");
    // Expects the opening and the Eof and nothing else. It is fatal because the next line reads
    // tokens[0].
    ASSERT_EQ(tokens.size(), 2u);
    // The span is the name plus the parenthesis and the colon, 100002 characters, and comparing
    // the payload shows that the name is not cut short at some buffer size.
    EXPECT_EQ(tokens[0], tok(T::NamedGroupStart{name}, 0, name.size() + 2));
}

// Both texts expected for one token: display is the wording with the pattern text in backquotes,
// debug is the bare kind name. PrintTo joins the two in failure messages.
struct TextCase {
    Token token;
    std::string_view display;
    std::string_view debug;
};

// Display depends on the token alone, so a kind with several spellings shows one fixed form: a
// lookahead written as "(>:" or "(?@>:" still displays as `@>:`.
TEST(LexerTokenText, DisplayAndDebugOfEveryKind) {
    const TextCase cases[] = {
        {Token{T::LeftParen{}}, "`(`", "LeftParen"},
        {Token{T::RightParen{}}, "`)`", "RightParen"},
        {Token{T::LeftBracket{}}, "`[`", "LeftBracket"},
        {Token{T::RightBracket{}}, "`]`", "RightBracket"},
        {Token{T::LeftBrace{}}, "`{`", "LeftBrace"},
        {Token{T::RightBrace{}}, "`}`", "RightBrace"},
        {Token{T::Colon{}}, "`:`", "Colon"},
        {Token{T::Comma{}}, "`,`", "Comma"},
        {Token{T::Pipe{}}, "`|`", "Pipe"},
        {Token{T::Caret{}}, "`^`", "Caret"},
        {Token{T::Dollar{}}, "`$`", "Dollar"},
        {Token{T::Dot{}}, "`.`", "Dot"},
        {Token{T::Star{}}, "`*`", "Star"},
        {Token{T::StarLazy{}}, "`*?`", "StarLazy"},
        {Token{T::Plus{}}, "`+`", "Plus"},
        {Token{T::PlusLazy{}}, "`+?`", "PlusLazy"},
        {Token{T::Question{}}, "`?`", "Question"},
        {Token{T::NonCapturing{}}, "`?:`", "NonCapturing"},
        {Token{T::Lookahead{}}, "`@>:`", "Lookahead"},
        {Token{T::NegativeLookahead{}}, "`@>~:`", "NegativeLookahead"},
        {Token{T::Lookbehind{}}, "`@<:`", "Lookbehind"},
        {Token{T::NegativeLookbehind{}}, "`@<~:`", "NegativeLookbehind"},
        {Token{T::Atomic{}}, "`@*:`", "Atomic"},
        {Token{T::Conditional{}}, "`@%:`", "Conditional"},
        {Token{T::ModeFlags{"ims"}}, "mode flags `@ims:`", "ModeFlags"},
        {Token{T::NamedGroupStart{"year"}}, "named group `year`", "NamedGroupStart"},
        {Token{T::Escape{'n'}}, "escape `\\n`", "Escape"},
        {Token{T::BackrefNumber{12}}, "backref `\\12`", "BackrefNumber"},
        {Token{T::BackrefRelative{-2}}, "relative backref `\\g{-2}`", "BackrefRelative"},
        {Token{T::BackrefName{"x"}}, "backref `\\g{x}`", "BackrefName"},
        {Token{T::WordChar{}}, "shorthand `\\w`", "WordChar"},
        {Token{T::NonWordChar{}}, "shorthand `\\W`", "NonWordChar"},
        {Token{T::Digit{}}, "shorthand `\\d`", "Digit"},
        {Token{T::NonDigit{}}, "shorthand `\\D`", "NonDigit"},
        {Token{T::Whitespace{}}, "shorthand `\\s`", "Whitespace"},
        {Token{T::NonWhitespace{}}, "shorthand `\\S`", "NonWhitespace"},
        {Token{T::WordBoundary{}}, "boundary `\\b`", "WordBoundary"},
        {Token{T::NonWordBoundary{}}, "boundary `\\B`", "NonWordBoundary"},
        {Token{T::Literal{'a'}}, "literal `a`", "Literal"},
        {Token{T::Eof{}}, "EOF", "Eof"},
    };
    // Adding a kind to the variant without adding a row here stops the build, so a new token
    // cannot be left without expected texts.
    static_assert(std::size(cases) == std::variant_size_v<decltype(Token::kind)>);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Together with the size check above, this proves that each kind has exactly one row: a
        // duplicate or a swapped pair would break the match between row number and variant index.
        // Reordering the variant means reordering these rows.
        EXPECT_EQ(cases[i].token.kind.index(), i) << "rows follow the declaration order";
        EXPECT_EQ(display(cases[i].token), cases[i].display);
        EXPECT_EQ(debug_name(cases[i].token), cases[i].debug);
    }
}

TEST(LexerTokenText, PayloadsInDisplay) {
    // Code points are encoded back to UTF-8 for display, so 0xE9 becomes the two bytes C3 A9.
    EXPECT_EQ(display(Token{T::Literal{0xE9}}), "literal `\xC3\xA9`");
    EXPECT_EQ(display(Token{T::Escape{0x1F600}}), "escape `\\\xF0\x9F\x98\x80`");
    // The expected text contains a NUL, so its length is given explicitly: "escape" and a space
    // make 7, then come a backquote, a backslash, the NUL and a backquote, 11 in all. Built from
    // the literal alone, the string would end before the NUL.
    EXPECT_EQ(display(Token{T::Escape{0}}), std::string("escape `\\\0`", 11));
    EXPECT_EQ(display(Token{T::BackrefNumber{4294967295u}}), "backref `\\4294967295`");
    EXPECT_EQ(display(Token{T::BackrefNumber{0}}), "backref `\\0`");
    EXPECT_EQ(display(Token{T::BackrefRelative{-2147483647}}), "relative backref `\\g{-2147483647}`");
    EXPECT_EQ(display(Token{T::BackrefName{""}}), "backref `\\g{}`");
    // An empty name still prints its backquotes, with nothing between them.
    EXPECT_EQ(display(Token{T::NamedGroupStart{""}}), "named group ``");
    EXPECT_EQ(display(Token{T::NamedGroupStart{"\xCE\xB1\xCE\xB2"}}), "named group `\xCE\xB1\xCE\xB2`");
    EXPECT_EQ(display(Token{T::ModeFlags{"ixx"}}), "mode flags `@ixx:`");
}

TEST(LexerTokenEquality, KindAndPayload) {
    EXPECT_EQ(Token{T::Star{}}, Token{T::Star{}});
    EXPECT_NE(Token{T::Star{}}, Token{T::StarLazy{}});
    EXPECT_EQ(Token{T::Literal{'a'}}, Token{T::Literal{'a'}});
    EXPECT_NE(Token{T::Literal{'a'}}, Token{T::Literal{'b'}});
    // The payloads are equal here and only the kinds differ, so comparing the character alone
    // would not be enough.
    EXPECT_NE(Token{T::Literal{'a'}}, Token{T::Escape{'a'}});
    EXPECT_NE(Token{T::BackrefNumber{2}}, Token{T::BackrefName{"2"}});
    EXPECT_EQ(Token{T::BackrefName{"\xC3\xA9"}}, Token{T::BackrefName{"\xC3\xA9"}});
    // Texts compare byte for byte: a precomposed "é" is not "e" + U+0301.
    EXPECT_NE(Token{T::NamedGroupStart{"\xC3\xA9"}}, Token{T::NamedGroupStart{"e\xCC\x81"}});
    // Flags compare as text, not as a set, so a repeated letter makes a different token.
    EXPECT_NE(Token{T::ModeFlags{"i"}}, Token{T::ModeFlags{"ii"}});
    EXPECT_NE(Token{T::BackrefRelative{-1}}, Token{T::BackrefRelative{-2}});
}

TEST(LexerIdentifierChars, AsciiAndUnicodeClasses) {
    // An identifier character is alphabetic, a number or the underscore. The checks after these
    // two loops show that the underscore and the digits qualify without being alphabetic.
    for (std::uint32_t c : {U'a', U'Z', U'0', U'9', U'_'}) EXPECT_TRUE(is_identifier_char(c)) << c;
    for (std::uint32_t c : {U'-', U' ', U':', U'>', U'@', U'~', U'\0', U'\x7F'}) EXPECT_FALSE(is_identifier_char(c)) << c;
    EXPECT_TRUE(is_alphabetic('q'));
    EXPECT_FALSE(is_alphabetic('1'));
    EXPECT_FALSE(is_alphabetic('_'));

    // Alphabetic: letters of other scripts, combining vowel signs, letter numbers.
    for (std::uint32_t c : {0xE9u, 0x3B1u, 0x5D0u, 0x93Fu, 0x2160u, 0x1D400u}) {
        // The streamed value is printed in decimal, so U+03B1 appears as 945 in a failure. U+2160,
        // a Roman numeral, belongs here and not with the numbers below because Unicode counts
        // letter numbers as alphabetic.
        EXPECT_TRUE(is_alphabetic(c)) << c;
        EXPECT_TRUE(is_identifier_char(c)) << c;
    }
    // Numbers that are not alphabetic: decimal digits of other scripts, other numbers.
    for (std::uint32_t c : {0x663u, 0xFF19u, 0xB2u, 0xBDu, 0x2460u, 0x1D7CEu}) {
        // This split is what lets a number continue a bare group name without starting one, as the
        // U+0663 rows in the multi-byte table show.
        EXPECT_FALSE(is_alphabetic(c)) << c;
        EXPECT_TRUE(is_identifier_char(c)) << c;
    }
    // Neither: punctuation, symbols, marks that are not alphabetic, unassigned, beyond Unicode.
    for (std::uint32_t c : {0xB7u, 0xD7u, 0x2013u, 0x300u, 0x1F600u, 0xFFFFu, 0x10FFFFu, 0x110000u, 0xFFFFFFFFu}) {
        // The last two values lie above U+10FFFF, the highest code point. The lookups have to
        // answer false for any 32-bit input and must not assume a valid character.
        EXPECT_FALSE(is_alphabetic(c)) << c;
        EXPECT_FALSE(is_identifier_char(c)) << c;
    }
}

TEST(LexerIdentifierChars, EdgesOfLargeRanges) {
    // CJK Unified Ideographs and Extension A are large contiguous ranges
    // bordered by symbol blocks; both ends and both neighbours must come out right.
    EXPECT_FALSE(is_alphabetic(0x33FF));
    // First and last code points of Extension A. The hexagram symbols at U+4DC0 to U+4DFF fill the
    // gap before the main ideographs begin at U+4E00, so treating the two ranges as one would
    // wrongly accept them.
    EXPECT_TRUE(is_alphabetic(0x3400));
    EXPECT_TRUE(is_alphabetic(0x4DBF));
    EXPECT_FALSE(is_alphabetic(0x4DC0));
    EXPECT_FALSE(is_alphabetic(0x4DFF));
    EXPECT_TRUE(is_alphabetic(0x4E00));
    EXPECT_TRUE(is_alphabetic(0x9FA5));
    EXPECT_TRUE(is_alphabetic(0xAC00));   // Hangul syllables
    // The syllable block holds 11172 characters, so starting from U+AC00 the last one is U+D7A3
    // and the next code point must already be rejected.
    EXPECT_TRUE(is_alphabetic(0xD7A3));
    EXPECT_FALSE(is_alphabetic(0xD7A4));
    EXPECT_TRUE(is_alphabetic(0x20000));  // Extension B
    EXPECT_TRUE(is_alphabetic(0x2A6DF));
    // An identifier character covers alphabetic characters and numbers alike, so a false answer
    // here rules out both for surrogates and private use.
    EXPECT_FALSE(is_identifier_char(0xD800));  // surrogates
    EXPECT_FALSE(is_identifier_char(0xE000));  // private use
}

}  // namespace
}  // namespace quarn
