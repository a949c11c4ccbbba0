// Literals: what the automaton yields (the prefix sets, their exactness),
// the literal searchers against a naive scan (every form, vector and scalar,
// random sets with byte choices and non-ASCII bytes planted in random texts
// at every alignment and at the very end), the prefilter's one property (it
// never passes a position where the exact simulation finds a match), and
// every literal strategy forced on random literal-led patterns against the
// exact simulation: on every short text over a small alphabet and on random
// longer texts, long enough for the vector loops.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>
#include <utility>

#include "engine/literal/searcher.h"
#include "engine/regex.h"
#include "engine/search.h"
#include "support/reference.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

using testing::reference_find;
using testing::reference_find_all;
using testing::show;

Nfa nfa_of(std::string_view pattern) {
    auto re = Regex::new_(pattern);
    EXPECT_TRUE(re.has_value()) << pattern;
    return re->nfa();
}

// A literal as text, a choice written [xy].
std::string spell(const Literal& l) {
    std::string out;
    for (const ByteChoice& c : l) {
        if (c.count == 1) {
            out += static_cast<char>(c.bytes[0]);
            continue;
        }
        out += '[';
        for (std::uint8_t i = 0; i < c.count; ++i) out += static_cast<char>(c.bytes[i]);
        out += ']';
    }
    return out;
}

std::string spell(const std::optional<LiteralSet>& set) {
    if (!set) return "none";
    std::string out = set->exact ? "exact:" : "prefix:";
    for (const Literal& l : set->prefixes) out += " " + spell(l);
    return out;
}

TEST(LiteralExtraction, PrefixSetsAndExactness) {
    const struct {
        const char* pattern;
        const char* literals;
    } rows[] = {
        {"Sherlock Holmes", "exact: Sherlock Holmes"},
        {"Sherlock|Holmes|Sherlock Holmes", "exact: Holmes Sherlock Sherlock Holmes"},
        {"(Sherlock|Holmes) said", "exact: Holmes said Sherlock said"},
        {"(?i:ab)", "exact: [Aa][Bb]"},
        {"[ab]c", "exact: [ab]c"},
        {"ab?", "exact: a ab"},
        // A superset: D0 88 and D1 A8 are neither letter.
        {"[Шш]a", "prefix: [\xD0\xD1][\x88\xA8]a"},
        // Assertions are assumed to hold: the set stays, exactness goes.
        {"\\bab$", "prefix: ab"},
        // Open ends keep the shortest prefix.
        {"Holmes.{0,25}Watson|Watson.{0,25}Holmes", "prefix: Holmes Watson"},
        {"ab|a\\w+", "prefix: a"},
        {"a+", "prefix: a"},
        {"(a)\\1", "prefix: a"},
        // A match can begin anywhere, or be empty: no set.
        {"\\w+ing", "none"},
        {"a*", "none"},
        {"x|.", "none"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(spell(extract_literals(nfa_of(row.pattern))), row.literals) << row.pattern;
    }
}

TEST(LiteralExtraction, ManyPathsFallBackToShorterPrefixes) {
    // 2^12 paths: over the bound at full length, fine once cut short.
    const auto set = extract_literals(nfa_of("(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)x"));
    ASSERT_TRUE(set.has_value());
    EXPECT_FALSE(set->exact);
    for (const Literal& l : set->prefixes) EXPECT_LE(l.size(), 8u);
}

// Large alternations, in random order, against the order the set is kept
// in (choice by choice, fewer bytes first, then by the bytes; a literal
// before those it begins): from a few words to thousands, sorted by radix
// then, with long shared beginnings, duplicates, words that begin others,
// NUL bytes (a key's padding is a zero too) and, under the i flag, choices
// of two bytes.
TEST(LiteralExtraction, LargeAlternationsKeepTheirOrder) {
    const auto choice_less = [](const ByteChoice& a, const ByteChoice& b) {
        if (a.count != b.count) return a.count < b.count;
        return std::lexicographical_compare(a.bytes.begin(), a.bytes.begin() + a.count, b.bytes.begin(),
                                            b.bytes.begin() + b.count);
    };
    const auto literal_less = [&](const Literal& a, const Literal& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), choice_less);
    };
    const std::string kLetters("abc0\0", 5);
    for (const std::size_t words : {std::size_t{20}, std::size_t{255}, std::size_t{256}, std::size_t{3000}}) {
        for (const bool fold : {false, true}) {
            std::mt19937 rng(static_cast<unsigned>(words * 2 + fold));
            std::string pattern = fold ? "(?i:" : "";
            std::vector<Literal> want;
            for (std::size_t w = 0; w < words; ++w) {
                // Most words share their first eight bytes or more.
                std::string word = rng() % 4 == 0 ? "" : std::string(8 + rng() % 3, 'a');
                const std::size_t tail = 1 + rng() % 6;
                for (std::size_t k = 0; k < tail; ++k) word += kLetters[rng() % kLetters.size()];
                if (w > 0) pattern += '|';
                pattern += word;
                Literal l;
                for (const char ch : word) {
                    ByteChoice c;
                    c.bytes[c.count++] = static_cast<std::uint8_t>(ch);
                    if (fold && ch >= 'a' && ch <= 'z') {
                        c.bytes[c.count++] = static_cast<std::uint8_t>(ch - 'a' + 'A');
                        std::sort(c.bytes.begin(), c.bytes.begin() + c.count);
                    }
                    l.push_back(c);
                }
                want.push_back(std::move(l));
            }
            if (fold) pattern += ')';
            std::sort(want.begin(), want.end(), literal_less);
            want.erase(std::unique(want.begin(), want.end()), want.end());
            const auto set = extract_literals(nfa_of(pattern));
            ASSERT_TRUE(set.has_value()) << words << (fold ? " folded" : "");
            EXPECT_TRUE(set->exact) << words << (fold ? " folded" : "");
            EXPECT_EQ(spell(set), spell(LiteralSet{want, true})) << words << (fold ? " folded" : "");
        }
    }
}

