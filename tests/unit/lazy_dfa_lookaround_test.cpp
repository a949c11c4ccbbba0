// The lazy DFA on patterns with lookaround, against the oracle (one exact
// attempt per start, lookaround by plain runs of the body): lookbehind and
// lookahead, their negative forms, nesting both ways, lookaround at either
// end of the text, beside \b, ^ and $, over multi-byte characters,
// bodies that are a fixed chain of characters (walked by the DFA itself)
// and bodies that are not (answered by the search's SearchContext), all
// with the DFA's cache kept, cleared at every step, and given up to
// BoundsScan. Every comparison covers find, find_all, is_match and find_at,
// match_at and try_match_at from every position (engines.h).

#include <gtest/gtest.h>

#include <random>

#include "engine/dfa/lazy_dfa.h"
#include "engine/regex.h"
#include "support/engines.h"

namespace quarn {
namespace {

using testing::Answers;
using testing::first_mismatch;

// The DFA alone, with each cache behaviour the search can meet (the engine
// matrix's DFA configurations), and with the prefilter off.
std::vector<std::pair<std::string, PlanOptions>> dfa_configurations() {
    std::vector<std::pair<std::string, PlanOptions>> out;
    for (const testing::Engine& engine : testing::engines()) {
        if (engine.options.bounds != BoundsEngine::LazyDfa) continue;
        out.emplace_back(std::string(engine.name), engine.options);
        if (engine.name == "lazy-dfa") {
            PlanOptions no_prefilter = engine.options;
            no_prefilter.prefilter = false;
            out.emplace_back("lazy-dfa-no-prefilter", no_prefilter);
        }
    }
    return out;
}

void expect_oracle(const std::string& pattern, const std::vector<std::string>& texts) {
    for (const auto& [name, options] : dfa_configurations()) {
        const auto re = Regex::new_(pattern, options);
        ASSERT_TRUE(re) << pattern;
        ASSERT_EQ(re->plan().bounds, BoundsEngine::LazyDfa) << pattern << "\n" << re->plan().describe();
        for (const std::string& text : texts) {
            const Answers want(*re, text);
            const auto m = first_mismatch(*re, text, want);
            ASSERT_FALSE(m) << name << ": /" << pattern << "/ on \"" << text << "\": " << m->what << " gave " << m->got
                            << ", the oracle " << m->want;
        }
    }
}

const std::vector<std::string> kProse = {
    "",
    "A",
    " Holmes",
    "Mr. Holmes and Dr. Watson. The End",
    "said Holmes.\nWatson:  Yes.",
    "word.word. .word x.",
    "AB Cd eF Gh.",
    "Ünïcödé Straße. É é. 中文 字. x",
    "tab\tHolmes\tWatson\n",
    "中. Ab 文 Éa. \xF0\x9F\x98\x80 Bé",
};

TEST(LazyDfaLookaround, LookbehindAndLookaheadAgreeWithTheOracle) {
    const char* patterns[] = {
        // Lookbehind: one character, a chain, at the text's start, negated.
        "(<:\\s)[A-Z][a-z]+", "(<:Mr\\. )[A-Z]\\w*", "(<:^)\\w+", "(<~:\\w)\\w+", "(<~:\\s)[A-Z]", "(<:é)\\w",
        "(<:\\.)", "(<~:.)",
        // Lookahead: one character (read from the next class), chains, at the end.
        "[a-z]+(>:\\.)", "\\w+(>:\\s[A-Z])", "\\w+(>~:\\.)", "\\b[A-Z][a-z]+\\b(>~: [A-Z])", "\\w(>:$)",
        "(>:[A-Z])\\w+", "x(>~:.)", "(>:é)",
        // Both, and nested either way.
        "(<:\\s)[A-Z][a-z]+(>:\\s)", "(<:\\s(>:[A-Z]))\\w+", "\\w+(>:\\.(<:s\\.))", "(<:(<:M)r)\\.",
        "(>:\\w(>~:\\w))\\w", "(<~:\\s(>:W))[A-Z]",
        // Beside word boundaries, anchors and flags.
        "\\b(>:[A-Z])", "(?m:^(<:\\n)\\w+$)", "(?m:\\w+$(>:\\n))", "(?i:(<:mr\\. )holmes)", "(>:(?i:h))\\w+",
        "(?s:(<:\\n).)",
        // Bodies that are not chains: SearchContext answers.
        "(<:\\.|!)\\s\\w", "(<:\\w+ )[A-Z]", "[a-z]+(>:\\s*\\.)", "\\w+(>~:[a-z]* [A-Z])", "(<:(a|b)\\1)x",
        "(>:.*Watson)\\w+", "(<:\\s(>:[A-Z]\\w*\\.))\\w+",
        // Lookaheads not asked where the next character cannot begin their
        // body: before it, after assertions, at the end of the text.
        "\\w+(>:\\b\\s+[A-Z])", "[a-z]+(>~:\\s*\\.)", "\\w(>:(?m:^)|\\s\\w+$)", "(>:a+b|é\\w)\\w+",
        "\\w+(>~:\\w*\\.)$",
        // Lookaround that may match empty, and lookaround alone.
        "(>:a*)", "(<:\\s*)b*", "(>:\\s)|(<:\\s)",
    };
    for (const char* pattern : patterns) expect_oracle(pattern, kProse);
}

// Random patterns over a small alphabet with every lookaround form, on
// random texts with line feeds, capitals and multi-byte characters.
TEST(LazyDfaLookaround, RandomPatternsAgreeWithTheOracle) {
    const char* atoms[] = {"a", "b", "é", "\\s", "[a-z]", "\\w", ".", "\\b", "^", "$", "A"};
    const char* looks[] = {"(>:", "(>~:", "(<:", "(<~:"};
    const char* alphabet[] = {"a", "b", " ", "\n", "é", "A"};
    std::mt19937 rng(13);
    auto atom = [&] { return std::string(atoms[rng() % std::size(atoms)]); };
    auto piece = [&](int depth, auto&& self) -> std::string {
        switch (rng() % (depth > 1 ? 3 : 6)) {
            case 0: return atom();
            case 1: return atom() + atom();
            case 2: return atom() + (rng() % 2 ? "*" : "+");
            case 3: return looks[rng() % 4] + self(depth + 1, self) + ")";
            case 4: return "(?:" + self(depth + 1, self) + "|" + self(depth + 1, self) + ")";
            default: return self(depth + 1, self) + looks[rng() % 4] + self(depth + 1, self) + ")";
        }
    };
    const int rounds = testing::kSanitized ? 40 : 250;
    for (int round = 0; round < rounds; ++round) {
        std::string pattern = piece(0, piece) + piece(0, piece);
        if (pattern.find("(>") == std::string::npos && pattern.find("(<") == std::string::npos) {
            pattern += looks[rng() % 4] + atom() + ")";
        }
        std::vector<std::string> texts;
        for (int t = 0; t < 4; ++t) {
            std::string text;
            const std::size_t len = rng() % 12;
            for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % std::size(alphabet)];
            texts.push_back(text);
        }
        expect_oracle(pattern, texts);
    }
}

// Texts longer than the answers SearchContext keeps whole, against
// BoundsScan (itself checked against the oracle on short texts): the DFA
// must ask its lookarounds at every position they matter, over many clears.
TEST(LazyDfaLookaround, LongTextsAgreeWithBoundsScan) {
    std::mt19937 rng(5);
    const char* words[] = {"Holmes", "the", "said", "Watson.", "é", "x", "A", "B. ", "\n", "  ", "中"};
    std::string text;
    while (text.size() < 20000) {
        text += words[rng() % std::size(words)];
        text += rng() % 3 ? " " : "";
    }
    PlanOptions scan_options;
    scan_options.bounds = BoundsEngine::BoundsScan;
    for (const char* pattern : {"(<:\\s)[A-Z][a-z]+", "[a-z]+(>:\\.)", "\\b[A-Z][a-z]+\\b(>~: [A-Z])",
                                "(<:\\s(>:[A-Z]))\\w+", "(<:\\s)[A-Z][a-z]+(>:\\s)", "(<:\\w+ )[A-Z]\\w*",
                                "\\w+(>:\\s*\\n)"}) {
        const auto scan = Regex::new_(pattern, scan_options);
        ASSERT_TRUE(scan);
        const std::vector<Match> want = scan->find_all(text, Want::Bounds);
        EXPECT_FALSE(want.empty()) << pattern;
        for (const auto& [name, options] : dfa_configurations()) {
            const auto re = Regex::new_(pattern, options);
            ASSERT_TRUE(re);
            ASSERT_EQ(re->plan().bounds, BoundsEngine::LazyDfa);
            EXPECT_EQ(testing::show(re->find_all(text, Want::Bounds)), testing::show(want)) << name << " " << pattern;
        }
    }
}

// Copies of a Regex share its DFA, which keeps its own copies of the
// bodies: the DFA outlives the Regex that built it.
TEST(LazyDfaLookaround, ACopyOutlivesTheRegexThatBuiltTheDfa) {
    std::optional<Regex> copy;
    {
        auto re = Regex::new_("(<:\\w+ )[A-Z]\\w*(>:\\.)");
        ASSERT_TRUE(re);
        ASSERT_EQ(re->plan().bounds, BoundsEngine::LazyDfa);
        ASSERT_TRUE(re->find("Mr Holmes."));
        copy.emplace(*re);
    }
    const auto m = copy->find("said Watson. and Holmes.");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start, 5u);
    EXPECT_EQ(m->end, 11u);
}

}  // namespace
}  // namespace quarn
