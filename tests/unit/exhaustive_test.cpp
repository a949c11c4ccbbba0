// The exhaustive tester: every pattern up to a few operators over a small
// set of atoms, against every text over a small alphabet up to a length,
// through every engine configuration of support/engines.h, each equal to
// the oracle (support/reference.h) on find (with captures and with
// Want::Bounds), find_at, match_at and try_match_at at every position,
// find_all (spans and captures) and is_match.
//
// Patterns come from a small grammar: atoms, and operators with one operand
// (groups of every kind, lookaround, inline flags, every repetition) or two
// (concatenation, alternation), each counted as one; an operand that would
// not parse where it stands is put in "(?:...)", which is not counted. A
// family fixes the atoms, the operators, the number of operators and the
// texts, so the count stays under control; five families cover repetition,
// classes and assertions, lookaround, backreferences and flags.
//
// Work that cannot find anything new is done once: patterns whose automata
// are the same (by dump) are checked once; the oracle's answers for one
// (pattern, text) are computed once for every engine; and of the engine
// configurations that run the same code on a text (support/engines.h,
// work_key: say the plan's own choice and forced BoundsScan on a text too
// short for the DFA), only the first is checked. A configuration that
// cannot serve a pattern is skipped. Each family prints its counts.
//
// Sizes: the reduced size (about 2 million checks, some 20 s of one core)
// runs in the ordinary test run, with texts two characters shorter in a
// sanitized build; the full size (one more operator, longer texts: about
// 175 million checks, some 48 minutes of one core) runs with
//   QUARN_EXHAUSTIVE=full ctest --test-dir build -R Exhaustive -j 5 --output-on-failure
// A mismatch prints a [[case]] that pastes into tests/cases/regression.toml.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/regex.h"
#include "nfa/nfa.h"
#include "support/engines.h"