// The leftmost start at or after `from` of any literal.
std::optional<std::size_t> naive_start(const LiteralSearcher& s, std::string_view text, std::size_t from) {
    for (std::size_t p = from; p <= text.size(); ++p) {
        for (std::size_t i = 0; i < s.literal_count(); ++i) {
            if (s.occurs(i, text, p)) return p;
        }
    }
    return std::nullopt;
}

Literal random_literal(std::mt19937& rng, std::size_t max_len) {
    static constexpr std::array<std::uint8_t, 10> kBytes{'a', 'b', 'c', 'A', ' ', 0xD0, 0xD1, 0xA8, 0x88, 0xE4};
    Literal l(1 + rng() % max_len);
    for (ByteChoice& c : l) {
        const std::size_t count = rng() % 5 == 0 ? 2 : 1;
        while (c.count < count) {
            const std::uint8_t b = kBytes[rng() % kBytes.size()];
            if (!c.has(b)) c.bytes[c.count++] = b;
        }
        std::sort(c.bytes.begin(), c.bytes.begin() + c.count);
    }
    return l;
}


// find_run against find resumed at each hit's end: the hits it gives are
// the first ones of that sequence, at least one when there is any; and a
// LiteralRun asked from positions as a resumed search (and a wandering
// caller) asks them gives what find gives from there.
void expect_runs_resume(const LiteralSearcher& s, std::string_view text) {
    for (std::size_t from = 0; from <= text.size(); from += 1 + from / 3) {
        std::vector<LiteralHit> want;
        for (std::size_t p = from; want.size() < LiteralRun::kAhead;) {
            const auto hit = s.find(text, p);
            if (!hit) break;
            want.push_back(*hit);
            p = hit->start + hit->len;
        }
        for (const std::size_t max : {std::size_t{1}, std::size_t{3}, LiteralRun::kAhead}) {
            std::array<LiteralHit, LiteralRun::kAhead> got{};
            const std::size_t count = s.find_run(text, from, got.data(), max);
            ASSERT_LE(count, std::min(max, want.size())) << s.describe() << " from " << from;
            ASSERT_EQ(count == 0, want.empty()) << s.describe() << " from " << from;
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(got[i].start, want[i].start) << s.describe() << " from " << from << " hit " << i;
                ASSERT_EQ(got[i].len, want[i].len) << s.describe() << " from " << from << " hit " << i;
            }
        }
    }
    LiteralRun run;
    std::mt19937 rng(static_cast<unsigned>(text.size()));
    for (std::size_t from = 0, k = 0; from <= text.size() && k < 200; ++k) {
        const auto want = s.find(text, from);
        const auto got = run.find(s, text, from);
        ASSERT_EQ(got.has_value(), want.has_value()) << s.describe() << " from " << from;
        if (!got) break;
        ASSERT_EQ(got->start, want->start) << s.describe() << " from " << from;
        ASSERT_EQ(got->len, want->len) << s.describe() << " from " << from;
        // Mostly resumed at the end; now and then a step back or ahead.
        from = got->start + got->len;
        if (rng() % 8 == 0) from = std::min(text.size(), from > 3 ? from - rng() % 4 : from + rng() % 40);
    }
}

