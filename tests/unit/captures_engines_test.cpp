// The captures engines forced one by one (one-pass, pruned replica, the
// simulation on the span) against one exact attempt per start: random
// patterns of the dialect (backreferences only inside lookaround bodies,
// where the span engines leave them to the body's own simulation) on every
// text over {a, b} up to length 6, a few non-ASCII texts and longer random
// ones; patterns with hundreds of groups, nested and lazy repetition of
// groups and lookaround inside groups; and every shared table case. Every
// group of every match of find_all must be the oracle's. A mismatch prints
// the pattern, the text and both answers.

#include <gtest/gtest.h>

#include <random>

#include "engine/regex.h"
#include "engine/simulator.h"
#include "engine/span_replica.h"
#include "engine/taken_chars.h"
#include "support/cases.h"
#include "support/reference.h"

namespace quarn {
namespace {

using testing::reference_find_all;
using testing::show;

constexpr CapturesEngine kEngines[] = {CapturesEngine::OnePass, CapturesEngine::PrunedSpan,
                                       CapturesEngine::ExactOnSpan};

// Each engine forced, and the one-pass engine also without its own search
// (bounds engine first) and with a search that gives up at once, each of
// those also a byte a table step and two bytes wherever it can.
std::vector<PlanOptions> forced_engines() {
    std::vector<PlanOptions> out;
    for (const CapturesEngine engine : kEngines) {
        PlanOptions o;
        o.captures = engine;
        out.push_back(o);
    }
    using Strides = std::optional<bool>;
    for (const Strides strides : {Strides{}, Strides{false}, Strides{true}}) {
        for (const std::optional<std::uint64_t> allowance :
             {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}, std::optional<std::uint64_t>{1}}) {
            if (!strides && !allowance) continue;  // the first of all
            PlanOptions o;
            o.captures = CapturesEngine::OnePass;
            o.one_pass_search_for = allowance;
            o.one_pass_strides = strides;
            out.push_back(o);
        }
    }
    return out;
}

// The matches of a walk that reads groups 0 to groups - 1 only.
std::vector<Match> find_all_reading(const Regex& re, std::string_view text, std::size_t groups) {
    std::vector<Match> out;
    Matches it(re, text, Want::Captures, 0, groups);
    while (auto m = it.next()) out.push_back(std::move(*m));
    return out;
}

std::vector<Match> first_groups(std::vector<Match> all, std::size_t groups) {
    for (Match& m : all) {
        for (std::size_t g = groups; g < m.captures.size(); ++g) m.captures[g].reset();
    }
    return all;
}

class PatternMaker {
public:
    explicit PatternMaker(std::uint32_t seed) : rng_(seed) {}