namespace quarn {
namespace {

// How tightly a piece of pattern binds: an operator takes operands up to
// its own level, and anything looser is wrapped in "(?:...)".
enum Level : int { kAtom = 0, kRepeat = 1, kConcat = 2, kAlternation = 3 };

struct Op {
    std::string_view before, middle, after;
    int arity;
    Level operand;  // the loosest operand that stands bare
    Level result;
};

constexpr Op group(std::string_view open) { return {open, "", ")", 1, kAlternation, kAtom}; }
constexpr Op repeat(std::string_view suffix) { return {"", "", suffix, 1, kAtom, kRepeat}; }
constexpr Op kConcatOp{"", "", "", 2, kConcat, kConcat};
constexpr Op kAlternationOp{"", "|", "", 2, kAlternation, kAlternation};
// A group and a reference to it: always a valid backreference.
constexpr Op kGroupThenBackref{"(", "", ")\\1", 1, kAlternation, kConcat};

struct Family {
    std::string_view name;
    std::vector<std::string_view> atoms;
    std::vector<Op> ops;
    std::string_view alphabet;
    int max_ops, max_len;            // the reduced size
    int full_max_ops, full_max_len;  // QUARN_EXHAUSTIVE=full
};

struct Piece {
    std::string text;
    Level level;
};

std::string operand(const Piece& p, Level loosest) {
    return p.level <= loosest ? p.text : "(?:" + p.text + ")";
}

// Every pattern with up to max_ops operators, fewest first, each once.
std::vector<std::string> patterns(const Family& f, int max_ops) {
    std::vector<std::vector<Piece>> by_ops(static_cast<std::size_t>(max_ops) + 1);
    for (const auto atom : f.atoms) by_ops[0].push_back({std::string(atom), kAtom});
    for (int k = 1; k <= max_ops; ++k) {
        auto& out = by_ops[static_cast<std::size_t>(k)];
        for (const Op& op : f.ops) {
            const auto make = [&](std::string body) {
                out.push_back({std::string(op.before) + body + std::string(op.after), op.result});
            };
            if (op.arity == 1) {
                for (const Piece& p : by_ops[static_cast<std::size_t>(k - 1)]) make(operand(p, op.operand));
                continue;
            }
            for (int left = 0; left < k; ++left) {
                for (const Piece& l : by_ops[static_cast<std::size_t>(left)]) {
                    for (const Piece& r : by_ops[static_cast<std::size_t>(k - 1 - left)]) {
                        make(operand(l, op.operand) + std::string(op.middle) + operand(r, op.operand));
                    }
                }
            }
        }
    }
    std::vector<std::string> all;
    std::set<std::string> seen;
    for (const auto& level : by_ops) {
        for (const Piece& p : level) {
            if (seen.insert(p.text).second) all.push_back(p.text);
        }
    }
    return all;
}

// Every text over the alphabet up to max_len characters, the empty one first.
std::vector<std::string> texts(std::string_view alphabet, int max_len) {
    std::vector<std::string> out{""};
    std::vector<std::string> last{""};
    for (int len = 1; len <= max_len; ++len) {
        std::vector<std::string> next;
        for (const auto& t : last) {
            for (const char c : alphabet) next.push_back(t + c);
        }
        out.insert(out.end(), next.begin(), next.end());
        last = std::move(next);
    }
    return out;
}

enum class Size { Sanitized, Reduced, Full };

Size size() {
    const char* size = std::getenv("QUARN_EXHAUSTIVE");
    if (size != nullptr && std::string_view(size) == "full") return Size::Full;
    return testing::kSanitized ? Size::Sanitized : Size::Reduced;
}

std::string_view name_of(Size size) {
    switch (size) {
        case Size::Sanitized: return "reduced, sanitized";
        case Size::Reduced: return "reduced";
        case Size::Full: return "full";
    }
    return "?";
}

struct Counts {
    std::size_t patterns = 0, refused = 0, same_automaton = 0, texts = 0;
    std::size_t checks = 0, same_work = 0, cannot_serve = 0, mismatches = 0;
};

constexpr std::size_t kPrintedMismatches = 5;

void run_family(const Family& f) {
    const Size chosen = size();
    const bool full = chosen == Size::Full;
    const auto all_patterns = patterns(f, full ? f.full_max_ops : f.max_ops);
    const auto all_texts =
        texts(f.alphabet, full ? f.full_max_len : chosen == Size::Sanitized ? f.max_len - 2 : f.max_len);
    const auto& configs = testing::engines();
    Counts n;
    n.patterns = all_patterns.size();
    n.texts = all_texts.size();
    std::set<std::string> automata;
    for (const std::string& pattern : all_patterns) {
        const auto base = Regex::new_(pattern);
        if (!base) {
            ++n.refused;  // a form the parser refuses
            continue;
        }
        if (!automata.insert(dump(base->nfa())).second) {
            ++n.same_automaton;
            continue;
        }
        std::vector<std::pair<std::string_view, Regex>> regexes;
        for (const auto& engine : configs) {
            auto re = Regex::new_(pattern, engine.options);
            ASSERT_TRUE(re) << pattern;
            if (testing::serves(*re, engine)) {
                regexes.emplace_back(engine.name, std::move(*re));
            } else {
                n.cannot_serve += all_texts.size();
            }
        }
        for (const std::string& text : all_texts) {
            const testing::Answers want(*base, text);
            std::set<std::string> done;
            for (const auto& [name, re] : regexes) {
                if (!done.insert(testing::work_key(re, text.size())).second) {
                    ++n.same_work;
                    continue;
                }
                ++n.checks;
                const auto m = testing::first_mismatch(re, text, want);
                if (!m) continue;
                if (++n.mismatches <= kPrintedMismatches) {
                    ADD_FAILURE() << "engine " << name << " on " << testing::toml_string(pattern) << " and "
                                  << testing::toml_string(text) << ": " << m->what << " gave " << m->got
                                  << ", the oracle " << m->want << "\n"
                                  << testing::mismatch_case("regression-" + std::string(name) + "-", pattern, text,
                                                            re, want, name, *m);
                }
            }
        }
    }
    std::printf(
        "%s (%s size): %zu patterns (%zu refused, %zu with an automaton already checked) x %zu texts over %s; "
        "%zu (pattern, text, engine) checks, %zu mismatches; skipped: %zu the same work as an engine checked, "
        "%zu the engine cannot serve\n",
        std::string(f.name).c_str(), std::string(name_of(chosen)).c_str(), n.patterns, n.refused, n.same_automaton,
        n.texts, testing::toml_string(f.alphabet).c_str(), n.checks, n.mismatches, n.same_work, n.cannot_serve);
    EXPECT_GT(n.checks, 0u);
    EXPECT_EQ(n.mismatches, 0u);
}

TEST(Exhaustive, Repetition) {
    run_family({.name = "repetition",
                .atoms = {"a", "b", "."},
                .ops = {group("("), group("(?:"), group("(?<n>"), kConcatOp, kAlternationOp, repeat("*"),
                        repeat("+"), repeat("?"), repeat("*?"), repeat("+?"), repeat("{1,2}"), repeat("{2}"),
                        repeat("{1,}?")},
                .alphabet = "ab",
                .max_ops = 2,
                .max_len = 4,
                .full_max_ops = 3,
                .full_max_len = 5});
}

TEST(Exhaustive, ClassesAndAssertions) {
    run_family({.name = "classes and assertions",
                .atoms = {"a", "[ab]", "[^a]", "^", "$", "\\b", "\\B"},
                .ops = {group("("), kConcatOp, kAlternationOp, repeat("*"), repeat("?"), repeat("+?")},
                .alphabet = "ab ",
                .max_ops = 2,
                .max_len = 3,
                .full_max_ops = 3,
                .full_max_len = 4});
}

TEST(Exhaustive, Lookaround) {
    run_family({.name = "lookaround",
                .atoms = {"a", "b", "^", "$", "\\b"},
                .ops = {group("(>:"), group("(>~:"), group("(<:"), group("(<~:"), group("("), kConcatOp,
                        kAlternationOp, repeat("*"), repeat("?")},
                .alphabet = "ab ",
                .max_ops = 2,
                .max_len = 3,
                .full_max_ops = 3,
                .full_max_len = 4});
}

TEST(Exhaustive, Backreferences) {
    run_family({.name = "backreferences",
                .atoms = {"a", "b", "\\1", "\\g{-1}"},
                .ops = {group("("), kGroupThenBackref, kConcatOp, kAlternationOp, repeat("*"), repeat("?"),
                        repeat("*?"), group("(>:"), group("(<:")},
                .alphabet = "ab",
                .max_ops = 2,
                .max_len = 4,
                .full_max_ops = 3,
                .full_max_len = 5});
}

TEST(Exhaustive, Flags) {
    run_family({.name = "flags",
                .atoms = {"a", "A", "[a]", ".", "^", "$", "\\b"},
                .ops = {group("(?i:"), group("(?m:"), group("(?s:"), group("("), kConcatOp, kAlternationOp,
                        repeat("*")},
                .alphabet = "aA\n",
                .max_ops = 2,
                .max_len = 3,
                .full_max_ops = 3,
                .full_max_len = 4});
}

}  // namespace
}  // namespace quarn