TEST(LiteralSearcher, NeverPassesAnOccurrence) {
    std::mt19937 rng(11);
    static constexpr std::array<char, 8> kText{'a', 'b', 'c', 'A', ' ', '\xD0', '\xA8', '\x88'};
    for (int round = 0; round < 400; ++round) {
        LiteralSet set;
        const std::size_t count = round % 3 == 0 ? 1 : round % 3 == 1 ? 1 + rng() % 12 : 65 + rng() % 40;
        for (std::size_t i = 0; i < count; ++i) set.prefixes.push_back(random_literal(rng, 1 + rng() % 6));
        // Random text with the literals planted, the last one at the very
        // end; every other text long enough for the vector loops' widest
        // rounds (four 32-byte blocks, two of 64).
        std::string text(rng() % (round % 2 == 0 ? 150 : 450), ' ');
        for (char& ch : text) ch = kText[rng() % kText.size()];
        for (int k = 0; k < 4; ++k) {
            const Literal& l = set.prefixes[rng() % count];
            std::string form;
            for (const ByteChoice& c : l) form += static_cast<char>(c.bytes[rng() % c.count]);
            if (form.size() > text.size()) continue;
            const std::size_t at = k == 3 ? text.size() - form.size() : rng() % (text.size() - form.size() + 1);
            text.replace(at, form.size(), form);
        }
        for (const auto kind : {LiteralSearcherKind::PackedPair, LiteralSearcherKind::Teddy,
                                LiteralSearcherKind::AhoCorasick}) {
            // The widest vectors the processor has, those without whole-byte
            // lookups, AVX2 alone, scalar.
            for (const auto& [simd, wide, whole] : {std::tuple{true, true, true}, std::tuple{true, true, false},
                                                   std::tuple{true, false, false}, std::tuple{false, false, false}}) {
                const auto s = LiteralSearcher::build(set, {.kind = kind, .simd = simd, .wide = wide, .whole_bytes = whole});
                if (!s) continue;
                for (std::size_t from = 0; from <= text.size(); ++from) {
                    const auto want = naive_start(*s, text, from);
                    const auto got = s->find(text, from);
                    ASSERT_EQ(got.has_value(), want.has_value()) << s->describe() << " from " << from;
                    if (!got) continue;
                    ASSERT_EQ(got->start, *want) << s->describe() << " from " << from;
                    std::size_t longest = 0;
                    for (std::size_t i = 0; i < s->literal_count(); ++i) {
                        if (s->occurs(i, text, got->start)) longest = std::max(longest, set.prefixes[i].size());
                    }
                    ASSERT_EQ(got->len, longest) << s->describe() << " from " << from;
                }
                expect_runs_resume(*s, text);
            }
        }
    }
}

// Runs over texts long enough for the window a run reads past its first
// hit: literals planted close together, then farther apart than it.
TEST(LiteralSearcher, RunsStopAfterTheirWindow) {
    std::mt19937 rng(5);
    for (const char* lit : {"Sherlock Holmes", "ab", "xyz"}) {
        LiteralSet set{{Literal{}}, true};
        for (const char* c = lit; *c != 0; ++c) set.prefixes[0].push_back(ByteChoice{1, {static_cast<std::uint8_t>(*c)}});
        std::string text(300000, ' ');
        for (char& ch : text) ch = "abcdefgh "[rng() % 9];
        for (std::size_t at : {std::size_t{100}, std::size_t{150}, std::size_t{70000}, std::size_t{70100},
                               std::size_t{200000}, text.size() - std::strlen(lit)}) {
            text.replace(at, std::strlen(lit), lit);
        }
        for (const auto& [simd, wide] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, false}}) {
            const auto s = LiteralSearcher::build(set, {.kind = LiteralSearcherKind::PackedPair, .simd = simd, .wide = wide});
            ASSERT_TRUE(s.has_value());
            expect_runs_resume(*s, text);
        }
    }
}

