// Lookaround at the edges of a pattern (fold_lookaround.h, pair_skip.h):
// which shapes fold and which leading lookbehinds give the DFA's skip a
// byte before the start, the skip against a plain scan at every offset,
// and both on texts long enough for the skip's blocks, against the oracle
// through every engine configuration.

#include <gtest/gtest.h>

#include <random>

#include "engine/dfa/pair_skip.h"
#include "engine/fold_lookaround.h"
#include "engine/regex.h"
#include "support/engines.h"

namespace quarn {
namespace {

using testing::Answers;
using testing::first_mismatch;

// The body's length in bytes when the trailing lookahead folds, else -1.
TEST(FoldLookaround, FoldsOnlyATrailingLookaheadOfOneLength) {
    const std::pair<const char*, int> cases[] = {
        {"[a-z]+(>:\\.)", 1},   {"a(>:bc)", 2},          {"x(>:é)", 2},          {"x(>:中a)", 4},
        {"(>:b)", 1},           {"(a)(>:(b))", 1},       {"(?:a|bc)(>:[0-9])", 1}, {"a(>:)", 0},
        {"(<:\\s)\\w(>:\\s)", 1}, {"a(>:b)(>:c)", 1},
        // Refused: a length that varies, an assertion or lookaround in the
        // body, negated, not last on every path, passed more than once.
        {"a(>:b+)", -1},        {"a(>:b|cd)", -1},       {"a(>:.)", -1},         {"a(>:[^x])", -1},
        {"a(>:b$)", -1},        {"a(>:\\bb)", -1},       {"a(>:b(>:c))", -1},    {"a(>~:b)", -1},
        {"a(>:b)b", -1},        {"a(>:b)|c", -1},        {"(?:a(>:b))+", -1},    {"(?:a(>:b))?", -1},
        {"a(>:b)$", -1},        {"(a)(>:\\1)", -1},        {"(<:a)", -1},
    };
    for (const auto& [pattern, length] : cases) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re) << pattern;
        const auto folded = fold_trailing_lookahead(re->nfa());
        if (length < 0) {
            EXPECT_FALSE(folded) << pattern;
        } else {
            ASSERT_TRUE(folded) << pattern;
            EXPECT_EQ(folded->length, static_cast<std::size_t>(length)) << pattern;
            EXPECT_TRUE(re->plan().folded.has_slot()) << pattern;
            EXPECT_EQ(re->plan().folded_length, folded->length) << pattern;
        }
    }
    PlanOptions off;
    off.lookaround = LookaroundPolicy{.fold_edges = false};
    EXPECT_FALSE(Regex::new_("[a-z]+(>:\\.)", off)->plan().folded.has_slot());
}

// Bytes that are not UTF-8 (only the C face's unchecked walk passes them)
// can make a run of the folded body take other than its length: an
// overlong "a" (C1 61) is one character of two bytes. A match over such
// bytes is found again without the fold, so its end is the unfolded
// plan's, and the search goes on that way.
TEST(FoldLookaround, FallsBackOnMatchesOverBytesThatAreNotUtf8) {
    PlanOptions off;
    off.lookaround = LookaroundPolicy{.fold_edges = false};
    const std::pair<const char*, std::string> cases[] = {
        {"x(>:\\w\\w)", "x\xC1\x61" "b"}, {"(x+)(>:[a-z][a-z])", "xx\xC1\x61" "b xab"},
        // The match with the text going on past eight bytes, and a match
        // longer than eight bytes, whose bytes are read by words.
        {"x(>:\\w\\w)", "x\xC1\x61" "b and more text"}, {"(x+)(>:[a-z][a-z])", "xxxxxxxxxx\xC1\x61" "b xab"},
    };
    for (const auto& [pattern, text] : cases) {
        const auto folded = Regex::new_(pattern);
        const auto unfolded = Regex::new_(pattern, off);
        ASSERT_TRUE(folded && unfolded) << pattern;
        ASSERT_TRUE(folded->plan().folded.has_slot()) << pattern;
        for (const Want want : {Want::Bounds, Want::Captures}) {
            EXPECT_EQ(folded->find_all(text, want), unfolded->find_all(text, want)) << pattern;
        }
    }
}

