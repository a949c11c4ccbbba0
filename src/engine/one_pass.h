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
// ("moves"), and for each class of characters below 256 the step that
// takes it (next tree, marks to apply, assertion to check); characters
// above are looked up among the tree's moves. Over ASCII text the walk goes
// table to table, two bytes a step where neither step writes a group placed,
// checks an assertion or may accept; such steps it takes one at a time,
// checking them on the way without leaving the table walk, and a run of a
// loop that only a few bytes leave is skipped to the next of them, found in
// a mask of those bytes over 64 bytes of text. Since the
// walk is the automaton's only thread, it finds the longest end by itself
// too (attempt), writing an accept's own marks only once it is known to be
// the last. Nothing here reads a backreference: automata with one are never
// one-pass.
// Tested by tests/unit/captures_engines_test.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/regex.h"
#include "nfa/nfa.h"

namespace quarn {

class SearchContext;

class OnePassProgram {
    OnePassProgram() = default;  // made by build only

public:
    // The program of a one-pass automaton, or why it is not one-pass.
    // How the walk's fast path strides (PlanOptions::one_pass_strides): a
    // byte per table step and no run skipped; pairs of bytes where they
    // pay, runs skipped; pairs wherever it can.
    enum class Strides : std::uint8_t { Off, WherePaying, Always };
    [[nodiscard]] static std::expected<OnePassProgram, std::string> build(const Nfa& nfa,
                                                                          Strides strides = Strides::WherePaying);

    // Captures of the match [start, end] (end the last accepting position of
    // the attempt at start), as NfaSimulator::run(start, {.limit = end})
    // reports them: group_count entries, entry 0 absent. Nothing when the
    // automaton does not accept at end from start. `scratch` is the caller's
    // to reuse across calls.
    //
    // Only groups below `groups` are placed (the others are reported
    // absent). With `known_match` the caller vouches that the automaton
    // accepts at end from start (the bounds engine found that match), and
    // the walk stops as soon as no mark of a group placed lies ahead. The
    // walk charges its steps to the search's InterruptCheck (interrupt.h).
    struct Scratch {
        std::vector<std::size_t> slots;
        // The attempt's writes since its last accepting position (slot, old
        // value), undone when it dies.
        std::vector<std::pair<std::uint32_t, std::size_t>> since_accept;
    };
    [[nodiscard]] std::optional<std::vector<std::optional<std::pair<std::size_t, std::size_t>>>> captures(
        const Nfa& nfa, SearchContext& context, std::size_t start, std::size_t end, Scratch& scratch,
        std::size_t groups = std::numeric_limits<std::size_t>::max(), bool known_match = false) const;

    // The attempt at `start` as NfaSimulator::run(start, {.captures = true})
    // makes it: the longest match from there with its captures (groups below
    // `groups`, the others absent), or nothing. The walk is the automaton's
    // only thread, so it also finds the end, without a bounds engine; the
    // slots at the last accepting position are kept by undoing the writes
    // made after it. `walked` is the number of bytes the walk read. The
    // match is built in `out`, where the caller's answer lives (a Match
    // moved on through a few returns stalls on the stores just made), and
    // the result says whether there is one; `out` is left alone if not.
    // With `groups` 0 the match has bounds only, as Want::Bounds reports.
    [[nodiscard]] bool attempt(const Nfa& nfa, SearchContext& context, std::size_t start, Scratch& scratch,
                               std::size_t groups, std::size_t& walked, std::optional<Match>& out) const;

    [[nodiscard]] std::size_t node_count() const { return nodes_.size(); }
    // Whether the fast path takes pairs of bytes or skips runs anywhere.
    [[nodiscard]] bool strides() const { return strides_; }
    [[nodiscard]] bool always_pairs() const { return always_pairs_; }

    OnePassProgram(const OnePassProgram&) = delete;
    OnePassProgram& operator=(const OnePassProgram&) = delete;
    OnePassProgram(OnePassProgram&&) noexcept = default;
    OnePassProgram& operator=(OnePassProgram&&) noexcept = default;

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
        // The assertion's kind when it is an anchor, read without visiting
        // the transition.
        enum class Anchor : std::uint8_t { None, Start, End } anchor = Anchor::None;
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

    void compute_groups_ahead();
    void compute_char_classes(const Nfa& nfa);
    void compute_fast_table(const Nfa& nfa, Strides strides);
    // apply_ops, recording each slot's old value in `log`.
    void apply_ops_logged(std::uint32_t begin, std::uint32_t end, std::size_t pos, std::size_t width,
                          std::vector<std::size_t>& slots,
                          std::vector<std::pair<std::uint32_t, std::size_t>>& log) const;
    bool path_holds(const Nfa& nfa, SearchContext& context, std::int32_t node, std::size_t pos) const;
    // path_holds, with the anchors on the path tested here (path_kinds_).
    bool holds(const Nfa& nfa, SearchContext& context, std::int32_t node, std::size_t pos) const;
    // Appends the marks from the root to `node` to ops_, in path order.
    void append_ops(std::int32_t node, std::uint32_t& begin, std::uint32_t& end);
    void apply_ops(std::uint32_t begin, std::uint32_t end, std::size_t pos, std::size_t width,
                   std::vector<std::size_t>& slots) const;

