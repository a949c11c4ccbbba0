// Lookaround answers as SearchContext gives them (forward runs, the
// backward scan for far-reaching lookahead bodies, the forward scan for
// lookbehind) against their meaning, computed directly: a lookahead holds at
// p when a run of the body from p reaches its accepting state; a lookbehind
// when a run from some b <= p reaches it exactly at p. The far-reaching
// bodies (".*x", "[^x]*x") walk enough that the backward scan takes over
// after the first positions.

#include <gtest/gtest.h>

#include <random>

#include "engine/simulator.h"
#include "parser/parser.h"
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

}  // namespace
}  // namespace quarn
