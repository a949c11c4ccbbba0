// The regular relaxation of an automaton with backreferences or lookaround:
// an automaton without either that matches every text the original
// matches, and more. Searches use it to find where a match can begin (a
// match of the original is a match of the relaxation, with the same start
// and end), so the exact attempts with backreferences run only there, and
// stop at the relaxation's longest end, and BoundsScan begins starts only
// inside the relaxation's matches.
//
// Each backreference to group g becomes a copy of g's body: the text it
// matches is the text g captured, which the body matched. In the copy,
// assertions, group marks and lookaround hold everywhere (they held where
// the group matched, not necessarily where the reference does). Where the
// body is not regular (it holds a backreference, to itself or another
// group) or the copies would grow the automaton too much, the reference
// becomes "any text". A reference to a group that cannot exist never
// matches and is dropped. Outside the copies anchors and word boundaries
// stay; lookaround holds everywhere, since taking a condition away only
// adds matches. Tested by tests/unit/backref_test.cpp.

#include <unordered_map>
#include <vector>

#include "error/limits.h"
#include "nfa/nfa.h"

namespace quarn {
namespace {

// Copies past this many states, in all, give way to "any text".
constexpr std::size_t kMaxCopiedStates = 1 << 14;
// The closure entries a relaxation may take, as many as the pattern's own
// automaton may: "any text" in place of each reference makes more states
// reach each other by empty moves (`(\1?\s?){2000}` would take seconds
// to compile), and past this the relaxation is not worth having.
constexpr std::uint64_t kMaxClosureEntries = kMaxAutomatonSize;

Transition epsilon() { return Transition{Transition::Epsilon{}}; }

Transition any_character() {
    Transition::Class k{};
    k.table.fill(0xFF);
    k.above = {{0x100, 0x10FFFF}};
    k.negated = false;
    return Transition{std::move(k)};
}

class Relaxer {
public:
    explicit Relaxer(const Nfa& nfa) : from_(nfa), out_(nfa.clone()) {
        for (std::size_t s = 0; s < from_.states.size(); ++s) {
            for (const auto& [t, target] : from_.states[s].transitions) {
                if (const auto* g = std::get_if<Transition::GroupStart>(&t.kind)) body_in_[g->group] = target;
                if (const auto* g = std::get_if<Transition::GroupEnd>(&t.kind)) body_out_[g->group] = s;
            }
        }
    }

    std::optional<Nfa> run(bool bounded) {
        const std::size_t n = from_.states.size();
        for (std::size_t s = 0; s < n; ++s) {
            auto& transitions = out_.states[s].transitions;
            TransitionList kept;
            std::vector<std::pair<std::size_t, std::size_t>> references;  // (group or 0, target)
            for (auto& [t, target] : transitions) {
                if (is_backref(t)) {
                    if (const auto g = referenced_group(from_, t)) references.emplace_back(*g, target);
                } else if (lookaround_of(t)) {
                    kept.emplace_back(epsilon(), target);
                } else {
                    kept.emplace_back(std::move(t), target);
                }
            }
            transitions = std::move(kept);
            for (const auto& [g, target] : references) {
                const auto [in, out] = copy_of_body(static_cast<std::uint32_t>(g));
                out_.add_transition(s, epsilon(), in);
                out_.add_transition(out, epsilon(), target);
            }
        }
        out_.group_count = 1;  // the relaxation captures nothing
        out_.group_order.clear();
        out_.group_names.clear();
        for (auto& state : out_.states) {
            for (auto& [t, target] : state.transitions) {
                if (std::holds_alternative<Transition::GroupStart>(t.kind) ||
                    std::holds_alternative<Transition::GroupEnd>(t.kind)) {
                    t = epsilon();
                }
            }
        }
        std::uint64_t budget = bounded ? kMaxClosureEntries : ~std::uint64_t{0};
        if (!build_epsilon_closures(out_, budget)) return std::nullopt;
        // Its facts are left unset: every search over it goes through
        // Regex::from_nfa, which works them out, and working them out here
        // as well (the literal walk above all) was most of the cost of
        // compiling a pattern such as "(A*)\1b".
        out_.info = {};
        return std::move(out_);
    }

private:
    // A loop over any character between two new states.
    std::pair<std::size_t, std::size_t> any_text() {
        const std::size_t s = out_.new_state();
        out_.add_transition(s, any_character(), s);
        return {s, s};
    }

    // A fresh copy of group g's body, entered at the first state and left
    // at the second; "any text" where the body is not regular.
    std::pair<std::size_t, std::size_t> copy_of_body(std::uint32_t g) {
        const auto in = body_in_.find(g);
        const auto out = body_out_.find(g);
        if (in == body_in_.end() || out == body_out_.end()) return any_text();
        // The body's states: reachable from its entry without leaving
        // through its closing mark, the body's only way out.
        std::vector<std::size_t> order;
        std::unordered_map<std::size_t, std::size_t> copy;
        std::vector<std::size_t> stack{in->second};
        while (!stack.empty()) {
            const std::size_t s = stack.back();
            stack.pop_back();
            if (copy.contains(s)) continue;
            copy[s] = 0;
            order.push_back(s);
            for (const auto& [t, target] : from_.states[s].transitions) {
                if (is_backref(t)) return any_text();
                if (s == out->second) continue;
                stack.push_back(target);
            }
        }
        if (copied_ + order.size() > kMaxCopiedStates) return any_text();
        copied_ += order.size();
        for (const std::size_t s : order) copy[s] = out_.new_state();
        for (const std::size_t s : order) {
            if (s == out->second) continue;
            for (const auto& [t, target] : from_.states[s].transitions) {
                // Assertions, marks and lookaround held where the group
                // matched; here they may not, so they pass.
                out_.add_transition(copy[s], is_consuming(t) ? t : epsilon(), copy.at(target));
            }
        }
        return {copy[in->second], copy[out->second]};
    }

    const Nfa& from_;
    Nfa out_;
    std::unordered_map<std::uint32_t, std::size_t> body_in_, body_out_;
    std::size_t copied_ = 0;
};

}  // namespace

std::optional<Nfa> relax(const Nfa& nfa, bool bounded) { return Relaxer(nfa).run(bounded); }

}  // namespace quarn
