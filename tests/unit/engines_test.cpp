// The engine matrix: every [[case]] of tests/cases/*.toml that compiles, run
// through every engine the search plan can be forced to (support/engines.h:
// exact attempts, BoundsScan, the lazy DFA on every search with its default
// cache, with a cache that clears and gives up and with one that clears at
// every step, the prefilter off, the lookahead backward scan at once, the
// lookbehind by runs). Each (case, engine) must give the case's expected
// values (find with captures, find_all, is_match, substitution) and the
// oracle's answers (support/reference.h) on find, find with Want::Bounds,
// find_at and match_at from every position, find_all with captures and
// is_match. An engine that cannot serve a case's pattern is skipped and
// counted; the counts are printed per engine.

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/regex.h"
#include "support/case_checks.h"
#include "support/cases.h"
#include "support/engines.h"

namespace quarn {
namespace {

using testing::Case;

TEST(EngineMatrix, EveryCaseThroughEveryEngine) {
    std::vector<Case> cases;
    for (auto& c : testing::load_cases(QUARN_CASES_DIR)) {
        if (c.for_core && !c.error) cases.push_back(std::move(c));
    }
    ASSERT_FALSE(cases.empty());
    std::size_t total = 0, mismatches = 0;
    for (const auto& engine : testing::engines()) {
        std::size_t checked = 0, skipped = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE("engine " + std::string(engine.name) + ", case " + c.name + " in " + c.file);
            const auto re = Regex::new_(c.pattern, engine.options);
            ASSERT_TRUE(re) << to_string(re.error());
            if (!testing::serves(*re, engine)) {
                ++skipped;
                continue;
            }
            ++checked;
            testing::expect_case_values(c, *re);
            const testing::Answers want(*re, *c.text);
            if (const auto m = testing::first_mismatch(*re, *c.text, want)) {
                ++mismatches;
                ADD_FAILURE() << m->what << ": got " << m->got << ", the oracle " << m->want << "\n"
                              << testing::mismatch_case("regression-" + c.name, c.pattern, *c.text, *re, want,
                                                        engine.name, *m);
            }
        }
        std::printf("engine %-24s %4zu cases checked, %4zu skipped (it cannot serve the pattern)\n",
                    std::string(engine.name).c_str(), checked, skipped);
        total += checked;
    }
    std::printf("engine matrix: %zu (case, engine) checks over %zu cases and %zu engines, %zu mismatches with "
                "the oracle\n",
                total, cases.size(), testing::engines().size(), mismatches);
}

}  // namespace
}  // namespace quarn
