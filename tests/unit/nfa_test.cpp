// What only the automaton shows: state numbering, transition order, closure
// lists, group numbering and names, flags, the ASCII classification, and
// sub-automata that are independent values. Automata are compared through
// their dump listing.

#include <gtest/gtest.h>

#include <algorithm>

#include "error/fault.h"
#include "nfa/nfa.h"
#include "parser/parser.h"

namespace quarn {
namespace {

// Pins down the exact shape of the automata that small patterns compile to, along with the facts
// computed about them. Patterns pass through parse and then Nfa::from_expr, in most tests by way
// of this helper, which expects a pattern that both steps accept. The tests then compare the dump
// listing as text or look into states, closures, group tables and info directly. Because state
// numbers and transition order are part of what is compared, a change to how the automaton is
// built can fail here even when matching stays the same.
Nfa compile(std::string_view pattern) {
    auto tree = parse(pattern);
    EXPECT_TRUE(tree) << pattern;
    auto nfa = Nfa::from_expr(*tree);
    EXPECT_TRUE(nfa) << pattern;
    return std::move(*nfa);
}

TEST(Nfa, ListingsOfSmallPatterns) {
    // The order of the epsilon transitions is the order of preference. In "a|b|c" state 0 leads to
    // 2, 4 and 6, the branches as written, and each branch ends with an epsilon to the accepting
    // state 1.
    const struct {
        const char* pattern;
        const char* listing;
    } rows[] = {
        {"", "start 0 accept 1 groups 1\n0: Epsilon->1\n1:\n"},
        {"a|b|c",
         "start 0 accept 1 groups 1\n0: Epsilon->2 Epsilon->4 Epsilon->6\n1:\n2: Char(a)->3\n3: Epsilon->1\n"
         "4: Char(b)->5\n5: Epsilon->1\n6: Char(c)->7\n7: Epsilon->1\n"},
        // Greedy star: enter the body first, then skip; lazy: the other way round.
        {"a*", "start 2 accept 3 groups 1\n0: Char(a)->1\n1: Epsilon->0 Epsilon->3\n2: Epsilon->0 Epsilon->3\n3:\n"},
        {"a*?", "start 2 accept 3 groups 1\n0: Char(a)->1\n1: Epsilon->3 Epsilon->0\n2: Epsilon->3 Epsilon->0\n3:\n"},
        {"(a)", "start 0 accept 3 groups 2\n0: GroupStart(1)->1\n1: Char(a)->2\n2: GroupEnd(1)->3\n3:\n"},
        {"x{0}", "start 0 accept 1 groups 1\n0: Epsilon->1\n1:\n"},
        {"x{1}", "start 0 accept 1 groups 1\n0: Char(x)->1\n1:\n"},
        {"x{0,0}", "start 0 accept 1 groups 1\n0: Epsilon->1\n1:\n"},
        {"[a-c]", "start 0 accept 1 groups 1\n0: Class[a-c]->1\n1:\n"},
        {"\\D", "start 0 accept 1 groups 1\n0: Class[U+0000-/ :-U+00FF U+0100-U+10FFFF]->1\n1:\n"},
        // The body lives in its own automaton, so the outer states are 0 and 1.
        {"(>:ab)", "start 0 accept 1 groups 1\n0: Lookahead->1\n  start 0 accept 3 groups 1\n  0: Char(a)->1\n"
                   "  1: Epsilon->2\n  2: Char(b)->3\n  3:\n1:\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(dump(compile(row.pattern)), row.listing) << row.pattern;
}

TEST(Nfa, ConcatOfOneItemAddsNothing) {
    // Two states are just the start and the accepting state. A real concatenation such as "ab"
    // needs four, with an epsilon joining the two pairs.
    EXPECT_EQ(compile("(?:a)").states.size(), 2u);
    EXPECT_EQ(compile("a").states.size(), 2u);
}

TEST(Nfa, LazyAndGreedyDifferOnlyInOrder) {
    // Only the first element names its type; the others are converted to it. The pair holds plain
    // character pointers, so patterns of different lengths fit.
    for (const auto& [greedy, lazy] : {std::pair{"a*", "a*?"}, {"a+", "a+?"}, {"a{1,3}", "a{1,3}?"}, {"a{2,}", "a{2,}?"}}) {
        const Nfa g = compile(greedy), l = compile(lazy);
        // Fatal on a mismatch, since the loop indexes both automata with the same number.
        ASSERT_EQ(g.states.size(), l.states.size()) << greedy;
        for (std::size_t s = 0; s < g.states.size(); ++s) {
            // Sorting the targets removes the order, the one thing allowed to differ. For "a*"
            // state 1 lists 0, 3 and for "a*?" 3, 0, and both sort to 0, 3.
            std::vector<std::size_t> tg, tl;
            for (const auto& [t, to] : g.states[s].transitions) tg.push_back(to);
            for (const auto& [t, to] : l.states[s].transitions) tl.push_back(to);
            std::sort(tg.begin(), tg.end());
            std::sort(tl.begin(), tl.end());
            EXPECT_EQ(tg, tl) << greedy << " state " << s;
        }
        // The listing keeps the transition order, so here the two must differ.
        EXPECT_NE(dump(g), dump(l));
    }
}

TEST(Nfa, EpsilonClosuresFollowTheLastTransitionFirst) {
    // A closure begins with the state itself, so even the accepting state, with no way out, has a
    // list of one.
    EXPECT_EQ(compile("").epsilon_closures, (std::vector<std::vector<std::size_t>>{{0, 1}, {1}}));
    Nfa nfa;
    for (int i = 0; i < 6; ++i) nfa.new_state();
    // 3 is added before 5, yet the closure of 0 is expected as 0, 5, 3.
    nfa.add_transition(0, Transition{Transition::Epsilon{}}, 3);
    nfa.add_transition(0, Transition{Transition::Epsilon{}}, 5);
    // A cycle: 1 -> 2 -> 1, entered from 4.
    nfa.add_transition(4, Transition{Transition::Epsilon{}}, 1);
    nfa.add_transition(1, Transition{Transition::Epsilon{}}, 2);
    nfa.add_transition(2, Transition{Transition::Epsilon{}}, 1);
    // A transition that consumes a character is not followed, so 0 stays out of the closure of 2.
    nfa.add_transition(2, Transition{Transition::Char{'x'}}, 0);
    // This automaton is put together by hand, so the closures are built explicitly once all
    // transitions are in place.
    build_epsilon_closures(nfa);
    EXPECT_EQ(nfa.epsilon_closures[0], (std::vector<std::size_t>{0, 5, 3}));
    // From 4 the walk reaches 1 and then 2; the edge back to 1 adds nothing, as a state is listed
    // once.
    EXPECT_EQ(nfa.epsilon_closures[4], (std::vector<std::size_t>{4, 1, 2}));
    EXPECT_EQ(nfa.epsilon_closures[2], (std::vector<std::size_t>{2, 1}));
}

TEST(Nfa, AddTransitionFromMissingStateIsAFault) {
    Nfa nfa;
    nfa.new_state();
    // The only state is 0, so 1 is the first missing source. The target exists, which leaves the
    // source as the reason for the fault.
    EXPECT_THROW(nfa.add_transition(1, Transition{Transition::Epsilon{}}, 0), InternalFault);
    EXPECT_TRUE(nfa.states[0].transitions.empty());
    // The refused call created no state: the next one still gets number 1.
    EXPECT_EQ(nfa.new_state(), 1u);
}

TEST(Nfa, GroupNumbering) {
    // The count includes group 0, so "abc" gives 1. Each copy made by a repetition numbers its
    // groups anew: "(a){2,3}" has three copies and gives 4, while "(a){0}" has none and gives 1.
    // Groups inside a lookahead count in its own automaton, so "(>:(a))(b)" gives 2.
    const struct {
        const char* pattern;
        std::uint32_t group_count;
    } rows[] = {{"abc", 1}, {"(a){2}", 3}, {"(a){1}", 2}, {"(a){0}", 1}, {"(a){2,3}", 4}, {"(a){2,}", 4},
                {"((a)(b))", 4}, {"(a)*", 2}, {"(>:(a))(b)", 2}};
    for (const auto& row : rows) EXPECT_EQ(compile(row.pattern).group_count, row.group_count) << row.pattern;

    const Nfa named = compile("(a)(?P<n>b)(c)");
    // Only the unnamed groups are listed here; group 2 is found through its name.
    EXPECT_EQ(named.group_order, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(named.group_names.at("n"), 2u);
    // When a name is used twice, the later group takes it.
    EXPECT_EQ(compile("(?<n>a)(?<n>b)").group_names.at("n"), 2u);
}

TEST(Nfa, NamedBackrefResolvesAtCompileTime) {
    // Before its group, or to an unknown name: group 0, which never matches.
    EXPECT_NE(dump(compile("\\g{n}(?<n>a)")).find("Backref(0)"), std::string::npos);
    EXPECT_NE(dump(compile("(?<n>a)\\g{n}")).find("Backref(1)"), std::string::npos);
    EXPECT_NE(dump(compile("(a)\\g{zz}")).find("Backref(0)"), std::string::npos);
}

TEST(Nfa, FlagsBelongToTheWholeAutomaton) {
    const Nfa n = compile("a(?i:b)(@ms:c)(?x:d)");
    EXPECT_TRUE(n.case_insensitive);
    EXPECT_TRUE(n.multiline);
    EXPECT_TRUE(n.dot_all);
    const Nfa outer = compile("(?i:a)(>:b)");
    EXPECT_TRUE(outer.case_insensitive);
    // "a" takes states 0 and 1, and an epsilon joins 1 to 2, where the lookahead begins.
    const auto* look = std::get_if<Transition::Lookahead>(&outer.states[2].transitions[0].first.kind);
    ASSERT_NE(look, nullptr);
    EXPECT_FALSE(look->nfa->case_insensitive);
}

TEST(Nfa, AsciiClassification) {
    EXPECT_TRUE(compile(".").is_ascii_only());
    EXPECT_TRUE(compile("abc[a-z]\\w").is_ascii_only());
    EXPECT_FALSE(compile("é").is_ascii_only());
    EXPECT_FALSE(compile("[é]").is_ascii_only());
    EXPECT_FALSE(compile("\\W").is_ascii_only());  // its table holds 128 to 255
    EXPECT_TRUE(compile("a(>:é)").is_ascii_only());  // sub-automata are judged on their own
}

TEST(Nfa, CopiesAreDeepAndIndependent) {
    // Held by pointer so that the original can be destroyed while the copy is still in use. The
    // lookahead within the lookbehind makes the copy go two levels deep.
    auto original = std::make_unique<Nfa>(compile("(<:a(>:b))c"));
    const std::string listing = dump(*original);
    Nfa copy = original->clone();
    EXPECT_EQ(dump(copy), listing);
    const auto* outer = std::get_if<Transition::Lookbehind>(&copy.states[0].transitions[0].first.kind);
    ASSERT_NE(outer, nullptr);
    const auto* orig_outer = std::get_if<Transition::Lookbehind>(&original->states[0].transitions[0].first.kind);
    EXPECT_NE(outer->nfa.get(), orig_outer->nfa.get());
    original.reset();  // the copy and its nested automata survive
    EXPECT_EQ(dump(copy), listing);
}

// A state's transition list keeps its first entry inside itself and the
// rest on the heap: copies, moves and growth give the same entries in the
// same order whichever side holds them, and an entry appended from the list
// itself survives the list's growth.
TEST(Nfa, TransitionListsCopyMoveAndGrow) {
    const auto filled = [](std::size_t n) {
        TransitionList list;
        for (std::size_t i = 0; i < n; ++i) {
            list.emplace_back(Transition{Transition::Char{static_cast<std::uint32_t>('a' + i)}}, i);
        }
        return list;
    };
    const auto spelled = [](const TransitionList& list) {
        std::string out;
        for (const auto& [t, target] : list) {
            const auto* c = std::get_if<Transition::Char>(&t.kind);
            out += c ? static_cast<char>(c->c) : '?';
            out += static_cast<char>('0' + target);
        }
        return out;
    };
    for (const std::size_t n : {0, 1, 2, 3, 5}) {
        const std::string want = spelled(filled(n));
        ASSERT_EQ(want.size(), 2 * n);
        TransitionList original = filled(n);
        const TransitionList copy = original;
        EXPECT_EQ(spelled(copy), want) << n;
        TransitionList moved = std::move(original);
        EXPECT_EQ(spelled(moved), want) << n;
        EXPECT_TRUE(original.empty()) << n;
        for (const std::size_t m : {0, 1, 4}) {
            TransitionList target = filled(m);
            target = copy;
            EXPECT_EQ(spelled(target), want) << n << " over " << m;
            TransitionList other = filled(m);
            other = std::move(target);
            EXPECT_EQ(spelled(other), want) << n << " over " << m;
        }
        if (n == 0) continue;
        TransitionList grown = filled(n);
        for (std::size_t k = 0; k < 4; ++k) grown.emplace_back(grown[0]);
        EXPECT_EQ(spelled(grown), want + want.substr(0, 2) + want.substr(0, 2) + want.substr(0, 2) + want.substr(0, 2))
            << n;
    }
}

TEST(Nfa, SizeLimitRefusedBeforeAllocating) {
    // Expanded, this would be 1000 * 1000 * 1000 copies of "a". Parsing accepts it, and the
    // refusal comes from from_expr.
    auto tree = parse("(((a{1000}){1000}){1000})");
    ASSERT_TRUE(tree);
    const auto nfa = Nfa::from_expr(*tree);
    ASSERT_FALSE(nfa);
    EXPECT_EQ(to_string(nfa.error()),
              "compilation error: automaton would exceed the size limit of 2000000 states and closure entries");
}

// The facts computed once for the plan and the engines.
TEST(NfaInfo, FactsOfSmallPatterns) {
    const struct {
        const char* pattern;
        bool backrefs, lookaround, nested_backrefs, may_match_empty, anchored_start;
        const char* prefix;
        int first_bytes;  // -1: no set
    } rows[] = {
        {"abc", false, false, false, false, false, "abc", 1},
        {"(ab)c|abd", false, false, false, false, false, "", 1},
        {"a*", false, false, false, true, false, "", -1},
        {"^ab", false, false, false, false, true, "", 1},
        {"(?m:^ab)", false, false, false, false, false, "", 1},
        {"(?i:ab)", false, false, false, false, false, "", 2},
        {"(a)\\1", true, false, false, false, false, "a", 1},
        {"x(>:(a)\\1)", false, true, true, false, false, "x", 1},
        {"(<:b)a", false, true, false, false, false, "", 1},
        {".b", false, false, false, false, false, "", -1},
        {"é|ü", false, false, false, false, false, "", 1},  // one lead byte for both
        // A lookahead at the start, and one that ends a lookbehind there,
        // narrow the first character; one that may match empty does not.
        {"(>:[A-Z])\\w+", false, true, false, false, false, "", 26},
        {"(<:\\s(>:[A-Z]))\\w+", false, true, false, false, false, "", 26},
        {"(>:[ab])[bc]", false, true, false, false, false, "", 1},
        {"(>:a*)b", false, true, false, false, false, "", 1},
        {"(>:é)\\w|x", false, true, false, false, false, "", 1},
        {"(<:a|b(>:c))\\w", false, true, false, false, false, "", 63},
        {"(<~:\\s)(>~:[A-Z])\\w", false, true, false, false, false, "", 63},
    };
    for (const auto& row : rows) {
        const Nfa nfa = compile(row.pattern);
        const NfaInfo& info = nfa.info;
        EXPECT_EQ(info.has_backrefs, row.backrefs) << row.pattern;
        EXPECT_EQ(info.has_lookaround, row.lookaround) << row.pattern;
        EXPECT_EQ(info.nested_backrefs, row.nested_backrefs) << row.pattern;
        EXPECT_EQ(info.may_match_empty, row.may_match_empty) << row.pattern;
        EXPECT_EQ(info.anchored_start, row.anchored_start) << row.pattern;
        EXPECT_EQ(info.prefix, row.prefix) << row.pattern;
        const int count = info.first_bytes ? static_cast<int>(std::count(info.first_bytes->begin(),
                                                                         info.first_bytes->end(), true))
                                           : -1;
        EXPECT_EQ(count, row.first_bytes) << row.pattern;
    }
    // Sub-automata are analyzed too.
    const Nfa outer = compile("(>:(b)\\1)");
    const auto look = lookaround_of(outer.states[outer.start].transitions[0].first);
    ASSERT_TRUE(look);
    EXPECT_TRUE(look->ahead);
    EXPECT_FALSE(look->negated);
    EXPECT_TRUE(look->body->info.has_backrefs);
    EXPECT_EQ(outer.info.total_states, outer.states.size() + look->body->states.size());
}

// The most characters a match holds: lookaround and anchors count nothing,
// a repetition without bound or past 64 characters gives none.
TEST(NfaInfo, LongestMatchInCharacters) {
    const struct {
        const char* pattern;
        int longest;  // -1: none
    } rows[] = {
        {"a", 1}, {"ab|c", 2}, {"(?:ab){3}", 6}, {"a?b{0,2}", 3}, {"(>:abc)d\\b$", 1}, {"é.", 2},
        {"", 0}, {"a*", -1}, {"(?:a|bc)+", -1}, {"a{64}", 64}, {"a{65}", -1}, {"(a)\\1", -1},
        // Branches of different lengths, a zero-width loop, a path too long
        // to count whatever the rest.
        {"(?:a|(?:b|cd)e)f", 4}, {"(?:\\b|)*a", 1}, {"a{40}(?:b{30})?", -1}, {"(?:a|b{64})c", -1},
    };
    // Worked out for lookaround bodies, the automata a lookbehind scan asks.
    for (const auto& row : rows) {
        const Nfa outer = compile(std::string("(<:") + row.pattern + ")");
        const auto look = lookaround_of(outer.states[outer.start].transitions[0].first);
        ASSERT_TRUE(look) << row.pattern;
        const auto longest = look->body->info.max_length;
        EXPECT_EQ(longest ? static_cast<int>(*longest) : -1, row.longest) << row.pattern;
    }
}

// The line-bound automaton: multiline on, dot-all off, no line feed in any
// literal or class; the original is unchanged.
TEST(Nfa, BoundToLines) {
    // The s flag, \s and [^x] each admit a line feed, so each has something to lose in the bound
    // copy.
    const Nfa nfa = compile("(?s:a\\s.[^x])");
    const Nfa bound = bound_to_lines(nfa);
    EXPECT_TRUE(bound.multiline);
    EXPECT_FALSE(bound.dot_all);
    EXPECT_TRUE(nfa.dot_all);
    EXPECT_FALSE(nfa.multiline);
    for (const State& state : bound.states) {
        for (const auto& [t, target] : state.transitions) {
            if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
                // The table holds one bit per byte value: the line feed, 10, is bit 2 of entry 1.
                EXPECT_EQ((k->table['\n' / 8] >> ('\n' % 8)) & 1, 0) << dump(bound);
            }
        }
    }
    // The loop above looks at classes only; a line feed written as a literal is checked through
    // the listing.
    EXPECT_EQ(dump(bound_to_lines(compile("a\\nb"))).find("Char(U+000A)"), std::string::npos);
}

}  // namespace
}  // namespace quarn
