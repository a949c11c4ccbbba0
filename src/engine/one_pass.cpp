// OnePassProgram: the trees of a one-pass automaton and the walk that
// replays them; see one_pass.h for why the walk gives the exact captures.

#include "engine/one_pass.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "engine/closure.h"
#include "engine/simulator.h"
#include "engine/taken_chars.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

// Past these the tables cost more than the simulation they replace.
constexpr std::size_t kMaxNodes = std::size_t{1} << 18;
constexpr std::size_t kMaxTrees = 1024;
constexpr std::size_t kMaxOps = std::size_t{1} << 22;

// "U+0066" for f.
std::string code_point(std::uint32_t c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    for (; c != 0 || digits.size() < 4; c >>= 4) digits.insert(digits.begin(), kHex[c & 15]);
    return "U+" + digits;
}

}  // namespace

std::expected<OnePassProgram, std::string> OnePassProgram::build(const Nfa& nfa) {
    if (nfa.info.has_backrefs) return std::unexpected("backreferences");
    OnePassProgram p;
    p.group_count_ = nfa.group_count;
    p.tree_of_.assign(nfa.states.size(), -1);
    StateSet seen(nfa.states.size());
    std::vector<std::size_t> roots{nfa.start};
    p.tree_of_[nfa.start] = 0;
    std::vector<std::int32_t> stack;
    for (std::size_t r = 0; r < roots.size(); ++r) {
        if (p.trees_.size() == kMaxTrees) return std::unexpected("more than " + std::to_string(kMaxTrees) + " roots");
        Tree tree;
        tree.moves_begin = static_cast<std::uint32_t>(p.moves_.size());
        seen.clear();
        seen.insert(roots[r]);
        p.nodes_.push_back(Node{static_cast<std::uint32_t>(roots[r]), -1});
        stack.assign(1, static_cast<std::int32_t>(p.nodes_.size() - 1));
        while (!stack.empty()) {
            const std::int32_t n = stack.back();
            stack.pop_back();
            const std::size_t s = p.nodes_[n].state;
            if (s == nfa.accept) tree.accept = n;
            const auto& transitions = nfa.states[s].transitions;
            for (std::size_t i = 0; i < transitions.size(); ++i) {
                const auto& [t, target] = transitions[i];
                if (is_consuming(t)) {
                    p.moves_.push_back(Move{n, static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(i),
                                            static_cast<std::uint32_t>(target)});
                    if (p.tree_of_[target] < 0) {
                        p.tree_of_[target] = static_cast<std::int32_t>(roots.size());
                        roots.push_back(target);
                    }
                    continue;
                }
                if (!seen.insert(target)) {
                    return std::unexpected("a closure reaches state " + std::to_string(target) + " by two paths");
                }
                if (p.nodes_.size() == kMaxNodes) {
                    return std::unexpected("closures larger than " + std::to_string(kMaxNodes) + " states in all");
                }
                Node child{static_cast<std::uint32_t>(target), n};
                if (const auto* g = std::get_if<Transition::GroupStart>(&t.kind)) {
                    child.mark = Mark::Start;
                    child.group = g->group;
                } else if (const auto* g = std::get_if<Transition::GroupEnd>(&t.kind)) {
                    child.mark = Mark::End;
                    child.group = g->group;
                } else if (!std::holds_alternative<Transition::Epsilon>(t.kind)) {
                    child.assertion = static_cast<std::int32_t>(i);
                }
                child.conditional = p.nodes_[n].conditional || child.assertion >= 0;
                p.nodes_.push_back(child);
                stack.push_back(static_cast<std::int32_t>(p.nodes_.size() - 1));
            }
        }
        tree.moves_end = static_cast<std::uint32_t>(p.moves_.size());
        for (std::uint32_t m = tree.moves_begin; m < tree.moves_end; ++m) {
            p.append_ops(p.moves_[m].node, p.moves_[m].ops_begin, p.moves_[m].ops_end);
        }
        if (tree.accept >= 0) p.append_ops(tree.accept, tree.accept_ops_begin, tree.accept_ops_end);
        if (p.ops_.size() > kMaxOps) return std::unexpected("group marks on more than " + std::to_string(kMaxOps) + " paths in all");

        // No character may be taken by two moves of one tree.
        const std::size_t table = p.steps_.size();
        p.steps_.resize(table + 256);
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> taken;  // lo, hi, move
        for (std::uint32_t m = tree.moves_begin; m < tree.moves_end; ++m) {
            const Transition& t = nfa.states[p.moves_[m].state].transitions[p.moves_[m].transition].first;
            for (const auto& [lo, hi] : taken_chars(nfa, t)) taken.emplace_back(lo, hi, m);
        }
        std::sort(taken.begin(), taken.end());
        for (std::size_t i = 1; i < taken.size(); ++i) {
            if (std::get<0>(taken[i]) <= std::get<1>(taken[i - 1])) {
                return std::unexpected("two transitions of one closure take " + code_point(std::get<0>(taken[i])));
            }
        }
        for (const auto& [lo, hi, m] : taken) {
            const Move& move = p.moves_[m];
            const Step step{p.tree_of_[move.target], p.nodes_[move.node].conditional ? move.node : -1,
                            move.ops_begin, move.ops_end};
            for (std::uint32_t c = lo; c <= std::min<std::uint32_t>(hi, 255); ++c) p.steps_[table + c] = step;
        }
        p.trees_.push_back(tree);
    }
    return p;
}

