// Lookaround answers as SearchContext gives them (forward runs, the
// backward scan for far-reaching lookahead bodies, the forward scan for
// lookbehind) against their meaning, computed directly: a lookahead holds at
// p when a run of the body from p reaches its accepting state; a lookbehind
// when a run from some b <= p reaches it exactly at p. The far-reaching
// bodies (".*x", "[^x]*x") walk enough that the backward scan takes over
// after the first positions. The scans keep a window of answers; with the
// smallest window, answers asked in every order (ascending, descending,
// random, just outside the window) must be those of a window over the whole
// text, and the memory they take must not grow with the text.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/body_dfa.h"
#include "engine/regex.h"
#include "engine/simulator.h"
#include "parser/parser.h"
#include "support/engines.h"
#include "support/reference.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

Nfa body(const std::string& pattern) {
    auto tree = parse(pattern);
    EXPECT_TRUE(tree) << pattern;
    auto nfa = Nfa::from_expr(*tree);
    EXPECT_TRUE(nfa) << pattern;
    return std::move(*nfa);
}

std::vector<std::size_t> boundaries(std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t p = 0; p < text.size(); p += utf8_len(static_cast<unsigned char>(text[p]))) out.push_back(p);
    out.push_back(text.size());
    return out;
}

TEST(Lookaround, AnswersAgreeWithDirectRuns) {
    const char* bodies[] = {".*x", "[^x]*x", "a.*b$", "(?:ab)+\\b", "\\w+\\s", "(?m:$)", "(?s:.*é)", "a|.*b",
                            "(>:a).*b", "x*", "(?:a|b)*é(>~:a)", "^", "(<:a)b.*", "b\\B.*a"};
    std::mt19937 rng(7);
    const char* alphabet[] = {"a", "b", " ", "\n", "é", "x"};
    for (int round = 0; round < 3; ++round) {
        std::string text;
        for (int i = 0; i < 400; ++i) text += alphabet[rng() % (round == 0 ? 5 : 6)];
        for (const char* pattern : bodies) {
            const Nfa sub = body(pattern);
            SearchContext context(text), direct_context(text);
            NfaSimulator direct(sub, direct_context);
            const auto all = boundaries(text);
            for (std::size_t k = 0; k < all.size(); ++k) {
                const std::size_t p = all[k];
                const bool ahead = direct.run(p, {.captures = false, .first_accept = true}).has_value();
                ASSERT_EQ(context.lookahead(sub, p), ahead) << "(>:" << pattern << ") at " << p;
                if (k % 4 != 0 && k + 1 != all.size()) continue;  // the direct lookbehind costs a run per start
                bool behind = false;
                for (const std::size_t b : all) {
                    if (b > p || behind) break;
                    const auto m = direct.run(b, {.captures = false, .limit = p});
                    behind = m && m->end == p;
                }
                ASSERT_EQ(context.lookbehind(sub, p), behind) << "(<:" << pattern << ") at " << p;
            }
        }
    }
}

// Positions of a text with characters of one to four bytes, and where to
// ask them: every position in order, backward, at random, and around the
// edges of the window (just inside and just outside it, behind the scan's
// frontier and ahead of the last pass).
std::vector<std::vector<std::size_t>> query_orders(const std::vector<std::size_t>& all, std::size_t window,
                                                   std::mt19937& rng) {
    std::vector<std::vector<std::size_t>> orders;
    orders.push_back(all);
    orders.emplace_back(all.rbegin(), all.rend());
    std::vector<std::size_t> shuffled = all;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    orders.push_back(shuffled);
    const auto at_or_before = [&](std::size_t target) {
        return *std::prev(std::upper_bound(all.begin(), all.end(), target));
    };
    std::vector<std::size_t> edges;
    const std::size_t last = all.back();
    for (std::size_t p = 0; p <= last; p += window / 3 + 1) {
        edges.push_back(at_or_before(p));
        for (const std::size_t back : {window - 1, window, window + 1, window + 4, 2 * window, 3 * window + 5}) {
            if (back <= p) edges.push_back(at_or_before(p - back));
        }
        for (const std::size_t ahead : {window - 1, window, window + 3, 2 * window}) {
            edges.push_back(at_or_before(std::min(last, p + ahead)));
        }
    }
    edges.push_back(last);
    edges.push_back(0);
    orders.push_back(edges);
    return orders;
}

