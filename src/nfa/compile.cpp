// The compiler from syntax tree to automaton: a Thompson construction in
// which every construct creates its own states, joins its pieces with
// Epsilon transitions and returns a fragment whose exit has no outgoing
// transition yet. Three things are decided here and nowhere else:
//   - the order of transitions leaving a state, which is the order the
//     simulator explores them in (greedy and lazy repetition differ only in
//     it, and it decides the reported captures);
//   - group numbers, handed out in compile order, so a group inside a counted
//     repetition gets one number per copy ("(a){2}" has groups 1 and 2);
//   - the mode flags, which belong to the whole automaton: "a(?i:b)" lets
//     the leading a match "A" too.
// Lookaround bodies become complete automata of their own, owned by their
// transition, with their own group numbers and flags.
//
// Size: before anything is allocated, a pre-pass counts the states and
// Epsilon transitions the tree will need (every copy and sub-automaton
// included) and refuses a tree whose lower bound of states plus closure
// entries exceeds kMaxAutomatonSize; epsilon-closure lists are built
// afterwards against what is left of the same budget. Tested by tests/unit/nfa_test.cpp.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "error/fault.h"
#include "error/limits.h"
#include "error/overloaded.h"
#include "nfa/nfa.h"

namespace quarn {
namespace {

using Count = std::uint64_t;
constexpr Count kSaturated = std::numeric_limits<Count>::max() / 4;

Count add(Count a, Count b) { return std::min(a + b, kSaturated); }
Count mul(Count a, Count b) {
    if (a == 0 || b == 0) return 0;
    if (a > kSaturated / b) return kSaturated;
    return a * b;
}

// What compile_expr will create for e, sub-automata included: states and
// Epsilon transitions. Every state heads its own closure list, and every
// Epsilon transition puts its target (never its source, never twice from
// one state) into its source's list, so 2 * states + epsilons is a lower
// bound of the automaton's size. Recursion depth follows the tree's
// nesting, which the parser bounds.
struct Size {
    Count states = 0;
    Count epsilons = 0;
};

Size plus(Size a, Size b) { return {add(a.states, b.states), add(a.epsilons, b.epsilons)}; }
Size times(Count n, Size a) { return {mul(n, a.states), mul(n, a.epsilons)}; }
constexpr Size kEmpty{2, 1};  // compile_empty: two states, one Epsilon
constexpr Size kSingle{2, 0};  // two states joined by one non-Epsilon transition

Size size_of(const Expr& e);

Size quantified_size(const Expr& body, const Quantifier& q) {
    const Size b = size_of(body);
    // n copies joined by n - 1 Epsilon transitions.
    const auto chain = [&](std::uint32_t n) { return n == 0 ? kEmpty : plus(times(n, b), {0, Count{n} - 1}); };
    switch (q.kind) {
        case Quantifier::Kind::ZeroOrMore:
            return plus(b, {2, 4});
        case Quantifier::Kind::OneOrMore:
        case Quantifier::Kind::ZeroOrOne:
            return plus(b, {2, 3});
        case Quantifier::Kind::Exactly:
            return chain(q.min);
        case Quantifier::Kind::AtLeast:
            return plus(chain(q.min), plus(b, {2, 5}));
        case Quantifier::Kind::Range: {
            const Count r = q.max - q.min;
            if (r == 0) return chain(q.min);
            return plus(chain(q.min), plus(times(r, plus(b, {0, 2})), {2, 2}));
        }
    }
    return {kSaturated, kSaturated};
}

Size size_of(const Expr& e) {
    return std::visit(
        Overloaded{
            [](const Expr::Empty&) { return kEmpty; },
            [](const Expr::Concat& x) {
                if (x.items.empty()) return kEmpty;
                Size n{0, x.items.size() - 1};
                for (const auto& item : x.items) n = plus(n, size_of(item));
                return n;
            },
            [](const Expr::Alternation& x) {
                if (x.items.empty()) return kEmpty;
                if (x.items.size() == 1) return size_of(x.items[0]);
                Size n{2, 2 * x.items.size()};
                for (const auto& item : x.items) n = plus(n, size_of(item));
                return n;
            },
            [](const Expr::Quantified& x) { return quantified_size(*x.expr, x.quantifier); },
            [](const Expr::Group& x) { return plus(kSingle, size_of(*x.expr)); },
            [](const Expr::NamedGroup& x) { return plus(kSingle, size_of(*x.expr)); },
            [](const Expr::NonCapturing& x) { return size_of(*x.expr); },
            [](const Expr::Atomic& x) { return size_of(*x.expr); },
            [](const Expr::Conditional& x) { return size_of(*x.expr); },
            [](const Expr::ModeFlags& x) { return size_of(*x.expr); },
            [](const Expr::Lookahead& x) { return plus(kSingle, size_of(*x.expr)); },
            [](const Expr::NegativeLookahead& x) { return plus(kSingle, size_of(*x.expr)); },
            [](const Expr::Lookbehind& x) { return plus(kSingle, size_of(*x.expr)); },
            [](const Expr::NegativeLookbehind& x) { return plus(kSingle, size_of(*x.expr)); },
            [](const auto&) { return kSingle; },
        },
        e.node);
}

// A counted repetition whose maximum is below its minimum; the parser refuses
// these, so only a tree built by hand can hold one.
const Quantifier* reversed_range(const Expr& e) {
    const Quantifier* found = nullptr;
    std::vector<const Expr*> stack{&e};
    while (!stack.empty() && found == nullptr) {
        const Expr* x = stack.back();
        stack.pop_back();
        std::visit(Overloaded{
                       [&](const Expr::Concat& c) { for (const auto& i : c.items) stack.push_back(&i); },
                       [&](const Expr::Alternation& c) { for (const auto& i : c.items) stack.push_back(&i); },
                       [&](const Expr::Quantified& q) {
                           if (q.quantifier.kind == Quantifier::Kind::Range && q.quantifier.max < q.quantifier.min) {
                               found = &q.quantifier;
                           }
                           stack.push_back(q.expr.get());
                       },
                       [&](const Expr::Group& g) { stack.push_back(g.expr.get()); },
                       [&](const Expr::NamedGroup& g) { stack.push_back(g.expr.get()); },
                       [&](const Expr::NonCapturing& g) { stack.push_back(g.expr.get()); },
                       [&](const Expr::Atomic& g) { stack.push_back(g.expr.get()); },
                       [&](const Expr::Conditional& g) { stack.push_back(g.expr.get()); },
                       [&](const Expr::ModeFlags& g) { stack.push_back(g.expr.get()); },
                       [&](const Expr::Lookahead& g) { stack.push_back(g.expr.get()); },
                       [&](const Expr::NegativeLookahead& g) { stack.push_back(g.expr.get()); },
                       [&](const Expr::Lookbehind& g) { stack.push_back(g.expr.get()); },
                       [&](const Expr::NegativeLookbehind& g) { stack.push_back(g.expr.get()); },
                       [](const auto&) {},
                   },
                   x->node);
    }
    return found;
}

Transition epsilon() { return Transition{Transition::Epsilon{}}; }

// An Epsilon transition from one state to another. Out of line, like
// mark_group: a Transition is large, and the functions that join fragments
// recurse once per level of the tree, so their frames hold none.
[[gnu::noinline]] void link(Nfa& nfa, std::size_t from, std::size_t to) { nfa.add_transition(from, epsilon(), to); }

// The group's marks around its body: o -GroupStart-> body -GroupEnd-> c.
[[gnu::noinline]] void mark_group(Nfa& nfa, std::uint32_t number, std::size_t o, Fragment body, std::size_t c) {
    nfa.add_transition(o, Transition{Transition::GroupStart{number}}, body.in);
    nfa.add_transition(body.out, Transition{Transition::GroupEnd{number}}, c);
}

// The class's ranges are worked out once (negation applied) and give both
// the table, from their part up to U+00FF, and the ranges above it.
Transition::Class class_of(const CharacterClass& cls) {
    std::array<std::uint8_t, 32> table{};
    CodePointRanges above;
    for (auto [lo, hi] : cls.to_ranges()) {
        if (lo <= 0xFF) {
            // Bits lo..top, a whole byte at a time where it can.
            const std::uint32_t top = std::min<std::uint32_t>(hi, 0xFF);
            std::uint32_t j = lo;
            for (; j <= top && j % 8 != 0; ++j) table[j / 8] |= static_cast<std::uint8_t>(1u << (j % 8));
            for (; j + 7 <= top; j += 8) table[j / 8] = 0xFF;
            for (; j <= top; ++j) table[j / 8] |= static_cast<std::uint8_t>(1u << (j % 8));
        }
        if (hi <= 0xFF) continue;
        above.emplace_back(std::max<std::uint32_t>(lo, 0x100), hi);
    }
    return Transition::Class{table, std::move(above), cls.negated};
}

Transition class_transition(const CharacterClass& cls) { return Transition{class_of(cls)}; }

// \d, \s, \w and their negations, each worked out once per process: the
// Unicode word class alone has hundreds of ranges to sort and merge.
Transition::Class shorthand_class(char letter) {
    const auto make = [](char l) {
        const bool negated = l >= 'A' && l <= 'Z';
        const auto lower = static_cast<std::uint32_t>(negated ? l - 'A' + 'a' : l);
        return class_of(CharacterClass{{ClassItem{ClassItem::Predefined{lower}}}, negated});
    };
    static constexpr std::string_view kKnown = "dDsSwW";
    static const std::array<Transition::Class, 6> known = [&] {
        std::array<Transition::Class, 6> out;
        for (std::size_t i = 0; i < kKnown.size(); ++i) out[i] = make(kKnown[i]);
        return out;
    }();
    const std::size_t at = kKnown.find(letter);
    return at == std::string_view::npos ? make(letter) : known[at];
}

// Two fresh states joined by one transition, moved straight into the first
// (add_transition checks a source made elsewhere, and moves it once more).
Fragment single(Nfa& nfa, Transition&& t) {
    const std::size_t s = nfa.new_state();
    const std::size_t e = nfa.new_state();
    nfa.states[s].transitions.emplace_back(std::move(t), e);
    return {s, e};
}

Nfa compile_automaton(const Expr& expr, std::size_t states);

Fragment compile_group(Nfa& nfa, const Expr& x, const std::string* name);
Fragment compile_quantified(Nfa& nfa, const Expr& x, const Quantifier& q);

}  // namespace

Fragment compile_empty(Nfa& nfa) { return single(nfa, epsilon()); }

Fragment compile_backref(Nfa& nfa, std::uint32_t group) {
    return single(nfa, Transition{Transition::Backref{group}});
}

Fragment compile_word_boundary(Nfa& nfa, bool negated) {
    return negated ? single(nfa, Transition{Transition::NonWordBoundary{}})
                   : single(nfa, Transition{Transition::WordBoundary{}});
}

namespace {

enum class Look { Ahead, NotAhead, Behind, NotBehind };

// Kept out of line, like the empty automaton below: the transition and the
// automaton are large, and a frame of the recursion through nested
// lookarounds holds only a pointer.
[[gnu::noinline]] Fragment lookaround_fragment(Nfa& nfa, Box<Nfa> sub, Look look) {
    switch (look) {
        case Look::Ahead: return single(nfa, Transition{Transition::Lookahead{std::move(sub)}});
        case Look::NotAhead: return single(nfa, Transition{Transition::NegativeLookahead{std::move(sub)}});
        case Look::Behind: return single(nfa, Transition{Transition::Lookbehind{std::move(sub)}});
        case Look::NotBehind: return single(nfa, Transition{Transition::NegativeLookbehind{std::move(sub)}});
    }
    fault("lookaround_fragment: unknown kind");
}

[[gnu::noinline]] Box<Nfa> empty_automaton() { return Box<Nfa>(Nfa{}); }

// The body is compiled first, into its own automaton, so the two outer
// states are numbered consecutively whatever the body's size.
Fragment compile_lookaround(Nfa& nfa, const Expr& body, Look look) {
    Box<Nfa> sub = empty_automaton();
    const Fragment f = compile_expr(*sub, body);
    sub->start = f.in;
    sub->accept = f.out;
    return lookaround_fragment(nfa, std::move(sub), look);
}

}  // namespace

Fragment compile_lookahead(Nfa& nfa, const Expr& body, bool positive) {
    return compile_lookaround(nfa, body, positive ? Look::Ahead : Look::NotAhead);
}

Fragment compile_lookbehind(Nfa& nfa, const Expr& body, bool positive) {
    return compile_lookaround(nfa, body, positive ? Look::Behind : Look::NotBehind);
}

namespace {

// One member per kind of node, so that the visitor is one reference wide:
// compile_expr recurses once per level of the tree, and an Overloaded of
// capturing lambdas would put every capture on each frame.
struct CompileNode {
    Nfa& nfa;
    Fragment operator()(const Expr::Empty&) const { return compile_empty(nfa); }
    Fragment operator()(const Expr::Literal& x) const { return single(nfa, Transition{Transition::Char{x.c}}); }
    Fragment operator()(const Expr::Dot&) const { return single(nfa, Transition{Transition::Any{}}); }
    Fragment operator()(const Expr::Concat& x) const {
        if (x.items.empty()) return compile_empty(nfa);
        const Fragment first = compile_expr(nfa, x.items[0]);
        Fragment last = first;
        for (std::size_t i = 1; i < x.items.size(); ++i) {
            const Fragment next = compile_expr(nfa, x.items[i]);
            link(nfa, last.out, next.in);
            last = next;
        }
        return Fragment{first.in, last.out};
    }
    Fragment operator()(const Expr::Alternation& x) const {
        if (x.items.empty()) return compile_empty(nfa);
        if (x.items.size() == 1) return compile_expr(nfa, x.items[0]);
        const std::size_t s = nfa.new_state();
        const std::size_t e = nfa.new_state();
        for (const auto& item : x.items) {
            const Fragment f = compile_expr(nfa, item);
            link(nfa, s, f.in);
            link(nfa, f.out, e);
        }
        return Fragment{s, e};
    }
    Fragment operator()(const Expr::CharClass& x) const { return single(nfa, class_transition(x.cls)); }
    Fragment operator()(const Expr::Quantified& x) const { return compile_quantified(nfa, *x.expr, x.quantifier); }
    Fragment operator()(const Expr::Group& x) const { return compile_group(nfa, *x.expr, nullptr); }
    Fragment operator()(const Expr::NonCapturing& x) const { return compile_expr(nfa, *x.expr); }
    Fragment operator()(const Expr::NamedGroup& x) const { return compile_group(nfa, *x.expr, &x.name); }
    Fragment operator()(const Expr::StartAnchor&) const { return single(nfa, Transition{Transition::StartAnchor{}}); }
    Fragment operator()(const Expr::EndAnchor&) const { return single(nfa, Transition{Transition::EndAnchor{}}); }
    Fragment operator()(const Expr::Backref& x) const { return compile_backref(nfa, x.number); }
    Fragment operator()(const Expr::RelativeBackref& x) const {
        return single(nfa, Transition{Transition::RelativeBackref{x.offset}});
    }
    // A name resolves to the most recent group compiled so far with
    // it; a later group or an unknown name gives group 0, which never
    // matches.
    Fragment operator()(const Expr::NamedBackref& x) const {
        const auto it = nfa.group_names.find(x.name);
        return compile_backref(nfa, it == nfa.group_names.end() ? 0 : it->second);
    }
    Fragment operator()(const Expr::Shorthand& x) const {
        return single(nfa, Transition{shorthand_class(x.letter)});
    }
    Fragment operator()(const Expr::WordBoundary&) const { return compile_word_boundary(nfa, false); }
    Fragment operator()(const Expr::NonWordBoundary&) const { return compile_word_boundary(nfa, true); }
    Fragment operator()(const Expr::Lookahead& x) const { return compile_lookahead(nfa, *x.expr, true); }
    Fragment operator()(const Expr::NegativeLookahead& x) const { return compile_lookahead(nfa, *x.expr, false); }
    Fragment operator()(const Expr::Lookbehind& x) const { return compile_lookbehind(nfa, *x.expr, true); }
    Fragment operator()(const Expr::NegativeLookbehind& x) const { return compile_lookbehind(nfa, *x.expr, false); }
    // Atomic and conditional groups have no construct of their own:
    // they behave as their one sub-expression.
    Fragment operator()(const Expr::Atomic& x) const { return compile_expr(nfa, *x.expr); }
    Fragment operator()(const Expr::Conditional& x) const { return compile_expr(nfa, *x.expr); }
    // A flag, once set, holds for the whole automaton, before the
    // group as well as inside and after it.
    Fragment operator()(const Expr::ModeFlags& x) const {
        for (const char f : x.flags) {
            if (f == 'i') nfa.case_insensitive = true;
            if (f == 'm') nfa.multiline = true;
            if (f == 's') nfa.dot_all = true;
        }
        return compile_expr(nfa, *x.expr);
    }
};

}  // namespace

Fragment compile_expr(Nfa& nfa, const Expr& e) { return std::visit(CompileNode{nfa}, e.node); }

namespace {

// The group takes its number before its body is compiled, so nested groups
// are numbered in the order of their opening parentheses.
Fragment compile_group(Nfa& nfa, const Expr& x, const std::string* name) {
    const std::uint32_t number = nfa.group_count;
    nfa.group_count = number + 1;
    if (name == nullptr) {
        nfa.group_order.push_back(number);
    } else {
        nfa.group_names[*name] = number;
    }
    const std::size_t o = nfa.new_state();
    const Fragment body = compile_expr(nfa, x);
    const std::size_t c = nfa.new_state();
    mark_group(nfa, number, o, body, c);
    return {o, c};
}

Fragment chain(Nfa& nfa, const Expr& x, std::uint32_t copies) {
    const Fragment first = compile_expr(nfa, x);
    Fragment last = first;
    for (std::uint32_t i = 1; i < copies; ++i) {
        const Fragment next = compile_expr(nfa, x);
        link(nfa, last.out, next.in);
        last = next;
    }
    return {first.in, last.out};
}

Fragment prefix(Nfa& nfa, const Expr& x, std::uint32_t copies) {
    return copies == 0 ? compile_empty(nfa) : chain(nfa, x, copies);
}

// Star, plus and question mark: the body b, then s and e. The greedy form
// lists "enter the body" before "skip it"; the lazy form the other way round.
Fragment compile_simple(Nfa& nfa, const Expr& x, Quantifier::Kind kind, bool greedy) {
    const Fragment b = compile_expr(nfa, x);
    const std::size_t s = nfa.new_state();
    const std::size_t e = nfa.new_state();
    auto eps = [&](std::size_t from, std::size_t to) { link(nfa, from, to); };
    switch (kind) {
        case Quantifier::Kind::ZeroOrMore:
            if (greedy) {
                eps(s, b.in), eps(s, e), eps(b.out, b.in), eps(b.out, e);
            } else {
                eps(s, e), eps(s, b.in), eps(b.out, e), eps(b.out, b.in);
            }
            break;
        case Quantifier::Kind::OneOrMore:
            if (greedy) {
                eps(s, b.in), eps(b.out, b.in), eps(b.out, e);
            } else {
                eps(s, b.in), eps(b.out, e), eps(b.out, b.in);
            }
            break;
        default:  // ZeroOrOne, always greedy
            eps(s, b.in), eps(s, e), eps(b.out, e);
            break;
    }
    return {s, e};
}

// Counted repetition: copies of the body. Kept out of line, so that the
// frame of the recursion through star, plus and question mark, which
// nest once per level, holds none of its locals.
[[gnu::noinline]] Fragment compile_counted(Nfa& nfa, const Expr& x, const Quantifier& q) {
    switch (q.kind) {
        case Quantifier::Kind::ZeroOrMore:
        case Quantifier::Kind::OneOrMore:
        case Quantifier::Kind::ZeroOrOne:
            return compile_simple(nfa, x, q.kind, q.greedy);
        case Quantifier::Kind::Exactly:
            return q.min == 0 ? compile_empty(nfa) : chain(nfa, x, q.min);
        case Quantifier::Kind::AtLeast: {
            const Fragment p = prefix(nfa, x, q.min);
            const Fragment star = compile_simple(nfa, x, Quantifier::Kind::ZeroOrMore, q.greedy);
            link(nfa, p.out, star.in);
            return {p.in, star.out};
        }
        case Quantifier::Kind::Range: {
            const Fragment p = prefix(nfa, x, q.min);
            const std::uint32_t r = q.max - q.min;
            if (r == 0) return p;
            const std::size_t s = nfa.new_state();
            const std::size_t e = nfa.new_state();
            link(nfa, s, p.in);
            std::size_t t = p.out;
            for (std::uint32_t i = 0; i < r; ++i) {
                const Fragment c = compile_expr(nfa, x);
                if (q.greedy) {
                    link(nfa, t, c.in);
                    link(nfa, t, e);
                } else {
                    link(nfa, t, e);
                    link(nfa, t, c.in);
                }
                t = c.out;
            }
            link(nfa, t, e);
            return {s, e};
        }
    }
    fault("compile_counted: unknown quantifier kind");
}

Fragment compile_quantified(Nfa& nfa, const Expr& x, const Quantifier& q) {
    switch (q.kind) {
        case Quantifier::Kind::ZeroOrMore:
        case Quantifier::Kind::OneOrMore:
        case Quantifier::Kind::ZeroOrOne:
            return compile_simple(nfa, x, q.kind, q.greedy);
        default:
            return compile_counted(nfa, x, q);
    }
}

// Steps 1 to 3 of from_expr, without the closure lists. `states` is room
// to make for the states (the pre-pass's count, bodies included).
Nfa compile_automaton(const Expr& expr, std::size_t states) {
    Nfa nfa;
    nfa.states.reserve(states);
    const Fragment f = compile_expr(nfa, expr);
    nfa.start = f.in;
    nfa.accept = f.out;
    return nfa;
}

// Builds the closure lists of nfa and of every sub-automaton inside it,
// charging each entry to `budget`; false when the budget runs out. Counts
// on the way, into `measured`, the states and Epsilon transitions of every
// automaton it reaches, for the check of the size pre-pass.
bool build_all_closures(Nfa& root, std::uint64_t& budget, std::pair<Count, Count>& measured) {
    std::vector<Nfa*> todo{&root};
    while (!todo.empty()) {
        Nfa* nfa = todo.back();
        todo.pop_back();
        if (!build_epsilon_closures(*nfa, budget)) return false;
        measured.first += nfa->states.size();
        for (auto& state : nfa->states) {
            for (auto& [t, target] : state.transitions) {
                if (std::holds_alternative<Transition::Epsilon>(t.kind)) ++measured.second;
                if (Nfa* body = lookaround_body(t)) todo.push_back(body);
            }
        }
    }
    return true;
}

}  // namespace

std::expected<Nfa, RegexError> Nfa::from_expr(const Expr& expr) {
    if (const Quantifier* q = reversed_range(expr)) {
        return std::unexpected(RegexError::invalid_quantifier(
            "{" + std::to_string(q->min) + "," + std::to_string(q->max) + "}"));
    }
    const Size size = size_of(expr);
    if (add(mul(size.states, 2), size.epsilons) > kMaxAutomatonSize) {
        return std::unexpected(RegexError::compile(size_limit_message()));
    }
    Nfa nfa = compile_automaton(expr, static_cast<std::size_t>(size.states));
    // The closure lists are built against the budget whatever the count, so
    // the pre-pass is checked on the count taken while building them.
    std::uint64_t budget = kMaxAutomatonSize - size.states;
    std::pair<Count, Count> measured{0, 0};
    const bool fits = build_all_closures(nfa, budget, measured);
    if (fits) check(measured == std::pair{size.states, size.epsilons}, "from_expr: the size pre-pass miscounted");
    if (!fits) return std::unexpected(RegexError::compile(size_limit_message()));
    analyze(nfa);
    return nfa;
}

}  // namespace quarn
