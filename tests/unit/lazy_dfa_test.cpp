// The lazy DFA against BoundsScan and the exact simulation. Random patterns
// of the part of the dialect the DFA takes (literals of one to three bytes,
// ".", classes, \w \W, \b \B, ^ $, the i, m and s flags, alternation,
// groups, every repetition) run on every text over {a, b} up to length 5
// and on texts with line
// feeds, capitals and non-ASCII characters: from every start position the
// DFA must report BoundsScan's bounds and one exact attempt per start's
// bounds, for find, find_all and is_match, with its cache reused across
// texts. The same comparison runs with a cache too small for one state
// (cleared at every step, and giving up to BoundsScan), and on the shared
// benchmark suite's haystacks when they are present.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "engine/bounds.h"
#include "engine/dfa/lazy_dfa.h"
#include "engine/dfa/pool.h"
#include "engine/interrupt.h"
#include "engine/regex.h"
#include "engine/simulator.h"
#include "support/reference.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

using Bounds = std::optional<std::pair<std::size_t, std::size_t>>;

std::string show(const Bounds& b) {
    return b ? std::to_string(b->first) + ".." + std::to_string(b->second) : "none";
}

// One exact attempt per start position, from `from` on.
Bounds exact_find(const Nfa& nfa, std::string_view text, std::size_t from) {
    SearchContext context(text);
    NfaSimulator sim(nfa, context);
    for (std::size_t p = from; p <= text.size(); p = next_boundary(text, p)) {
        if (const auto m = sim.run(p, {.captures = false})) return std::pair{m->start, m->end};
        if (p == text.size()) break;
    }
    return std::nullopt;
}

// What the search does with the DFA: its answer, or BoundsScan from where it gave up.
struct DfaSearch {
    const LazyDfa& dfa;
    DfaCache& cache;
    const Nfa& nfa;
    std::size_t gave_up = 0;
    // Through find_bounds, which follows the cache's limits (DfaLimits::starts).
    bool bounds = false;
    const StartBytes* start_bytes = nullptr;

    Bounds find(std::string_view text, std::size_t from, bool first_accept = false) {
        const DfaOutcome outcome = bounds ? dfa.find_bounds(cache, text, from, start_bytes, first_accept)
                                          : dfa.find(cache, text, from, start_bytes, first_accept);
        if (!outcome.gave_up) return outcome.found ? Bounds{std::pair{outcome.start, outcome.end}} : std::nullopt;
        ++gave_up;
        EXPECT_LE(from, outcome.resume_from);
        SearchContext context(text);
        BoundsScan scan(nfa, context);
        return scan.find(outcome.resume_from, nullptr, first_accept);
    }
};

// find_all's rule: resume at the end of a non-empty match, one character
// after an empty one.
template <class Find>
std::vector<std::pair<std::size_t, std::size_t>> all_matches(std::string_view text, Find&& find) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t p = 0;
    while (p <= text.size()) {
        const Bounds m = find(p);
        if (!m) break;
        out.push_back(*m);
        if (m->second > m->first) {
            p = m->second;
        } else if (m->second < text.size()) {
            p = next_boundary(text, m->second);
        } else {
            break;
        }
    }
    return out;
}

class PatternMaker {
public:
    explicit PatternMaker(std::uint32_t seed) : rng_(seed) {}

