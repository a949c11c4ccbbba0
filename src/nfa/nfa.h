#pragma once
// The automaton: a Thompson NFA whose states are numbered from 0 in creation
// order and whose transitions are kept in insertion order, because the
// simulator visits them in that order and that order decides the reported
// captures (greedy and lazy repetition differ only in it). Lookaround
// transitions own complete sub-automata of their own, with their own group
// numbers and flags. An Nfa is a self-contained value: copies are deep.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ast/ast.h"
#include "ast/box.h"
#include "error/error.h"

namespace quarn {

struct Nfa;

struct Transition {
    struct Char { std::uint32_t c; };
    struct Any {};
    struct Epsilon {};
    // `table` is the class over 0..255; `above` lists the ranges of the class
    // above U+00FF (negation applied), so the class covers all of Unicode.
    struct Class {
        std::array<std::uint8_t, 32> table;
        CodePointRanges above;
        bool negated;
    };
    struct GroupStart { std::uint32_t group; };
    struct GroupEnd { std::uint32_t group; };
    struct Backref { std::uint32_t group; };
    struct RelativeBackref { std::int32_t offset; };
    struct StartAnchor {};
    struct EndAnchor {};
    struct WordBoundary {};
    struct NonWordBoundary {};
    struct Lookahead { Box<Nfa> nfa; };
    struct NegativeLookahead { Box<Nfa> nfa; };
    struct Lookbehind { Box<Nfa> nfa; };
    struct NegativeLookbehind { Box<Nfa> nfa; };