// Long texts, where Aho-Corasick scans rounds of two lanes: literals planted
// on both sides of a lane's end (AhoCorasick::kLane on from the search's
// start), across it, near the text's end, or nowhere, and the search begun
// from positions all over the text.
TEST(LiteralSearcher, AhoCorasickLanesNeverPassAnOccurrence) {
    std::mt19937 rng(17);
    static constexpr std::array<char, 6> kText{'a', 'b', 'c', ' ', '\xD0', '\xA8'};
    for (int round = 0; round < 60; ++round) {
        LiteralSet set;
        const std::size_t count = 1 + rng() % 80;
        // Long literals, rare in the random text, so that most searches run far.
        for (std::size_t i = 0; i < count; ++i) set.prefixes.push_back(random_literal(rng, 4 + rng() % 14));
        std::string text(2100 + rng() % 3000, ' ');
        for (char& ch : text) ch = kText[rng() % kText.size()];
        const auto s = LiteralSearcher::build(set, {.kind = LiteralSearcherKind::AhoCorasick});
        ASSERT_TRUE(s.has_value());
        std::vector<std::size_t> froms;
        for (int k = 0; k < 40; ++k) froms.push_back(rng() % text.size());
        froms.push_back(0);
        for (int k = 0; k < round % 4; ++k) {
            const Literal& l = set.prefixes[rng() % count];
            std::string form;
            for (const ByteChoice& c : l) form += static_cast<char>(c.bytes[rng() % c.count]);
            const std::size_t from = froms[rng() % froms.size()];
            const std::size_t mid = from + AhoCorasick::kLane * (1 + rng() % 5);
            // Just before the middle, across it, just after it, at the end.
            const std::size_t at = k == 0   ? mid - std::min(mid, form.size() / 2)
                                   : k == 1 ? mid
                                   : k == 2 ? (mid > 3 ? mid - 3 : 0)
                                            : text.size() - form.size();
            if (at + form.size() <= text.size() && mid < text.size()) text.replace(at, form.size(), form);
        }
        for (const std::size_t from : froms) {
            for (const std::size_t f : {from, from + 1, from + 7}) {
                if (f > text.size()) continue;
                const auto want = naive_start(*s, text, f);
                const auto got = s->find(text, f);
                ASSERT_EQ(got.has_value(), want.has_value()) << "from " << f << " of " << text.size();
                if (!got) continue;
                ASSERT_EQ(got->start, *want) << "from " << f << " of " << text.size();
                std::size_t longest = 0;
                for (std::size_t i = 0; i < s->literal_count(); ++i) {
                    if (s->occurs(i, text, got->start)) longest = std::max(longest, set.prefixes[i].size());
                }
                ASSERT_EQ(got->len, longest) << "from " << f;
            }
        }
    }
}

TEST(LiteralSearcher, FormForTheSetSize) {
    std::string words;
    for (int i = 0; i < 100; ++i) words += (i ? "|w" : "w") + std::to_string(i * 7919);
    const struct {
        std::string pattern;
        LiteralSearcherKind kind;
    } rows[] = {
        {"Шерлок Холмс", LiteralSearcherKind::PackedPair},
        {"(?i:Sherlock Holmes)", LiteralSearcherKind::PackedPair},
        // Three literals, each with a pair; "Sherlock Holmes" needs none.
        {"Sherlock Holmes|John Watson|Irene Adler", LiteralSearcherKind::PackedPair},
        {"Sherlock|Holmes|Sherlock Holmes|Holmes's", LiteralSearcherKind::PackedPair},
        {"Sherlock Holmes|John Watson|Irene Adler|Inspector Lestrade", LiteralSearcherKind::Teddy},
        {words, LiteralSearcherKind::AhoCorasick},
    };
    for (const auto& row : rows) {
        const auto re = Regex::new_(row.pattern);
        ASSERT_TRUE(re && re->plan().prefilter.literals) << row.pattern;
        EXPECT_EQ(re->plan().prefilter.literals->kind(), row.kind) << row.pattern;
        EXPECT_EQ(re->plan().bounds, BoundsEngine::Literals) << row.pattern;
    }
}

