// The reversed automaton, for searches that run from the end of the text
// towards its start, and the fact that says when such a search is the whole
// search (every match ends at the end of the text).
//
// reversed(nfa) accepts the reverse of each text nfa accepts, read one
// character at a time (a character's own bytes keep their order, so the
// reversed text is UTF-8 too): every transition turns round, the start and
// the accepting state swap, and so do ^ and $ (a line start before p is a
// line end after p in the reversed text); \b and \B hold at the same
// positions either way. Group marks become plain Epsilons: a reverse run
// gives bounds, never captures. Automata with lookaround or backreferences
// are not reversed (a body would have to look the other way, a reference
// would come before its group).
//
// end_anchored(nfa): walking back from the accepting state over zero-width
// transitions, every path meets a $ that holds only at the end of the text
// (no multiline flag) before it meets anything that consumes or the start.
// Tested by tests/unit/from_end_test.cpp.

#include <vector>

#include "nfa/nfa.h"

namespace quarn {

bool reversible(const Nfa& nfa) { return !nfa.info.has_lookaround && !nfa.info.has_backrefs; }

std::optional<Nfa> reversed(const Nfa& nfa) {
    if (!reversible(nfa)) return std::nullopt;
    Nfa out;
    out.states.resize(nfa.states.size());
    out.start = nfa.accept;
    out.accept = nfa.start;
    out.group_count = 1;
    out.case_insensitive = nfa.case_insensitive;
    out.multiline = nfa.multiline;
    out.dot_all = nfa.dot_all;
    for (std::size_t from = 0; from < nfa.states.size(); ++from) {
        for (const auto& [t, to] : nfa.states[from].transitions) {
            Transition turned = t;
            if (std::holds_alternative<Transition::StartAnchor>(t.kind)) {
                turned.kind = Transition::EndAnchor{};
            } else if (std::holds_alternative<Transition::EndAnchor>(t.kind)) {
                turned.kind = Transition::StartAnchor{};
            } else if (std::holds_alternative<Transition::GroupStart>(t.kind) ||
                       std::holds_alternative<Transition::GroupEnd>(t.kind)) {
                turned.kind = Transition::Epsilon{};
            }
            out.states[to].transitions.emplace_back(std::move(turned), from);
        }
    }
    build_epsilon_closures(out);
    analyze(out);
    return out;
}

bool end_anchored(const Nfa& nfa) {
    if (nfa.multiline || nfa.accept >= nfa.states.size()) return false;
    const Predecessors into(nfa);
    std::vector<bool> seen(nfa.states.size(), false);
    std::vector<std::size_t> stack{nfa.accept};
    while (!stack.empty()) {
        const std::size_t s = stack.back();
        stack.pop_back();
        if (seen[s]) continue;
        seen[s] = true;
        if (s == nfa.start) return false;  // a path with no $ after its last character
        for (const auto& [t, from] : into[s]) {
            if (std::holds_alternative<Transition::EndAnchor>(t->kind)) continue;  // this path ends at the end
            if (is_consuming(*t) || is_backref(*t)) return false;
            stack.push_back(from);
        }
    }
    return true;
}

}  // namespace quarn