// The bytes before a start, as a string of the ASCII ones, plus "+" when
// continuation bytes are among them; nullptr where no leading lookbehind
// limits them. (Word boundaries: the next test.)
TEST(FoldLookaround, BytesBeforeAStartComeFromEveryLeadingLookbehind) {
    const std::pair<const char*, const char*> cases[] = {
        {"(<:x)[A-Z]", "x"},          {"(<:ab)c", "b"},           {"(<:a|é)b", "a+"},
        {"(?:(<:a)|(<:c))b", "ac"},   {"\\b(<:x)(>:y)\\w", "x"},   {"(<:x(>:y))y", "x"},
        {"(<:x\\b)y", "x"},           {"(<:[xy]+)z", "xy"},
        {"(<:a*)b", nullptr},         {"(<~:a)b", nullptr},       {"(<:a)b|c", nullptr},
        {"(>:a)b", nullptr},          {"x(<:x)y", nullptr},
        {"(?:(<:a)|x)b", nullptr},    {"(<:(a)\\1)b", nullptr}, {"(<:a)", "a"},
    };
    for (const auto& [pattern, want] : cases) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re) << pattern;
        const auto before = bytes_before_start(re->nfa());
        if (want == nullptr) {
            EXPECT_FALSE(before) << pattern;
            continue;
        }
        ASSERT_TRUE(before) << pattern;
        EXPECT_FALSE(before->at_text_start) << pattern;
        std::string got;
        for (std::size_t b = 0; b < 0x80; ++b) {
            if (before->bytes[b]) got += static_cast<char>(b);
        }
        bool continuation = false;
        for (std::size_t b = 0x80; b < 0xC0; ++b) continuation = continuation || before->bytes[b];
        if (continuation) got += "+";
        EXPECT_EQ(got, want) << pattern;
    }
}

// A word boundary limits the byte before only where every match begins
// with an ASCII word character: then no ASCII word byte stands before a
// start, and a start at 0 is allowed. Beside a lookbehind on another path,
// the bytes either allows.
TEST(FoldLookaround, BytesBeforeAStartAfterAWordBoundary) {
    struct Case {
        const char* pattern;
        bool limited;
        bool letter_before;  // whether 'x' may stand before a start
    };
    const Case cases[] = {
        {"\\b[A-Z][a-z]+\\b(>~: [A-Z])", true, false}, {"\\b\\w+", true, false},
        {"(?:\\b|(<:x))[A-Z]", true, true},        {"\\b(?:a|é)", false, false},
        {"\\b[a-z\\.]", false, false},              {"\\B[A-Z]", false, false},
        {"(?:\\b|y)[A-Z]", false, false},
    };
    for (const Case& c : cases) {
        const auto re = Regex::new_(c.pattern);
        ASSERT_TRUE(re) << c.pattern;
        const auto* first = re->plan().prefilter.bytes();
        const auto before = bytes_before_start(re->nfa(), first);
        ASSERT_EQ(before.has_value(), c.limited) << c.pattern;
        if (!before) continue;
        EXPECT_TRUE(before->at_text_start) << c.pattern;
        EXPECT_EQ(before->bytes['x'], c.letter_before) << c.pattern;
        EXPECT_FALSE(before->bytes['_'] || before->bytes['7']) << c.pattern;
        EXPECT_TRUE(before->bytes[' '] && before->bytes[0xA9] && before->bytes['.']) << c.pattern;
    }
}

TEST(FoldLookaround, PairSkipAgreesWithAPlainScanAtEveryOffset) {
    std::mt19937 rng(29);
    const unsigned char pool[] = {' ', '\t', 'a', 'b', 'A', 'Z', '.', 0x80, 0xA9, 0xC3, 0xE4, 0xFF, 0x00, 0x7F};
    for (int round = 0; round < 60; ++round) {
        std::array<bool, 256> before{}, first{};
        for (const unsigned char b : pool) {
            before[b] = rng() % 3 == 0;
            first[b] = rng() % 3 == 0;
        }
        const bool at_text_start = rng() % 2 == 0;
        std::vector<unsigned char> text(1 + rng() % 150);
        for (unsigned char& b : text) b = pool[rng() % std::size(pool)];
        for (const bool simd : {true, false}) {
            const PairSkip skip(before, first, at_text_start, simd);
            for (std::size_t from = 0; from <= text.size(); ++from) {
                std::size_t want = text.size();
                for (std::size_t p = from; p < text.size(); ++p) {
                    if (first[text[p]] && (p == 0 ? at_text_start : before[text[p - 1]])) {
                        want = p;
                        break;
                    }
                }
                ASSERT_EQ(skip.next(text.data(), from, text.size()), want)
                    << "round " << round << " from " << from << (simd ? "" : " scalar");
            }
        }
    }
}