// The Aho-Corasick form is settled when the searcher is built and its
// automaton made by the first search: a set it takes always searches, and
// each limit refuses the set at build time, at the edge and just past it
// (spelled-out texts, a byte class left over, table entries, where only
// counting the trie's states tells).
TEST(LiteralSearcher, AhoCorasickLimitsAtBuild) {
    const auto plain = [](std::string_view text) {
        Literal l;
        for (const char c : text) l.push_back(ByteChoice{1, {static_cast<std::uint8_t>(c)}});
        return l;
    };
    const auto spelled = [](std::size_t offsets) {  // 4^offsets texts
        return Literal(offsets, ByteChoice{4, {'a', 'b', 'c', 'd'}});
    };
    const auto bytes = [](std::size_t count) {  // one literal per byte value
        LiteralSet set;
        for (std::size_t b = 0; b < count; ++b) set.prefixes.push_back({ByteChoice{1, {static_cast<std::uint8_t>(b)}}});
        return set;
    };
    // 200 byte classes and 64-byte literals: 2,000 share all but their last
    // two bytes (few trie states, more bytes than the table may hold), 400
    // share nothing past their first byte (too many states).
    const auto long_literals = [](std::size_t count, std::size_t shared) {
        LiteralSet set;
        std::mt19937 rng(5);
        for (std::size_t i = 0; i < count; ++i) {
            Literal l;
            for (std::size_t k = 0; k < 64; ++k) {
                const auto b = static_cast<std::uint8_t>(k < shared ? (k * 7) % 200 : rng() % 200);
                l.push_back(ByteChoice{1, {b}});
            }
            set.prefixes.push_back(std::move(l));
        }
        return set;
    };
    const struct {
        const char* what;
        LiteralSet set;
        bool builds;
    } rows[] = {
        {"4^7 texts", {{spelled(7), plain("x")}}, true},
        {"4^8 texts", {{spelled(8)}}, false},
        {"255 bytes", bytes(255), true},
        {"256 bytes", bytes(256), false},
        {"shared prefixes", long_literals(2000, 62), true},
        {"no shared prefixes", long_literals(400, 1), false},
    };
    for (const auto& row : rows) {
        const auto s = LiteralSearcher::build(row.set, {.kind = LiteralSearcherKind::AhoCorasick});
        EXPECT_EQ(s.has_value(), row.builds) << row.what;
        if (!s) continue;
        std::string text;
        for (const ByteChoice& c : row.set.prefixes.back()) text += static_cast<char>(c.bytes[c.count - 1]);
        const auto hit = s->find("\xFF" + text, 0);  // a byte no set has
        ASSERT_TRUE(hit) << row.what;
        EXPECT_EQ(hit->start, 1u) << row.what;
    }
}

// Random patterns led by literals: alternations of words over a, b, A, Ш
// (some under the i flag, some with a class of two characters), in groups,
// with nothing after them (an exact set) or with an open tail, an anchor or
// a word boundary (a prefix set in front of an automaton).
std::string random_pattern(std::mt19937& rng) {
    static const std::vector<std::string> kWords{"a", "b", "ab", "ba", "aab", "abA", "Ш", "шa", "bШb", "[aA]b",
                                                 "[Шш]", "Ab", "bbb", "aaaa"};
    static const std::vector<std::string> kTails{"", "", "", "b*", "\\w", ".", "$", "\\b", "(b|Шa)?", "a{2}"};
    std::string alt;
    const std::size_t n = 1 + rng() % 4;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) alt += '|';
        alt += kWords[rng() % kWords.size()];
    }
    std::string pattern = rng() % 2 ? "(" + alt + ")" : alt;
    const std::string tail = kTails[rng() % kTails.size()];
    if (!tail.empty()) pattern = (n > 1 && pattern[0] != '(' ? "(?:" + pattern + ")" : pattern) + tail;
    if (rng() % 4 == 0) pattern = "(?i:" + pattern + ")";
    if (rng() % 8 == 0) pattern = "\b" + pattern;
    return pattern;
}

// The oracle's plan: the NFA over every start, nothing skipped.
PlanOptions exact_plan() {
    PlanOptions o;
    o.bounds = BoundsEngine::BoundsScan;
    o.prefilter = false;
    o.from_end = false;
    return o;
}

