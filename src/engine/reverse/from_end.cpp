// search_from_end; see from_end.h.

#include "engine/reverse/from_end.h"

#include <string>

#include "engine/dfa/pool.h"
#include "engine/simulator.h"
#include "engine/reverse/reverse_text.h"

namespace quarn {

namespace {

FromEnd walk_from_end(const SuffixFact& fact, std::string_view text, InterruptCheck* interrupts) {
    const Literal& literal = fact.literal;
    if (text.size() < literal.size()) return {FromEnd::Outcome::None};
    const std::size_t k = text.size() - literal.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (!literal[i].has(bytes[k + i])) return {FromEnd::Outcome::None};
    }
    if (fact.ascii_run) {
        const std::size_t s = walk_run(bytes, k, 0, text.size(), true, *fact.ascii_run, interrupts);
        if (s < k || fact.run_may_be_empty) return {FromEnd::Outcome::Found, s};
        return {FromEnd::Outcome::None};
    }
    const auto& runs = *fact.ascii_runs;
    const std::size_t j = walk_run(bytes, k, 0, text.size(), true, runs.run, interrupts);
    const std::size_t s = j < k ? walk_run(bytes, j, 0, text.size(), true, runs.before, interrupts) : j;
    if (j < k && (s < j || runs.before_may_be_empty)) return {FromEnd::Outcome::Found, s};
    return {FromEnd::Outcome::None};
}

}  // namespace

FromEnd search_from_end(const Nfa& reversed, DfaPool* dfa, std::string_view text, std::size_t budget,
                        const SuffixFact* walk, InterruptCheck* interrupts) {
    if (walk != nullptr) return walk_from_end(*walk, text, interrupts);
    std::string back;
    for (std::size_t tail = 64;; tail *= 16) {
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
            return {FromEnd::Outcome::Found, text.size() - m->end};
        }
        if (tail >= budget) return {};
    }
}

}  // namespace quarn