    // The sixteen kinds, in declaration order.
    std::variant<Char, Any, Epsilon, Class, GroupStart, GroupEnd, Backref, RelativeBackref,
                 StartAnchor, EndAnchor, WordBoundary, NonWordBoundary, Lookahead,
                 NegativeLookahead, Lookbehind, NegativeLookbehind>
        kind;
};

// The transitions out of one state with their targets, in insertion order:
// a vector that keeps its first entry inside itself, since most states of
// a Thompson automaton have one transition, so that building an automaton
// allocates once per split state rather than once per state, and a walk
// over the states reads them in one block. Elements keep their addresses
// while the list is not changed and the State is not moved; moving the
// automaton's state table as a whole (moving an Nfa) keeps them too.
//
// A template, so that its members are compiled where they are used, with
// the automaton complete: copying or destroying a transition copies or
// destroys the lookaround bodies it owns.
template <typename Entry>
class InlineFirstList {
public:
    using value_type = Entry;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    InlineFirstList() noexcept {}
    InlineFirstList(const InlineFirstList& other) {
        if (other.size_ > 1) {
            data_ = allocate(other.size_);
            capacity_ = other.size_;
        }
        try {
            for (; size_ < other.size_; ++size_) new (data_ + size_) value_type(other.data_[size_]);
        } catch (...) {
            release();
            throw;
        }
    }
    InlineFirstList(InlineFirstList&& other) noexcept { take(other); }
    InlineFirstList& operator=(const InlineFirstList& other) {
        if (this != &other) {
            InlineFirstList copy(other);
            release();
            take(copy);
        }
        return *this;
    }
    InlineFirstList& operator=(InlineFirstList&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~InlineFirstList() { release(); }

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    value_type& operator[](std::size_t i) { return data_[i]; }
    const value_type& operator[](std::size_t i) const { return data_[i]; }
    iterator begin() { return data_; }
    iterator end() { return data_ + size_; }
    const_iterator begin() const { return data_; }
    const_iterator end() const { return data_ + size_; }
    value_type& front() { return data_[0]; }
    const value_type& front() const { return data_[0]; }
    value_type& back() { return data_[size_ - 1]; }
    const value_type& back() const { return data_[size_ - 1]; }

    template <typename... Args>
    value_type& emplace_back(Args&&... args) {
        if (size_ < capacity_) {
            new (data_ + size_) value_type(std::forward<Args>(args)...);
            return data_[size_++];
        }
        // The new entry first, so that args may name an entry of this list.
        const std::size_t capacity = 2 * capacity_;
        value_type* grown = allocate(capacity);
        try {
            new (grown + size_) value_type(std::forward<Args>(args)...);
        } catch (...) {
            ::operator delete(grown);
            throw;
        }
        for (std::size_t i = 0; i < size_; ++i) {
            new (grown + i) value_type(std::move(data_[i]));
            data_[i].~value_type();
        }
        if (data_ != inline_storage()) ::operator delete(data_);
        data_ = grown;
        capacity_ = capacity;
        return data_[size_++];
    }
    void push_back(const value_type& v) { emplace_back(v); }
    void push_back(value_type&& v) { emplace_back(std::move(v)); }
    void clear() {
        for (std::size_t i = 0; i < size_; ++i) data_[i].~value_type();
        size_ = 0;
    }

private:
    static value_type* allocate(std::size_t n) {
        return static_cast<value_type*>(::operator new(n * sizeof(value_type)));
    }
    value_type* inline_storage() { return reinterpret_cast<value_type*>(inline_); }
    // Destroys the entries and frees the heap block; leaves the list empty.
    void release() noexcept {
        clear();
        if (data_ != inline_storage()) ::operator delete(data_);
        data_ = inline_storage();
        capacity_ = 1;
    }
    // Takes other's entries (this list is empty and inline); leaves other so.
    void take(InlineFirstList& other) noexcept {
        if (other.data_ != other.inline_storage()) {
            data_ = other.data_;
            capacity_ = other.capacity_;
            size_ = other.size_;
            other.data_ = other.inline_storage();
            other.capacity_ = 1;
            other.size_ = 0;
        } else if (other.size_ == 1) {
            new (inline_storage()) value_type(std::move(other.data_[0]));
            size_ = 1;
            other.clear();
        }
    }

    value_type* data_ = inline_storage();
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 1;
    alignas(value_type) unsigned char inline_[sizeof(value_type)];
};

using TransitionList = InlineFirstList<std::pair<Transition, std::size_t>>;

struct State {
    // Outgoing transitions with their target state, in insertion order.
    TransitionList transitions;
};

// A lookaround transition seen through one lens: its body, which way it
// looks, and whether it is negated. The four kinds are listed here and in the
// variant only; everything else asks lookaround_of.
struct LookaroundRef {
    const Nfa* body;
    bool ahead;
    bool negated;
};
[[nodiscard]] inline std::optional<LookaroundRef> lookaround_of(const Transition& t);
// The body of a lookaround transition, for the passes that rewrite it
// (nullptr for every other kind).
[[nodiscard]] inline Nfa* lookaround_body(Transition& t);
// Char, Any and Class: the kinds that consume a character.
[[nodiscard]] inline bool is_consuming(const Transition& t);
[[nodiscard]] inline bool is_backref(const Transition& t);
// The group a backreference repeats (a relative one counted back from the
// end of the pattern's unnamed groups, as the exact simulation resolves
// it); nothing for other kinds and for a group the pattern lacks.
[[nodiscard]] std::optional<std::uint32_t> referenced_group(const Nfa& nfa, const Transition& t);

// The bytes one offset of a literal allows: one byte, an ASCII letter in
// both cases, or the bytes at that offset of a class's few characters.
struct ByteChoice {
    std::uint8_t count = 0;
    std::array<std::uint8_t, 4> bytes{};  // sorted, the first `count` used
    [[nodiscard]] bool has(std::uint8_t b) const {
        for (std::uint8_t i = 0; i < count; ++i) {
            if (bytes[i] == b) return true;
        }
        return false;
    }
    bool operator==(const ByteChoice&) const = default;
};

// A piece of text with a small choice of bytes at each offset; it occurs at
// p when every text[p + i] is one of at[i].
using Literal = std::vector<ByteChoice>;

// Literals taken from the automaton (nfa/literals.cpp). Every match begins
// with one of `prefixes`, each at least one byte long. With `exact`, the
// matches are exactly the texts the prefixes spell: each prefix is a whole
// match, every text it allows is one, and nothing else is (no assertion,
// no open end); then no prefix is dropped for having another as its own
// prefix, since the longest one at a position decides the match.
struct LiteralSet {
    std::vector<Literal> prefixes;
    bool exact = false;
};

// Every match ends with `literal`, and what comes before it has a shape
// under which the first occurrence of the literal that ends a match also
// ends the leftmost match (suffix.cpp):
//   - Run: the part before is any run of one class S (S* or S+), so the
//     longest run back from an occurrence starts where S does not reach;
//   - Separator: the part before is X then a non-empty run of S, where X
//     has no character of S and the literal does not begin with one.
struct SuffixFact {
    enum class Shape : std::uint8_t { Run, Separator };
    Literal literal;
    Shape shape = Shape::Run;
    // Run: the class S when it is ASCII only, so that the run can be read
    // back byte by byte, and whether the part before may be empty.
    std::optional<std::array<bool, 128>> ascii_run;
    bool run_may_be_empty = false;
    // Separator where X is a run of one ASCII class T (T+, or T* when
    // `before_may_be_empty`) and S is ASCII too (`\w+\s+Holmes`): the
    // start is found by walking back over the run of S, then over T.
    struct AsciiRuns {
        std::array<bool, 128> run{};     // S
        std::array<bool, 128> before{};  // T
        bool before_may_be_empty = false;
    };
    std::optional<AsciiRuns> ascii_runs;
    // The most bytes the part before the literal can take, when it is
    // bounded (`[a-q][^u-z]{13}x`: 1 + 13 x 4 bytes); a reverse run from an
    // occurrence never needs to read further back.
    std::optional<std::size_t> max_before;
};

// Facts about one automaton (not its sub-automata, unless said), computed
// once when it is built (analyze) and read by the search plan and the
// engines instead of walking the states again.
struct NfaInfo {
    bool has_backrefs = false;    // a Backref or RelativeBackref transition
    bool has_lookaround = false;  // a lookaround transition
    // Some sub-automaton, at any depth, holds a backreference.
    bool nested_backrefs = false;
    bool has_anchors = false;     // ^ or $
    bool has_word_boundaries = false;
    // The accepting state is reachable from the start through zero-width
    // transitions alone, every assertion assumed to hold: a superset of
    // "can match the empty text".
    bool may_match_empty = true;
    // Every path from the start passes a ^ that only holds at position 0
    // (no multiline flag) before it consumes anything.
    bool anchored_start = false;
    // Every match ends at the end of the text: walking back from the
    // accepting state, every path passes a $ without the multiline flag
    // before it passes anything that consumes (reverse.cpp).
    bool anchored_end = false;
    // The bytes a non-empty match can begin with, when fewer than all of
    // them and the pattern cannot match empty; assertions assumed to hold,
    // so a superset.
    std::optional<std::array<bool, 256>> first_bytes;
    // Text every match begins with (UTF-8): from the start, as long as a
    // state has exactly one transition and it is a group mark, an Epsilon or
    // a character compared exactly (no case folding). Empty when none.
    std::string prefix;
    // The most characters a match can hold, when that is bounded and small
    // (at most 64; lookaround bodies inside count nothing). Worked out for
    // sub-automata only, since only a lookbehind's body is asked (for the
    // window it scans back over); nothing for the automaton analyze is
    // given.
    std::optional<std::size_t> max_length;
    // Literals every match begins with, when there are few enough of them
    // and none is empty.
    std::optional<LiteralSet> literals;
    // The suffix literal of a pattern searched by reverse suffix; only for
    // automata without assertions, lookaround or backreferences.
    std::optional<SuffixFact> suffix;
    // An end-anchored automaton whose only assertions are $ steps into the
    // accepting state: the suffix fact of the same automaton with those
    // steps taken as epsilons. Every match is then the literal at the end
    // of the text with the run (or runs) before it (`[ -~]*ABC$`).
    std::optional<SuffixFact> end_suffix;
    // States of this automaton and of every sub-automaton in it.
    std::size_t total_states = 0;
    // With backreferences: the regular relaxation (relax), shared by copies
    // of the automaton. (With lookaround alone it is made where a search
    // plan asks for it.)
    std::shared_ptr<const Nfa> relaxation;
};

// The literal facts of one automaton; analyze fills info.literals with it.
[[nodiscard]] std::optional<LiteralSet> extract_literals(const Nfa& nfa);

// One state's closure list (a view into ClosureLists).
struct ClosureList : std::span<const std::size_t> {
    using std::span<const std::size_t>::span;
    friend bool operator==(ClosureList a, const std::vector<std::size_t>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
};

// The closure list of every state, held in one block (an automaton has
// one list per state, and most are a state or two long).
class ClosureLists {
public:
    [[nodiscard]] ClosureList operator[](std::size_t s) const {
        return {entries_.data() + offsets_[s], offsets_[s + 1] - offsets_[s]};
    }
    [[nodiscard]] std::size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    [[nodiscard]] bool empty() const { return size() == 0; }