    std::string make(int depth = 0) {
        switch (roll(depth > 2 ? 7 : 20)) {
            case 0: case 1: return std::string(1, "ab"[roll(2)]);
            case 2: return std::vector<std::string>{"é", "A", "a", "日"}[roll(4)];
            case 3: return ".";
            case 4: return std::vector<std::string>{"[ab]", "[^a]", "\\w", "\\W", "[a-zé]", "[^é日]"}[roll(6)];
            case 5: return std::vector<std::string>{"^", "$", "\\b", "\\B"}[roll(4)];
            case 6: return "";
            case 7: case 8: return make(depth + 1) + make(depth + 1);
            case 9: case 10: return make(depth + 1) + "|" + make(depth + 1);
            case 11: return atom(depth) + std::vector<std::string>{"*", "+", "?", "*?", "+?", "??"}[roll(6)];
            case 12: return atom(depth) + std::vector<std::string>{"{2}", "{0,2}", "{1,}", "{2}?", "{1,3}?"}[roll(5)];
            case 13: case 14: return "(" + make(depth + 1) + ")";
            case 15: return "(?:" + make(depth + 1) + ")";
            case 16: return "(?i:" + make(depth + 1) + ")";
            case 17: return "(?m:" + make(depth + 1) + ")";
            case 18: return "(?s:" + make(depth + 1) + ")";
            default: return atom(depth) + "*";
        }
    }

private:
    std::string atom(int depth) {
        const std::string body = make(depth + 1);
        return body.size() == 1 ? body : "(?:" + body + ")";
    }
    int roll(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    std::mt19937 rng_;
};

std::vector<std::string> texts() {
    std::vector<std::string> out = testing::ab_texts(5);
    for (const char* t : {"aé b", "Ab\nab", "日aa日", "a\nb\n", "\n\nA", "AB ab\n", "éÉab", "a_b9 é\nB", "b\na\n\nab", "本日a😀b"}) {
        out.push_back(t);
    }
    return out;
}

struct Compared {
    std::size_t searches = 0;
    std::size_t gave_up = 0;
};

// Every comparison for one pattern on one text, through a DFA search over
// the given cache.
void compare_on(const std::string& pattern, const Nfa& nfa, DfaSearch& dfa, const std::string& text,
                Compared& compared) {
    SearchContext context(text);
    BoundsScan scan(nfa, context);
    for (std::size_t from = 0; from <= text.size(); from = next_boundary(text, from)) {
        const Bounds want = exact_find(nfa, text, from);
        const Bounds scanned = scan.find(from, nullptr);
        const Bounds got = dfa.find(text, from);
        ++compared.searches;
        ASSERT_EQ(show(scanned), show(want)) << "BoundsScan: /" << pattern << "/ on \"" << text << "\" from " << from;
        ASSERT_EQ(show(got), show(want)) << "/" << pattern << "/ on \"" << text << "\" from " << from;
        ASSERT_EQ(dfa.find(text, from, true).has_value(), want.has_value())
            << "is_match: /" << pattern << "/ on \"" << text << "\" from " << from;
        if (from == text.size()) break;
    }
    const auto want_all = all_matches(text, [&](std::size_t p) { return exact_find(nfa, text, p); });
    const auto got_all = all_matches(text, [&](std::size_t p) { return dfa.find(text, p); });
    ASSERT_EQ(got_all, want_all) << "find_all: /" << pattern << "/ on \"" << text << "\"";
}

std::vector<std::string> subset_patterns(std::uint32_t count) {
    std::vector<std::string> out;
    for (std::uint32_t seed = 1; out.size() < count; ++seed) {
        PatternMaker maker(seed);
        const std::string pattern = maker.make();
        if (Regex::new_(pattern)) out.push_back(pattern);  // the grammar refuses some forms ("a**")
    }
    return out;
}

TEST(LazyDfa, AgreesWithBoundsScanAndTheExactSimulation) {
    const auto all_texts = texts();
    Compared compared;
    for (const std::string& pattern : subset_patterns(1500)) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re);
        const auto dfa = LazyDfa::build(re->nfa());
        ASSERT_TRUE(dfa) << "refused: /" << pattern << "/";
        DfaCache cache(*dfa);  // one cache for every text, as a pooled cache is reused
        DfaSearch search{*dfa, cache, re->nfa()};
        for (const auto& text : all_texts) {
            compare_on(pattern, re->nfa(), search, text, compared);
            if (HasFatalFailure()) return;
            // The Regex's own search, with its first-byte filter and cache pool.
            const Bounds want = exact_find(re->nfa(), text, 0);
            const auto found = re->find(text, Want::Bounds);
            ASSERT_EQ(show(found ? Bounds{std::pair{found->start, found->end}} : std::nullopt), show(want))
                << "Regex::find: /" << pattern << "/ on \"" << text << "\"";
            ASSERT_EQ(re->is_match(text), want.has_value()) << "Regex::is_match: /" << pattern << "/ on \"" << text << "\"";
            std::vector<std::pair<std::size_t, std::size_t>> found_all;
            for (const auto& m : re->find_all(text, Want::Bounds)) found_all.emplace_back(m.start, m.end);
            ASSERT_EQ(found_all, all_matches(text, [&](std::size_t p) { return exact_find(re->nfa(), text, p); }))
                << "Regex::find_all: /" << pattern << "/ on \"" << text << "\"";
        }
        EXPECT_EQ(search.gave_up, 0u) << "/" << pattern << "/ gave up with the default cache";
    }
    EXPECT_GT(compared.searches, 500000u);
}

// A cache smaller than one state is cleared at every new transition; the
// search either goes on (clears allowed) or hands over to BoundsScan.
TEST(LazyDfa, ATinyCacheGivesTheSameAnswers) {
    const auto all_texts = texts();
    const DfaLimits keep_going{.cache_bytes = 1, .free_clears = std::numeric_limits<std::size_t>::max()};
    const DfaLimits give_up{.cache_bytes = 1, .free_clears = 0, .min_bytes_per_state = 1000};
    std::size_t clears = 0, gave_up = 0;
    Compared compared;
    for (const std::string& pattern : subset_patterns(300)) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re);
        const auto dfa = LazyDfa::build(re->nfa());
        ASSERT_TRUE(dfa);
        for (const bool may_give_up : {false, true}) {
            DfaCache cache(*dfa, may_give_up ? give_up : keep_going);
            DfaSearch search{*dfa, cache, re->nfa()};
            for (const auto& text : all_texts) {
                compare_on(pattern, re->nfa(), search, text, compared);
                if (HasFatalFailure()) return;
            }
            clears += cache.clears();
            gave_up += search.gave_up;
            if (!may_give_up) {
                EXPECT_EQ(search.gave_up, 0u) << pattern;
            }
        }
    }
    EXPECT_GT(clears, 10000u);
    EXPECT_GT(gave_up, 10000u);
}

