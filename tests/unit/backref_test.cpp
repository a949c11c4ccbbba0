// Backreferences without the cubic cost, against the exact simulation with
// lookaround decided by its literal meaning (a run per lookahead position; a
// run from every earlier start per lookbehind position):
//   - threads that wait far ahead (a backreference to a long capture) keep
//     the order the captures depend on;
//   - the relaxation matches whatever the automaton matches, with the same
//     start and an end no further than the relaxation's;
//   - the bytes every match reads one of, read off the relaxation, and
//     searches over texts that lack them or hold them only at one end;
//   - RelaxedStarts answers as the relaxation's own search does, also once
//     the searches read so much again that the backward pass answers;
//   - searches with the relaxed starts and relaxed lookaround bodies, each
//     on and off, report what the literal search reports, on every text
//     over {a, b} up to length 5 and on longer random texts.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/regex.h"
#include "engine/relaxed.h"
#include "engine/simulator.h"
#include "support/literal_search.h"
#include "support/random_patterns.h"
#include "support/reference.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

using testing::kPlainLookaround;
using testing::literal_find;
using testing::literal_find_all;
using testing::show;

Regex compile(std::string_view pattern, const PlanOptions& options = {}) {
    auto re = Regex::new_(pattern, options);
    EXPECT_TRUE(re) << pattern;
    return std::move(*re);
}

// Captures past the first few positions: the waiting threads span more
// positions than the ring first holds, and the order of threads arriving at
// one position from different steps decides the group ("(a|aa)+\1": the last
// iteration is "a").
TEST(Backrefs, FarJumpsKeepTheOrderOfThreads) {
    const std::string a40(40, 'a');
    std::string ab;
    for (int i = 0; i < 20; ++i) ab += "ab";
    const struct {
        const char* pattern;
        std::string text;
        const char* want;
    } rows[] = {
        {"(a{20})\\1", a40 + "b", "0..40 0..20"},
        {"(a+)\\1b", a40 + "b", "0..41 0..20"},
        {"(a*)\\1", a40, "0..40 0..20"},
        {"(a|aa)+\\1", a40 + "b", "0..40 38..39"},
        {"(.*)\\1x", ab + "abx", "2..43 2..22"},
        {"(.*)\\1x", a40 + "b", "none"},
    };
    for (const auto& row : rows) {
        for (const bool relaxed : {true, false}) {
            PlanOptions options;
            options.relaxed_starts = relaxed;
            const Regex re = compile(row.pattern, options);
            EXPECT_EQ(show(re.find(row.text)), row.want) << row.pattern << " relaxed " << relaxed;
        }
    }
}

// The relaxation's leftmost-longest match from each start covers the exact
// one: it exists wherever an exact match starts, and ends no earlier.
TEST(Backrefs, RelaxationCoversEveryMatch) {
    const char* patterns[] = {"(a*)\\1b", "(\\w+)\\s\\1", "(a|b)\\1+", "((a)\\2|b)\\1", "(?<n>ab?)\\g{n}",
                              "(a)\\g{-1}", "(^a|\\bb)\\1", "((>:a)a|b)\\1", "(a\\1?)+", "\\2(a)(b)"};
    const std::string texts[] = {"aab bab", "aaaa b", "abab aa bb", "ab ab abab", "b bb aa"};
    for (const char* pattern : patterns) {
        const Regex re = compile(pattern);
        ASSERT_NE(re.nfa().info.relaxation, nullptr) << pattern;
        const Regex relaxed = Regex::from_nfa(*re.nfa().info.relaxation);
        EXPECT_FALSE(relaxed.nfa().info.has_backrefs || relaxed.nfa().info.has_lookaround) << pattern;
        for (const std::string& text : texts) {
            for (std::size_t p = 0; p <= text.size(); ++p) {
                const auto exact = re.match_at(text, p, Want::Bounds);
                if (!exact) continue;
                const auto loose = relaxed.find_at(text, p, Want::Bounds);
                ASSERT_TRUE(loose && loose->start == p && loose->end >= exact->end)
                    << pattern << " on \"" << text << "\" at " << p << ": " << show(loose);
            }
        }
    }
}