TEST(Lookaround, WindowedAnswersAgreeInEveryOrder) {
    // Unbounded bodies (the scans answer them), a lookbehind reaching far
    // back, and lookaround nested either way inside a body.
    const char* bodies[] = {".*x", "[^x]*x", "a.*b$", "(?:ab)+\\b", "\\w+\\s", "(?s:.*é)", "(>:a).*b",
                            "(<:a)b.*", "b\\B.*a", "(<:x.*)a", "(>:.*x)a", "(?s:x.*)(<:b)", "a(?:b|中)*"};
    const char* alphabet[] = {"a", "b", " ", "\n", "é", "x", "中", "\xF0\x9F\x98\x80"};
    // The reference scans through the NFA; those under test through the NFA
    // and through the bodies' subset automata.
    const LookaroundPolicy whole{
        .lookahead_scan_after = 0, .lookbehind_window = 0, .memo_window = 1 << 20, .body_dfa = false};
    const LookaroundPolicy windowed[] = {
        {.lookahead_scan_after = 0, .lookbehind_window = 0, .memo_window = 64},
        {.lookahead_scan_after = 0, .lookbehind_window = 0, .memo_window = 64, .body_dfa = false}};
    std::mt19937 rng(11);
    for (int round = 0; round < 2; ++round) {
        std::string text;
        // Rare x in the second round: far-reaching answers across windows.
        while (text.size() < 1500) text += round == 1 && rng() % 200 != 0 ? alphabet[rng() % 4] : alphabet[rng() % 8];
        const auto all = boundaries(text);
        for (const char* pattern : bodies) {
            const Nfa sub = body(pattern);
            SearchContext reference(text, whole);
            std::vector<bool> ahead, behind;
            for (const std::size_t p : all) {
                ahead.push_back(reference.lookahead(sub, p));
                behind.push_back(reference.lookbehind(sub, p));
            }
            for (const auto& order : query_orders(all, 64, rng)) {
                for (const LookaroundPolicy& policy : windowed) {
                    SearchContext context(text, policy);
                    for (const std::size_t p : order) {
                        const auto k =
                            static_cast<std::size_t>(std::lower_bound(all.begin(), all.end(), p) - all.begin());
                        ASSERT_EQ(context.lookahead(sub, p), ahead[k])
                            << "(>:" << pattern << ") at " << p << (policy.body_dfa ? " by dfa" : "");
                        ASSERT_EQ(context.lookbehind(sub, p), behind[k])
                            << "(<:" << pattern << ") at " << p << (policy.body_dfa ? " by dfa" : "");
                    }
                }
            }
        }
    }
}