// find_bounds reading each start back from the end of the match it found
// forward: the same answers from every start, for find_all and is_match,
// with the default cache, with one cleared at every step (the forward pass
// and the reverse reading each clearing theirs) and with one that gives up
// (to the search that keeps the starts, then to BoundsScan), with and
// without skipping to the bytes a match can begin with (the reverse reading
// then stops where the forward pass skipped to). The texts have matches at
// their end and empty matches; anchors, \b and \B are in the patterns.
TEST(LazyDfa, ReadingTheStartBackGivesTheSameAnswers) {
    auto all_texts = texts();
    for (const char* t : {"ab ba", "aab\n\nba", "b a\nab", "éa bé", "a日b a", "ba\n"}) all_texts.push_back(t);
    DfaLimits ends_first;
    ends_first.starts = DfaLimits::Starts::EndsFirst;
    DfaLimits clearing = ends_first;
    clearing.cache_bytes = 1;
    clearing.free_clears = std::numeric_limits<std::size_t>::max();
    DfaLimits giving_up = ends_first;
    giving_up.cache_bytes = 1;
    giving_up.free_clears = 0;
    giving_up.min_bytes_per_state = 1000;
    Compared compared;
    std::size_t gave_up = 0;
    std::array<bool, 256> lead_bytes{};
    for (std::size_t b = 0; b < 256; ++b) lead_bytes[b] = b == 'a' || b == 'A' || b >= 0xC0;
    const StartBytes skip(lead_bytes);
    const auto patterns = subset_patterns(1200);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const std::string& pattern = patterns[i];
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re);
        const auto dfa = LazyDfa::build(re->nfa());
        ASSERT_TRUE(dfa);
        for (const DfaLimits& limits : {ends_first, clearing, giving_up}) {
            if (&limits != &ends_first && i % 4 != 0) continue;
            DfaCache cache(*dfa, limits);
            DfaSearch search{*dfa, cache, re->nfa()};
            search.bounds = true;
            for (const auto& text : all_texts) {
                compare_on(pattern, re->nfa(), search, text, compared);
                if (HasFatalFailure()) return;
            }
            if (&limits == &ends_first) {
                EXPECT_EQ(search.gave_up, 0u) << "/" << pattern << "/ gave up with the default cache";
            }
            gave_up += search.gave_up;
        }
        // Skipping is sound only where no match begins at another byte.
        bool skippable = true;
        for (const auto& text : all_texts) {
            for (std::size_t p = 0; p <= text.size() && skippable; p = next_boundary(text, p)) {
                const Bounds m = exact_find(re->nfa(), text, p);
                skippable = !m || (m->first < text.size() && lead_bytes[static_cast<unsigned char>(text[m->first])]);
                if (p == text.size()) break;
            }
        }
        if (!skippable) continue;
        DfaCache cache(*dfa, ends_first);
        DfaSearch search{*dfa, cache, re->nfa()};
        search.bounds = true;
        search.start_bytes = &skip;
        for (const auto& text : all_texts) {
            compare_on(pattern, re->nfa(), search, text, compared);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(compared.searches, 300000u);
    EXPECT_GT(gave_up, 1000u);
}

// Skipping to the next of two or three start bytes, sixteen bytes at a
// time: candidates at every offset of a block, in the tail shorter than a
// block, and none at all, in texts long enough for whole blocks.
TEST(LazyDfa, SkipsToTwoOrThreeStartBytes) {
    struct Case {
        const char* pattern;
        const char* bytes;
    };
    const Case cases[] = {{"[xy]z*", "xy"}, {"(?:x|y|q)a", "xyq"}, {"q\\b|yy", "qy"}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        const auto re = Regex::new_(c.pattern);
        ASSERT_TRUE(re);
        const auto dfa = LazyDfa::build(re->nfa());
        ASSERT_TRUE(dfa);
        std::array<bool, 256> set{};
        for (const char* b = c.bytes; *b != 0; ++b) set[static_cast<unsigned char>(*b)] = true;
        const StartBytes skip(set);
        for (const auto starts : {DfaLimits::Starts::Track, DfaLimits::Starts::EndsFirst}) {
            DfaLimits limits;
            limits.starts = starts;
            DfaCache cache(*dfa, limits);
            DfaSearch search{*dfa, cache, re->nfa()};
            search.bounds = true;
            search.start_bytes = &skip;
            for (std::size_t length : {0, 15, 16, 17, 31, 40, 100}) {
                for (int round = 0; round < 20; ++round) {
                    std::string text(length, 'a');
                    for (std::size_t i = 0; i < length; ++i) {
                        if (rng() % 9 == 0) text[i] = "xyqz a"[rng() % 6];
                    }
                    const auto want = all_matches(text, [&](std::size_t p) { return exact_find(re->nfa(), text, p); });
                    ASSERT_EQ(all_matches(text, [&](std::size_t p) { return search.find(text, p); }), want)
                        << c.pattern << " on " << text;
                }
            }
        }
    }
}

// The skip turned off by a run of short skips and tried again after
// DfaLimits::skip_retry_bytes bytes walked, inside one long search and
// across the searches of a find_all: texts whose candidates come in dense
// stretches (short skips) between long sparse ones, searched with the
// retry after one byte, a few and the default (each doubled after a retry
// that does not pay), the starts kept and read back; against the exact
// simulation.
TEST(LazyDfa, SkipOffAndOnAgainGivesTheSameAnswers) {
    struct Case {
        const char* pattern;
        const char* bytes;
    };
    const Case cases[] = {{"x[a-z]*y", "x"}, {"[xy]z+", "xy"}, {"(?:x|y|q)a\\b", "xyq"}, {"x\\x01", "x"}};
    std::mt19937 rng(23);
    std::vector<std::string> all_texts;
    for (int t = 0; t < 6; ++t) {
        std::string text;
        while (text.size() < 6000) {
            const bool dense = rng() % 2 == 0;
            const std::size_t stretch = 100 + rng() % 900;
            for (std::size_t i = 0; i < stretch; ++i) {
                const unsigned odds = dense ? 3 : 400;
                text += rng() % odds == 0 ? "xyqz a\x01"[rng() % 7] : "abz "[rng() % 4];
            }
        }
        all_texts.push_back(std::move(text));
    }
    for (const Case& c : cases) {
        const auto re = Regex::new_(c.pattern);
        ASSERT_TRUE(re) << c.pattern;
        const auto dfa = LazyDfa::build(re->nfa());
        ASSERT_TRUE(dfa);
        std::array<bool, 256> set{};
        for (const char* b = c.bytes; *b != 0; ++b) set[static_cast<unsigned char>(*b)] = true;
        const StartBytes skip(set);
        for (const std::size_t retry : {std::size_t{1}, std::size_t{7}, DfaLimits{}.skip_retry_bytes}) {
            for (const auto starts : {DfaLimits::Starts::Track, DfaLimits::Starts::EndsFirst}) {
                DfaLimits limits;
                limits.starts = starts;
                limits.skip_retry_bytes = retry;
                DfaCache cache(*dfa, limits);
                DfaSearch search{*dfa, cache, re->nfa()};
                search.bounds = true;
                search.start_bytes = &skip;
                for (const std::string& text : all_texts) {
                    const auto want = all_matches(text, [&](std::size_t p) { return exact_find(re->nfa(), text, p); });
                    ASSERT_EQ(all_matches(text, [&](std::size_t p) { return search.find(text, p); }), want)
                        << c.pattern << " retry " << retry;
                    ASSERT_EQ(search.find(text, 0, true).has_value(), !want.empty()) << c.pattern;
                }
            }
        }
    }
}

