// The lazy DFA's anchored attempts at a pair skip's candidates
// (pair_attempts.cpp) against the oracle, where the engine matrix's texts
// do not reach: candidates at the start of the text and matches at its
// end, non-ASCII characters before, inside and after matches, failed
// attempts that read far (they hand over to the DFA's search
// mid-walk), walks with more matches than one call runs on, and the
// folded lookahead whose walk resumes inside the folded match. Over bytes
// that are not UTF-8 (the C face's unchecked walk) what a search reports
// is not specified, only that its spans are sound: those texts are
// checked for that alone.

#include <gtest/gtest.h>

#include <random>

#include "engine/regex.h"
#include "support/engines.h"

namespace quarn {
namespace {

using testing::Answers;
using testing::first_mismatch;

// Pairs of a leading lookbehind or word boundary and a first byte set,
// with tails that end at once, run long, or fold.
const char* const kPatterns[] = {
    "(<:\\s)[A-Z][a-z]+",
    "(<:\\s)[A-Z][a-z]+(>:\\s)",
    "\\b[A-Z][a-z]+\\b(>~: [A-Z])",
    "(<:[^a-z])[A-Z]\\w*",
    "(<:\\s|é)[A-Z].*x",
    "\\b[a-z]+\\b",
    "(<:\\s)[A-Z][a-z]*(>:é)",
    "(<:\\s)A(>~:b)",
    "(<:\\n|^)[A-Z][^\\n]*",
};

const char* const kPieces[] = {"Holmes", "A", "Ab", " ",  "\n", "x",   "é",   "中", "\u00a0",
                               "b",      "said", ". ", "Ax ", "Bé", "  ", "AAAA", "\t", "Zz"};
// Bytes that are not UTF-8: a lead byte that takes the ASCII after it, a
// stray continuation byte, a truncated character.
const char* const kBadPieces[] = {"\xff", "\x80", "\xC3", "\xE4\xB8", "\xF0 A"};

std::string random_text(std::mt19937& rng, std::size_t pieces, bool bad) {
    std::string text;
    for (std::size_t i = 0; i < pieces; ++i) {
        text += bad && rng() % 4 == 0 ? kBadPieces[rng() % std::size(kBadPieces)] : kPieces[rng() % std::size(kPieces)];
    }
    return text;
}

std::vector<std::string> texts(bool bad) {
    std::mt19937 rng(bad ? 31 : 29);
    // The edges first: a candidate at 0, a match running to the end.
    std::vector<std::string> all{"", "A", "Ab", " Ab", "Ab x", "é Ab", "\nAb\n", "Ab Cd", " A"};
    if (bad) all = {"\xff" "Ab", " Ab\xC3", " A\xff", " A\xff Ho", "\xC3" "Ab", "\xF0 Ab"};
    const int count = testing::kSanitized ? 10 : 60;
    for (int t = 0; t < count; ++t) all.push_back(random_text(rng, 1 + rng() % (t % 4 == 0 ? 200 : 12), bad));
    return all;
}

// The plan's own attempts, attempts that hand over at once, and the DFA's
// search alone, each against the oracle's answers.
TEST(PairAttempts, AgreeWithTheOracleAtTheEdges) {
    PlanOptions hand_over;
    hand_over.pair_attempts_for = 1;
    PlanOptions off;
    off.pair_attempts_for = 0;
    const std::vector<std::string> all = texts(false);
    for (const char* pattern : kPatterns) {
        for (const PlanOptions& options : {PlanOptions{}, hand_over, off}) {
            const auto re = Regex::new_(pattern, options);
            ASSERT_TRUE(re) << pattern;
            for (const std::string& text : all) {
                const Answers want(*re, text);
                const auto m = first_mismatch(*re, text, want);
                ASSERT_FALSE(m) << "/" << pattern << "/ (attempts for " << re->plan().pair_attempts_for
                                << ") on \"" << text << "\": " << m->what << " gave " << m->got << ", the oracle "
                                << m->want;
            }
        }
    }
}

// Over bytes that are not UTF-8: spans in order, inside the text, whatever
// the attempts' budget.
TEST(PairAttempts, SpansStaySoundOverBytesThatAreNotUtf8) {
    PlanOptions hand_over;
    hand_over.pair_attempts_for = 1;
    const std::vector<std::string> all = texts(true);
    for (const char* pattern : kPatterns) {
        for (const PlanOptions& options : {PlanOptions{}, hand_over}) {
            const auto re = Regex::new_(pattern, options);
            ASSERT_TRUE(re) << pattern;
            for (const std::string& text : all) {
                std::size_t after = 0;
                for (const Match& m : re->find_all(text, Want::Bounds)) {
                    ASSERT_TRUE(m.start >= after && m.start <= m.end && m.end <= text.size())
                        << "/" << pattern << "/ on \"" << text << "\": " << m.start << ".." << m.end;
                    after = m.end;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quarn