std::vector<PlanOptions> literal_plans() {
    std::vector<PlanOptions> plans(5);
    plans[1].literal_engine = false;
    plans[2].bounds = BoundsEngine::BoundsScan;
    plans[3].literal_chain = false;
    plans[4].near_bytes = false;
    for (const auto kind : {LiteralSearcherKind::PackedPair, LiteralSearcherKind::Teddy,
                            LiteralSearcherKind::AhoCorasick}) {
        for (const bool simd : {true, false}) {
            PlanOptions o;
            o.literal_searcher = kind;
            o.simd = simd;
            plans.push_back(o);
        }
        PlanOptions o;
        o.literal_engine = false;
        o.literal_searcher = kind;
        plans.push_back(o);
    }
    return plans;
}

std::vector<std::string> short_texts() {
    static const std::vector<std::string> kChars{"a", "b", "A", "Ш"};
    std::vector<std::string> out{""};
    for (std::size_t from = 0; from < out.size() && out.size() < 341; ++from) {
        if (out[from].size() >= 6) continue;
        for (const auto& c : kChars) out.push_back(out[from] + c);
    }
    return out;
}

std::string random_text(std::mt19937& rng) {
    static const std::vector<std::string> kPieces{"a", "b", "A", "Ш", "ш", " ", "ab", "aab", "bШb", "шa", "\n"};
    std::string text;
    const std::size_t len = 40 + rng() % 160;
    while (text.size() < len) text += kPieces[rng() % kPieces.size()];
    return text;
}

// Every match start the exact simulation finds is a start the literal
// prefilter stops at.
void expect_no_skipped_start(const Regex& re, std::string_view text) {
    const auto* literals = re.plan().prefilter.literals.get();
    if (literals == nullptr) return;
    for (std::size_t p = 0; p <= text.size(); p += p < text.size() ? utf8_len(static_cast<unsigned char>(text[p])) : 1) {
        if (!re.match_at(text, p, Want::Bounds)) continue;
        const auto hit = literals->find(text, p);
        ASSERT_TRUE(hit && hit->start == p) << re.plan().describe() << " skips the match at " << p << " of " << text;
    }
}

TEST(LiteralStrategies, EqualTheExactSimulation) {
    std::mt19937 rng(2026);
    const auto plans = literal_plans();
    const auto texts = short_texts();
    for (int round = 0; round < 70; ++round) {
        const std::string pattern = random_pattern(rng);
        std::vector<std::string> cases = texts;
        for (int k = 0; k < 12; ++k) cases.push_back(random_text(rng));
        const auto oracle = Regex::new_(pattern, exact_plan());
        ASSERT_TRUE(oracle.has_value()) << pattern;
        for (const PlanOptions& options : plans) {
            const auto re = Regex::new_(pattern, options);
            ASSERT_TRUE(re.has_value()) << pattern;
            for (const std::string& text : cases) {
                const auto want = reference_find_all(*oracle, text);
                const auto got = re->find_all(text);
                ASSERT_EQ(got.size(), want.size()) << pattern << " on " << text << "\n" << re->plan().describe();
                for (std::size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(show(got[i]), show(want[i])) << pattern << " on " << text << "\n" << re->plan().describe();
                }
                ASSERT_EQ(re->is_match(text), !want.empty()) << pattern << " on " << text;
                expect_no_skipped_start(*re, text);
            }
        }
    }
}