// Accelerated states, passed over to the next escape byte at once: runs
// longer than a block with escapes, non-ASCII characters and broken bytes
// at every offset, matches at the text's end, empty matches; against the
// exact simulation (BoundsScan where the text is not UTF-8), with the
// starts kept and read back, with the default cache and one that clears
// at every new state, and with acceleration off.
TEST(LazyDfa, AcceleratedStatesGiveTheSameAnswers) {
    const char* patterns[] = {".*", "\\(.*?\\)", ".*.*=.*", "[^\"]*\"", "(?m:^[^x]*$)", "a[^ab]*b", "(?s:.)*",
                              "(?s:.*)x", "[^\\n]*\\b", ".*$", "x.*y|z", "[^=]*=\\w*", "(?i:a[^q]*)B"};
    const char* pieces[] = {"a", "b", " ", "x", "=", "(", ")", "\"", "\n", "y", "z", "é", "日", "aaaaaaaaaaaaaaaaaaaa",
                            "\x80", "\xC3"};
    std::mt19937 rng(5);
    std::vector<std::string> all_texts;
    for (int i = 0; i < 60; ++i) {
        std::string text;
        const std::size_t length = 1 + rng() % 90;
        while (text.size() < length) text += pieces[rng() % (i % 3 == 0 ? 16 : 14)];
        all_texts.push_back(text);
    }
    // Long runs without a stop, then one at every offset past them, so the
    // vector loop's blocks of 64 and of 16 and the bytes after them each
    // meet one.
    const char* stops[] = {"=", "\"", ")", "\n", "é", "x"};
    for (std::size_t at = 0; at <= 140; ++at) {
        std::string text(150, 'a');
        text.replace(at, 1, stops[at % 6]);
        all_texts.push_back(text);
    }
    DfaLimits keeping, reading, clearing, off;
    keeping.starts = DfaLimits::Starts::Track;
    reading.starts = DfaLimits::Starts::EndsFirst;
    clearing.starts = DfaLimits::Starts::Track;
    clearing.cache_bytes = 1;
    clearing.free_clears = std::numeric_limits<std::size_t>::max();
    off.accelerate = false;
    for (const char* pattern : patterns) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re) << pattern;
        const auto dfa = LazyDfa::build(re->nfa());
        ASSERT_TRUE(dfa);
        for (const DfaLimits& limits : {keeping, reading, clearing, off}) {
            DfaCache cache(*dfa, limits);
            DfaSearch search{*dfa, cache, re->nfa()};
            search.bounds = true;
            for (const std::string& text : all_texts) {
                SearchContext context(text);
                BoundsScan scan(re->nfa(), context);
                const bool valid = is_valid_utf8(text);
                const auto want = all_matches(text, [&](std::size_t p) {
                    return valid ? exact_find(re->nfa(), text, p) : scan.find(p, nullptr);
                });
                ASSERT_EQ(all_matches(text, [&](std::size_t p) { return search.find(text, p); }), want)
                    << pattern << " on \"" << text << "\"";
                ASSERT_EQ(search.find(text, 0, true).has_value(), !want.empty()) << pattern << " on \"" << text << "\"";
            }
        }
    }
}

// With an interrupt installed, the loop stops at every kDfaPollBytes bytes
// to poll it; an accelerated run that crosses such a stop, or begins on
// it, goes on from there with the same answer.
TEST(LazyDfa, AcceleratedRunsAcrossPollsKeepTheAnswer) {
    std::size_t polls = 0;
    Interrupt counting{[](void* data) {
                           ++*static_cast<std::size_t*>(data);
                           return false;
                       },
                       &polls};
    // Lines longer than the distance between polls, with an escape just
    // before the first stop of a search from 0 and one on it.
    std::string text(3 * kDfaPollBytes, 'a');
    text[kDfaPollBytes - 1] = '=';
    text[kDfaPollBytes + 1] = '=';
    text[2 * kDfaPollBytes + 7] = '\n';
    text += "=b\n";
    for (const char* pattern : {".*", ".*.*=.*", "a.*=|=a*", "=a*"}) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re);
        const auto dfa = LazyDfa::build(re->nfa());
        ASSERT_TRUE(dfa);
        for (const auto starts : {DfaLimits::Starts::Track, DfaLimits::Starts::EndsFirst}) {
            DfaLimits limits;
            limits.starts = starts;
            DfaCache plain(*dfa, limits), polled(*dfa, limits);
            for (std::size_t from : {std::size_t{0}, kDfaPollBytes - 1, kDfaPollBytes, kDfaPollBytes + 1}) {
                const DfaOutcome want = dfa->find_bounds(plain, text, from, nullptr);
                InterruptScope scope(&counting);
                InterruptCheck check;
                const DfaOutcome got = dfa->find_bounds(polled, text, from, nullptr, false, &check);
                ASSERT_FALSE(want.gave_up || got.gave_up);
                EXPECT_EQ(std::tuple(got.found, got.start, got.end), std::tuple(want.found, want.start, want.end))
                    << pattern << " from " << from;
            }
        }
    }
    EXPECT_GT(polls, 0u);
}

