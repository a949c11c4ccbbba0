// The reference matcher: a breadth-first run of one Nfa from one start
// position. Every live path is a thread with its own capture slots; nothing
// is ever retried. Rules that decide the reported captures, kept to the
// letter because every faster engine is checked against this one:
//   - A closure is a stack walk: the input list is pushed in order, so its
//     last thread is explored first; a state's capture, anchor and
//     lookaround transitions are pushed after its epsilon list, so they are
//     explored first, the last one first, then the epsilon list from its last
//     entry to its first. The first visit of a state fixes its captures.
//   - After each step the closure is taken twice: the second pass, over its
//     own result, reaches the same states but fixes their order and the
//     captures each carries.
//   - The run does not stop at the first accept: the last accepting position
//     wins, so the match is the longest one from the start.
//   - A thread that consumed a character moves one character on; a thread
//     whose backreference matched moves past the captured text. Threads wait
//     at their own positions; threads arriving at one position from
//     different steps are ordered by step (earlier first), then as produced.
//     A backreference to an empty capture is zero-width: the closure passes
//     it like an assertion ("(a*)\1b" matches "b").
// Each (state, position) pair is visited by one closure only, because every
// position is closed once and positions only grow; so the memo of visited
// pairs reduces to recording the accepting thread of each closure.
// Tested by tests/cases/*.toml, tests/unit/engines_test.cpp and the
// conformance cases.

#include "engine/simulator.h"

#include <algorithm>

#include "error/fault.h"
#include "unicode/ascii.h"
#include "unicode/utf8.h"

namespace quarn {
bool class_contains(const Transition::Class& k, std::uint32_t c) {
    if (c < 256) return (k.table[c / 8] >> (c % 8)) & 1;
    auto it = std::upper_bound(k.above.begin(), k.above.end(), c,
                               [](std::uint32_t v, const auto& r) { return v < r.first; });
    return it != k.above.begin() && c <= std::prev(it)->second;
}

NfaSimulator::NfaSimulator(const Nfa& nfa, SearchContext& context)
    : nfa_(nfa), context_(context), text_(context.text()), has_backrefs_(nfa.info.has_backrefs),
      visited_(nfa.states.size()) {}

bool is_word_boundary(std::string_view text, std::size_t pos) {
    // Word symbols are ASCII; a byte of a multi-byte character is never one,
    // so looking at single bytes is exact on valid UTF-8.
    const bool before = pos > 0 && pos <= text.size() && is_word_char(static_cast<unsigned char>(text[pos - 1]));
    if (pos >= text.size()) return before;
    return before != is_word_char(static_cast<unsigned char>(text[pos]));
}

bool consumes(const Nfa& nfa, const Transition& t, std::uint32_t c) {
    if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
        // ASCII letters compared without case under the i flag.
        return nfa.case_insensitive ? ascii_fold(ch->c) == ascii_fold(c) : ch->c == c;
    }
    if (std::holds_alternative<Transition::Any>(t.kind)) return c != '\n' || nfa.dot_all;
    // A class is never folded, whatever the flags.
    if (const auto* k = std::get_if<Transition::Class>(&t.kind)) return class_contains(*k, c);
    return false;
}

namespace {

// One member per kind, so that the visitor is three words wide: a nested
// lookaround recurses through here once per level of nesting, and an
// Overloaded of capturing lambdas would put every capture on each frame.
struct ZeroWidthHolds {
    const Nfa& nfa;
    SearchContext& context;
    std::size_t pos;
    bool operator()(const Transition::Char&) const { return false; }
    bool operator()(const Transition::Any&) const { return false; }
    bool operator()(const Transition::Epsilon&) const { return false; }
    bool operator()(const Transition::Class&) const { return false; }
    bool operator()(const Transition::GroupStart&) const { return true; }
    bool operator()(const Transition::GroupEnd&) const { return true; }
    bool operator()(const Transition::Backref&) const { return false; }
    bool operator()(const Transition::RelativeBackref&) const { return false; }
    bool operator()(const Transition::StartAnchor&) const {
        return pos == 0 || (nfa.multiline && context.text()[pos - 1] == '\n');
    }
    bool operator()(const Transition::EndAnchor&) const {
        const std::string_view text = context.text();
        return pos == text.size() || (nfa.multiline && text[pos] == '\n');
    }
    bool operator()(const Transition::WordBoundary&) const { return is_word_boundary(context.text(), pos); }
    bool operator()(const Transition::NonWordBoundary&) const { return !is_word_boundary(context.text(), pos); }
    bool operator()(const Transition::Lookahead& x) const { return context.lookahead(*x.nfa, pos); }
    bool operator()(const Transition::NegativeLookahead& x) const { return !context.lookahead(*x.nfa, pos); }
    bool operator()(const Transition::Lookbehind& x) const { return context.lookbehind(*x.nfa, pos); }
    bool operator()(const Transition::NegativeLookbehind& x) const { return !context.lookbehind(*x.nfa, pos); }
};

}  // namespace

