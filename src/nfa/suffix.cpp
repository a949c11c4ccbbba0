// The suffix fact: a literal every match ends with, and a shape of what
// comes before it (R) under which a reverse search is exact for
// leftmost-longest. The search (engine/reverse/suffix.h) takes the
// occurrences k of the literal in order and runs the reversed automaton back
// from each occurrence's end, longest: rev(k) is the smallest start of a
// match whose literal sits at k. The first k with a rev(k) gives the
// leftmost start, provided no match starting before rev(k) puts its literal
// at a later occurrence k' > k. That can happen in general
// (`a[^!]*!Holmes|Holmes` on `a Holmes !Holmes`), so only two shapes of R
// are taken, each with its proof:
//   - Run: every consuming transition of R has one set S and R accepts
//     every non-empty run of S (S+ or S*). The longest run back from k
//     stops at s = rev(k) because the character before s is not in S (or s
//     is where the search began). A match from s' < s with its literal at
//     k' > k would have [s', k') inside R, a run of S covering s - 1.
//   - Separator: R is X then a non-empty run of S, every consuming
//     transition of X disjoint from S, and the literal's first character
//     not in S. The character before k is in S (the run of the match at k).
//     A match from s' < s with its literal at k' > k covers k with its R
//     part; text[k] begins the literal, so it is not in S and lies in X',
//     and so does k - 1, which is in S: impossible. `\w+\s+Holmes`.
// Both need the literal's states to be a plain chain (one way in, one way
// out) ending at the accepting state, and an automaton without assertions
// (a reverse run over part of the text would see false text edges).
// Tested by tests/unit/reverse_suffix_test.cpp.

#include <algorithm>
#include <set>
#include <vector>

#include "nfa/nfa.h"
#include "unicode/ascii.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

// A set of characters: bits for 0..255, ranges above.
struct CharSet {
    std::array<std::uint8_t, 32> table{};
    CodePointRanges above;
    bool operator==(const CharSet&) const = default;
    bool has(std::uint32_t c) const {
        if (c < 256) return (table[c / 8] >> (c % 8)) & 1;
        return std::any_of(above.begin(), above.end(), [&](const auto& r) { return r.first <= c && c <= r.second; });
    }
};

std::optional<CharSet> set_of(const Nfa& nfa, const Transition& t) {
    CharSet set;
    if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
        for (const std::uint32_t c : {ch->c, nfa.case_insensitive ? ascii_other_case(ch->c) : ch->c}) {
            if (c < 256) {
                set.table[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
            } else {
                set.above = {{c, c}};
            }
        }
        return set;
    }
    if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
        set.table = k->table;
        set.above = k->above;
        return set;
    }
    return std::nullopt;  // "." and backreferences: not taken
}

bool disjoint(const CharSet& a, const CharSet& b) {
    for (std::size_t i = 0; i < 32; ++i) {
        if (a.table[i] & b.table[i]) return false;
    }
    for (const auto& [lo, hi] : a.above) {
        for (const auto& [blo, bhi] : b.above) {
            if (lo <= bhi && blo <= hi) return false;
        }
    }
    return true;
}

bool subset(const CharSet& a, const CharSet& b) {
    for (std::size_t i = 0; i < 32; ++i) {
        if (a.table[i] & ~b.table[i]) return false;
    }
    for (const auto& [lo, hi] : a.above) {
        const bool covered = std::any_of(b.above.begin(), b.above.end(),
                                         [&](const auto& r) { return r.first <= lo && hi <= r.second; });
        if (!covered) return false;
    }
    return true;
}

bool is_plain_zero_width(const Transition& t) {
    return std::holds_alternative<Transition::Epsilon>(t.kind) ||
           std::holds_alternative<Transition::GroupStart>(t.kind) ||
           std::holds_alternative<Transition::GroupEnd>(t.kind);
}

struct Chain {
    std::size_t entry;  // the state where the literal begins
    Literal literal;
    std::uint32_t first_char = 0;
};

