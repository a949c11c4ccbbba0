// bound_to_lines: the automaton restricted to single lines; nfa.h says why
// its matches are the matches of the original in each line on its own.

#include "nfa/nfa.h"

namespace quarn {

Nfa bound_to_lines(const Nfa& nfa) {
    constexpr std::uint32_t kLineFeed = '\n';
    Nfa bound = nfa.clone();
    bound.multiline = true;
    bound.dot_all = false;
    for (State& state : bound.states) {
        for (auto& [transition, target] : state.transitions) {
            if (auto* ch = std::get_if<Transition::Char>(&transition.kind)) {
                // A literal line feed can only match across lines: make it a
                // class that holds nothing.
                if (ch->c == kLineFeed) transition.kind = Transition::Class{{}, {}, false};
            } else if (auto* cls = std::get_if<Transition::Class>(&transition.kind)) {
                cls->table[kLineFeed / 8] &= static_cast<std::uint8_t>(~(1u << (kLineFeed % 8)));
            }
        }
    }
    analyze(bound);
    return bound;
}

}  // namespace quarn