// A relaxation whose empty-move closures would outgrow what the pattern's
// own automaton may take is not kept: "any text" for each of 2000 optional
// self-references makes every state reach every later one. The searches
// then try every start, with the same answers.
TEST(Backrefs, RelaxationTooLargeIsLeftOut) {
    const Regex re = compile("(\\1?\\s?){2000}");
    EXPECT_EQ(re.nfa().info.relaxation, nullptr);
    EXPECT_FALSE(re.plan().relaxed_starts);
    // It matches the empty text, so the leftmost match begins at 0.
    const std::string text = "a b";
    SearchContext context(text, kPlainLookaround);
    NfaSimulator sim(re.nfa(), context);
    ASSERT_EQ(show(re.find(text)), show(sim.run(0)));
}

void expect_same_as_literal(const Regex& re, const std::string& pattern, const std::string& text) {
    const auto want = literal_find(re, text, 0);
    ASSERT_EQ(show(re.find(text)), show(want)) << pattern << " on \"" << text << "\"\n" << re.plan().describe();
    ASSERT_EQ(re.is_match(text), want.has_value()) << pattern << " on \"" << text << "\"";
    const auto all = re.find_all(text);
    const auto want_all = literal_find_all(re, text);
    ASSERT_EQ(all.size(), want_all.size()) << pattern << " on \"" << text << "\"";
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(show(all[i]), show(want_all[i])) << pattern;
    SearchContext context(text, kPlainLookaround);
    NfaSimulator sim(re.nfa(), context);
    for (std::size_t p = 0; p <= text.size(); ++p) {
        ASSERT_EQ(show(re.match_at(text, p)), show(sim.run(p))) << pattern << " on \"" << text << "\" at " << p;
    }
}

// The required bytes of the pattern's relaxation, in increasing order ("-"
// for none).
std::string required_of(const Regex& re) {
    const auto required = RequiredBytes::of(Regex::from_nfa(*re.nfa().info.relaxation).nfa());
    if (!required) return "-";
    std::string out;
    for (std::size_t i = 0; i < required->count; ++i) out += static_cast<char>(required->bytes[i]);
    return out;
}

TEST(Backrefs, RequiredBytes) {
    const struct {
        const char* pattern;
        const char* want;
    } rows[] = {
        {"(A*)\\1b", "b"},
        {"(.*)\\1x", "x"},
        {"(.*)\\1\\1x", "x"},
        {"(a)\\1", "a"},
        {"(?i:(a*)\\1b)", "Bb"},
        {"([xyz]+)\\1", "xyz"},
        {"(?i:(a*)\\1[b])", "b"},    // a class is never folded
        {"(\\w+)\\s\\1", "-"},       // more than three bytes in each piece
        {"(a*)\\1$", "-"},            // may be empty
        {"(a*)\\1(?:b|c)", "-"},      // b or c, from two transitions
        {"(é)\\1", "-"},              // not ASCII
        {"(a*)(>:b)\\1c", "c"},       // lookaround holds in the relaxation
        {"(.)\\1|x", "-"},            // the second branch reads only x, the first not
    };
    for (const auto& row : rows) {
        const Regex re = compile(row.pattern);
        EXPECT_EQ(required_of(re), row.want) << row.pattern;
    }
}

// The byte search against a plain scan, for one, two and three bytes, from
// every position of texts with hits at and around the block edges.
TEST(Backrefs, RequiredBytesSearch) {
    std::mt19937 rng(7);
    for (std::size_t count = 1; count <= 3; ++count) {
        RequiredBytes required;
        required.count = count;
        const unsigned char bytes[] = {'b', 'x', 'Z'};
        for (std::size_t i = 0; i < count; ++i) required.bytes[i] = bytes[i];
        for (int round = 0; round < 20; ++round) {
            std::string text(1 + rng() % 300, 'a');
            for (int hits = round % 4; hits > 0; --hits) text[rng() % text.size()] = "bxZ"[rng() % 3];
            for (std::size_t pos = 0; pos <= text.size() + 1; ++pos) {
                std::size_t want = pos;
                while (want < text.size() && std::memchr(bytes, text[want], count) == nullptr) ++want;
                ASSERT_EQ(required.next(text, pos), std::min(want, text.size())) << count << " bytes from " << pos;
            }
        }
    }
}