    // Building, list after list: begin() opens the next state's list, add()
    // appends to it.
    void clear() {
        offsets_.assign(1, 0);
        entries_.clear();
    }
    void reserve(std::size_t lists, std::size_t entries) {
        offsets_.reserve(lists + 1);
        entries_.reserve(entries);
    }
    void begin() { offsets_.push_back(entries_.size()); }
    void add(std::size_t state) {
        entries_.push_back(state);
        ++offsets_.back();
    }

    friend bool operator==(const ClosureLists& a, const std::vector<std::vector<std::size_t>>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t s = 0; s < b.size(); ++s) {
            if (!(a[s] == b[s])) return false;
        }
        return true;
    }

private:
    // List s is entries_[offsets_[s]] up to entries_[offsets_[s + 1]].
    std::vector<std::size_t> offsets_;
    std::vector<std::size_t> entries_;
};

// The transitions into each state of an automaton (not of its
// sub-automata), with their source, in one block: for the analyses that
// walk it backwards.
class Predecessors {
public:
    using Entry = std::pair<const Transition*, std::size_t>;  // the transition and its source
    explicit Predecessors(const Nfa& nfa);
    // Into state s, by source state, each source's transitions in order.
    [[nodiscard]] std::span<const Entry> operator[](std::size_t s) const {
        return std::span(entries_).subspan(offsets_[s], offsets_[s + 1] - offsets_[s]);
    }

private:
    std::vector<std::size_t> offsets_;  // state s: entries_[offsets_[s]] up to entries_[offsets_[s + 1]]
    std::vector<Entry> entries_;
};

// The entry and exit state of a compiled piece; the exit has no outgoing
// transitions when the fragment is returned.
struct Fragment {
    std::size_t in;
    std::size_t out;
};

struct Nfa {
    std::vector<State> states;
    std::size_t start = 0;
    std::size_t accept = 0;
    std::uint32_t group_count = 1;  // 1 + capturing-group compilations so far
    std::vector<std::uint32_t> group_order;  // unnamed groups, in compile order
    std::unordered_map<std::string, std::uint32_t> group_names;
    // For each state: the states reachable through Epsilon alone, itself first,
    // in depth-first order with the last Epsilon transition followed first.
    ClosureLists epsilon_closures;
    bool case_insensitive = false;
    bool multiline = false;
    bool dot_all = false;
    // Filled by analyze, for this automaton and each sub-automaton, once it
    // is complete; an automaton edited afterwards must be analyzed again.
    NfaInfo info;