// Texts of a few hundred bytes, so that the skip reads whole blocks and
// matches fall on either side of their edges, through every engine
// configuration (the folded and skipping plans and the ones with both off).
TEST(FoldLookaround, LongTextsAgreeWithTheOracle) {
    const char* patterns[] = {
        "(<:\\s)[A-Z][a-z]+", "[a-z]+(>:\\.)", "(<:\\s)[A-Z][a-z]+(>:\\s)", "(<:\\s(>:[A-Z]))\\w+",
        "\\b[A-Z][a-z]+\\b(>~: [A-Z])", "x(>:é)", "(<:é)[a-z]+(>:中)", "a*(>:b)", "(<:[^a-z])[A-Z]\\w*(>:\\.)",
    };
    const char* words[] = {"Holmes", "the", "said", "Watson.", "é", "x", "A", "B. ", "\n", "  ", "中", "b", "aab"};
    std::mt19937 rng(17);
    const int texts = testing::kSanitized ? 2 : 6;
    for (int t = 0; t < texts; ++t) {
        std::string text;
        const std::size_t size = 60 + rng() % 200;
        while (text.size() < size) {
            text += words[rng() % std::size(words)];
            text += rng() % 3 ? " " : "";
        }
        for (const char* pattern : patterns) {
            for (const testing::Engine& engine : testing::engines()) {
                const auto re = Regex::new_(pattern, engine.options);
                ASSERT_TRUE(re) << pattern;
                if (!testing::serves(*re, engine)) continue;
                const Answers want(*re, text);
                const auto m = first_mismatch(*re, text, want);
                ASSERT_FALSE(m) << engine.name << ": /" << pattern << "/ on \"" << text << "\": " << m->what << " gave "
                                << m->got << ", the oracle " << m->want;
            }
        }
    }
}

// Random patterns of the shapes that fold or skip, and of near misses
// that do not, on random texts with multi-byte characters, through every
// engine configuration.
TEST(FoldLookaround, RandomEdgePatternsAgreeWithTheOracle) {
    const char* heads[] = {"a", "b+", "[a-z]*", "(a|bé)", "\\b\\w+", "^a", "x?", "(?:ab)+", "\\s", "(<:a)b", ""};
    const char* bodies[] = {"a", "b", "é", "中", "ab", "\\s", "[ab]", "a|b", "a|é", "b+", "$", "\\b", "(>:a)", ""};
    const char* behinds[] = {"(<:a)", "(<:\\s)", "(<:é)", "(<:ab)", "(<:a|b)", "\\b", "(<:a*)", ""};
    const char* alphabet[] = {"a", "b", " ", "é", "中", "x", "\n"};
    std::mt19937 rng(41);
    const int rounds = testing::kSanitized ? 20 : 120;
    for (int round = 0; round < rounds; ++round) {
        const std::string pattern = std::string(behinds[rng() % std::size(behinds)]) + heads[rng() % std::size(heads)] +
                                    (rng() % 4 ? "(>:" : "(>~:") + bodies[rng() % std::size(bodies)] + ")";
        std::vector<std::string> texts;
        for (int t = 0; t < 3; ++t) {
            std::string text;
            const std::size_t len = rng() % (t == 2 ? 80 : 12);
            for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % std::size(alphabet)];
            texts.push_back(text);
        }
        for (const testing::Engine& engine : testing::engines()) {
            const auto re = Regex::new_(pattern, engine.options);
            ASSERT_TRUE(re) << pattern;
            if (!testing::serves(*re, engine)) continue;
            for (const std::string& text : texts) {
                const Answers want(*re, text);
                const auto m = first_mismatch(*re, text, want);
                ASSERT_FALSE(m) << engine.name << ": /" << pattern << "/ on \"" << text << "\": " << m->what
                                << " gave " << m->got << ", the oracle " << m->want;
            }
        }
    }
}

}  // namespace
}  // namespace quarn
