#pragma once
// Random small patterns over {a, b} for the differential tests of the
// engines that backreferences and lookaround reach: groups, references to
// them (by number and relative), lookaround of the four kinds whose bodies
// often hold a group and a reference to it, anchors, word boundaries,
// repetition and case folding. With `references` off, no backreference is
// made anywhere, so every engine of the plan can serve the pattern.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quarn::testing {

class PatternMaker {
public:
    explicit PatternMaker(std::uint32_t seed, bool references = true) : rng_(seed), references_(references) {}

    std::string make(int depth = 0) {
        switch (roll(depth > 2 ? 5 : 15)) {
            case 0: case 1: return std::string(1, "ab"[roll(2)]);
            case 2: return std::vector<std::string>{".", "[ab]", "a*", "b?", "\\b", "$", "^"}[roll(7)];
            case 3: case 4: return reference_or("a");
            case 5: case 6: return make(depth + 1) + make(depth + 1);
            case 7: return make(depth + 1) + "|" + make(depth + 1);
            case 8: return "(?:" + make(depth + 1) + ")" + quantifier();
            case 9: case 10: ++groups_; return "(" + make(depth + 1) + ")";
            case 11: ++groups_; return "(" + make(depth + 1) + ")" + quantifier();
            case 12: return "(?i:" + make(depth + 1) + ")";
            default: return std::vector<std::string>{"(>:", "(<:", "(>~:", "(<~:"}[roll(4)] + body(depth) + ")";
        }
    }

private:
    // A lookaround body holds a group and a reference to it more often than not.
    std::string body(int depth) {
        PatternMaker inner(rng_(), references_);
        if (!references_ || roll(3) == 0) return inner.make(depth + 1);
        return "(" + inner.make(depth + 1) + ")" + inner.make(depth + 1) + "\\1" + quantifier();
    }
    std::string reference_or(const char* otherwise) {
        if (!references_ || groups_ == 0) return otherwise;
        if (roll(4) == 0) return "\\g{-1}";
        return "\\" + std::to_string(1 + roll(groups_));
    }
    std::string quantifier() { return std::vector<std::string>{"*", "+", "?", "*?", "{1,3}", ""}[roll(6)]; }
    int roll(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    std::mt19937 rng_;
    bool references_;
    int groups_ = 0;
};

}  // namespace quarn::testing