    // Compiles a tree into a new automaton. The only failure is the size
    // limit (kMaxAutomatonSize), checked before anything is allocated.
    [[nodiscard]] static std::expected<Nfa, RegexError> from_expr(const Expr& expr);

    std::size_t new_state();
    // `from` must be a state number below states.size() (else an InternalFault).
    void add_transition(std::size_t from, Transition transition, std::size_t to);

    // No Char above 127 and no Class table with a bit from 128 to 255; other
    // kinds, lookaround sub-automata included, are not looked at.
    [[nodiscard]] bool is_ascii_only() const;

    [[nodiscard]] Nfa clone() const { return *this; }
};

// The transition-kind accessors, inline: every analysis and engine asks
// them for each transition it passes.
inline std::optional<LookaroundRef> lookaround_of(const Transition& t) {
    if (const auto* x = std::get_if<Transition::Lookahead>(&t.kind)) return LookaroundRef{x->nfa.get(), true, false};
    if (const auto* x = std::get_if<Transition::NegativeLookahead>(&t.kind)) {
        return LookaroundRef{x->nfa.get(), true, true};
    }
    if (const auto* x = std::get_if<Transition::Lookbehind>(&t.kind)) return LookaroundRef{x->nfa.get(), false, false};
    if (const auto* x = std::get_if<Transition::NegativeLookbehind>(&t.kind)) {
        return LookaroundRef{x->nfa.get(), false, true};
    }
    return std::nullopt;
}

inline Nfa* lookaround_body(Transition& t) {
    const auto look = lookaround_of(t);
    return look ? const_cast<Nfa*>(look->body) : nullptr;
}

inline bool is_consuming(const Transition& t) {
    return std::holds_alternative<Transition::Char>(t.kind) || std::holds_alternative<Transition::Any>(t.kind) ||
           std::holds_alternative<Transition::Class>(t.kind);
}

// An empty move or a group mark: a transition that neither consumes nor
// asserts anything.
inline bool is_mark(const Transition& t) {
    return std::holds_alternative<Transition::Epsilon>(t.kind) ||
           std::holds_alternative<Transition::GroupStart>(t.kind) ||
           std::holds_alternative<Transition::GroupEnd>(t.kind);
}

inline bool is_backref(const Transition& t) {
    return std::holds_alternative<Transition::Backref>(t.kind) ||
           std::holds_alternative<Transition::RelativeBackref>(t.kind);
}

// The automaton of the reversed texts (reverse.cpp), for bounds only;
// nothing for automata with lookaround or backreferences (those for which
// reversible is false).
[[nodiscard]] bool reversible(const Nfa& nfa);
[[nodiscard]] std::optional<Nfa> reversed(const Nfa& nfa);
[[nodiscard]] bool end_anchored(const Nfa& nfa);
[[nodiscard]] std::optional<SuffixFact> suffix_fact(const Nfa& nfa);
[[nodiscard]] std::optional<SuffixFact> end_suffix_fact(const Nfa& nfa);

// Fills `info` of nfa and of every sub-automaton in it.
void analyze(Nfa& nfa);

// An automaton without backreferences or lookaround whose matches include
// every match of nfa (one with either), with the same start and end: each backreference
// matches the language of its group's body (any text where that body is
// not regular), and lookaround always holds. Captures nothing. Its info is
// left empty: Regex::from_nfa analyzes it. Nothing when its empty-move
// closures would take more entries than the pattern's own may (unless not
// `bounded`): searches then try every start, which is exact, only slower.
[[nodiscard]] std::optional<Nfa> relax(const Nfa& nfa, bool bounded = true);

// The same automaton restricted to single lines: the multiline flag set,
// the dot-all flag cleared and the line feed taken out of every class and
// literal. Its matches never contain a line feed; "^" and "$" hold at every
// line start and end; "\b" sees a line feed as a non-word character, as it
// sees either end of the text. So a match of it in a run of lines lies
// inside one line and is a match of the original automaton in that line
// alone. Lookaround breaks the argument (a body could look across the line
// feed), so bodies are left as they are and callers with lookaround search
// line by line. Tested by tests/unit/nfa_test.cpp.
[[nodiscard]] Nfa bound_to_lines(const Nfa& nfa);

// Builds the epsilon_closures of every state of nfa (not of its
// sub-automata). With a budget, each entry is charged to it and the build
// stops, returning false, once the budget would be exceeded.
void build_epsilon_closures(Nfa& nfa);
[[nodiscard]] bool build_epsilon_closures(Nfa& nfa, std::uint64_t& budget);

// The compile steps behind from_expr, one per construct that has its own
// rule; each returns the fragment it built inside nfa.
Fragment compile_empty(Nfa& nfa);
Fragment compile_expr(Nfa& nfa, const Expr& expr);
Fragment compile_backref(Nfa& nfa, std::uint32_t group);
Fragment compile_word_boundary(Nfa& nfa, bool negated);
Fragment compile_lookahead(Nfa& nfa, const Expr& body, bool positive);
Fragment compile_lookbehind(Nfa& nfa, const Expr& body, bool positive);

// A readable listing of an automaton for tests and debugging, one state a line:
//   0: Epsilon->1 Char(a)->2
// Sub-automata are listed indented below their transition.
[[nodiscard]] std::string dump(const Nfa& nfa);

}  // namespace quarn
