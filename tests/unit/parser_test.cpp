// The parser against printed trees and exact errors. Trees are compared as
// dump() strings (format in src/ast/dump.cpp); errors as whole RegexError
// values, so the span of the token met is checked with the text. The
// nesting tests run the deepest allowed pattern and far deeper hostile
// ones: they must end in the nesting error, never in a stack overflow
// (run them under AddressSanitizer too).

#include "parser/parser.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/limits.h"

namespace quarn {
namespace {

// Patterns go through parse() and come back either as dump() text or as a RegexError, and tables
// of rows pin both outcomes. tree() and expect_trees() cover patterns that must parse, while
// expect_errors() with span_of() covers those that must not. Two further tests drive a Parser
// object step by step, where the order of calls matters because each success moves the current
// token. The nesting tests use repeat() to build patterns around kMaxNesting and compare whole
// errors through error_of(). Every row is parsed afresh, so rows do not affect one another.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    // The final size is known up front, so one allocation is enough even for repeat("(?:",
    // 100'000), which is 300,000 bytes.
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A failed parse becomes text starting with "error: ", so a row that expected a tree shows the
// parser's message as an ordinary mismatch. Without that branch, *result would read an expected
// that holds no value.
std::string tree(std::string_view pattern) {
    auto result = parse(pattern);
    if (!result) return "error: " + to_string(result.error());
    return dump(*result);
}

// The error of a failed parse, none when it parsed.
template <class T>
std::optional<RegexError> error_of(const std::expected<T, RegexError>& result) {
    // An empty optional compares unequal to any RegexError, so EXPECT_EQ(error_of(...),
    // some_error) also fails when the call unexpectedly succeeded. The value type is a template
    // parameter because parse(), parse_number() and expect() return different ones.
    if (result) return std::nullopt;
    return result.error();
}

// Both members are views that own nothing. The rows are built from string literals, which outlive
// the test; a row built from a temporary std::string would dangle.
struct TreeRow {
    std::string_view pattern;
    std::string_view tree;
};

// Compares each pattern's printed tree with the expected text. The check is non-fatal, so one
// wrong row does not hide the results of the rows after it.
void expect_trees(const std::vector<TreeRow>& rows) {
    for (const TreeRow& row : rows) {
        // All rows fail at the same source line, so the trace is what tells which pattern was
        // being parsed.
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(tree(row.pattern), row.tree);
    }
}

// A lone item stands without a Concat around it, and an empty alternative is kept as Empty. Brace
// counts keep the form they were written in: {3,3} stays a Range and does not become Exactly 3.
// Leading zeros do not count towards overflow: the twenty digits of 00000000000000000001 read as
// 1, and 4294967295 is the largest number a 32-bit count can hold.
TEST(ParserTrees, SequencesAlternativesAndQuantifiers) {
    expect_trees({
        {"", "Empty"},
        {"a", "Literal(a)"},
        {"ab", "Concat(Literal(a), Literal(b))"},
        {"a|b|", "Alternation(Literal(a), Literal(b), Empty)"},
        {"|", "Alternation(Empty, Empty)"},
        {"|a", "Alternation(Empty, Literal(a))"},
        // A quantifier binds to the single item before it.
        {"ab*", "Concat(Literal(a), Quantified(Literal(b), ZeroOrMore, greedy))"},
        {"a*?", "Quantified(Literal(a), ZeroOrMore, lazy)"},
        {"a+", "Quantified(Literal(a), OneOrMore, greedy)"},
        {"a+?", "Quantified(Literal(a), OneOrMore, lazy)"},
        {"a?", "Quantified(Literal(a), ZeroOrOne, greedy)"},
        {"a{2}", "Quantified(Literal(a), Exactly 2, greedy)"},
        {"a{2}?", "Quantified(Literal(a), Exactly 2, lazy)"},
        {"a{2,}", "Quantified(Literal(a), AtLeast 2, greedy)"},
        {"a{2,}?", "Quantified(Literal(a), AtLeast 2, lazy)"},
        {"a{2,5}", "Quantified(Literal(a), Range 2..5, greedy)"},
        {"a{2,5}?", "Quantified(Literal(a), Range 2..5, lazy)"},
        {"a{0}", "Quantified(Literal(a), Exactly 0, greedy)"},
        {"a{3,3}", "Quantified(Literal(a), Range 3..3, greedy)"},
        {"a{0,0}", "Quantified(Literal(a), Range 0..0, greedy)"},
        {"a{007}", "Quantified(Literal(a), Exactly 7, greedy)"},
        {"a{4294967295}", "Quantified(Literal(a), Exactly 4294967295, greedy)"},
        {"a{00000000000000000001,4294967295}",
         "Quantified(Literal(a), Range 1..4294967295, greedy)"},
        // Anchors, boundaries, backreferences and lookaround take quantifiers.
        {"^*", "Quantified(StartAnchor, ZeroOrMore, greedy)"},
        {"\\b+", "Quantified(WordBoundary, OneOrMore, greedy)"},
        {"$\\B?", "Concat(EndAnchor, Quantified(NonWordBoundary, ZeroOrOne, greedy))"},
        {"\\1*", "Quantified(Backref(1), ZeroOrMore, greedy)"},
        {"(>:a){2}", "Quantified(Lookahead(Literal(a)), Exactly 2, greedy)"},
        {"a|b*c", "Alternation(Literal(a), Concat(Quantified(Literal(b), ZeroOrMore, greedy), "
                  "Literal(c)))"},
    });
}

// The patterns are C++ literals, so "\\n" is a backslash followed by n, and "a\\" is two
// characters ending in a single backslash. In the printed tree a literal comma appears as "\\,",
// which keeps it apart from the commas between children; a space and the non-ASCII characters here
// appear as U+ codes.
TEST(ParserTrees, SingleTokenItems) {
    expect_trees({
        {".\\d\\D\\w\\W\\s\\S",
         "Concat(Dot, Shorthand(d), Shorthand(D), Shorthand(w), Shorthand(W), Shorthand(s), "
         "Shorthand(S))"},
        // An escaped character stands for itself, "\n" included.
        {"\\n", "Literal(n)"},
        {"a\\,b", "Concat(Literal(a), Literal(\\,), Literal(b))"},
        {"a\\}", "Concat(Literal(a), Literal(}))"},
        {"\\{\\:\\*", "Concat(Literal({), Literal(:), Literal(*))"},
        // A backslash at the very end is the character U+0000.
        {"a\\", "Concat(Literal(a), Literal(U+0000))"},
        {"é日", "Concat(Literal(U+00E9), Literal(U+65E5))"},
        {" ", "Literal(U+0020)"},
    });
}

// Several spellings lead to one node: (?<year>...) and (year:...) both give NamedGroup, and (>:a),
// (@>:a) and (?@>:a) all give Lookahead. References are not resolved at this stage: "\\1(a)"
// refers forward and "(a)\\2" to a group that does not exist, yet both parse. Empty and repeated
// group names are accepted as well.
TEST(ParserTrees, GroupsAndBackreferences) {
    expect_trees({
        {"(a)", "Group(Literal(a))"},
        {"()", "Group(Empty)"},
        {"(a)*", "Quantified(Group(Literal(a)), ZeroOrMore, greedy)"},
        {"(a|b)", "Group(Alternation(Literal(a), Literal(b)))"},
        {"((a))", "Group(Group(Literal(a)))"},
        {"((?:a))", "Group(NonCapturing(Literal(a)))"},
        {"((?<n>a))", "Group(NamedGroup(n, Literal(a)))"},
        {"(?:a|b)c", "Concat(NonCapturing(Alternation(Literal(a), Literal(b))), Literal(c))"},
        {"(?<year>\\d+)", "NamedGroup(year, Quantified(Shorthand(d), OneOrMore, greedy))"},
        {"(year:\\d+)", "NamedGroup(year, Quantified(Shorthand(d), OneOrMore, greedy))"},
        {"(?P<y>a)", "NamedGroup(y, Literal(a))"},
        {"(?<>a)", "NamedGroup(, Literal(a))"},
        {"(?<n>a)(?<n>b)", "Concat(NamedGroup(n, Literal(a)), NamedGroup(n, Literal(b)))"},
        {"\\1(a)", "Concat(Backref(1), Group(Literal(a)))"},
        {"(a)\\2", "Concat(Group(Literal(a)), Backref(2))"},
        {"(a)\\g{-1}", "Concat(Group(Literal(a)), RelativeBackref(-1))"},
        {"(a)\\g{a}", "Concat(Group(Literal(a)), NamedBackref(a))"},
        // By name only: "\g{1}" names a group "1".
        {"\\g{1}", "NamedBackref(1)"},
        {"\\g{a,b}", "NamedBackref(a\\,b)"},
        {"(?i:ab)", "ModeFlags(i, Concat(Literal(a), Literal(b)))"},
        {"(@msx:)", "ModeFlags(msx, Empty)"},
        {"(>:a)", "Lookahead(Literal(a))"},
        {"(@>:a)", "Lookahead(Literal(a))"},
        {"(?@>:a)", "Lookahead(Literal(a))"},
        {"(>~:a)", "NegativeLookahead(Literal(a))"},
        {"(<:a)", "Lookbehind(Literal(a))"},
        {"(<~:a)b", "Concat(NegativeLookbehind(Literal(a)), Literal(b))"},
        {"(@*:a+)", "Atomic(Quantified(Literal(a), OneOrMore, greedy))"},
        {"(@%:a|b)", "Conditional(Alternation(Literal(a), Literal(b)))"},
        // A quantifier inside a group may be followed by one outside it.
        {"(a*)*", "Quantified(Group(Quantified(Literal(a), ZeroOrMore, greedy)), ZeroOrMore, "
                  "greedy)"},
    });
}

// A "-" makes a range only when a plain character stands before it that has not already been used.
// In "[a-z-9]" the range a-z is complete, so the second "-" is a member and 9 follows on its own,
// while "[a--]" is a range from a to "-". Reversed bounds as in "[z-a]" are kept as written, not
// refused or swapped.
TEST(ParserTrees, BracketClasses) {
    expect_trees({
        {"[abc]", "CharClass([a, b, c])"},
        {"[^abc]", "CharClass(^[a, b, c])"},
        {"[a-z0-9_]", "CharClass([a-z, 0-9, _])"},
        {"[^-]", "CharClass(^[-])"},
        {"[-a]", "CharClass([-, a])"},
        {"[a--]", "CharClass([a--])"},
        {"[a-z-9]", "CharClass([a-z, -, 9])"},
        {"[a-b-c]", "CharClass([a-b, -, c])"},
        {"[z-a]", "CharClass([z-a])"},
        {"[ab]+", "Quantified(CharClass([a, b]), OneOrMore, greedy)"},
        {"[é]", "CharClass([U+00E9])"},
        {"[α]", "CharClass([U+03B1])"},
        {"[é-ü]", "CharClass([U+00E9-U+00FC])"},
        // Shorthands are their sets; any other escape is the character itself.
        {"[\\d]", "CharClass([\\d])"},
        {"[^\\D\\w\\W\\s\\S]", "CharClass(^[\\D, \\w, \\W, \\s, \\S])"},
        {"[\\n]", "CharClass([n])"},
        {"[\\]]", "CharClass([\\]])"},
        {"[\\\\]", "CharClass([\\\\])"},
        {"[\\(\\)\\{\\}\\:\\,\\|\\^\\$\\.\\*\\+\\?\\[]",
         "CharClass([\\(, \\), {, }, :, \\,, |, ^, $, ., *, +, ?, \\[])"},
        // A "-" that starts no range is itself: before "]" or an escape. An
        // escaped character never starts a range either.
        {"[a-]", "CharClass([a, -])"},
        {"[a-\\]]", "CharClass([a, -, \\]])"},
        {"[a-\\d]", "CharClass([a, -, \\d])"},
        {"[\\.-z]", "CharClass([., -, z])"},
        {"[-]", "CharClass([-])"},
    });
}

// The span of an UnexpectedToken, none for any other error.
std::optional<Span> span_of(const RegexError& error) {
    // The error is a variant inside a variant: first the family (ParseError), then the kind within
    // it. std::get_if gives null for another alternative where std::get would throw, so both steps
    // can fall back to none.
    const auto* parse_error = std::get_if<RegexError::ParseError>(&error.error);
    if (parse_error == nullptr) return std::nullopt;
    // An invalid quantifier is also a ParseError and passes the first test, so it is this second
    // one that yields none for it.
    const auto* unexpected = std::get_if<ParseErrorKind::UnexpectedToken>(&parse_error->kind.kind);
    if (unexpected == nullptr) return std::nullopt;
    return unexpected->span;
}

// The message alone does not say where the parser stopped: "*a" and "a**" produce the same text
// and differ only in the span, {0, 1} against {2, 3}.
struct ErrorRow {
    std::string_view pattern;
    std::string_view message;
    // Start and end are character positions with the end exclusive. A leading `*?` is {0, 2}, and
    // running out of input gives an empty span at the pattern's length, such as {3, 3} for "a{2".
    std::optional<Span> span;  // none: the error carries no span
};

// Parses each pattern once and checks both the printed message and the span of that same error.
void expect_errors(const std::vector<ErrorRow>& rows) {
    for (const ErrorRow& row : rows) {
        SCOPED_TRACE(row.pattern);
        auto result = parse(row.pattern);
        // This has to be fatal, because error() may not be called on an expected that holds a
        // value. It leaves the function, so rows after a pattern that wrongly parses are not run.
        // The dump() is evaluated only on failure, when there is a tree to print.
        ASSERT_FALSE(result.has_value()) << dump(*result);
        EXPECT_EQ(to_string(result.error()), row.message);
        // Two empty optionals compare equal, so a row with std::nullopt passes only if the error
        // really carries no span.
        EXPECT_EQ(span_of(result.error()), row.span);
    }
}

TEST(ParserErrors, ItemsAndQuantifiers) {
    expect_errors({
        {"*a", "parse error: expected expression, found `*`", Span{0, 1}},
        {"+", "parse error: expected expression, found `+`", Span{0, 1}},
        {"*?", "parse error: expected expression, found `*?`", Span{0, 2}},
        {"?", "parse error: expected expression, found `?`", Span{0, 1}},
        // A second quantifier is refused as the next item.
        {"a**", "parse error: expected expression, found `*`", Span{2, 3}},
        {"a??", "parse error: expected expression, found `?`", Span{2, 3}},
        {"a+?+", "parse error: expected expression, found `+`", Span{3, 4}},
        {"a{2}{3}", "parse error: expected expression, found `{`", Span{4, 5}},
        {"a*{2}", "parse error: expected expression, found `{`", Span{2, 3}},
        {"a,b", "parse error: expected expression, found `,`", Span{1, 2}},
        {"a:b", "parse error: expected expression, found `:`", Span{1, 2}},
        {"{", "parse error: expected expression, found `{`", Span{0, 1}},
        {"a|*", "parse error: expected expression, found `*`", Span{2, 3}},
        // Spans count characters, not bytes.
        {"é日**", "parse error: expected expression, found `*`", Span{3, 4}},
        // Other dialects' group forms reach the parser as "(" then "?".
        {"(?=a)", "parse error: expected expression, found `?`", Span{1, 2}},
        {"(?!a)", "parse error: expected expression, found `?`", Span{1, 2}},
        {"(?<=a)", "parse error: expected expression, found `?`", Span{1, 2}},
        {"(?i)x", "parse error: expected expression, found `?`", Span{1, 2}},
        // Tokens left after the pattern.
        {"a)", "parse error: expected EOF, found `)`", Span{1, 2}},
        {"a}", "parse error: expected EOF, found `}`", Span{1, 2}},
        {"a]", "parse error: expected EOF, found `]`", Span{1, 2}},
        {"(a))", "parse error: expected EOF, found `)`", Span{3, 4}},
    });
}

// Syntax is judged before value: "a{3,1" reports the missing brace, although its maximum is also
// below its minimum. Blanks are not skipped, so in "a{1, 2}" the space at 4 is what the parser
// meets, and the minimum may not be left out. The limits are compared as numbers but quoted as
// typed: {007,3} fails because 7 is above 3, and the message keeps the zeros.
TEST(ParserErrors, BraceCounts) {
    expect_errors({
        {"a{x}", "parse error: expected number, found literal `x`", Span{2, 3}},
        {"a{", "parse error: expected number, found EOF", Span{2, 2}},
        {"a{2", "parse error: expected RightBrace, found EOF", Span{3, 3}},
        {"a{1, 2}", "parse error: expected number, found literal ` `", Span{4, 5}},
        {"a{,2}", "parse error: expected number, found `,`", Span{2, 3}},
        {"a{2,x}", "parse error: expected number, found literal `x`", Span{4, 5}},
        {"a{2,3", "parse error: expected RightBrace, found EOF", Span{5, 5}},
        {"a{2,3,}", "parse error: expected RightBrace, found `,`", Span{5, 6}},
        {"a{2)", "parse error: expected RightBrace, found `)`", Span{3, 4}},
        {"a{٣}", "parse error: expected number, found literal `٣`", Span{2, 3}},
        // A well-formed count is checked after its "}": maximum below the
        // minimum, or a number beyond 32 bits. The text is the count as written.
        {"a{3,1}", "parse error: invalid quantifier: {3,1}", std::nullopt},
        {"a{3,1}?", "parse error: invalid quantifier: {3,1}", std::nullopt},
        {"a{007,3}", "parse error: invalid quantifier: {007,3}", std::nullopt},
        {"a{4294967296}", "parse error: invalid quantifier: {4294967296}", std::nullopt},
        {"a{4294967296,}", "parse error: invalid quantifier: {4294967296,}", std::nullopt},
        {"a{1,99999999999999999999}", "parse error: invalid quantifier: {1,99999999999999999999}",
         std::nullopt},
        {"a{3,1", "parse error: expected RightBrace, found EOF", Span{5, 5}},
    });
}

// The position tells which opening is unclosed: in "((?:a)" the one `)` closes the inner group,
// and the outer one is missed at 6. In "[\\" the final backslash already counts as a member, so
// what is missing is the bracket, not an item. Inside brackets a group opening is still one token,
// so "[(?:]" is refused over the three characters 1 to 4.
TEST(ParserErrors, GroupsAndClasses) {
    expect_errors({
        {"(a", "parse error: expected RightParen, found EOF", Span{2, 2}},
        {"(a]", "parse error: expected RightParen, found `]`", Span{2, 3}},
        {"((?:a)", "parse error: expected RightParen, found EOF", Span{6, 6}},
        {"(?:a|", "parse error: expected RightParen, found EOF", Span{5, 5}},
        {"(a}", "parse error: expected RightParen, found `}`", Span{2, 3}},
        {"(*)", "parse error: expected expression, found `*`", Span{1, 2}},
        {"[]", "parse error: expected character class item, found `]`", Span{1, 2}},
        {"[]a]", "parse error: expected character class item, found `]`", Span{1, 2}},
        {"[^", "parse error: expected character class item, found EOF", Span{2, 2}},
        {"[^]", "parse error: expected character class item, found `]`", Span{2, 3}},
        {"[", "parse error: expected character class item, found EOF", Span{1, 1}},
        {"[a", "parse error: expected RightBracket, found EOF", Span{2, 2}},
        {"[a-", "parse error: expected RightBracket, found EOF", Span{3, 3}},
        {"[\\", "parse error: expected RightBracket, found EOF", Span{2, 2}},
        {"[.]", "parse error: expected character or escape, found `.`", Span{1, 2}},
        {"[(?:]", "parse error: expected character or escape, found `?:`", Span{1, 4}},
        {"[a^]", "parse error: expected character or escape, found `^`", Span{2, 3}},
        {"[^^]", "parse error: expected character or escape, found `^`", Span{2, 3}},
        {"[a-(]", "parse error: expected character or escape, found `(`", Span{3, 4}},
        {"[[]", "parse error: expected character or escape, found `[`", Span{1, 2}},
        {"[\\b]", "parse error: expected character or escape, found boundary `\\b`", Span{1, 3}},
        {"[\\12]", "parse error: expected character or escape, found backref `\\12`", Span{1, 4}},
        {"[\\g{x}]", "parse error: expected character or escape, found backref `\\g{x}`",
         Span{1, 6}},
        {"[\\g{-1}]",
         "parse error: expected character or escape, found relative backref `\\g{-1}`",
         Span{1, 7}},
        {"[(n:]", "parse error: expected character or escape, found named group `n`", Span{1, 4}},
        {"[(?i:]", "parse error: expected character or escape, found mode flags `@i:`",
         Span{1, 5}},
    });
}

// Calls parse_number() directly, without the surrounding braces. Each case gets its own Parser
// because the call consumes the digits it reads.
TEST(ParserPieces, ParseNumberReadsDigitsAndStopsAtTheFirstOther) {
    Parser parser("0123x");
    auto number = parser.parse_number();
    ASSERT_TRUE(number.has_value());
    // The leading zero does not make the number octal: 0123 is read in base ten as 123.
    EXPECT_EQ(*number, 123u);
    EXPECT_EQ(parser.token(), Token{Token::Literal{'x'}});
    // Four digits are consumed, which leaves the parser on x at position 4. The extra parentheses
    // keep the preprocessor from taking the comma inside the braces as a macro argument separator.
    EXPECT_EQ(parser.span(), (Span{4, 5}));

    Parser overflow("4294967296");
    // One above the largest 32-bit value. The error holds just the digits here, whereas a failed
    // parse of "a{4294967296}" quotes the whole count with its braces.
    EXPECT_EQ(error_of(overflow.parse_number()), RegexError::invalid_quantifier("4294967296"));
    Parser none("x");
    // With no digit at all the error is the unexpected token, not an invalid quantifier.
    EXPECT_EQ(error_of(none.parse_number()),
              RegexError::unexpected_token("number", "literal `x`", Span{0, 1}));
}

// The order of the calls is the test: the refused expect() comes first, so the accepted one can
// succeed only if the refusal left the `)` in place.
TEST(ParserPieces, ExpectMovesOnlyPastTheKindAsked) {
    Parser parser(")a");
    EXPECT_EQ(error_of(parser.expect(Token{Token::RightBrace{}})),
              RegexError::unexpected_token("RightBrace", "`)`", Span{0, 1}));
    // The span is still that of the `)`, so the mismatch consumed nothing.
    EXPECT_EQ(parser.span(), (Span{0, 1}));
    EXPECT_TRUE(parser.expect(Token{Token::RightParen{}}).has_value());
    // After the match the current token is the one behind the `)`.
    EXPECT_EQ(parser.token(), Token{Token::Literal{'a'}});
}

// Every opening form nests under the same bound.
const std::vector<std::string_view> kOpenings = {"(", "(?:", "(n:", "(>:", "(<~:", "(@*:",
                                                 "(@%:", "(?i:"};

// Together with the next test this fixes the limit exactly: kMaxNesting levels must parse and one
// more must not, so a check that is off by one fails in one of the two.
TEST(ParserNesting, TheBoundItselfParses) {
    for (std::string_view opening : kOpenings) {
        SCOPED_TRACE(opening);
        const std::string pattern =
            repeat(opening, kMaxNesting) + "a" + repeat(")", kMaxNesting);
        auto result = parse(pattern);
        // The error text is evaluated only when the parse failed, since error() needs a result
        // without a value.
        ASSERT_TRUE(result.has_value()) << to_string(result.error());
    }
}

// The sibling check at the end needs the depth to go down again when a group closes. A counter
// that only went up would refuse the flat pattern after kMaxNesting groups.
TEST(ParserNesting, OneLevelBeyondTheBoundFails) {
    for (std::string_view opening : kOpenings) {
        SCOPED_TRACE(opening);
        const std::string pattern =
            repeat(opening, kMaxNesting + 1) + "a" + repeat(")", kMaxNesting + 1);
        // The limit is reported as a compile error, not as an unexpected token. Its text comes
        // from nesting_limit_message(), so the wording is not copied here.
        EXPECT_EQ(error_of(parse(pattern)), RegexError::compile(nesting_limit_message()));
    }
    // Siblings do not add up: only nesting counts.
    EXPECT_TRUE(parse(repeat("(a)", 10 * kMaxNesting)).has_value());
}

// The depth of 100'000 has to stay above kMaxNesting, or the patterns without closing parentheses
// would end in a different error.
TEST(ParserNesting, HostileDepthEndsInTheNestingErrorNotAStackOverflow) {
    for (std::string_view opening : {std::string_view("("), std::string_view("(?:")}) {
        SCOPED_TRACE(opening);
        // Nothing is closed here, so the nesting error must be raised on the way down, before the
        // parser reaches the end and misses a `)`.
        EXPECT_EQ(error_of(parse(repeat(opening, 100'000))),
                  RegexError::compile(nesting_limit_message()));
        // Here the parentheses balance, which leaves the depth as the only reason to refuse.
        EXPECT_EQ(error_of(parse(repeat(opening, 100'000) + repeat(")", 100'000))),
                  RegexError::compile(nesting_limit_message()));
    }
    // Each round puts a class, a quantified item and an alternative between one group and the
    // next, so the descent also passes through those on its way down.
    EXPECT_EQ(error_of(parse(repeat("[a](a*|", 100'000))),
              RegexError::compile(nesting_limit_message()));
}

TEST(ParserNesting, TheDeepestTreeCopiesPrintsAndDropsSafely) {
    // Each level is Group(Concat(Literal, Quantified(Group(...)))), the most
    // nodes per level that groups allow, so the tree is about three times as
    // deep as the nesting.
    const std::string pattern =
        repeat("(a", kMaxNesting) + "b" + repeat(")*", kMaxNesting);
    // Two levels of this pattern would read "(a(ab)*)*". The result is not const because it is
    // assigned again below.
    auto result = parse(pattern);
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    const std::string printed = dump(*result);
    // rfind() with position 0 can match only at the very start, so this is a prefix test that does
    // not search the rest of a very long string.
    EXPECT_EQ(printed.rfind("Quantified(Group(Concat(Literal(a), Quantified(Group(", 0), 0u);
    {
        // The inner block destroys the copy while the original is still alive, so the two deep
        // trees are torn down separately.
        const Expr copy = *result;  // deep copy, recursive like destruction
        EXPECT_EQ(dump(copy), printed);
    }
    result = parse("a");  // drops the deep tree
    // Reading the result again shows that the assignment left a usable tree in place of the deep
    // one.
    EXPECT_EQ(dump(*result), "Literal(a)");
}

}  // namespace
}  // namespace quarn