    std::vector<Node> nodes_;
    // By node: the assertions on its path from the root, as bits: a start
    // anchor, an end anchor, any other.
    static constexpr std::uint8_t kPathStart = 1, kPathEnd = 2, kPathOther = 4;
    std::vector<std::uint8_t> path_kinds_;
    std::vector<Move> moves_;
    std::vector<Op> ops_;
    // At the first op of each path's marks: the smallest group they mark.
    std::vector<std::uint32_t> ops_first_group_;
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
    // Characters below 256 that every consuming transition takes alike
    // share a class; steps are kept by tree and class.
    std::array<std::uint16_t, 256> char_class_{};
    std::uint32_t class_count_ = 1;
    std::vector<Step> steps_;  // trees_.size() x class_count_
    // By tree: the smallest group any mark reachable from it writes
    // (group_count_ when none), so a walk placing fewer groups knows when
    // nothing it places can change any more.
    std::vector<std::uint32_t> first_group_ahead_;
    // The walk's fast path over ASCII, one row per tree: the step as the
    // walk takes it there by byte class (one column past the classes for
    // the bytes above 0x7f, which end every run), and, with strides, in a
    // table of their own (a walk a byte at a time reads compact rows), the
    // two steps of a pair of bytes as one, by pair of classes.
    //
    // An entry holds the next tree's row of its own kind (its address, so
    // that a step is one load after another: these point into fast_ and
    // pairs_, which is why the program moves but is never copied) and where
    // the next tree's row of the other kind is; the smallest group the
    // marks on its path write (254 for any above, 255 for none; the smaller
    // of the two for a pair); and whether it leads into a loop whose run is
    // then skipped (below). A plain step writes no group placed: the walk
    // goes on at once. The others are careful: a step with marks of groups
    // placed, and `group` 0 where the step checks an assertion or the tree
    // may accept there (the walk then checks the accept and the path as the
    // full step does, and writes the marks of steps_). An entry of neither
    // (`group` 0, not careful) takes nothing: the walk stops there. A pair
    // is only made of two plain steps.
    struct FastEntry {
        const FastEntry* next = nullptr;
        std::uint32_t other = 0;  // the byte offset of the next tree's row of the other kind
        std::uint8_t group = 0;
        std::uint8_t loop = 0;
        std::uint8_t careful = 0;
        std::uint8_t key = 0;  // 0 when `loop`, else `group`
    };
    std::vector<FastEntry> fast_;   // the single steps, columns_ a row
    std::vector<FastEntry> pairs_;  // the pairs, columns_ x columns_ a row
    std::uint32_t columns_ = 1;     // class_count_ + 1
    std::uint64_t row_inverse_ = 0;  // ceil(2^32 / bytes of a row): a row's tree by one multiplication
    bool strides_ = false;           // pairs of bytes and skipped runs
    bool always_pairs_ = false;      // Strides::Always
    // By g: how many trees have a step writing one of groups 1 to g - 1.
    std::vector<std::uint32_t> marking_trees_;
    // By byte, as byte offsets into a row: the single step's entry, and the
    // two parts whose sum is a pair's.
    std::array<std::uint32_t, 256> single_{};
    std::array<std::uint32_t, 256> pair_first_{}, pair_second_{};
    [[nodiscard]] std::uint32_t tree_of_row(const FastEntry* row) const {
        const auto bytes = static_cast<std::uint64_t>(reinterpret_cast<const char*>(row) -
                                                      reinterpret_cast<const char*>(fast_.data()));
        return static_cast<std::uint32_t>((bytes * row_inverse_) >> 32);  // exact below 2^32 bytes
    }
    // The bytes that end the runs skipped: a loop is a tree whose plain
    // steps lead back to itself on every ASCII byte but these (at most
    // three, shared by every loop skipped), so that a byte above 0x7f or one
    // of them ends every run. A step into a loop is followed by a skip to
    // the next such byte, found in a mask of them over 64 bytes of text
    // that the walk keeps.
    alignas(16) std::array<std::array<unsigned char, 16>, 3> exit_splat_{};  // each exit byte 16 times
    std::array<bool, 256> is_exit_{};
    // Bit i set: the byte at base + i ends a run, or lies at or past `stop`.
    [[nodiscard]] std::uint64_t exit_mask(const unsigned char* data, std::size_t base, std::size_t stop) const;
    // The fast walk from `tree` at q, before `stop`: the position where it
    // stops, and `tree` the tree there. A careful step (one writing a group
    // placed, below `least`, or with `group` 0) calls
    // careful(tree, byte, position, checked) first, `checked` when the
    // entry's group is 0; it writes the marks and answers whether the walk
    // takes the step, and whether it stops after it.
    enum class Take : std::uint8_t { No, Yes, LastOne };
    template <class Careful>
    std::size_t walk_fast(const unsigned char* data, std::size_t q, std::size_t stop, std::uint32_t least,
                          std::uint32_t& tree, Careful&& careful) const;
    std::uint32_t group_count_ = 1;
};

}  // namespace quarn