// Bytes that are no UTF-8 character: the forward pass that keeps no starts
// gives up at any character whose bytes the reverse reading could cut
// otherwise, and the search that keeps them answers, as BoundsScan does.
TEST(LazyDfa, ReadingTheStartBackGivesUpOnBrokenCharacters) {
    const std::string text = std::string("a\xC1\x81") + "b\xC0\x8A" + "a\xE0\x81\x81 \xC3" + "A\xE6\x97" + "ab\x80" "a \xF0\x9F\x98" +
                             "b\xC3\xA9" "a\xE2\x41\x42";
    DfaLimits ends_first;
    ends_first.starts = DfaLimits::Starts::EndsFirst;
    for (const char* pattern : {"\\b", "\\B", "(?m:$)", "(?m:^)a", "\\w+", "A\\b", "[^a]+", "a.", ".+", "\\W+b", "[^ ]*$"}) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re);
        const auto dfa = LazyDfa::build(re->nfa());
        ASSERT_TRUE(dfa);
        DfaCache cache(*dfa, ends_first);
        DfaSearch search{*dfa, cache, re->nfa()};
        search.bounds = true;
        SearchContext context(text);
        BoundsScan scan(re->nfa(), context);
        for (std::size_t from = 0; from <= text.size(); ++from) {
            EXPECT_EQ(show(search.find(text, from)), show(scan.find(from, nullptr))) << pattern << " from " << from;
        }
    }
}

// Automata with lookaround keep the starts whatever the limits say (there
// is no reversed automaton for them), and answer as before.
TEST(LazyDfa, ReadingTheStartBackLeavesLookaroundToTheForwardSearch) {
    DfaLimits ends_first;
    ends_first.starts = DfaLimits::Starts::EndsFirst;
    PlanOptions options;
    options.bounds = BoundsEngine::LazyDfa;
    options.dfa_limits = ends_first;
    options.dfa_min_work = 0;
    for (const char* pattern : {"a(>:b)", "(<:a)b+", "\\b(>~:a)\\w+", "(<:\\s)[A-Z]a*$"}) {
        const auto re = Regex::new_(pattern, options);
        const auto plain = Regex::new_(pattern);
        ASSERT_TRUE(re && plain);
        ASSERT_EQ(re->plan().bounds, BoundsEngine::LazyDfa) << pattern;
        for (const std::string text : {"ab aab", " Aaa", "b ba abb\n Ba", ""}) {
            const auto got = re->find_all(text, Want::Bounds);
            const auto want = plain->find_all(text, Want::Bounds);
            ASSERT_EQ(got.size(), want.size()) << pattern << " on " << text;
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(std::pair(got[i].start, got[i].end), std::pair(want[i].start, want[i].end)) << pattern;
            }
        }
    }
}

// Long texts with a cache of a few states: clears happen in the middle of
// matches, with groups alive and after a match has been found.
TEST(LazyDfa, ClearsInTheMiddleOfLongTextsKeepTheAnswer) {
    std::mt19937 rng(7);
    const char* pieces[] = {"a", "b", "A", "\n", " ", "é", "ab", "ba"};
    std::size_t cleared = 0, gave_up = 0;
    for (const std::string& pattern : subset_patterns(200)) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re);
        const auto dfa = LazyDfa::build(re->nfa());
        ASSERT_TRUE(dfa);
        DfaCache cache(*dfa, {.cache_bytes = 1200, .free_clears = 2, .min_bytes_per_state = 4});
        DfaSearch search{*dfa, cache, re->nfa()};
        std::string text;
        while (text.size() < 1000) text += pieces[rng() % 8];
        SearchContext context(text);
        BoundsScan scan(re->nfa(), context);
        const auto want = all_matches(text, [&](std::size_t p) { return scan.find(p, nullptr); });
        ASSERT_EQ(all_matches(text, [&](std::size_t p) { return search.find(text, p); }), want) << "/" << pattern << "/";
        ASSERT_EQ(search.find(text, 0, true).has_value(), !want.empty()) << "/" << pattern << "/";
        cleared += cache.clears() > 0;
        gave_up += search.gave_up > 0;
    }
    EXPECT_GT(cleared, 20u);
    EXPECT_GT(gave_up, 5u);
    EXPECT_LT(gave_up, cleared);
}

