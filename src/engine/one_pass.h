#pragma once
// The one-pass captures engine: captures of a known match [start, end] in
// one walk over the span, for automata on which the exact simulation never
// holds more than one thread after a step.
//
// The idea. Call a root the start state or the target of a consuming
// transition: the states a thread can stand in after a step. An automaton is
// one-pass when, for every root, with every assertion assumed to hold,
//   (1) the zero-width graph reached from the root is a tree: no state is
//       reached twice (so each reached state has one path, and one set of
//       group marks on it), and
//   (2) no two consuming transitions of states in that tree take a common
//       character.
// Assertions that fail at a position only cut branches off the tree, so
// both hold for every real closure. Then, by induction, every thread list of
// the exact simulation is the closure of one thread: at most one consuming
// transition takes the next character. Each state of a closure carries the
// captures of its unique path, whatever order the closure walks in, and the
// second closure pass changes nothing, since every thread that reaches a
// state reaches it along that same path. So replaying the one path per step
// gives exactly the simulation's captures, group count unbounded.
//
// A tree is stored as nodes (a state, its parent, the group mark or the
// assertion on the edge from the parent), its consuming transitions
// ("moves"), and for each character below 256 the step that takes it
// (next tree, marks to apply, assertion to check); characters above are
// looked up among the tree's moves. Nothing here reads a
// backreference: automata with one are never one-pass.
// Tested by tests/unit/captures_engines_test.cpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nfa/nfa.h"

namespace quarn {

class SearchContext;

class OnePassProgram {
public:
    // The program of a one-pass automaton, or why it is not one-pass.
    [[nodiscard]] static std::expected<OnePassProgram, std::string> build(const Nfa& nfa);

    // Captures of the match [start, end] (end the last accepting position of
    // the attempt at start), as NfaSimulator::run(start, {.limit = end})
    // reports them: group_count entries, entry 0 absent. Nothing when the
    // automaton does not accept at end from start. `scratch` is the caller's
    // to reuse across calls.
    struct Scratch {
        std::vector<std::size_t> slots;
    };
    [[nodiscard]] std::optional<std::vector<std::optional<std::pair<std::size_t, std::size_t>>>> captures(
        const Nfa& nfa, SearchContext& context, std::size_t start, std::size_t end, Scratch& scratch) const;

    [[nodiscard]] std::size_t node_count() const { return nodes_.size(); }

private:
    enum class Mark : std::uint8_t { None, Start, End };
    struct Node {
        std::uint32_t state;
        std::int32_t parent;  // -1 at the root
        // The edge from the parent: a group mark, or an assertion (the
        // transition's index among the parent state's transitions), or neither.
        Mark mark = Mark::None;
        std::uint32_t group = 0;
        std::int32_t assertion = -1;
        // Some edge on the path from the root is an assertion.
        bool conditional = false;
    };
    // A group mark on a path: a start sets both slots of its group, an end
    // the end slot of a group already started (as the simulation does).
    struct Op {
        std::uint32_t slot;  // the group's start slot
        bool start;
    };
    struct Move {
        std::int32_t node;
        std::uint32_t state;       // the node's state, whose transition it is
        std::uint32_t transition;  // index among its transitions
        std::uint32_t target;
        std::uint32_t ops_begin = 0, ops_end = 0;  // the marks from the root to the node, in path order
    };
    struct Tree {
        std::int32_t accept = -1;  // the node of the accepting state, if reached
        std::uint32_t accept_ops_begin = 0, accept_ops_end = 0;
        std::uint32_t moves_begin = 0, moves_end = 0;
    };

    bool path_holds(const Nfa& nfa, SearchContext& context, std::int32_t node, std::size_t pos) const;
    // Appends the marks from the root to `node` to ops_, in path order.
    void append_ops(std::int32_t node, std::uint32_t& begin, std::uint32_t& end);
    void apply_ops(std::uint32_t begin, std::uint32_t end, std::size_t pos, std::vector<std::size_t>& slots) const;

    std::vector<Node> nodes_;
    std::vector<Move> moves_;
    std::vector<Op> ops_;
    std::vector<Tree> trees_;
    std::vector<std::int32_t> tree_of_;   // by state: its tree, -1 when not a root
    // A move as the walk takes it for a character below 256: the tree it
    // leads to (-1: none takes the character), the node whose path must
    // hold (-1: no assertion on it), the marks on the path.
    struct Step {
        std::int32_t next_tree = -1;
        std::int32_t check_node = -1;
        std::uint32_t ops_begin = 0, ops_end = 0;
    };
    std::vector<Step> steps_;  // trees_.size() x 256
    std::uint32_t group_count_ = 1;
};

}  // namespace quarn