// Which patterns are one chain of characters whose literals are not exact,
// so that the searcher checks each candidate against the chain; and those
// patterns searched with and without the chain, against the oracle.
TEST(LiteralStrategies, CharacterChainsCheckTheirCandidates) {
    const struct {
        const char* pattern;
        bool chain;
    } rows[] = {
        {"[Шш][Ее][Рр] [Хх]", true},
        {"[Шш]a", true},
        {"ab.", true},
        {"(a)(?i:b)[^a]", true},
        {"[aA]b", false},     // the set is exact already
        {"ab|ba", false},     // not one chain
        {"ab+", false},       // a loop
        {"\\bab.", false},  // an assertion
        {"ab.?", false},
        // One byte leads: no searcher unless forced, then memchr finds the
        // candidates and the chain checks them.
        {"a.b", false},
    };
    std::mt19937 rng(8);
    const auto texts = short_texts();
    for (const auto& row : rows) {
        const auto re = Regex::new_(row.pattern);
        const auto oracle = Regex::new_(row.pattern, exact_plan());
        ASSERT_TRUE(re && oracle) << row.pattern;
        const auto* literals = re->plan().prefilter.literals.get();
        EXPECT_EQ(literals != nullptr && literals->checks_chain(), row.chain) << row.pattern;
        if (row.chain) {
            EXPECT_EQ(re->plan().bounds, BoundsEngine::Literals) << row.pattern;
        }
        std::vector<std::string> cases = texts;
        for (int k = 0; k < 30; ++k) cases.push_back(random_text(rng) + "Шер Хab\nшЕр хaba");
        for (const PlanOptions& options : literal_plans()) {
            const auto forced = Regex::new_(row.pattern, options);
            ASSERT_TRUE(forced.has_value()) << row.pattern;
            for (const std::string& text : cases) {
                const auto want = reference_find_all(*oracle, text);
                const auto got = forced->find_all(text);
                ASSERT_EQ(got.size(), want.size()) << row.pattern << " on " << text << "\n" << forced->plan().describe();
                for (std::size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(show(got[i]), show(want[i])) << row.pattern << " on " << text;
                }
                expect_no_skipped_start(*forced, text);
            }
        }
    }
}

// The near bytes of literal-led patterns: which sets every match holds how
// close to its start, spelled "x5" (one of x within 5 characters) or "Cc5";
// and each pattern with and without them against the oracle, on texts where
// the bytes come near the candidates, too far, and behind wide characters.
TEST(LiteralStrategies, NearBytesPassOverCandidatesOnly) {
    const struct {
        const char* pattern;
        const char* near;
    } rows[] = {
        {"Holmes.{0,25}Watson|Watson.{0,25}Holmes", "W31 H31"},
        {"ab.{0,3}c", "c5"},
        {"(?i:ab.{0,3}c)", "Cc5"},
        {"ab\\w{0,2}\\.x", "x5 .4"},
        {"ab\\b.{0,2}c", "c4"},
        {"abШ{0,2}.c", "c5"},          // wide characters between
        {"ab(?:Ш|.){0,3}c", "c5"},
        {"ab[Шc]{0,2}x", "x4"},        // a class with a non-ASCII member
        {"ab(>:.{0,3}c).", ""},        // inside the lookahead only
        {"ab.{0,3}c|ba", ""},          // a branch without c
        {"ab.*c", ""},                 // unbounded
        {"ab(?:c|d)", ""},             // the literals hold it
        {"(a)b.{0,2}c\\1", ""},        // backreferences are not analyzed
    };
    static const std::vector<std::string> kPieces{"ab", "ba", "c", "C", "x", ".", " ", "Ш", "ШШ", "ab c", "abx",
                                                  "\n", "ab...x", "Holmes", "Watson", " said ", "abШШШc", "abШ.c", "abШШШШc",
                                                  "ab𝄞𝄞𝄞c", "𝄞", "ab中.c"};
    std::mt19937 rng(31);
    for (const auto& row : rows) {
        const auto re = Regex::new_(row.pattern);
        const auto oracle = Regex::new_(row.pattern, exact_plan());
        ASSERT_TRUE(re && oracle) << row.pattern;
        std::string near;
        if (const auto* literals = re->plan().prefilter.literals.get()) {
            for (const NearBytes& nb : literals->near()) {
                if (!near.empty()) near += ' ';
                near.append(reinterpret_cast<const char*>(nb.bytes.data()), nb.count);
                near += std::to_string(nb.within);
            }
        }
        EXPECT_EQ(near, row.near) << row.pattern;
        for (int k = 0; k < 300; ++k) {
            std::string text;
            const std::size_t len = 20 + rng() % 200;
            while (text.size() < len) text += kPieces[rng() % kPieces.size()];
            const auto want = reference_find_all(*oracle, text);
            for (const PlanOptions& options : literal_plans()) {
                const auto forced = Regex::new_(row.pattern, options);
                ASSERT_TRUE(forced.has_value()) << row.pattern;
                const auto got = forced->find_all(text);
                ASSERT_EQ(got.size(), want.size()) << row.pattern << " on " << text << "\n" << forced->plan().describe();
                for (std::size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(show(got[i]), show(want[i])) << row.pattern << " on " << text;
                }
                expect_no_skipped_start(*forced, text);
            }
        }
    }
}

