// The automaton's builder operations, its closure lists and its ASCII
// classification. The closure list of a state is the depth-first order in
// which a stack walk over Epsilon transitions first meets each state, the
// last Epsilon transition of a state being followed first; the simulator's
// closure reads these lists in order, so their order is part of what decides
// the reported captures. Tested by tests/unit/nfa_test.cpp.

#include <vector>

#include "error/fault.h"
#include "nfa/nfa.h"

namespace quarn {

std::size_t Nfa::new_state() {
    states.emplace_back();
    return states.size() - 1;
}

void Nfa::add_transition(std::size_t from, Transition transition, std::size_t to) {
    check(from < states.size(), "add_transition: source state beyond the state table");
    states[from].transitions.emplace_back(std::move(transition), to);
}

namespace {

// Whether a walk over Epsilon transitions stops at a state leaving by
// these: none of them, or one that is no Epsilon.
bool ends_closure(const TransitionList& out) {
    return out.empty() || (out.size() == 1 && !std::holds_alternative<Transition::Epsilon>(out.front().first.kind));
}

}  // namespace

bool build_epsilon_closures(Nfa& nfa, std::uint64_t& budget) {
    const std::size_t n = nfa.states.size();
    ClosureLists& lists = nfa.epsilon_closures;
    lists.clear();
    lists.reserve(n, 2 * n);
    // seen[x] == n + 1 marks x as already in the list being built for n.
    std::vector<std::size_t> seen(n, 0);
    std::vector<std::size_t> stack;
    for (std::size_t s = 0; s < n; ++s) {
        lists.begin();
        // Most states of a Thompson automaton leave by one transition that
        // consumes or asserts, or by none: their list is themselves, which
        // the walk below would give after a push and a pop.
        const auto& out = nfa.states[s].transitions;
        if (ends_closure(out)) {
            if (budget == 0) return false;
            --budget;
            lists.add(s);
            continue;
        }
        // The other half of them: one Epsilon into such a state (the link
        // between two pieces of a sequence) gives the state and its target.
        if (out.size() == 1 && budget >= 2) {
            const std::size_t t = out.front().second;
            if (t < n && t != s && ends_closure(nfa.states[t].transitions)) {
                budget -= 2;
                lists.add(s);
                lists.add(t);
                continue;
            }
        }
        const std::size_t mark = s + 1;
        stack.assign(1, s);
        while (!stack.empty()) {
            const std::size_t x = stack.back();
            stack.pop_back();
            if (seen[x] == mark) continue;
            if (budget == 0) return false;
            --budget;
            seen[x] = mark;
            lists.add(x);
            for (const auto& [t, target] : nfa.states[x].transitions) {
                if (std::holds_alternative<Transition::Epsilon>(t.kind) && target < n && seen[target] != mark) {
                    stack.push_back(target);
                }
            }
        }
    }
    return true;
}

void build_epsilon_closures(Nfa& nfa) {
    std::uint64_t unlimited = ~std::uint64_t{0};
    (void)build_epsilon_closures(nfa, unlimited);
}

Predecessors::Predecessors(const Nfa& nfa) : offsets_(nfa.states.size() + 1, 0) {
    for (const auto& state : nfa.states) {
        for (const auto& edge : state.transitions) ++offsets_[edge.second + 1];
    }
    for (std::size_t s = 1; s < offsets_.size(); ++s) offsets_[s] += offsets_[s - 1];
    entries_.resize(offsets_.back());
    std::vector<std::size_t> next(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t from = 0; from < nfa.states.size(); ++from) {
        for (const auto& [t, to] : nfa.states[from].transitions) entries_[next[to]++] = {&t, from};
    }
}

bool Nfa::is_ascii_only() const {
    for (const auto& state : states) {
        for (const auto& [t, target] : state.transitions) {
            if (const auto* c = std::get_if<Transition::Char>(&t.kind); c != nullptr && c->c > 127) return false;
            if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
                for (std::size_t byte = 16; byte < 32; ++byte) {
                    if (k->table[byte] != 0) return false;
                }
            }
        }
    }
    return true;
}

}  // namespace quarn