// The literal chain into the accepting state, walked back while each state
// has one way in, and then shortened from the front until each of its
// states has one way out.
std::optional<Chain> literal_chain(const Nfa& nfa, const Predecessors& into) {
    struct Link {
        std::size_t from;
        const Transition* t;
    };
    std::vector<Link> links;  // from the accepting state back
    std::vector<bool> on_chain(nfa.states.size(), false);
    std::size_t cur = nfa.accept;
    on_chain[cur] = true;
    while (into[cur].size() == 1) {
        const auto [t, from] = into[cur][0];
        const bool literal = std::holds_alternative<Transition::Char>(t->kind);
        if (!literal && !is_plain_zero_width(*t)) break;
        if (on_chain[from]) break;
        links.push_back({from, t});
        on_chain[from] = true;
        cur = from;
    }
    // Front to back; drop links from the front while their state has other ways out.
    std::reverse(links.begin(), links.end());
    std::size_t first = 0;
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (nfa.states[links[i].from].transitions.size() != 1) first = i + 1;
    }
    Chain chain;
    chain.entry = first < links.size() ? links[first].from : nfa.accept;
    if (chain.entry == nfa.start) return std::nullopt;  // the whole pattern is the literal
    std::string text;
    bool first_seen = false;
    for (std::size_t i = first; i < links.size(); ++i) {
        const auto* ch = std::get_if<Transition::Char>(&links[i].t->kind);
        if (ch == nullptr) continue;
        if (!first_seen) {
            chain.first_char = ch->c;
            first_seen = true;
        }
        const std::string bytes = utf8(ch->c);
        for (std::size_t b = 0; b < bytes.size(); ++b) {
            ByteChoice choice;
            choice.count = 1;
            choice.bytes[0] = static_cast<std::uint8_t>(bytes[b]);
            if (b == 0 && nfa.case_insensitive && ascii_other_case(ch->c) != ch->c) {
                choice.count = 2;
                choice.bytes[1] = static_cast<std::uint8_t>(ascii_other_case(ch->c));
                std::sort(choice.bytes.begin(), choice.bytes.begin() + 2);
            }
            chain.literal.push_back(choice);
        }
    }
    if (chain.literal.empty() || chain.entry == nfa.start) return std::nullopt;
    return chain;
}