// A find_all's DFA searches run on from each match's end in one call
// (LazyDfa::find_ahead), many more than one run holds on these texts: the
// walk gives the bounds and captures of the walk that searches once a call
// and of the exact attempts, whole and from a start inside the text, with
// captures placed between matches; with a cache that keeps clearing, one
// that gives up (to BoundsScan, in the middle of a run), the starts kept
// or read back, and the switch to the longest ends coming soon (a run
// stops where it would switch). Random patterns, and patterns with many
// short matches, empty ones, lookaround and matches at the text's end.
TEST(LazyDfa, RunningAheadGivesTheWalkOfOneSearchACall) {
    std::mt19937 rng(11);
    const char* pieces[] = {"a", "b", "A", "\n", " ", "é", "ab", "(b)", "日", "a_9"};
    std::vector<std::string> patterns = subset_patterns(60);
    for (const char* p : {"\\b\\w+\\b", "a*", ".*", "\\(.*?\\)", "(a)|(b)?", "\\w+(>:\\s)",
                          "(<:\\s)[A-Z]?[a-z]+", "\\B", "$|é", "(日+)(a?)", "(?m:^.*$)"}) {
        patterns.push_back(p);
    }
    DfaLimits keeps_clearing{.cache_bytes = 1, .free_clears = std::numeric_limits<std::size_t>::max()};
    DfaLimits gives_up{.cache_bytes = 1200, .free_clears = 1, .min_bytes_per_state = 50};
    DfaLimits tracks{.starts = DfaLimits::Starts::Track};
    DfaLimits ends_first{.starts = DfaLimits::Starts::EndsFirst};
    std::size_t long_walks = 0;
    for (const std::string& pattern : patterns) {
        std::string text;
        while (text.size() < 700) text += pieces[rng() % 10];
        PlanOptions exact;
        exact.bounds = BoundsEngine::ExactAttempts;
        const auto oracle = Regex::new_(pattern, exact);
        ASSERT_TRUE(oracle) << pattern;
        const std::vector<Match> want = oracle->find_all(text);
        long_walks += want.size() > 2 * DfaAhead::kAheadSearches;  // runs of every length
        for (const DfaLimits& base : {DfaLimits{}, keeps_clearing, gives_up, tracks, ends_first}) {
            for (const std::uint64_t after : {kLongestEndsAfter, std::uint64_t{16}}) {
                PlanOptions options;
                options.bounds = BoundsEngine::LazyDfa;
                options.dfa_min_work = 0;
                options.from_end = false;
                options.reverse_suffix = false;
                options.longest_ends_after = after;
                DfaLimits once = base;
                once.run_ahead = false;
                options.dfa_limits = once;
                const auto one_a_call = Regex::new_(pattern, options);
                options.dfa_limits = base;
                const auto ahead = Regex::new_(pattern, options);
                ASSERT_TRUE(ahead && one_a_call);
                const std::string where = "/" + pattern + "/ after " + std::to_string(after) + " cache " +
                                          std::to_string(base.cache_bytes) + " on \"" + text + "\"";
                ASSERT_EQ(ahead->find_all(text), want) << where;
                ASSERT_EQ(one_a_call->find_all(text), want) << where;
                ASSERT_EQ(ahead->find_all(text, Want::Bounds), one_a_call->find_all(text, Want::Bounds)) << where;
                // From a start inside the text, the captures of every other
                // match placed between the calls.
                const std::size_t from = next_boundary(text, text.size() / 3);
                Matches walk(*ahead, text, Want::Bounds, from), other(*one_a_call, text, Want::Bounds, from);
                for (std::size_t i = 0;; ++i) {
                    const auto got = walk.next();
                    ASSERT_EQ(got, other.next()) << where << " from " << from << ", match " << i;
                    if (!got) break;
                    if (i % 2 == 0) {
                        ASSERT_EQ(walk.captures_of(got->start, got->end), oracle->captures_of(text, got->start, got->end))
                            << where << " from " << from << ", match " << i;
                    }
                }
            }
        }
    }
    EXPECT_GT(long_walks, 5u);
}

// LazyDfa::find_ahead itself: every search of a run begins where the walk
// resumes after the one before it, and its outcome gives the bounds
// find_bounds gives from there (through BoundsScan where either gave up),
// with the default cache and one that gives up now and then.
TEST(LazyDfa, EachSearchRunAheadIsTheSearchFromItsPosition) {
    std::mt19937 rng(5);
    const char* pieces[] = {"a", "b", "A", "\n", " ", "é", "ab", "ba"};
    std::size_t runs = 0;
    for (const std::string& pattern : subset_patterns(150)) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re);
        const auto dfa = LazyDfa::build(re->nfa());
        ASSERT_TRUE(dfa);
        std::string text;
        while (text.size() < 300) text += pieces[rng() % 8];
        for (const DfaLimits limits : {DfaLimits{}, DfaLimits{.cache_bytes = 1500, .free_clears = 1,
                                                              .min_bytes_per_state = 30}}) {
            DfaCache cache(*dfa, limits), fresh(*dfa, limits);
            DfaSearch plain{*dfa, fresh, re->nfa()};
            plain.bounds = true;
            SearchContext context(text);
            BoundsScan scan(re->nfa(), context);
            const auto bounds_of = [&](const DfaOutcome& o) {
                if (o.gave_up) return scan.find(o.resume_from, nullptr);
                return o.found ? Bounds{std::pair{o.start, o.end}} : std::nullopt;
            };
            std::size_t from = 0;
            while (from <= text.size()) {
                const DfaOutcome first = dfa->find_ahead(cache, text, from, nullptr);
                std::vector<DfaAhead::Search> run = cache.ahead().searches;
                if (run.empty()) run.push_back({from, first});
                ASSERT_EQ(cache.ahead().taken, run.size() > 1 ? 1u : 0u);
                runs += run.size() > 1;
                Bounds last;
                for (const DfaAhead::Search& search : run) {
                    ASSERT_EQ(search.from, from) << "/" << pattern << "/ on \"" << text << "\"";
                    last = bounds_of(search.outcome);
                    ASSERT_EQ(show(last), show(plain.find(text, from)))
                        << "/" << pattern << "/ on \"" << text << "\" from " << from;
                    if (!last) break;
                    from = last->second > last->first ? last->second
                           : last->second < text.size() ? next_boundary(text, last->second)
                                                        : text.size() + 1;
                }
                if (!last) break;
            }
        }
    }
    EXPECT_GT(runs, 100u);
}