// Many unbounded bodies over a long text, asked at every position forward
// and then backward: the answers take a window per body and the scans'
// marks (a few words every window / 8 positions), not a byte per position.
TEST(Lookaround, MemoryIsBoundedByTheWindow) {
    const std::size_t window = 4096;
    const LookaroundPolicy policy{.lookahead_scan_after = 0, .lookbehind_window = 0, .memo_window = window};
    std::string text;
    std::mt19937 rng(3);
    const char* alphabet[] = {"a", "b", " ", "x", "é"};
    while (text.size() < (1 << 18)) text += alphabet[rng() % 5];
    std::vector<Nfa> subs;
    for (const char* pattern : {".*x", "[^x]*x", "a.*b", "\\w+\\s", "(?:ab)+\\b", "b.*a"}) {
        subs.push_back(body(pattern));
    }
    SearchContext context(text, policy);
    std::size_t states = 0;
    for (const Nfa& sub : subs) states = std::max(states, sub.states.size());
    for (std::size_t p = 0; p <= text.size(); ++p) {
        for (const Nfa& sub : subs) {
            context.lookahead(sub, p);
            context.lookbehind(sub, p);
        }
    }
    for (std::size_t p = text.size() + 1; p-- > 0;) {
        for (const Nfa& sub : subs) context.lookbehind(sub, p);
    }
    // Per body and direction: two windows, the memo itself and the marks,
    // each at most twice its size as vectors grow, and the subset automata
    // of the scans.
    const std::size_t marks = (text.size() / (window / 8) + 2) * (2 * sizeof(std::size_t) + 4 * states);
    const std::size_t bound = 2 * subs.size() * (2 * window + 1024 + 2 * marks + 2 * kBodyDfaBytes);
    EXPECT_LE(context.memo_bytes(), bound);
    // A byte per position per body would be 2 * subs.size() * text.size().
    EXPECT_LT(context.memo_bytes(), 2 * subs.size() * text.size() / 8);
}

// Whole searches over texts several windows long, with every engine that
// asks lookaround (the DFA kept off it, so that every body goes to the
// scans), captures on spans behind the scans' frontier, and the longest
// ends found backward: each must report what it reports with a window over
// the whole text.
TEST(Lookaround, LongTextsAgreeAcrossMemoWindows) {
    const char* words[] = {"Holmes", "the", "said", "Watson.", "é", "x", "A", "B. ", "\n", "  ", "中", "ab"};
    std::mt19937 rng(9);
    std::string text;
    while (text.size() < 3000) {
        text += words[rng() % std::size(words)];
        text += rng() % 3 ? " " : "";
    }
    const auto options = [](std::size_t window) {
        PlanOptions o;
        o.lookaround = LookaroundPolicy{.lookahead_scan_after = 0, .lookbehind_window = 0, .memo_window = window};
        o.lookaround_dfa = false;
        return o;
    };
    std::vector<std::pair<std::string, PlanOptions>> configurations;
    configurations.emplace_back("window 64", options(64));
    PlanOptions nfa = options(64);
    nfa.lookaround->body_dfa = false;
    configurations.emplace_back("window 64, through the NFA", nfa);
    configurations.emplace_back("window 128", options(128));
    for (const CapturesEngine engine :
         {CapturesEngine::OnePass, CapturesEngine::PrunedSpan, CapturesEngine::ExactOnSpan}) {
        PlanOptions o = options(64);
        o.captures = engine;
        configurations.emplace_back("window 64, captures " + std::string(name_of(engine)), o);
    }
    PlanOptions longest = options(64);
    longest.longest_ends_after = 0;
    configurations.emplace_back("window 64, longest ends", longest);
    PlanOptions dfa = options(64);
    dfa.lookaround_dfa = true;
    configurations.emplace_back("window 64, lazy DFA", dfa);
    for (const char* pattern : {"(<:\\s)([A-Z][a-z]+)", "(<:x.*)(\\w+)(>:.*\\.)", "([a-z]+)(>:[^\\.]*Watson)",
                                "(<:(?s:.*)Holmes)\\s(\\w+)", "(\\w+)(>~:.*中)", "(<~:.*é)([A-Z]\\w*)",
                                "(<:\\s(>:[A-Z]\\w*\\.))(\\w+)", "(>:(?:\\w+ )*said)(\\w)(\\w*)",
                                "(?s:(<:\\n.*)(a|b).*?(>:.*x))"}) {
        PlanOptions whole = options(std::size_t{1} << 20);
        whole.lookaround->body_dfa = false;
        const auto reference = Regex::new_(pattern, whole);
        ASSERT_TRUE(reference) << pattern;
        const std::string want = testing::show(reference->find_all(text, Want::Captures));
        for (const auto& [name, o] : configurations) {
            const auto re = Regex::new_(pattern, o);
            ASSERT_TRUE(re) << pattern;
            EXPECT_EQ(testing::show(re->find_all(text, Want::Captures)), want) << name << ": " << pattern;
        }
    }
}