bool OnePassProgram::path_holds(const Nfa& nfa, SearchContext& context, std::int32_t node, std::size_t pos) const {
    for (std::int32_t n = node; n >= 0 && nodes_[n].conditional; n = nodes_[n].parent) {
        const Node& x = nodes_[n];
        if (x.assertion < 0) continue;
        const Transition& t = nfa.states[nodes_[x.parent].state].transitions[x.assertion].first;
        if (!zero_width_holds(nfa, context, t, pos)) return false;
    }
    return true;
}

void OnePassProgram::append_ops(std::int32_t node, std::uint32_t& begin, std::uint32_t& end) {
    begin = static_cast<std::uint32_t>(ops_.size());
    for (std::int32_t n = node; n >= 0; n = nodes_[n].parent) {
        const Node& x = nodes_[n];
        if (x.mark == Mark::None || x.group == 0 || x.group >= group_count_) continue;
        ops_.push_back(Op{(x.group - 1) * 2, x.mark == Mark::Start});
    }
    std::reverse(ops_.begin() + begin, ops_.end());
    end = static_cast<std::uint32_t>(ops_.size());
}

void OnePassProgram::apply_ops(std::uint32_t begin, std::uint32_t end, std::size_t pos,
                               std::vector<std::size_t>& slots) const {
    for (std::uint32_t i = begin; i < end; ++i) {
        const Op op = ops_[i];
        if (op.start) {
            slots[op.slot] = pos;
            slots[op.slot + 1] = pos;
        } else if (slots[op.slot] != kNoPos) {
            slots[op.slot + 1] = pos;
        }
    }
}

std::optional<std::vector<std::optional<std::pair<std::size_t, std::size_t>>>> OnePassProgram::captures(
    const Nfa& nfa, SearchContext& context, std::size_t start, std::size_t end, Scratch& scratch) const {
    const std::string_view text = context.text();
    if (end > text.size() || start > end) return std::nullopt;
    scratch.slots.assign((group_count_ - 1) * 2, kNoPos);
    std::int32_t tree = tree_of_[nfa.start];
    std::size_t pos = start;
    // Only the accept at `end` matters: it is the last accepting position,
    // and the simulation reports the captures it holds there.
    while (pos < end) {
        const auto b = static_cast<unsigned char>(text[pos]);
        const Decoded d = b < 0x80 ? Decoded{b, 1} : decode_utf8(text, pos);
        if (d.c < 256) {
            const Step& step = steps_[static_cast<std::size_t>(tree) * 256 + d.c];
            if (step.next_tree < 0) return std::nullopt;
            if (step.check_node >= 0 && !path_holds(nfa, context, step.check_node, pos)) return std::nullopt;
            apply_ops(step.ops_begin, step.ops_end, pos, scratch.slots);
            tree = step.next_tree;
            pos += d.len;
            continue;
        }
        std::int32_t m = -1;
        const Tree& here = trees_[tree];
        for (std::uint32_t i = here.moves_begin; i < here.moves_end && m < 0; ++i) {
            if (consumes(nfa, nfa.states[moves_[i].state].transitions[moves_[i].transition].first, d.c)) {
                m = static_cast<std::int32_t>(i);
            }
        }
        if (m < 0) return std::nullopt;
        const Move& move = moves_[m];
        if (nodes_[move.node].conditional && !path_holds(nfa, context, move.node, pos)) return std::nullopt;
        apply_ops(move.ops_begin, move.ops_end, pos, scratch.slots);
        tree = tree_of_[move.target];
        pos += d.len;
    }
    const Tree& last = trees_[tree];
    if (pos != end || last.accept < 0 || !path_holds(nfa, context, last.accept, pos)) return std::nullopt;
    apply_ops(last.accept_ops_begin, last.accept_ops_end, pos, scratch.slots);
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> out(group_count_);
    for (std::uint32_t g = 1; g < group_count_; ++g) {
        const std::size_t s = scratch.slots[(g - 1) * 2];
        if (s != kNoPos) out[g] = std::pair{s, scratch.slots[(g - 1) * 2 + 1]};
    }
    return out;
}

}  // namespace quarn