// With an interrupt installed, a run of searches goes on across the polls
// with the same walk. The polls come every kDfaPollBytes bytes from where a
// run began, so runs of long matches (runs of x a few times the distance
// between polls) cross them.
TEST(LazyDfa, RunningAheadAcrossPollsKeepsTheWalk) {
    std::size_t polls = 0;
    Interrupt counting{[](void* data) {
                           ++*static_cast<std::size_t*>(data);
                           return false;
                       },
                       &polls};
    std::string text;
    for (std::size_t i = 0; text.size() < 8 * kDfaPollBytes; ++i) {
        text += i % 3 == 0 ? std::string(kDfaPollBytes / 8, 'x') + "\n" : "ab é " + std::to_string(i) + "\n";
    }
    for (const char* pattern : {"\\b\\w+\\b", ".*", "x+|[0-9]+", "(?m:^x*$)"}) {
        PlanOptions options;
        options.dfa_min_work = 0;
        const auto ahead = Regex::new_(pattern, options);
        options.dfa_limits = DfaLimits{.run_ahead = false};
        const auto one_a_call = Regex::new_(pattern, options);
        ASSERT_TRUE(ahead && one_a_call);
        const std::vector<Match> want = one_a_call->find_all(text, Want::Bounds);
        const std::size_t before = polls;
        InterruptScope scope(&counting);
        EXPECT_EQ(ahead->find_all(text, Want::Bounds), want) << pattern;
        EXPECT_GE(polls - before, 2u) << pattern;
    }
}

TEST(LazyDfa, RefusesBackreferencesAndManyLookarounds) {
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "(>:a)";
    for (const std::string pattern : {"(a)\\1", "(a)\\g{-1}", "(?<n>a)\\g{n}", nine.c_str()}) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re) << pattern;
        EXPECT_FALSE(LazyDfa::build(re->nfa())) << pattern;
    }
    // Lookaround is a condition the search answers (lazy_dfa_lookaround_test.cpp),
    // a backreference inside a body included.
    for (const char* pattern : {"", "a", "^$", "\\b\\B", "(?i:(?m:(?s:.)))", "a(>:b)", "a(>~:b)", "(<:a)b", "(<~:a)b",
                                "a(>:(b)\\1)"}) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re) << pattern;
        EXPECT_TRUE(LazyDfa::build(re->nfa())) << pattern;
    }
}

// More classes than the DFA takes: the search stays with BoundsScan.
TEST(LazyDfa, RefusesAHugeAlphabetAndTheSearchStillWorks) {
    std::string pattern, text = "xx";
    for (std::uint32_t c = 0x4E00; c < 0x4E00 + 2 * kMaxDfaClasses; c += 2) {
        if (!pattern.empty()) pattern += "|";
        append_utf8(pattern, c);
    }
    append_utf8(text, 0x4E00 + 2 * 1000);
    const auto re = Regex::new_(pattern);
    ASSERT_TRUE(re);
    EXPECT_FALSE(LazyDfa::build(re->nfa()));
    const auto m = re->find(text, Want::Bounds);
    ASSERT_TRUE(m);
    const std::pair<std::size_t, std::size_t> want{2, 5};
    EXPECT_EQ(std::pair(m->start, m->end), want);
}

// Invalid UTF-8 never reaches the core through the faces; should it, the
// DFA hands over where code point and bytes disagree, and answers stay
// BoundsScan's.
TEST(LazyDfa, OverlongFormsGiveTheScansAnswer) {
    const std::string text = std::string("a\xC1\x81") + "b\xC0\x8A" + "a\xE0\x81\x81 \xC3" + "A\xE6\x97";
    for (const char* pattern : {"\\b", "\\B", "(?m:$)", "(?m:^)a", "\\w+", "A\\b", "[^a]+"}) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re);
        const auto dfa = LazyDfa::build(re->nfa());
        ASSERT_TRUE(dfa);
        DfaCache cache(*dfa);
        DfaSearch search{*dfa, cache, re->nfa()};
        SearchContext context(text);
        BoundsScan scan(re->nfa(), context);
        for (std::size_t from = 0; from <= text.size(); ++from) {
            EXPECT_EQ(show(search.find(text, from)), show(scan.find(from, nullptr))) << pattern << " from " << from;
        }
        EXPECT_GT(search.gave_up, 0u) << pattern;
    }
    // Through Regex, whose search finishes with BoundsScan where the DFA
    // gives up (patterns without a first-byte filter, which reads lead bytes).
    for (const char* pattern : {"\\b", "\\B", "(?m:$)", "(?m:^).", ".\\b", "[^a]*", "\\w*"}) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re);
        SearchContext context(text);
        BoundsScan scan(re->nfa(), context);
        std::vector<std::pair<std::size_t, std::size_t>> found;
        for (const auto& m : re->find_all(text, Want::Bounds)) found.emplace_back(m.start, m.end);
        EXPECT_EQ(found, all_matches(text, [&](std::size_t p) { return scan.find(p, nullptr); })) << pattern;
    }
}

// Copies and moves of a Regex share or carry its DFA; every one of them,
// and several searches open at once on one of them, answer alike.
TEST(LazyDfa, CopiesAndInterleavedSearchesAgree) {
    const std::string text = "ab aab\nba Ab ab\n";
    auto re = Regex::new_("(?m:^a|b$)|\\bab+");
    ASSERT_TRUE(re);
    const auto want = re->find_all(text, Want::Bounds);
    ASSERT_EQ(want.size(), 3u);
    const Regex copy = *re;
    {
        Matches first(*re, text, Want::Bounds), second(copy, text, Want::Bounds), third(*re, text, Want::Bounds);
        for (const auto& m : want) {
            EXPECT_EQ(first.next(), m);
            EXPECT_EQ(second.next(), m);
            EXPECT_EQ(third.next(), m);
        }
        EXPECT_FALSE(first.next());
    }
    const Regex moved = std::move(*re);
    EXPECT_EQ(moved.find_all(text, Want::Bounds), want);
    EXPECT_EQ(copy.find_all(text, Want::Bounds), want);
}