    std::string make(int depth = 0) {
        switch (roll(depth > 2 ? 6 : 20)) {
            case 0: case 1: case 2: return std::string(1, "abc"[roll(3)]);
            case 3: return ".";
            case 4: return std::vector<std::string>{"[ab]", "[^a]", "\\w", "\\W", "[é日]"}[roll(5)];
            case 5: return std::vector<std::string>{"^", "$", "\\b", "\\B", ""}[roll(5)];
            case 6: case 7: return make(depth + 1) + make(depth + 1);
            case 8: return make(depth + 1) + "|" + make(depth + 1);
            case 9: return atom(depth) + std::vector<std::string>{"*", "+", "?", "*?", "+?", "??"}[roll(6)];
            case 10: return atom(depth) + std::vector<std::string>{"{2}", "{0,2}", "{1,}", "{2}?", "{1,3}?"}[roll(5)];
            case 11: case 12: ++groups_; return "(" + make(depth + 1) + ")";
            case 13: ++groups_; return "(" + make(depth + 1) + ")" + std::vector<std::string>{"*", "+?", "{0,2}"}[roll(3)];
            case 14: {
                // Inside a lookaround body a backreference is allowed: the
                // body is answered by its own simulation.
                ++in_lookaround_;
                std::string body = make(depth + 1);
                --in_lookaround_;
                return std::vector<std::string>{"(>:", "(>~:", "(<:", "(<~:"}[roll(4)] + body + ")";
            }
            case 15: return in_lookaround_ > 0 ? "(a)\\1" : "(?:b|a)";
            case 16: return "(?<n" + std::to_string(groups_++) + ">" + make(depth + 1) + ")";
            case 17: return "(?:" + make(depth + 1) + ")";
            case 18: return "(?i:" + make(depth + 1) + ")";
            default: return "(?m:" + make(depth + 1) + ")";
        }
    }

private:
    std::string atom(int depth) {
        const std::string body = make(depth + 1);
        return body.size() == 1 ? body : "(?:" + body + ")";
    }
    int roll(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    std::mt19937 rng_;
    int groups_ = 0;
    int in_lookaround_ = 0;
};

std::vector<std::string> texts() {
    std::vector<std::string> out = testing::ab_texts(6);
    for (const char* t : {"aé b", "Ab\nab", "日aa日", "a\nb\nc", "cabcab", "abcé日cba"}) out.push_back(t);
    std::mt19937 rng(7);
    for (int i = 0; i < 12; ++i) {
        std::string t;
        const std::size_t len = 20 + rng() % 40;
        for (std::size_t k = 0; k < len; ++k) t += "aabbc \n"[rng() % 7];
        out.push_back(t);
    }
    return out;
}

std::string show_all(const std::vector<Match>& all) {
    std::string s;
    for (const auto& m : all) s += "[" + show(m) + "] ";
    return s;
}

// find_all of `pattern` with each engine forced, against the oracle.
void expect_engines_agree(const std::string& pattern, const std::vector<std::string>& all_texts,
                          int* one_pass_patterns = nullptr) {
    const auto oracle = Regex::new_(pattern);
    if (!oracle) return;  // a generated form the grammar refuses ("a**")
    const auto engines = forced_engines();
    for (std::size_t e = 0; e < engines.size(); ++e) {
        const auto re = Regex::new_(pattern, engines[e]);
        ASSERT_TRUE(re) << pattern;
        if (e == 0 && re->plan().captures == CapturesEngine::OnePass && one_pass_patterns) ++*one_pass_patterns;
        for (const auto& text : all_texts) {
            const auto want = reference_find_all(*oracle, text);
            const auto got = re->find_all(text);
            ASSERT_EQ(show_all(got), show_all(want))
                << "pattern '" << pattern << "' on \"" << text << "\"\n" << re->plan().describe();
            // Reading only the first groups gives the oracle's for those.
            for (const std::size_t groups : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
                ASSERT_EQ(show_all(find_all_reading(*re, text, groups)), show_all(first_groups(want, groups)))
                    << "groups below " << groups << ", pattern '" << pattern << "' on \"" << text << "\"\n"
                    << re->plan().describe();
            }
        }
    }
}

TEST(CapturesEngines, RandomPatternsAgreeWithTheExactSimulation) {
    const auto all_texts = texts();
    int one_pass = 0;
    for (std::uint32_t seed = 1; seed <= 700; ++seed) {
        PatternMaker maker(seed);
        expect_engines_agree(maker.make(), all_texts, &one_pass);
        if (HasFatalFailure()) return;
    }
    // The generator must keep giving the one-pass engine patterns of its own.
    EXPECT_GT(one_pass, 150);
}

// The ranges the engines' tables are built from hold exactly the characters
// consumes takes, under each flag that changes them.
TEST(CapturesEngines, TakenCharsAreWhatConsumesTakes) {
    std::vector<std::uint32_t> probes;
    for (std::uint32_t c = 0; c < 0x800; ++c) probes.push_back(c);
    for (const std::uint32_t c : {0xFFFFu, 0x10000u, 0x10FFFFu, 0x110000u, 0xFFFFFFFFu}) probes.push_back(c);
    for (const char* pattern : {"a", "(?i:k)", "(?i:7)", ".", "(?s:.)", "[a-cé]", "[^a-c]", "[^\\n日]", "\\w",
                                "\\D", "(?i:[a-c])", "é", "日"}) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re) << pattern;
        const Nfa& nfa = re->nfa();
        for (const State& state : nfa.states) {
            for (const auto& [t, target] : state.transitions) {
                if (!is_consuming(t)) continue;
                const CodePointRanges ranges = taken_chars(nfa, t);
                for (const std::uint32_t c : probes) {
                    const bool in = std::any_of(ranges.begin(), ranges.end(),
                                                [c](const auto& r) { return r.first <= c && c <= r.second; });
                    ASSERT_EQ(in, consumes(nfa, t, c)) << pattern << " at " << c;
                }
            }
        }
    }
}