// Searches where the required bytes are missing or come at one end, among
// multi-byte characters too; every call agrees with the literal search.
TEST(Backrefs, RequiredBytesKeepEveryMatch) {
    const char* patterns[] = {"(A*)\\1b",       "(.*)\\1x", "(.*)\\1\\1x",   "(?i:(a*)\\1b)",
                              "(?i:(a*)\\1[b])", "(a+)\\1",        "x(a*)\\1b", "([xyz]+)\\1", "(<:(a)\\1)b",
                              "(>:(a)\\1b)a"};
    const std::string run(40, 'A');
    const std::string texts[] = {run,        run + "b",  "b" + run, run + "B",   "aab",    "aAaAb",  "x" + run + "b",
                                 "xaab",     "abx",      "ababx",   "ababxabx",  "zyzy",   "yy",     "éé",
                                 "ééAAb",    "AAbéé",    "aabb",    "",          "b",      "x"};
    for (const char* pattern : patterns) {
        for (const bool starts : {true, false}) {
            PlanOptions options;
            options.relaxed_starts = starts;
            const Regex re = compile(pattern, options);
            for (const std::string& text : texts) expect_same_as_literal(re, pattern, text);
        }
    }
}

// Questions from every start in turn, over texts where the relaxation's
// matches are long (the backward pass takes over) and short, then a few
// from earlier starts again; each answer is the relaxation's search's.
TEST(Backrefs, RelaxedStartsAnswerAsTheRelaxationSearches) {
    std::string ab;
    for (int i = 0; i < 1500; ++i) ab += "ab";
    const struct {
        const char* pattern;
        std::string text;
    } rows[] = {
        {"(.*)\\1x", std::string(3000, 'a') + "bx"},
        {"(.*)\\1x", ab + "x\n" + ab + "x" + ab},
        {"(a)\\1*x", std::string(2500, 'a') + "x" + std::string(2500, 'a') + "xa"},
        {"(\\w+)\\s\\1", "the cat sat on the the mat, mat " + ab},
        {"\\b(a+)\\1\\b", std::string(3000, 'a') + " aa " + std::string(2000, 'a') + "é"},
        {"(a)\\1*é", std::string(3000, 'a') + "é" + std::string(1000, 'a')},
    };
    for (const auto& row : rows) {
        const Regex re = compile(row.pattern);
        Relaxation relaxation{Regex::from_nfa(*re.nfa().info.relaxation), std::nullopt};
        relaxation.required = RequiredBytes::of(relaxation.regex.nfa());
        RelaxedStarts starts(relaxation, row.text);
        const auto expect_at = [&](std::size_t p) {
            const auto want = relaxation.regex.find_at(row.text, p, Want::Bounds);
            const auto got = starts.next(p);
            ASSERT_EQ(got.has_value(), want.has_value()) << row.pattern << " from " << p;
            if (got) {
                ASSERT_EQ(*got, (std::pair{want->start, want->end})) << row.pattern << " from " << p;
            }
        };
        for (std::size_t p = 0; p <= row.text.size(); p = p < row.text.size() ? next_boundary(row.text, p) : p + 1) {
            expect_at(p);
        }
        for (const std::size_t p : {std::size_t{0}, std::size_t{7}, row.text.size() / 2, std::size_t{1}}) expect_at(p);
    }
}

TEST(Backrefs, RelaxedPathsAgreeWithTheLiteralSearch) {
    const auto short_texts = testing::ab_texts(5);
    std::mt19937 rng(13);
    std::vector<std::string> long_texts;
    for (int i = 0; i < 6; ++i) {
        std::string t;
        const std::size_t len = 20 + rng() % 40;
        for (std::size_t j = 0; j < len; ++j) t += "aab "[rng() % (i % 2 == 0 ? 2 : 4)];
        long_texts.push_back(t);
    }
    int compared = 0;
    for (std::uint32_t seed = 1; seed <= 5000 && compared < 250; ++seed) {
        const std::string pattern = testing::PatternMaker(seed).make();
        const auto plain = Regex::new_(pattern);
        if (!plain || !(plain->nfa().info.has_backrefs || plain->nfa().info.nested_backrefs)) continue;
        ++compared;
        for (const bool starts : {true, false}) {
            for (const bool bodies : {true, false}) {
                PlanOptions options;
                options.relaxed_starts = starts;
                options.lookaround = LookaroundPolicy{.relaxed_bodies = bodies};
                const Regex re = compile(pattern, options);
                for (const auto& text : short_texts) expect_same_as_literal(re, pattern, text);
                for (const auto& text : long_texts) expect_same_as_literal(re, pattern, text);
            }
        }
    }
    EXPECT_EQ(compared, 250);
}

}  // namespace
}  // namespace quarn
