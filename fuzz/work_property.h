#pragma once
// The work bound of searching, shared by the libFuzzer target
// (fuzz/work_fuzzer.cpp) and tests/unit/work_bound_test.cpp: for a pattern
// without backreferences, one find and one is_match over a text of n bytes
// do at most kWorkFactor x (n + 1) x (S + 1) units of work, where S counts
// the states of the automaton and of every lookaround body in it. The work
// is what the engines charge to the search for its interrupt check
// (engine/interrupt.h): every position an automaton engine closes, as many
// units as threads it holds, and every byte the lazy DFA walks. So a path
// that rescans the text per position (a lookahead run to the end at every
// start, a bounds scan restarted from the beginning) is a finding here,
// while the answers themselves are match_property.h's business.
//
// find_all is left out: leftmost-longest matching may rightly scan past a
// short match looking for a longer one, once per match.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/interrupt.h"
#include "engine/regex.h"
#include "nfa/nfa.h"
#include "unicode/utf8.h"

namespace quarn::fuzzing {

inline constexpr std::size_t kWorkFactor = 16;

// States of nfa and of every lookaround body in it; whether any of them
// has a backreference.
struct AutomatonSize {
    std::size_t states = 0;
    bool has_backrefs = false;
};

inline AutomatonSize automaton_size(const Nfa& root) {
    AutomatonSize size;
    std::vector<const Nfa*> todo{&root};
    while (!todo.empty()) {
        const Nfa* nfa = todo.back();
        todo.pop_back();
        size.states += nfa->states.size();
        size.has_backrefs = size.has_backrefs || nfa->info.has_backrefs;
        for (const auto& state : nfa->states) {
            for (const auto& [t, target] : state.transitions) {
                if (const auto look = lookaround_of(t)) todo.push_back(look->body);
            }
        }
    }
    return size;
}

// Counts the polls of one search; each stands for kInterruptInterval units.
struct WorkMeter {
    std::size_t polls = 0;
    Interrupt interrupt{[](void* self) {
                            ++static_cast<WorkMeter*>(self)->polls;
                            return false;
                        },
                        this};
};

// What went wrong, or none.
inline std::optional<std::string> work_fault(std::string_view pattern, std::string_view text) {
    if (!is_valid_utf8(pattern) || !is_valid_utf8(text)) return std::nullopt;
    const auto re = Regex::new_(pattern);
    if (!re) return std::nullopt;
    const AutomatonSize size = automaton_size(re->nfa());
    if (size.has_backrefs) return std::nullopt;
    WorkMeter meter;
    {
        const InterruptScope scope(&meter.interrupt);
        (void)re->find(text);
        (void)re->is_match(text);
    }
    const std::size_t allowed = kWorkFactor * (text.size() + 1) * (size.states + 1);
    const std::size_t done = meter.polls * kInterruptInterval;  // at least this much
    if (done <= allowed) return std::nullopt;
    return "pattern '" + std::string(pattern) + "' on " + std::to_string(text.size()) + " bytes: " +
           std::to_string(done) + " units of work or more, allowed " + std::to_string(allowed) + " (" +
           std::to_string(size.states) + " states)\n";
}

// The fuzzer's text: `seed` repeated up to about `bytes` bytes, so that a
// short input describes a long text.
inline std::string repeated(std::string_view seed, std::size_t bytes) {
    std::string text;
    if (seed.empty()) return text;
    while (text.size() + seed.size() <= bytes) text += seed;
    return text;
}

}  // namespace quarn::fuzzing