// The states reached from `from` through zero-width transitions, not going
// on from the literal's entry.
std::vector<std::size_t> closure(const Nfa& nfa, std::size_t entry, std::vector<std::size_t> from) {
    std::vector<bool> seen(nfa.states.size(), false);
    std::vector<std::size_t> out;
    while (!from.empty()) {
        const std::size_t s = from.back();
        from.pop_back();
        if (seen[s]) continue;
        seen[s] = true;
        out.push_back(s);
        if (s == entry) continue;
        for (const auto& [t, to] : nfa.states[s].transitions) {
            if (!is_consuming(t)) from.push_back(to);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Run: every consuming transition before the literal has set S, and the
// part before accepts every run of S of length one and more (empty or not).
// T(n), the states after n characters from the start, is followed until it
// repeats; the literal's entry must be in each T(n) with n >= 1.
bool is_run(const Nfa& nfa, const Chain& chain, const CharSet& s) {
    std::set<std::vector<std::size_t>> seen;
    std::vector<std::size_t> current = closure(nfa, chain.entry, {nfa.start});
    for (int n = 1; n <= 64; ++n) {
        std::vector<std::size_t> next;
        for (const std::size_t q : current) {
            if (q == chain.entry) continue;
            for (const auto& [t, to] : nfa.states[q].transitions) {
                if (!is_consuming(t)) continue;
                const auto set = set_of(nfa, t);
                if (!set || !(*set == s)) return false;
                next.push_back(to);
            }
        }
        current = closure(nfa, chain.entry, std::move(next));
        if (!std::binary_search(current.begin(), current.end(), chain.entry)) return false;
        if (!seen.insert(current).second) return true;  // the sequence repeats from here
    }
    return false;
}

// Separator: on every path from the start to the literal, the consuming
// transitions are some disjoint from S, then at least one inside S.
bool is_separated(const Nfa& nfa, const Chain& chain, const CharSet& s) {
    if (s.has(chain.first_char) || (nfa.case_insensitive && s.has(ascii_other_case(chain.first_char)))) return false;
    std::vector<std::array<bool, 2>> seen(nfa.states.size(), {false, false});
    std::vector<std::pair<std::size_t, int>> stack{{nfa.start, 0}};  // phase 0: in X, 1: in the run of S
    while (!stack.empty()) {
        const auto [q, phase] = stack.back();
        stack.pop_back();
        if (seen[q][static_cast<std::size_t>(phase)]) continue;
        seen[q][static_cast<std::size_t>(phase)] = true;
        if (q == chain.entry) {
            if (phase == 0) return false;  // no run of S before the literal
            continue;
        }
        for (const auto& [t, to] : nfa.states[q].transitions) {
            if (!is_consuming(t)) {
                stack.emplace_back(to, phase);
                continue;
            }
            const auto set = set_of(nfa, t);
            if (!set) return false;
            if (subset(*set, s)) {
                stack.emplace_back(to, 1);
            } else if (phase == 0 && disjoint(*set, s)) {
                stack.emplace_back(to, 0);
            } else {
                return false;
            }
        }
    }
    return true;
}

bool ascii_only(const CharSet& set) {
    return set.above.empty() && std::all_of(set.table.begin() + 16, set.table.end(), [](std::uint8_t b) { return b == 0; });
}

std::array<bool, 128> ascii_table(const CharSet& set) {
    std::array<bool, 128> out{};
    for (std::uint32_t c = 0; c < 128; ++c) out[c] = set.has(c);
    return out;
}

// Whether the part before the literal accepts exactly T+ S+ (T* S+ with
// `t_may_be_empty`), T and S disjoint: the subsets of states the automaton
// reaches, over the two symbols, walked beside a small automaton of that
// language; at every pair the literal's entry is in the subset exactly
// when that automaton accepts, and both die together. Any other set on a
// transition refuses.
bool is_two_runs(const Nfa& nfa, const Chain& chain, const CharSet& t, const CharSet& s, bool t_may_be_empty) {
    enum Ref { kBegin, kInT, kInS, kDead };
    auto step = [&](Ref r, bool symbol_is_t) {
        if (symbol_is_t) return r == kBegin || r == kInT ? kInT : kDead;
        if (r == kInT || r == kInS || (r == kBegin && t_may_be_empty)) return kInS;
        return kDead;
    };
    std::set<std::pair<std::vector<std::size_t>, int>> seen;
    std::vector<std::pair<std::vector<std::size_t>, Ref>> todo{{closure(nfa, chain.entry, {nfa.start}), kBegin}};
    while (!todo.empty()) {
        auto [states, r] = std::move(todo.back());
        todo.pop_back();
        if (!seen.insert({states, r}).second) continue;
        if (seen.size() > 256) return false;
        const bool at_entry = std::binary_search(states.begin(), states.end(), chain.entry);
        if (at_entry != (r == kInS)) return false;
        for (const bool symbol_is_t : {true, false}) {
            std::vector<std::size_t> next;
            for (const std::size_t q : states) {
                if (q == chain.entry) continue;
                for (const auto& [tr, to] : nfa.states[q].transitions) {
                    if (!is_consuming(tr)) continue;
                    const auto set = set_of(nfa, tr);
                    if (!set || (!(*set == t) && !(*set == s))) return false;
                    if ((*set == t) == symbol_is_t) next.push_back(to);
                }
            }
            const Ref after = step(r, symbol_is_t);
            if (next.empty() != (after == kDead)) return false;
            if (next.empty()) continue;
            todo.emplace_back(closure(nfa, chain.entry, std::move(next)), after);
        }
    }
    return true;
}

// The two ASCII runs of a separator shape, when it is one.
std::optional<SuffixFact::AsciiRuns> ascii_runs(const Nfa& nfa, const Chain& chain, const CharSet& s) {
    if (!ascii_only(s)) return std::nullopt;
    // T: the one other set on the transitions before the literal's entry.
    std::optional<CharSet> t;
    std::vector<bool> seen(nfa.states.size(), false);
    std::vector<std::size_t> stack{nfa.start};
    while (!stack.empty()) {
        const std::size_t q = stack.back();
        stack.pop_back();
        if (seen[q] || q == chain.entry) continue;
        seen[q] = true;
        for (const auto& [tr, to] : nfa.states[q].transitions) {
            stack.push_back(to);
            if (!is_consuming(tr)) continue;
            const auto set = set_of(nfa, tr);
            if (!set) return std::nullopt;
            if (*set == s) continue;
            if (t && !(*set == *t)) return std::nullopt;
            t = set;
        }
    }
    if (!t || !disjoint(*t, s) || !ascii_only(*t)) return std::nullopt;
    for (const bool empty : {false, true}) {
        if (is_two_runs(nfa, chain, *t, s, empty)) {
            return SuffixFact::AsciiRuns{ascii_table(s), ascii_table(*t), empty};
        }
    }
    return std::nullopt;
}

// The most bytes one character of a transition's set takes.
std::size_t widest(const CharSet& set) {
    std::uint32_t top = 0;
    for (const auto& range : set.above) top = std::max(top, range.second);
    if (top > 0) return utf8(top).size();
    for (std::size_t i = 16; i < 32; ++i) {
        if (set.table[i] != 0) return 2;
    }
    return 1;
}

// The longest path in bytes from the start to the literal's entry, or
// nothing when a loop that consumes lies on one: Bellman-Ford's relaxation,
// which settles within as many rounds as there are states unless such a
// loop keeps raising it. Large automata are taken as unbounded.
std::optional<std::size_t> max_before(const Nfa& nfa, const Chain& chain) {
    constexpr std::size_t kMaxStates = 2048;
    const std::size_t n = nfa.states.size();
    if (n > kMaxStates) return std::nullopt;
    std::vector<std::optional<std::size_t>> most(n);
    most[nfa.start] = 0;
    for (std::size_t round = 0; round <= n; ++round) {
        bool raised = false;
        for (std::size_t q = 0; q < n; ++q) {
            if (!most[q] || q == chain.entry) continue;
            for (const auto& [t, to] : nfa.states[q].transitions) {
                std::size_t width = 0;
                if (is_consuming(t)) {
                    const auto set = set_of(nfa, t);
                    if (!set) return std::nullopt;
                    width = widest(*set);
                }
                if (!most[to] || *most[to] < *most[q] + width) {
                    most[to] = *most[q] + width;
                    raised = true;
                }
            }
        }
        if (!raised) return most[chain.entry];
    }
    return std::nullopt;
}

}  // namespace

std::optional<SuffixFact> end_suffix_fact(const Nfa& nfa) {
    if (nfa.multiline || nfa.accept >= nfa.states.size()) return std::nullopt;
    Nfa open = nfa;
    for (auto& state : open.states) {
        for (auto& [t, to] : state.transitions) {
            if (std::holds_alternative<Transition::StartAnchor>(t.kind)) return std::nullopt;
            if (!std::holds_alternative<Transition::EndAnchor>(t.kind)) continue;
            if (to != nfa.accept) return std::nullopt;  // a $ with more to come
            t.kind = Transition::Epsilon{};
        }
    }
    auto fact = suffix_fact(open);
    // Only the walks answer from the end: without them the reversed
    // automaton does, as for any end-anchored automaton.
    if (!fact || (!fact->ascii_run && !fact->ascii_runs)) return std::nullopt;
    return fact;
}

std::optional<SuffixFact> suffix_fact(const Nfa& nfa) {
    if (nfa.start >= nfa.states.size() || nfa.accept >= nfa.states.size()) return std::nullopt;
    if (!nfa.states[nfa.accept].transitions.empty()) return std::nullopt;
    // The chain needs one way into the accepting state: most patterns fail
    // here, before the predecessor lists are built.
    std::size_t ways_in = 0;
    for (const auto& state : nfa.states) {
        for (const auto& edge : state.transitions) ways_in += edge.second == nfa.accept;
    }
    if (ways_in != 1) return std::nullopt;
    const Predecessors into(nfa);
    const auto chain = literal_chain(nfa, into);
    if (!chain) return std::nullopt;
    // S: the set of the transitions that reach the literal's entry without
    // consuming more; all must be the same.
    std::optional<CharSet> s;
    std::vector<bool> seen(nfa.states.size(), false);
    std::vector<std::size_t> stack{chain->entry};
    while (!stack.empty()) {
        const std::size_t q = stack.back();
        stack.pop_back();
        if (seen[q]) continue;
        seen[q] = true;
        for (const auto& [t, from] : into[q]) {
            if (!is_consuming(*t)) {
                stack.push_back(from);
                continue;
            }
            const auto set = set_of(nfa, *t);
            if (!set || (s && !(*set == *s))) return std::nullopt;
            s = set;
        }
    }
    if (!s) return std::nullopt;
    if (is_run(nfa, *chain, *s)) {
        SuffixFact fact;
        fact.literal = chain->literal;
        if (s->above.empty() && std::all_of(s->table.begin() + 16, s->table.end(), [](std::uint8_t b) { return b == 0; })) {
            std::array<bool, 128> run{};
            for (std::uint32_t c = 0; c < 128; ++c) run[c] = s->has(c);
            fact.ascii_run = run;
        }
        const auto before = closure(nfa, chain->entry, {nfa.start});
        fact.run_may_be_empty = std::binary_search(before.begin(), before.end(), chain->entry);
        fact.max_before = max_before(nfa, *chain);
        return fact;
    }
    if (is_separated(nfa, *chain, *s)) {
        SuffixFact fact;
        fact.literal = chain->literal;
        fact.shape = SuffixFact::Shape::Separator;
        fact.max_before = max_before(nfa, *chain);
        fact.ascii_runs = ascii_runs(nfa, *chain, *s);
        return fact;
    }
    return std::nullopt;
}

}  // namespace quarn