// Out of line, so that the frames of its callers, which a nested lookaround
// stacks once per level, do not carry its visitor.
[[gnu::noinline]] bool zero_width_holds(const Nfa& nfa, SearchContext& context, const Transition& t, std::size_t pos) {
    return std::visit(ZeroWidthHolds{nfa, context, pos}, t.kind);
}

std::optional<std::uint32_t> NfaSimulator::backref_group(const Transition& t) const {
    if (const auto* b = std::get_if<Transition::Backref>(&t.kind)) return b->group;
    if (const auto* r = std::get_if<Transition::RelativeBackref>(&t.kind)) {
        // Counted back from the end of the whole pattern's unnamed groups,
        // not from the reference's own place: with two unnamed groups, -1 is
        // always the second.
        if (r->offset >= 0) return std::nullopt;
        const std::size_t back = static_cast<std::size_t>(-static_cast<std::int64_t>(r->offset));
        if (back > nfa_.group_order.size()) return std::nullopt;
        return nfa_.group_order[nfa_.group_order.size() - back];
    }
    return std::nullopt;
}

// The condition of a non-consuming, non-Epsilon transition at pos. A
// backreference to an empty capture is zero-width: it holds anywhere, the end
// of the text included. One to a non-empty capture consumes, in the step.
bool NfaSimulator::holds(const Transition& t, std::size_t pos, const std::size_t* caps) {
    if (!is_backref(t)) return zero_width_holds(nfa_, context_, t, pos);
    if (const auto g = backref_group(t)) {
        if (width_ == 0 || *g == 0 || *g >= nfa_.group_count) return false;
        const std::size_t s = caps[(*g - 1) * 2];
        return s != kNoPos && s == caps[(*g - 1) * 2 + 1];
    }
    return zero_width_holds(nfa_, context_, t, pos);
}

// Threads refer to capture sets by offset into the run's arena: a push that
// leaves the captures as they are shares its parent's set, and only a group
// transition writes a new one. The walk, its order and every thread's
// captures are exactly those of copying a vector at each push.
void NfaSimulator::epsilon_closure(const ThreadList& threads, std::size_t pos, ThreadList& out) {
    out.clear();
    visited_.clear();
    const std::size_t w = width_;
    stack_states_.assign(threads.states.begin(), threads.states.end());
    stack_sets_.assign(threads.sets.begin(), threads.sets.end());
    while (!stack_states_.empty()) {
        const std::size_t s = stack_states_.back();
        const std::size_t caps = stack_sets_.back();
        stack_states_.pop_back();
        stack_sets_.pop_back();
        if (!visited_.insert(s)) continue;
        out.push(s, caps);
        for (const std::size_t o : nfa_.epsilon_closures[s]) {
            if (visited_.contains(o)) continue;
            stack_states_.push_back(o);
            stack_sets_.push_back(caps);
        }
        for (const auto& [t, target] : nfa_.states[s].transitions) {
            if (std::holds_alternative<Transition::Epsilon>(t.kind)) continue;
            if (visited_.contains(target)) continue;
            if (!holds(t, pos, arena_.data() + caps)) continue;
            std::size_t pushed = caps;
            const auto* start = std::get_if<Transition::GroupStart>(&t.kind);
            const auto* end = std::get_if<Transition::GroupEnd>(&t.kind);
            const std::uint32_t g = start ? start->group : end ? end->group : 0;
            if (w != 0 && g >= 1 && g < nfa_.group_count && (start || arena_[caps + (g - 1) * 2] != kNoPos)) {
                pushed = arena_.size();
                arena_.resize(arena_.size() + w);
                std::copy_n(arena_.begin() + static_cast<std::ptrdiff_t>(caps), w,
                            arena_.begin() + static_cast<std::ptrdiff_t>(pushed));
                if (start) arena_[pushed + (g - 1) * 2] = pos;
                arena_[pushed + (g - 1) * 2 + 1] = pos;
            }
            stack_states_.push_back(target);
            stack_sets_.push_back(pushed);
        }
    }
}