// find_all with bounds only where the literal searcher answers alone (the
// walk then takes its hits straight from the searcher's runs), against the
// exact simulation: one literal or a few, ASCII and Cyrillic, one that
// overlaps itself, one byte; planted at every alignment of a 64-byte block,
// back to back, with one byte changed, and at the very end of texts long
// enough for the runs to grow to their widest; walks begun at several
// positions; every form, and the scalar loops.
TEST(LiteralStrategies, WalksOfLiteralsAloneEqualTheExactSimulation) {
    struct Row {
        const char* pattern;
        const char* planted;
        std::vector<std::string> pieces;
    };
    const std::vector<Row> rows{
        {"Sherlock Holmes", "Sherlock Holmes", {"e", "S", "H", " ", "Sherlock", "Holmes", "k H"}},
        {"Шерлок Холмс", "Шерлок Холмс", {"е", "Ш", "Х", " ", "Шерлок", "Холмс", "ш", "к Х"}},
        {"abab", "abab", {"a", "b", "ab", "aba", " "}},
        {"x", "x", {"a", "x", "ax"}},
        {"Holmes|Watson|Sherlock", "Watson", {"Holm", "Wat", "Sher", "lock", " ", "son", "s"}},
    };
    std::vector<PlanOptions> plans(3);
    plans[1].simd = false;
    plans[2].literal_runs = false;
    for (const auto kind : {LiteralSearcherKind::PackedPair, LiteralSearcherKind::Teddy,
                            LiteralSearcherKind::AhoCorasick}) {
        plans.emplace_back().literal_searcher = kind;
    }
    std::mt19937 rng(64);
    for (const Row& row : rows) {
        const std::string planted = row.planted;
        for (int round = 0; round < 3; ++round) {
            // Random pieces up to `at`, spaces to it exactly, then `what`.
            std::string text;
            const auto plant_at = [&](std::size_t at, const std::string& what) {
                while (text.size() + 16 < at) text += row.pieces[rng() % row.pieces.size()];
                text.append(at - text.size(), ' ');
                text += what;
            };
            // Twice back to back, at 64 starts a block and a byte apart
            // (every alignment), near misses (one byte changed, each in
            // turn, to a byte of the same UTF-8 kind), and ending the text.
            plant_at(200, planted + planted);
            for (std::size_t k = 0; k < 64; ++k) plant_at(1000 + 65 * k, planted);
            for (std::size_t k = 0; k < planted.size(); ++k) {
                std::string miss = planted;
                miss[k] = static_cast<char>(miss[k] ^ 1);
                plant_at(text.size() + 16 + rng() % 100, miss);
            }
            plant_at(text.size() + 16 + rng() % 3000, round == 0 ? std::string() : planted);
            const auto oracle = Regex::new_(row.pattern, exact_plan());
            ASSERT_TRUE(oracle.has_value()) << row.pattern;
            for (const PlanOptions& options : plans) {
                const auto re = Regex::new_(row.pattern, options);
                ASSERT_TRUE(re.has_value()) << row.pattern;
                if (&options == &plans.front()) {
                    ASSERT_TRUE(PlannedSearch(*re, text).literal_alone()) << row.pattern << "\n" << re->plan().describe();
                }
                for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{1000 + 65 * 31 + 1},
                                               text.size() - planted.size(), text.size() - 1}) {
                    // Back to a character boundary.
                    while (from > 0 && from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
                    std::vector<Match> want;
                    for (std::size_t p = from;;) {
                        auto m = reference_find(*oracle, text, p);
                        if (!m) break;
                        p = m->end;
                        want.push_back(std::move(*m));
                    }
                    Matches walk(*re, text, Want::Bounds, from);
                    std::size_t i = 0;
                    while (const auto got = walk.next()) {
                        ASSERT_LT(i, want.size()) << row.pattern << " from " << from << "\n" << re->plan().describe();
                        ASSERT_EQ(got->start, want[i].start) << row.pattern << " from " << from << " match " << i;
                        ASSERT_EQ(got->end, want[i].end) << row.pattern << " from " << from << " match " << i;
                        ++i;
                    }
                    ASSERT_EQ(i, want.size()) << row.pattern << " from " << from << "\n" << re->plan().describe();
                }
            }
        }
    }
}

}  // namespace
}  // namespace quarn
