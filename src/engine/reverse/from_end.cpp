// search_from_end; see from_end.h.

#include "engine/reverse/from_end.h"

#include <string>

#include "engine/dfa/pool.h"
#include "engine/simulator.h"
#include "engine/reverse/reverse_text.h"

namespace quarn {

// Reads ever longer tails of the text backwards until one settles where the match starts. Each
// round reverses a tail into back, asks the lazy DFA if there is one, and runs NfaSimulator when
// that is not conclusive.
FromEnd search_from_end(const Nfa& reversed, DfaPool* dfa, std::string_view text, std::size_t budget) {
    std::string back;
    for (std::size_t tail = 64;; tail *= 16) {
        // A cut inside a character moves forward past its continuation bytes, so back holds whole
        // characters only.
        std::size_t from = text.size() > tail ? text.size() - tail : 0;
        while (from > 0 && from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
        reverse_characters(text, from, text.size(), back);
        if (dfa != nullptr) {
            if (const LazyDfa* automaton = dfa->dfa(reversed)) {
                auto cache = dfa->acquire();
                const DfaOutcome outcome = automaton->find(*cache, back, 0, nullptr);
                dfa->release(std::move(cache));
                // A match from the end that died inside the tail: the
                // longest from the end, whatever lies beyond.
                if (!outcome.gave_up && outcome.found && outcome.start == 0 && (outcome.died || from == 0)) {
                    return {FromEnd::Outcome::Found, text.size() - outcome.end};
                }
            }
        }
        SearchContext context(back);
        NfaSimulator sim(reversed, context);
        const auto m = sim.run(0, {.captures = false});
        if (from == 0 || sim.last_run_end().last_pos < back.size()) {
            if (!m) return {FromEnd::Outcome::None};
            // Offsets in back count from the end of the text: an end of 7 in a text of 100 bytes
            // means a start of 93.
            return {FromEnd::Outcome::Found, text.size() - m->end};
        }
        // Checked after the round, so the last tail may exceed the budget: with 1000, tails of 64
        // and 1024 are tried.
        if (tail >= budget) return {};
    }
}

}  // namespace quarn