// A body whose subset automaton outgrows its memory limit on a long text
// ("a[ab]{11}" forward has a state per pattern of the last twelve
// characters): the automaton is dropped and built again as the scan goes,
// with the answers of the NFA.
TEST(Lookaround, SubsetAutomataOverTheirLimitStartAgain) {
    std::mt19937 rng(4);
    std::string text;
    while (text.size() < 40000) text += rng() % 2 ? 'a' : 'b';
    const Nfa sub = body("a[ab]{11}");
    const LookaroundPolicy by_dfa{.lookahead_scan_after = 0, .lookbehind_window = 0};
    const LookaroundPolicy by_nfa{.lookahead_scan_after = 0, .lookbehind_window = 0, .body_dfa = false};
    SearchContext dfa(text, by_dfa), nfa(text, by_nfa);
    for (std::size_t p = 0; p <= text.size(); ++p) {
        ASSERT_EQ(dfa.lookbehind(sub, p), nfa.lookbehind(sub, p)) << p;
        ASSERT_EQ(dfa.lookahead(sub, p), nfa.lookahead(sub, p)) << p;
    }
    EXPECT_LE(dfa.memo_bytes(), nfa.memo_bytes() + 2 * kBodyDfaBytes);
}

// Random patterns with lookaround bodies the scans answer (far-reaching,
// nested, with anchors and word boundaries), on texts a few windows long,
// against the oracle: every call first_mismatch makes (find from every
// position, find_all, captures) through the smallest window, by the bodies'
// subset automata and through the NFA.
TEST(Lookaround, RandomPatternsAcrossWindowsAgreeWithTheOracle) {
    const char* atoms[] = {"a", "b", "é", "\\s", "[a-z]", "\\w", ".", "\\b", "^", "$", "x", "(a|b)"};
    const char* looks[] = {"(>:", "(>~:", "(<:", "(<~:"};
    const char* alphabet[] = {"a", "b", " ", "\n", "é", "x", "中"};
    std::mt19937 rng(21);
    auto atom = [&] { return std::string(atoms[rng() % std::size(atoms)]); };
    auto body = [&](int depth, auto&& self) -> std::string {
        std::string out = atom() + (rng() % 2 ? ".*" : "*") + atom();
        if (depth < 2 && rng() % 3 == 0) out += looks[rng() % 4] + self(depth + 1, self) + ")";
        return out;
    };
    std::vector<std::pair<std::string, PlanOptions>> configurations;
    for (const bool dfa : {true, false}) {
        PlanOptions o;
        o.lookaround = LookaroundPolicy{.lookahead_scan_after = 0, .lookbehind_window = 0, .memo_window = 64,
                                        .body_dfa = dfa};
        o.lookaround_dfa = false;
        configurations.emplace_back(dfa ? "subset automata" : "nfa", o);
    }
    PlanOptions plan;
    plan.lookaround = LookaroundPolicy{.memo_window = 64};
    configurations.emplace_back("plan", plan);
    const int rounds = testing::kSanitized ? 10 : 100;
    for (int round = 0; round < rounds; ++round) {
        const std::string pattern = (rng() % 2 ? looks[rng() % 2 + 2] + body(0, body) + ")" : std::string()) +
                                    "(" + atom() + "+)" + looks[rng() % 4] + body(0, body) + ")";
        std::string text;
        while (text.size() < 200) text += alphabet[rng() % std::size(alphabet)];
        for (const auto& [name, options] : configurations) {
            const auto re = Regex::new_(pattern, options);
            ASSERT_TRUE(re) << pattern;
            const testing::Answers want(*re, text);
            const auto m = testing::first_mismatch(*re, text, want);
            ASSERT_FALSE(m) << name << ": /" << pattern << "/: " << m->what << " gave " << m->got << ", the oracle "
                            << m->want;
        }
    }
}

}  // namespace
}  // namespace quarn