// Copies the sets that current_ and the waiting buckets refer to into a new
// arena, in order of first reference, and points the threads at the copies.
void NfaSimulator::compact_arena() {
    std::vector<std::size_t> fresh;
    std::unordered_map<std::size_t, std::size_t> moved;
    const auto remap = [&](ThreadList& list) {
        for (auto& set : list.sets) {
            auto [it, inserted] = moved.try_emplace(set, fresh.size());
            if (inserted) {
                fresh.insert(fresh.end(), arena_.begin() + static_cast<std::ptrdiff_t>(set),
                             arena_.begin() + static_cast<std::ptrdiff_t>(set + width_));
            }
            set = it->second;
        }
    };
    remap(current_);
    pending_.for_each(remap);
    arena_.swap(fresh);
    compact_at_ = std::max<std::size_t>(4 * arena_.size(), std::size_t{1} << 16);
}

void NfaSimulator::memoize_closure(const ThreadList& threads, std::size_t pos) {
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (threads.states[i] != nfa_.accept) continue;
        best_end_ = pos;
        if (ends_ != nullptr) ends_->push_back(pos);
        const auto set = arena_.begin() + static_cast<std::ptrdiff_t>(threads.sets[i]);
        best_caps_.assign(set, set + static_cast<std::ptrdiff_t>(width_));
        return;
    }
}

void NfaSimulator::step(const ThreadList& current, std::size_t pos) {
    const Decoded d = decode_utf8(text_, pos);
    const std::uint32_t c = d.c;
    ThreadList* next = nullptr;  // the bucket at pos + d.len, found on first use
    for (std::size_t i = 0; i < current.size(); ++i) {
        const std::size_t set = current.sets[i];
        const std::size_t* caps = arena_.data() + set;
        for (const auto& [t, target] : nfa_.states[current.states[i]].transitions) {
            if (is_backref(t)) {
                const auto g = backref_group(t);
                if (!g || *g == 0 || *g >= nfa_.group_count || width_ == 0) continue;
                const std::size_t s = caps[(*g - 1) * 2], e = caps[(*g - 1) * 2 + 1];
                if (s == kNoPos || s == e) continue;  // empty: passed in the closure
                const std::string_view captured = text_.substr(s, e - s);
                if (text_.substr(pos).starts_with(captured)) pending_.at(pos + captured.size()).push(target, set);
                continue;
            }
            const bool consumed = consumes(nfa_, t, c);
            if (consumed) {
                if (next == nullptr) next = &pending_.at(pos + d.len);
                next->push(target, set);
            }
        }
    }
}

std::optional<Match> NfaSimulator::run(std::size_t start_pos, const RunOptions& options) {
    width_ = (options.captures || has_backrefs_) ? (nfa_.group_count - 1) * 2 : 0;
    best_end_.reset();
    ends_ = options.ends;
    last_end_ = {};
    pending_.reset(start_pos);

    arena_.assign(width_, kNoPos);  // set 0: nothing captured
    compact_at_ = std::size_t{1} << 16;
    initial_.clear();
    initial_.push(nfa_.start, 0);
    epsilon_closure(initial_, start_pos, current_);
    memoize_closure(current_, start_pos);
    std::size_t pos = start_pos;
    while (!(options.first_accept && best_end_)) {
        context_.charge(current_.size() + 1);
        if (pos < text_.size()) step(current_, pos);
        if (pending_.empty()) break;
        ThreadList* arrived = nullptr;
        const std::size_t at = pending_.take(arrived);
        if (at > options.limit) break;
        pos = at;
        epsilon_closure(*arrived, pos, first_);
        // The closure a second time, over its own result: the same states,
        // but their order and captures as the exact search reports them.
        epsilon_closure(first_, pos, second_);
        std::swap(current_, second_);
        memoize_closure(current_, pos);
        if (arena_.size() > compact_at_) compact_arena();
    }
    last_end_.last_pos = pos;
    if (!best_end_) return std::nullopt;
    Match m;
    m.start = start_pos;
    m.end = *best_end_;
    if (options.captures) {
        m.captures.assign(nfa_.group_count, std::nullopt);
        for (std::uint32_t g = 1; g < nfa_.group_count && width_ != 0; ++g) {
            const std::size_t s = best_caps_[(g - 1) * 2], e = best_caps_[(g - 1) * 2 + 1];
            if (s != kNoPos) m.captures[g] = std::pair{s, e};
        }
    }
    return m;
}

}  // namespace quarn
