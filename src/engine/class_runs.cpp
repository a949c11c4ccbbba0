// ClassRuns; see class_runs.h.

#include "engine/class_runs.h"

#include <algorithm>
#include <map>
#include <optional>


#include "engine/simulator.h"

namespace quarn {

namespace {

// The automata served have at most this many states, so that making them
// deterministic costs little when the Regex is built.
constexpr std::size_t kMaxNfaStates = 256;

// Whether every zero-width transition is one the walk decides: an empty
// move, a group mark, or a ^ without the multiline flag (true at 0 only).
bool walkable(const Nfa& nfa) {
    if (nfa.info.has_backrefs || nfa.info.has_lookaround || nfa.info.has_word_boundaries) return false;
    if (nfa.states.size() > kMaxNfaStates) return false;
    for (const State& state : nfa.states) {
        for (const auto& [t, to] : state.transitions) {
            if (is_consuming(t) || std::holds_alternative<Transition::Epsilon>(t.kind) ||
                std::holds_alternative<Transition::GroupStart>(t.kind) ||
                std::holds_alternative<Transition::GroupEnd>(t.kind)) {
                continue;
            }
            if (std::holds_alternative<Transition::StartAnchor>(t.kind) && !nfa.multiline) continue;
            return false;
        }
    }
    return true;
}

// The states reached from `from` by zero-width transitions that consume
// or accept, sorted (the others decide nothing once passed, and leaving
// them out makes sets that differ only in them one state); a ^ is passed
// at position 0 only.
std::vector<std::size_t> closure(const Nfa& nfa, std::vector<std::size_t> from, bool at_zero) {
    std::vector<bool> seen(nfa.states.size(), false);
    std::vector<std::size_t> out;
    while (!from.empty()) {
        const std::size_t s = from.back();
        from.pop_back();
        if (seen[s]) continue;
        seen[s] = true;
        bool consumes_here = s == nfa.accept;
        for (const auto& [t, to] : nfa.states[s].transitions) {
            if (is_consuming(t)) {
                consumes_here = true;
                continue;
            }
            if (std::holds_alternative<Transition::StartAnchor>(t.kind) && !at_zero) continue;
            from.push_back(to);
        }
        if (consumes_here) out.push_back(s);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::unique_ptr<const ClassRuns> ClassRuns::build(const Nfa& nfa) {
    if (!walkable(nfa)) return nullptr;
    // The deterministic automaton over ASCII, state 0 the dead one; a
    // chain never has more states than kMaxStates (and the dead one).
    constexpr std::size_t kDead = 0;
    std::map<std::vector<std::size_t>, std::size_t> ids;
    std::vector<std::vector<std::size_t>> states;
    auto intern = [&](std::vector<std::size_t> set) -> std::optional<std::size_t> {
        const auto it = ids.find(set);
        if (it != ids.end()) return it->second;
        if (states.size() > kMaxStates) return std::nullopt;
        ids.emplace(set, states.size());
        states.push_back(std::move(set));
        return states.size() - 1;
    };
    intern({});
    const auto at_zero = intern(closure(nfa, {nfa.start}, true));
    const auto later = intern(closure(nfa, {nfa.start}, false));
    if (!at_zero || !later) return nullptr;
    // A ^ that decides the start state: matches begin at 0 only, or the
    // automaton is taken only when it decides nothing.
    const bool anchored = *later == kDead;
    if (!anchored && *later != *at_zero) return nullptr;
    auto runs = std::make_unique<ClassRuns>();
    runs->anchored_ = anchored;
    for (std::size_t b = 0x80; b < 256; ++b) runs->members_[b] = kHigh;
    std::vector<std::array<bool, 128>> sets;
    auto set_index = [&](const std::array<bool, 128>& set) -> std::optional<std::uint8_t> {
        for (std::size_t k = 0; k < sets.size(); ++k) {
            if (sets[k] == set) return static_cast<std::uint8_t>(k);
        }
        if (sets.size() == kMaxSets) return std::nullopt;
        for (std::uint32_t b = 0; b < 128; ++b) {
            if (set[b]) runs->members_[b] |= static_cast<std::uint8_t>(1u << sets.size());
        }
        sets.push_back(set);
        return static_cast<std::uint8_t>(sets.size() - 1);
    };
    std::vector<bool> on_chain(kMaxStates + 2, false);
    for (std::size_t q = *at_zero;;) {
        if (runs->links_.size() == kMaxStates) return nullptr;
        on_chain[q] = true;
        // Each byte's next state.
        std::array<std::size_t, 128> next{};
        for (std::uint32_t b = 0; b < 128; ++b) {
            std::vector<std::size_t> targets;
            for (const std::size_t s : states[q]) {
                for (const auto& [t, to] : nfa.states[s].transitions) {
                    if (is_consuming(t) && consumes(nfa, t, b)) targets.push_back(to);
                }
            }
            if (targets.empty()) continue;
            const auto id = intern(closure(nfa, std::move(targets), false));
            if (!id) return nullptr;
            next[b] = *id;
        }
        Link link;
        link.accepts = std::binary_search(states[q].begin(), states[q].end(), nfa.accept);
        std::array<bool, 128> loop{}, exit{};
        std::size_t onward = kDead;
        for (std::uint32_t b = 0; b < 128; ++b) {
            if (next[b] == kDead) continue;
            if (next[b] == q) {
                loop[b] = true;
                continue;
            }
            // One state on, and never back.
            if ((onward != kDead && next[b] != onward) || on_chain[next[b]]) return nullptr;
            onward = next[b];
            exit[b] = true;
        }
        if (std::find(loop.begin(), loop.end(), true) != loop.end()) {
            const auto k = set_index(loop);
            if (!k) return nullptr;
            link.loop = static_cast<std::uint8_t>(1u << *k);
        }
        if (onward != kDead) {
            const auto k = set_index(exit);
            if (!k) return nullptr;
            link.exit = static_cast<std::uint8_t>(1u << *k);
        }
        runs->links_.push_back(link);
        if (onward == kDead) break;
        q = onward;
    }
    // A start state without a loop steps on every byte to the second
    // state or nowhere.
    runs->skips_ = runs->links_.size() >= 2 && runs->links_[0].loop == 0 && runs->links_[1].loop != 0;
    runs->first_ = runs->links_[0].loop | runs->links_[0].exit;
    return runs;
}

}  // namespace quarn
