// The work bound of fuzz/work_property.h on texts of 64 KB: patterns that
// once cost a scan of the rest of the text per position, and every pattern
// of the shared cases without backreferences, on its own text repeated.

#include <gtest/gtest.h>

#include "../../fuzz/work_property.h"
#include "support/cases.h"

namespace quarn {
namespace {

using fuzzing::repeated;
using fuzzing::work_fault;

constexpr std::size_t kTextBytes = 64 * 1024;

TEST(WorkBound, SearchesThatCouldRescanTheTextStayLinear) {
    const std::pair<const char*, const char*> kRows[] = {
        {".*x|a", "a"},              // every start scans to the end looking for x
        {"a(>:.*x)", "a"},           // a lookahead that reaches the end, at every position
        {"(<:.*x)a|b", "ab"},        // a lookbehind that reaches back to the start
        {"(>~:.*x).", "ab"},         // a negative lookahead over the rest of the text
        {"(a|b)*c", "ab"},           // all starts alive to the end
        {"\\b\\w+\\b(>:\\s)", "word "},
        {"(?i:x.*y|[a-z]{3,})", "AbC1 "},
        {"(é|ab)+$", "éab"},
        {"(?m:^b)a\nb", ""},        // the DFA once polled at the end of the text on every step
    };
    for (const auto& [pattern, seed] : kRows) {
        EXPECT_EQ(work_fault(pattern, repeated(seed, kTextBytes)), std::nullopt) << pattern;
    }
}

TEST(WorkBound, EveryCasePatternStaysWithinTheBound) {
    for (const auto& c : testing::load_cases(QUARN_CASES_DIR)) {
        if (c.error || !c.text || c.text->empty()) continue;
        EXPECT_EQ(work_fault(c.pattern, repeated(*c.text, kTextBytes / 4)), std::nullopt) << c.file << " " << c.name;
    }
}

}  // namespace
}  // namespace quarn