// The replica over its liveness budget runs unpruned; both ways it must
// report the simulation's run from the match's start up to its end.
TEST(CapturesEngines, ReplicaPrunedOrNotIsTheSimulationOnTheSpan) {
    const auto all_texts = texts();
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        PatternMaker maker(seed);
        const std::string pattern = maker.make();
        const auto re = Regex::new_(pattern);
        if (!re || re->nfa().info.has_backrefs) continue;
        const SpanTables tables = SpanTables::build(re->nfa());
        for (const auto& text : all_texts) {
            SearchContext context(text);
            NfaSimulator sim(re->nfa(), context);
            SpanReplica pruned(re->nfa(), tables, context);
            SpanReplica unpruned(re->nfa(), tables, context, 0);
            for (const Match& m : reference_find_all(*re, text)) {
                const auto want = sim.run(m.start, {.captures = true, .limit = m.end});
                for (SpanReplica* replica : {&pruned, &unpruned}) {
                    Match got;
                    ASSERT_EQ(replica->run(m.start, m.end, got), SpanReplica::Outcome::Matched) << pattern;
                    ASSERT_EQ(show(got), show(want)) << "pattern '" << pattern << "' on \"" << text << "\""
                                                     << (replica == &pruned ? " pruned" : " unpruned");
                }
            }
        }
    }
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(CapturesEngines, ManyGroupsNestedLazyAndLookaround) {
    const std::vector<std::string> patterns = {
        repeat("(a)", 200) + "|" + repeat("(b)", 200),
        repeat("(", 300) + "a|b" + repeat(")", 300),
        repeat("(", 40) + "a" + repeat(")*", 40),
        "(?:" + repeat("(a)|", 100) + "(b))*",
        repeat("(?:(a)|(b)|(ab))", 40),
        "((a*)(b*?))*(a)?",
        "(?:(a+?)(b*))+?a",
        "((a)|(b)|(ab))+?b",
        "(?:((>:ab)a)|(b))+",
        "((<:a)b|(a))*",
        "((>~:b)\\w)*(b)",
        "(a(b)?)+",
        "(?:(a)|b)*\\b",
        "(?:(?:(a)|(b))(?:(a)|(b)))*",
        // Empty groups in loops: one closure comes back to a list it has
        // already begun to push.
        "(?:()|a)*",
        "(?:(b?)|a)*b",
        "(?:(a|)|(b))*",
        "((?:()|a)+)(b)",
        "(?:(?:()|(a))*|b)*",
        // One-pass, accepting on the way and then going on: the walk that
        // finds the end keeps the groups of its last accept.
        "(a)(b(c)a)?",
        "(?:(a)b)*",
        "(?m:^(a*)(b|$))",
        "(a)(?:(b)(>:a)|(b)(>~:a))?",
    };
    std::vector<std::string> some_texts = {"", "a", "ab", "ba", "aab", "abab", "abba", "bbaab"};
    for (const auto& t : testing::ab_texts(5)) some_texts.push_back(t + "ab" + t);
    some_texts.push_back(repeat("ab", 30));
    some_texts.push_back(repeat("a", 40) + repeat("b", 40));
    for (const auto& pattern : patterns) {
        expect_engines_agree(pattern, some_texts);
        if (HasFatalFailure()) return;
    }
}

// Lines of fields, as in a table file: the one-pass walk skips long runs of
// a loop many bytes at a time and must stop exactly at a separator, a line
// end or a non-ASCII character, at any offset in a block; a last field
// before "$" may accept at every line end and go on into the next line.
TEST(CapturesEngines, FieldsOverLongRuns) {
    const std::vector<std::string> patterns = {
        "(?m:^([A-Z0-9]+);([^;]+);([^;]*);([^;]*)$)",
        "(?m:^([a-z]*);([^;\n]*)$)",
        "([^;]*);([^;]*)",
        "(?m:([^;é]+)(é|;|$))",
        "x([^\n]*)\n",
    };
    std::vector<std::string> some_texts;
    std::mt19937 rng(11);
    for (int i = 0; i < 40; ++i) {
        std::string t;
        const int lines = 1 + static_cast<int>(rng() % 4);
        for (int l = 0; l < lines; ++l) {
            const int fields = 1 + static_cast<int>(rng() % 5);
            for (int f = 0; f < fields; ++f) {
                if (f > 0) t += ';';
                const std::size_t len = rng() % 3 == 0 ? rng() % 4 : rng() % 40;
                for (std::size_t k = 0; k < len; ++k) {
                    const unsigned r = rng() % 40;
                    t += r == 0 ? std::string("é") : r == 1 ? std::string(" ") : std::string(1, "ABC01xyz"[r % 8]);
                }
            }
            if (l + 1 < lines || rng() % 2 == 0) t += '\n';
        }
        some_texts.push_back(t);
    }
    for (const auto& pattern : patterns) {
        expect_engines_agree(pattern, some_texts);
        if (HasFatalFailure()) return;
    }
}

