// Reverse suffix: which patterns have the suffix fact (and which shape),
// the known counterexample refused, and the search against the exact
// simulation on random patterns made of class runs, separators and a
// literal at the end, some of the two shapes and many just outside them,
// on every short text over a small alphabet and on random longer texts;
// and what the reverse runs of a find_all read, counted, on texts where
// runs from many occurrences would read the same text again.

#include <gtest/gtest.h>

#include <random>

#include "engine/regex.h"
#include "engine/reverse/suffix.h"
#include "support/reference.h"

namespace quarn {
namespace {

using testing::reference_find_all;
using testing::show;

std::string fact_of(std::string_view pattern) {
    const auto re = Regex::new_(pattern);
    EXPECT_TRUE(re.has_value()) << pattern;
    const auto& fact = re->nfa().info.suffix;
    if (!fact) return "none";
    std::string literal;
    for (const ByteChoice& c : fact->literal) literal += static_cast<char>(c.bytes[0]);
    return (fact->shape == SuffixFact::Shape::Run ? "run " : "separator ") + literal;
}

TEST(ReverseSuffix, WhichPatternsHaveTheFact) {
    const struct {
        const char* pattern;
        const char* fact;
    } rows[] = {
        {"\\w+\\s+Holmes", "separator Holmes"},
        {"[a-zA-Z]+ing", "run ing"},
        {"[a-z]*ing", "run ing"},
        {"(\\w+)\\s+(Holmes)", "separator Holmes"},
        // A match before the first occurrence's start can end at a later one.
        {"a[^!]*!Holmes|Holmes", "none"},
        {"\\w+\\s+\\w+\\s+Holmes", "none"},  // the part before the run has spaces
        {"\\w+\\s+ Holmes", "none"},         // the literal begins with the run's class
        {"[a-z]{2}ing", "none"},             // not every run of the class
        {"(ab)+c", "none"},                  // two sets before the literal
        {"\\bHolmes", "none"},               // assertions
        {"x+Holmes$", "none"},
        {"Holmes", "none"},                  // nothing before the literal
    };
    for (const auto& row : rows) EXPECT_EQ(fact_of(row.pattern), row.fact) << row.pattern;
}

// How far back a match can reach from its literal, when that is bounded.
TEST(ReverseSuffix, HowFarBackAMatchReaches) {
    const struct {
        const char* pattern;
        std::optional<std::size_t> max_before;
    } rows[] = {
        {"[a-q][^u-z]{13}x", 1 + 13 * 4},  // the negated class holds four-byte characters
        {"[a-q][0-9]{2,5}x", 6},
        {"[ab]+x", std::nullopt},
        {"[a-q]+[^u-z]{3}x", std::nullopt},
        {"\\w+\\s+Holmes", std::nullopt},
        {"[а-я]{3}[0-9]x", 7},
        {"(?i:q)[0-9]{1,2}x", 3},
    };
    for (const auto& row : rows) {
        const auto re = Regex::new_(row.pattern);
        ASSERT_TRUE(re && re->nfa().info.suffix) << row.pattern;
        EXPECT_EQ(re->nfa().info.suffix->max_before, row.max_before) << row.pattern;
    }
}

std::string random_pattern(std::mt19937& rng) {
    // The fronts that may be empty by another way are where a match can
    // start before the first occurrence's start and end at a later one:
    // (a[^c]*c|)c on "acccc" matches from 0, not from 1.
    static const std::vector<std::string> kFront{"",      "",  "[ab]+",      "a+",         "b*",        "(ab)+",
                                                 "[^ ]+", "c", "(a[^c]*c|)", "(a[^c]*c)?", "(a[^b]*b|)"};
    static const std::vector<std::string> kRun{"[ab]+",     "[ab]*",  " +",    "[ c]+", "b+",
                                               "[ab]{1,2}", "(a|b)+", "[^a]+", "",      "[^a]*"};
    static const std::vector<std::string> kLiteral{"ab", "ba", "b", " a", "aab", "cb", "(?i:Ab)"};
    return kFront[rng() % kFront.size()] + kRun[rng() % kRun.size()] + kLiteral[rng() % kLiteral.size()];
}

std::vector<std::string> texts(std::mt19937& rng) {
    static const std::vector<std::string> kChars{"a", "b", " ", "c"};
    std::vector<std::string> out{""};
    for (std::size_t i = 0; i < out.size() && out.size() < 1365; ++i) {
        if (out[i].size() >= 5) continue;
        for (const auto& c : kChars) out.push_back(out[i] + c);
    }
    for (int k = 0; k < 30; ++k) {
        std::string t;
        const std::size_t len = 20 + rng() % 300;
        while (t.size() < len) t += rng() % 8 == 0 ? "aab " : kChars[rng() % kChars.size()];
        out.push_back(t);
    }
    return out;
}

TEST(ReverseSuffix, EqualsTheExactSimulation) {
    std::mt19937 rng(11);
    int taken = 0;
    // Patterns come until twenty of them take the strategy.
    for (int round = 0; taken < 20 && round < 2000; ++round) {
        const std::string pattern = random_pattern(rng);
        const auto re = Regex::new_(pattern);
        const auto oracle =
            Regex::new_(pattern, {.bounds = BoundsEngine::BoundsScan, .prefilter = false, .reverse_suffix = false});
        ASSERT_TRUE(re && oracle) << pattern;
        if (!re->plan().reverse_suffix) continue;
        ++taken;
        for (const std::string& text : texts(rng)) {
            const auto want = text.size() <= 5 ? reference_find_all(*oracle, text) : oracle->find_all(text);
            const auto got = re->find_all(text);
            ASSERT_EQ(got.size(), want.size()) << pattern << " on \"" << text << "\"";
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(show(got[i]), show(want[i])) << pattern << " on \"" << text << "\"";
            }
            ASSERT_EQ(re->is_match(text), !want.empty()) << pattern << " on \"" << text << "\"";
        }
    }
    EXPECT_EQ(taken, 20) << "the generator no longer reaches the strategy";
}


// A find_all driven through reverse_suffix_start as the search drives it:
// each call from the end of the previous match, a handover answered by the
// oracle's next match. Counts what the reverse runs read.
struct SuffixWalk {
    std::vector<Match> matches;
    std::size_t read = 0, calls = 0, handovers = 0;
};

SuffixWalk walk(const Regex& re, const Regex& oracle, std::string_view text) {
    const auto& rs = *re.plan().reverse_suffix;
    SuffixWalk w;
    for (std::size_t from = 0; from <= text.size();) {
        const SuffixStart r = reverse_suffix_start(*rs.literal, rs.reversed->of(re.nfa()), rs.dfa.get(),
                                                   *re.nfa().info.suffix, text, from);
        ++w.calls;
        w.read += r.read;
        if (r.outcome == SuffixStart::Outcome::None) break;
        std::optional<Match> m;
        if (r.outcome == SuffixStart::Outcome::Found) {
            m = oracle.match_at(text, r.start, Want::Bounds);
        } else {
            ++w.handovers;
            m = oracle.find_at(text, from, Want::Bounds);
        }
        if (!m) break;
        w.matches.push_back(*m);
        from = m->end > m->start ? m->end : m->end + 1;
    }
    return w;
}

std::string times(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Texts where the run back from every occurrence reads far, or where
// occurrences sit closer together than what a match puts before its
// literal. Whatever the text, the runs of a whole find_all read each byte
// before an occurrence a bounded number of times: a run per occurrence
// over all the text before it would read (occurrences x length) bytes.
TEST(ReverseSuffix, RunsReadEachByteBoundedTimes) {
    const std::string block = "the fox jumps; explore hexxed vexes, a box of apricots axed hardware x.\n";
    const struct {
        const char* pattern;
        std::string text;
        bool hands_over;  // whether some call may hand the match forward
    } rows[] = {
        // Every run from a "!" reads all the letters back, and none matches.
        {"b[a-z!]*[0-9]+!", times("a", 3000) + times("1!", 1000), true},
        {"b[a-z!]*[0-9]+!", times(times("a", 300) + times("1!", 100), 20), true},
        {"[^а-я!0-9][а-я!]*[0-9]+!", times("а", 1500) + times("1!", 800), true},
        // Fixed length: the run from an 'x' a few bytes after the previous
        // one reads back past it, and that is no reason to give up.
        {"[a-q][^u-z]{13}x", times(block, 200), false},
        {"[a-q][^u-z]{13}x", times("abcdefghijklmnox", 300) + times("x", 500), false},
        {"\\w+\\s+Holmes", times("Holmes ", 2000) + times("a Holmes ", 1000), false},
        {"[a-z]+ing", times("ing", 2000) + " singing", false},
        {"[а-я]+ing", times("я1ing", 1000) + times("яing", 1000), false},
    };
    for (const auto& row : rows) {
        const auto re = Regex::new_(row.pattern);
        const auto oracle =
            Regex::new_(row.pattern, {.bounds = BoundsEngine::BoundsScan, .prefilter = false, .reverse_suffix = false});
        ASSERT_TRUE(re && oracle && re->plan().reverse_suffix) << row.pattern;
        const SuffixWalk w = walk(*re, *oracle, row.text);
        const auto want = oracle->find_all(row.text, Want::Bounds);
        ASSERT_EQ(w.matches.size(), want.size()) << row.pattern;
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(show(w.matches[i]), show(want[i])) << row.pattern;
        EXPECT_LE(w.read, (kSuffixRereads + 1) * row.text.size() + kSuffixSlack * w.calls) << row.pattern;
        if (!row.hands_over) {
            EXPECT_EQ(w.handovers, 0u) << row.pattern;
        }
        // The search itself, handovers included, against the oracle.
        const auto got = re->find_all(row.text, Want::Bounds);
        ASSERT_EQ(got.size(), want.size()) << row.pattern;
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(show(got[i]), show(want[i])) << row.pattern;
    }
}

// The reads of a find_all over n copies of a text grow as n does (a run
// per occurrence back to the start would make them grow as n squared).
TEST(ReverseSuffix, ReadsGrowLinearlyWithCopies) {
    const struct {
        const char* pattern;
        const char* piece;
    } rows[] = {
        {"[a-q][^u-z]{13}x", "a box of apricots axed hardware; hexxed vexes.\n"},
        {"b[a-z!]*[0-9]+!", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1!1!1!1!1!1!1!1!1!1!\n"},
        {"\\w+\\s+Holmes", "Holmes Holmes  Holmes\tand Holmes.\n"},
    };
    for (const auto& row : rows) {
        const auto re = Regex::new_(row.pattern);
        const auto oracle =
            Regex::new_(row.pattern, {.bounds = BoundsEngine::BoundsScan, .prefilter = false, .reverse_suffix = false});
        ASSERT_TRUE(re && oracle && re->plan().reverse_suffix) << row.pattern;
        const std::size_t one = walk(*re, *oracle, times(row.piece, 50)).read;
        const std::size_t eight = walk(*re, *oracle, times(row.piece, 400)).read;
        EXPECT_LE(eight, 10 * one) << row.pattern << ": " << one << " then " << eight;
    }
}

// Which separator shapes are two runs of ASCII classes, read back without
// the automaton; and those against the exact simulation.
TEST(ReverseSuffix, TwoAsciiRunsEqualTheExactSimulation) {
    const struct {
        const char* pattern;
        bool two_runs;
    } rows[] = {
        {"\\w+\\s+Holmes", true},
        {"[ab]+ +ab", true},
        {"[ab]* +ab", true},
        {"(a|b)+[ c]+ab", false},     // T spelt as two sets
        {"[ab]+ +(?i:Ab)", true},
        {"a[ab]* +ab", false},       // a third set before the run of S
        {"[ab]{2,} +ab", false},     // not every run of T
        {"[ab]+[ c]{2}ab", false},   // not every run of S
        {"[аб]+ +ab", false},        // T is not ASCII
        {"[ab]+(x|y)+ +ab", false},  // three sets
    };
    std::mt19937 rng(3);
    for (const auto& row : rows) {
        const auto re = Regex::new_(row.pattern);
        const auto oracle =
            Regex::new_(row.pattern, {.bounds = BoundsEngine::BoundsScan, .prefilter = false, .reverse_suffix = false});
        ASSERT_TRUE(re && oracle) << row.pattern;
        const auto& fact = re->nfa().info.suffix;
        EXPECT_EQ(fact && fact->ascii_runs.has_value(), row.two_runs) << row.pattern;
        for (std::string text : texts(rng)) {
            text += " aab";
            const auto want = text.size() <= 5 ? reference_find_all(*oracle, text) : oracle->find_all(text);
            const auto got = re->find_all(text);
            ASSERT_EQ(got.size(), want.size()) << row.pattern << " on \"" << text << "\"";
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(show(got[i]), show(want[i])) << row.pattern << " on \"" << text << "\"";
            }
            ASSERT_EQ(re->is_match(text), !want.empty()) << row.pattern << " on \"" << text << "\"";
        }
    }
}

// Parts before the literal of bounded length, whose runs read back past
// the previous occurrence but no further than a match reaches, on texts
// dense with occurrences.
TEST(ReverseSuffix, BoundedPartsEqualTheExactSimulation) {
    std::mt19937 rng(5);
    const char* patterns[] = {"[ab][^c]{2}cb", "[ab][^c]{1,3}cb", "[^c ]{2} {1,2}ab",
                              "[^c]{3}c",      "[^c]{1,2}cc",     "[^c]{3}ca"};
    for (const char* pattern : patterns) {
        const auto re = Regex::new_(pattern);
        const auto oracle =
            Regex::new_(pattern, {.bounds = BoundsEngine::BoundsScan, .prefilter = false, .reverse_suffix = false});
        ASSERT_TRUE(re && oracle) << pattern;
        ASSERT_TRUE(re->plan().reverse_suffix && re->nfa().info.suffix->max_before) << pattern;
        for (const std::string& text : texts(rng)) {
            const auto want = text.size() <= 5 ? reference_find_all(*oracle, text) : oracle->find_all(text);
            const auto got = re->find_all(text);
            ASSERT_EQ(got.size(), want.size()) << pattern << " on \"" << text << "\"";
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(show(got[i]), show(want[i])) << pattern << " on \"" << text << "\"";
            }
        }
    }
}

}  // namespace
}  // namespace quarn