// Threads that start searching a new Regex at the same moment race to build
// its DFA and take caches from one pool; each gets the single-thread answers.
TEST(LazyDfa, ThreadsBuildingOneDfaAgree) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "ab\nba Ab_" + std::to_string(i) + " é aab\n";
    for (const char* pattern : {"(?m:^a\\w+)", "\\bab|b\\b", "[^\\n]{3,5}$"}) {
        std::vector<Match> want;
        {
            const auto reference = Regex::new_(pattern);
            ASSERT_TRUE(reference);
            SearchContext context(text);
            BoundsScan scan(reference->nfa(), context);
            for (const auto& [s, e] : all_matches(text, [&](std::size_t p) { return scan.find(p, nullptr); })) {
                want.push_back(Match{{}, s, e});
            }
        }
        for (int round = 0; round < 5; ++round) {
            const auto re = Regex::new_(pattern);
            ASSERT_TRUE(re);
            std::vector<std::vector<Match>> results(8);
            std::vector<std::thread> threads;
            for (auto& r : results) threads.emplace_back([&] { r = re->find_all(text, Want::Bounds); });
            for (auto& t : threads) t.join();
            for (const auto& r : results) EXPECT_EQ(r, want) << pattern;
        }
    }
}

// The pool's first thread keeps a cache of its own; a search nested in one
// of that thread's searches, a cache dropped mid-search and other threads all
// get caches of their own, never one already out.
TEST(LazyDfa, PoolNeverHandsOutOneCacheTwice) {
    const auto re = Regex::new_("a+b");
    ASSERT_TRUE(re);
    DfaPool pool(std::nullopt, DfaLimits{});
    ASSERT_NE(pool.dfa(re->nfa()), nullptr);

    auto owned = pool.acquire();
    auto nested = pool.acquire();
    EXPECT_NE(owned.get(), nested.get());
    DfaCache* const owned_at = owned.get();
    pool.release(std::move(nested));
    pool.release(std::move(owned));
    auto again = pool.acquire();
    EXPECT_EQ(again.get(), owned_at);  // the owner's own cache comes back
    again.reset();                     // dropped, as an exception mid-search does

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) pool.release(pool.acquire());
            auto cache = pool.acquire();
            const DfaOutcome outcome = cache->dfa().find(*cache, "xaab", 0, nullptr);
            EXPECT_TRUE(outcome.found);
            pool.release(std::move(cache));
        });
    }
    for (auto& t : threads) t.join();
    auto mine = pool.acquire();
    auto second = pool.acquire();
    EXPECT_NE(mine.get(), second.get());
    pool.release(std::move(second));
    pool.release(std::move(mine));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The suite's patterns on their haystacks: the DFA's count over the whole
// haystack is the expected one, and over a prefix (the whole haystack where
// BoundsScan is quick enough) it is BoundsScan's.
TEST(LazyDfa, CountsOnTheBenchmarkSuiteMatchBoundsScan) {
    const auto dir = std::filesystem::path(QUARN_SOURCE_DIR) / ".." / "shared" / "bench";
    std::ifstream suite(dir / "suite.jsonl");
    if (!suite) GTEST_SKIP() << "benchmark suite not found at " << dir;
    std::size_t rows = 0;
    std::string line;
    while (std::getline(suite, line)) {
        if (line.empty()) continue;
        const auto row = nlohmann::json::parse(line);
        const std::string name = row["name"];
        const std::string text = read_file(dir / "haystacks" / row["haystack"].get<std::string>());
        ASSERT_FALSE(text.empty()) << name;
        const auto re = Regex::new_(row["pattern_quarn"].get<std::string>());
        ASSERT_TRUE(re) << name;
        const auto dfa = LazyDfa::build(re->nfa());
        if (!dfa) {
            std::cout << "[ note ] " << name << ": the DFA refuses this pattern\n";
            continue;
        }
        ++rows;
        DfaCache cache(*dfa);
        DfaSearch search{*dfa, cache, re->nfa()};
        const auto full = all_matches(text, [&](std::size_t p) { return search.find(text, p); });
        EXPECT_EQ(full.size(), row["expected_longest"].get<std::size_t>()) << name;
        // Through Regex: the pooled cache and the skipping with start bytes.
        EXPECT_EQ(re->find_all(text, Want::Bounds).size(), full.size()) << name;

        // BoundsScan costs about text x states; a slow row is compared on a prefix.
        const std::size_t budget = 400'000'000 / std::max<std::size_t>(re->nfa().states.size(), 1);
        std::size_t cut = std::min(text.size(), std::max<std::size_t>(budget, 4096));
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
        const std::string_view part = std::string_view(text).substr(0, cut);
        if (cut < text.size()) std::cout << "[ note ] " << name << ": compared on the first " << cut << " bytes\n";
        SearchContext context(part);
        BoundsScan scan(re->nfa(), context);
        const auto scanned = all_matches(part, [&](std::size_t p) { return scan.find(p, nullptr); });
        const auto dfa_part = all_matches(part, [&](std::size_t p) { return search.find(part, p); });
        EXPECT_EQ(dfa_part.size(), scanned.size()) << name;
        EXPECT_EQ(dfa_part, scanned) << name;
    }
    EXPECT_GT(rows, 20u);
}

}  // namespace
}  // namespace quarn