// Hundreds of groups on a line that matches, with their marks on steps the
// one-pass walk would otherwise take fast: every group placed must be the
// oracle's, past the 254th too.
TEST(CapturesEngines, HundredsOfGroupsPlacedOnTheWay) {
    std::string line;
    for (int i = 0; i < 300; ++i) line += std::string(1 + i % 3, "abc"[i % 3]) + " ";
    const std::vector<std::string> some_texts = {line, line + "\n" + line, "x" + line};
    for (const std::string& pattern : {repeat("([a-c]+) ", 300), "(?m:^" + repeat("([a-c]+) ", 300) + "$)",
                                       repeat("(?:([a-c]+)|(x)) ", 300)}) {
        const auto oracle = Regex::new_(pattern);
        ASSERT_TRUE(oracle);
        ASSERT_EQ(oracle->plan().captures, CapturesEngine::OnePass) << pattern;
        expect_engines_agree(pattern, some_texts);
        if (HasFatalFailure()) return;
        for (const auto& text : some_texts) {
            const auto want = reference_find_all(*oracle, text);
            for (const std::size_t groups : {std::size_t{254}, std::size_t{255}, std::size_t{256}, std::size_t{280}}) {
                ASSERT_EQ(show_all(find_all_reading(*oracle, text, groups)), show_all(first_groups(want, groups)))
                    << "reading " << groups;
            }
        }
    }
}

// Which leading groups are the whole match on every accepting path, so that
// reading only them needs no captures engine.
TEST(CapturesEngines, GroupsThatAreTheWholeMatch) {
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"\\b(as|in|impl)\\b", 2},
        {"((a)|b)", 2},
        {"((a))", 3},
        {"(a|)", 2},
        {"^(a+)$", 2},
        {"(a)(>:b)", 2},
        {"((a)b)(c)", 1},
        {"(a)b", 1},
        {"a(b)", 1},
        {"(a)+", 1},
        {"(a){2}", 1},
        {"(?:(a))?", 1},
        {"(?:(a)|b)", 1},
        {"(a)|(b)", 1},
        {"(a*)*", 1},
        {"((>:(a))b)", 2},
        // More groups than one 64-bit word of them: the nested ones all count.
        {std::string(70, '(') + "a|b" + std::string(70, ')'), 71},
        {std::string(70, '(') + "a" + std::string(70, ')') + "b", 1},
        {"(((a)b))", 3},
    };
    for (const auto& [pattern, want] : cases) {
        const auto re = Regex::new_(pattern);
        ASSERT_TRUE(re) << pattern;
        EXPECT_EQ(re->plan().whole_match_groups, want) << pattern;
        const std::vector<std::string> some = {"", "a", "ab", "abc", "b a", "in impl", "aab", "ba"};
        for (const auto& text : some) {
            for (std::size_t groups = 1; groups <= re->nfa().group_count; ++groups) {
                EXPECT_EQ(show_all(find_all_reading(*re, text, groups)),
                          show_all(first_groups(reference_find_all(*re, text), groups)))
                    << pattern << " on \"" << text << "\" reading " << groups;
            }
        }
    }
}

// Groups placed after a bounds-only search are the ones the search with
// captures reports, backreferences and lookaround included, whether placed
// by the Regex or by one walk's search state in reverse order, all of them
// or only the leading ones; bounds that are no match of the text give
// nothing.
TEST(CapturesEngines, CapturesPlacedLaterAreTheSearchsOwn) {
    std::vector<std::string> patterns = {"(a)\\1(b)?", "(?<x>a|b)\\g{x}*", "(a*)(b|\\1)",
                                         "(<:(a))(b)(>:(a)?)", "(<~:(b))(a|ab)(>~:b)"};
    for (std::uint32_t seed = 1; seed <= 200; ++seed) patterns.push_back(PatternMaker(seed).make());
    const auto all_texts = testing::ab_texts(5);
    for (const auto& pattern : patterns) {
        const auto re = Regex::new_(pattern);
        if (!re) continue;
        for (const auto& text : all_texts) {
            const auto full = re->find_all(text);
            const auto bounds = re->find_all(text, Want::Bounds);
            ASSERT_EQ(full.size(), bounds.size()) << pattern;
            for (std::size_t i = 0; i < full.size(); ++i) {
                ASSERT_EQ(show(re->captures_of(text, bounds[i].start, bounds[i].end)), show(full[i]))
                    << "pattern '" << pattern << "' on \"" << text << "\"";
            }
            // Between the walk's own steps, then again in reverse order.
            Matches walk(*re, text, Want::Bounds);
            for (std::size_t i = 0; i < full.size(); ++i) {
                const auto m = walk.next();
                ASSERT_TRUE(m.has_value()) << pattern;
                ASSERT_EQ(show(walk.captures_of(m->start, m->end)), show(full[i]))
                    << "pattern '" << pattern << "' on \"" << text << "\", during the walk";
            }
            for (std::size_t i = full.size(); i-- > 0;) {
                ASSERT_EQ(show(walk.captures_of(bounds[i].start, bounds[i].end)), show(full[i]))
                    << "pattern '" << pattern << "' on \"" << text << "\", after the walk";
            }
            // The leading groups alone, of a match the search reported.
            for (std::size_t groups = 1; groups <= re->nfa().group_count; ++groups) {
                const auto want = first_groups(full, groups);
                for (std::size_t i = 0; i < full.size(); ++i) {
                    ASSERT_EQ(show(walk.captures_of(bounds[i].start, bounds[i].end, groups, true)), show(want[i]))
                        << "pattern '" << pattern << "' on \"" << text << "\", groups below " << groups;
                }
            }
        }
    }
    const auto re = Regex::new_("(a)(b)");
    ASSERT_TRUE(re);
    EXPECT_EQ(show(re->captures_of("xab", 1, 3)), "1..3 1..2 2..3");
    for (const auto& [start, end] : std::vector<std::pair<std::size_t, std::size_t>>{{2, 1}, {1, 9}, {0, 2}, {1, 2}}) {
        EXPECT_FALSE(re->captures_of("xab", start, end)) << start << ".." << end;
    }
}

std::string show_span(const std::optional<std::pair<std::size_t, std::size_t>>& s) {
    return s ? "[" + std::to_string(s->first) + ", " + std::to_string(s->second) + "]" : "[]";
}

TEST(CapturesEngines, TableCasesHoldWithEachEngine) {
    for (const auto& c : testing::load_cases(QUARN_CASES_DIR)) {
        if (!c.for_core || c.error || !c.text) continue;
        for (const CapturesEngine engine : kEngines) {
            PlanOptions options;
            options.captures = engine;
            const auto re = Regex::new_(c.pattern, options);
            ASSERT_TRUE(re) << c.name;
            const std::string where = c.file + ": " + c.name + " (" + std::string(name_of(re->plan().captures)) + ")";
            const auto m = re->find(*c.text);
            if (c.has_find) {
                std::optional<std::pair<std::size_t, std::size_t>> got;
                if (m) got = std::pair{m->start, m->end};
                EXPECT_EQ(show_span(got), show_span(c.find)) << where;
            }
            if (c.captures && m) {
                std::vector<std::string> got, want;
                for (std::size_t g = 1; g < m->captures.size(); ++g) got.push_back(show_span(m->captures[g]));
                for (const auto& s : *c.captures) want.push_back(show_span(s));
                EXPECT_EQ(got, want) << where;
            }
            if (c.find_all) {
                std::vector<std::string> got, want;
                for (const auto& x : re->find_all(*c.text)) got.push_back(show_span(std::pair{x.start, x.end}));
                for (const auto& x : *c.find_all) want.push_back(show_span(x));
                EXPECT_EQ(got, want) << where;
            }
        }
    }
}

}  // namespace
}  // namespace quarn
