// The lazy DFA; see lazy_dfa.h for the idea. Invariants kept here:
//   - a state's key is its flags (previous-character kind, "no start has
//     matched yet"), its number of groups, then each group as its size and
//     its sorted NFA states; no NFA state is in two groups;
//   - state 0 is the dead state (nothing alive after a match was found:
//     the search is over) and states 1 to 4 are the empty kernels that still
//     begin new starts, one per previous-character kind; reset() recreates
//     them first, so their numbers never change;
//   - effect 0 leaves the start positions as they are and accepts nothing.
// Why the answers are BoundsScan's: each transition does what one step of
// BoundsScan does at that position (close the threads in start order, the
// earlier start keeping a state; note the first start that reaches the
// accepting state; drop later starts; step over the character), on the same
// threads grouped by start, so the search sees the same accepting starts at
// the same positions.

#include "engine/lazy_dfa.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/simulator.h"
#include "error/fault.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

// What the character before a position is (kEnd: the character after a
// position, when there is none).
constexpr std::uint32_t kStart = 0, kNewline = 1, kWord = 2, kOther = 3, kEnd = 4;

constexpr std::uint32_t kDead = 0;
constexpr std::uint32_t kFirstEmpty = 1;
constexpr std::uint32_t kSpecialStates = 5;
constexpr std::uint32_t kSearchingFlag = 4;

constexpr std::int32_t kNoGroup = -1;
constexpr std::int32_t kNewGroup = -2;

// Code points below this are classed by table; those up to U+FFFF by
// blocks of 2^kBlockBits code points, where a block lies in one class.
constexpr std::uint32_t kLowTable = 0x800;
constexpr std::uint32_t kBlockBits = 6;
constexpr std::uint32_t kBlocks = 0x10000 >> kBlockBits;
constexpr std::uint16_t kMixedBlock = 0xFFFF;
// Alphabet construction visits intervals per consuming transition; beyond
// this many visits the automaton is left to BoundsScan.
constexpr std::size_t kMaxAlphabetWork = std::size_t{1} << 24;

// Rough bytes of one hash-map node beyond its key.
constexpr std::size_t kNodeBytes = 64;

bool is_word_char(std::uint32_t c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_letter(std::uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::uint32_t kind_of(std::uint32_t c) {
    if (c == '\n') return kNewline;
    return is_word_char(c) ? kWord : kOther;
}

bool is_consuming(const Transition& t) {
    return std::holds_alternative<Transition::Char>(t.kind) || std::holds_alternative<Transition::Any>(t.kind) ||
           std::holds_alternative<Transition::Class>(t.kind);
}

bool is_refused(const Transition& t) {
    return std::holds_alternative<Transition::Backref>(t.kind) ||
           std::holds_alternative<Transition::RelativeBackref>(t.kind) ||
           std::holds_alternative<Transition::Lookahead>(t.kind) ||
           std::holds_alternative<Transition::NegativeLookahead>(t.kind) ||
           std::holds_alternative<Transition::Lookbehind>(t.kind) ||
           std::holds_alternative<Transition::NegativeLookbehind>(t.kind);
}

// Partition refinement over the intervals of the alphabet: a splitter gives
// its members new class numbers (one per old number), so two intervals keep
// one number exactly when every splitter so far treated them alike.
class Refiner {
public:
    explicit Refiner(std::size_t intervals) : id_(intervals, 0) {}

    void split(const std::vector<std::uint32_t>& members) {
        ++round_;
        for (const std::uint32_t i : members) {
            const std::uint32_t old = id_[i];
            if (old >= stamp_.size()) {
                stamp_.resize(old + 1, 0);
                renamed_.resize(old + 1, 0);
            }
            if (stamp_[old] != round_) {
                stamp_[old] = round_;
                renamed_[old] = next_id_++;
            }
            id_[i] = renamed_[old];
        }
    }

    // Class numbers from 0, in order of first interval.
    std::vector<std::uint32_t> classes(std::uint32_t& count) const {
        std::vector<std::uint32_t> compact(next_id_, std::numeric_limits<std::uint32_t>::max());
        std::vector<std::uint32_t> out(id_.size());
        count = 0;
        for (std::size_t i = 0; i < id_.size(); ++i) {
            if (compact[id_[i]] == std::numeric_limits<std::uint32_t>::max()) compact[id_[i]] = count++;
            out[i] = compact[id_[i]];
        }
        return out;
    }

private:
    std::vector<std::uint32_t> id_;
    std::vector<std::uint32_t> stamp_, renamed_;
    std::uint32_t round_ = 0;
    std::uint32_t next_id_ = 1;
};

}  // namespace

std::size_t DfaCache::KeyHash::operator()(const Key& key) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
    for (const std::uint32_t v : key) {
        h ^= v;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
}

DfaCache::DfaCache(const LazyDfa& dfa, DfaLimits limits)
    : owner_(&dfa), limits_(limits), stride_(dfa.classes_ + 1), mark_(dfa.nfa_states_, 0) {
    reset();
}

void DfaCache::reset() {
    table_.clear();
    keys_.clear();
    ids_.clear();
    effects_.clear();
    effect_ids_.clear();
    start_steps_.clear();
    start_step_at_.assign(4 * stride_, -1);
    bytes_ = start_step_at_.size() * sizeof(std::int32_t);
    effects_.push_back(Effect{kNoGroup, true, false, 0, 0, {}});
    intern_state(Key{0, 0});  // kDead
    for (std::uint32_t kind = kStart; kind <= kOther; ++kind) intern_state(Key{kind | kSearchingFlag, 0});
}

std::uint32_t DfaCache::intern_state(Key&& key) {
    if (const auto it = ids_.find(key); it != ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(keys_.size());
    bytes_ += state_bytes(key);
    const auto [it, inserted] = ids_.emplace(std::move(key), id);
    keys_.push_back(&it->first);
    table_.resize(table_.size() + stride_);
    check(table_.size() <= std::numeric_limits<std::uint32_t>::max(),
          "DfaCache: the table outgrew its row offsets");
    return id;
}

std::size_t DfaCache::state_bytes(const Key& key) const {
    return stride_ * sizeof(Entry) + key.size() * sizeof(std::uint32_t) + kNodeBytes + sizeof(Key*);
}

std::size_t DfaCache::effect_bytes(const Key& key) {
    return 2 * key.size() * sizeof(std::uint32_t) + kNodeBytes + sizeof(Effect);
}

// Nothing for effect 0 (no accept, every group where it was); else the
// effect's accept, whether the starts stay, and where each group came from.
std::optional<DfaCache::Key> DfaCache::effect_key(std::int32_t accept, const std::vector<std::int32_t>& from,
                                                  std::size_t groups) {
    bool keeps = from.size() == groups;
    for (std::size_t i = 0; keeps && i < from.size(); ++i) keeps = from[i] == static_cast<std::int32_t>(i);
    if (accept == kNoGroup && keeps) return std::nullopt;
    Key key{static_cast<std::uint32_t>(accept), keeps ? 1u : 0u};
    if (!keeps) {
        for (const std::int32_t f : from) key.push_back(static_cast<std::uint32_t>(f));
    }
    return key;
}

std::uint32_t DfaCache::intern_effect(std::int32_t accept, const std::vector<std::int32_t>& from, const Key& key) {
    if (const auto it = effect_ids_.find(key); it != effect_ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(effects_.size());
    bytes_ += effect_bytes(key);
    const bool keeps = key[1] == 1;
    Effect effect{accept, keeps, false, 0, static_cast<std::uint32_t>(from.size()), {}};
    if (!keeps) {
        while (effect.unmoved < from.size() && from[effect.unmoved] == static_cast<std::int32_t>(effect.unmoved)) {
            ++effect.unmoved;
        }
        for (std::size_t i = effect.unmoved; i < from.size(); ++i) {
            if (from[i] == kNewGroup) {
                effect.appends = true;  // always the last group
            } else {
                effect.from.push_back(static_cast<std::uint32_t>(from[i]));
            }
        }
    }
    effects_.push_back(std::move(effect));
    if (from.size() > starts_.size()) starts_.resize(from.size());  // keeps the starts of a running search
    effect_ids_.emplace(key, id);
    return id;
}

std::optional<LazyDfa> LazyDfa::build(const Nfa& nfa) {
    if (nfa.states.size() > kMaxDfaNfaStates || nfa.start >= nfa.states.size() || nfa.accept >= nfa.states.size()) {
        return std::nullopt;
    }
    LazyDfa dfa;
    dfa.nfa_states_ = nfa.states.size();
    dfa.start_ = static_cast<std::uint32_t>(nfa.start);
    dfa.accept_ = static_cast<std::uint32_t>(nfa.accept);

    // The boundaries of every interval on which all consuming transitions
    // and the two character kinds are constant.
    std::vector<std::uint32_t> bounds{0, '\n', '\n' + 1, '0', '9' + 1, 'A', 'Z' + 1, '_', '_' + 1, 'a', 'z' + 1, 256};
    auto add_point = [&](std::uint32_t c) {
        bounds.push_back(c);
        if (c != std::numeric_limits<std::uint32_t>::max()) bounds.push_back(c + 1);
    };
    std::size_t consuming_count = 0;
    for (const auto& state : nfa.states) {
        for (const auto& [t, target] : state.transitions) {
            if (is_refused(t)) return std::nullopt;
            if (target >= nfa.states.size()) return std::nullopt;
            if (!is_consuming(t)) continue;
            ++consuming_count;
            if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
                add_point(ch->c);
                if (nfa.case_insensitive && is_ascii_letter(ch->c)) add_point(ch->c ^ 0x20);
            } else if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
                for (std::uint32_t j = 1; j < 256; ++j) {
                    if (class_contains(*k, j) != class_contains(*k, j - 1)) bounds.push_back(j);
                }
                for (const auto& [lo, hi] : k->above) {
                    bounds.push_back(lo);
                    if (hi != std::numeric_limits<std::uint32_t>::max()) bounds.push_back(hi + 1);
                }
            }
        }
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    const std::size_t intervals = bounds.size();
    auto interval_at = [&](std::uint32_t c) {
        return static_cast<std::uint32_t>(std::upper_bound(bounds.begin(), bounds.end(), c) - bounds.begin() - 1);
    };

    // The intervals each consuming transition takes: the candidates that
    // could hold a member, tested with the engines' own `consumes` at the
    // interval's first code point (every interval is uniform for it).
    Refiner refiner(intervals);
    std::vector<std::uint32_t> members;
    std::vector<std::uint32_t> edge_members, edge_member_begin;
    std::size_t work = 0;
    for (const std::uint32_t kind : {kNewline, kWord}) {
        members.clear();
        for (std::uint32_t i = 0; i < intervals; ++i) {
            if (kind_of(bounds[i]) == kind) members.push_back(i);
        }
        refiner.split(members);
    }
    const std::uint32_t below_256 = interval_at(255) + 1;
    for (const auto& state : nfa.states) {
        for (const auto& [t, target] : state.transitions) {
            if (!is_consuming(t)) continue;
            members.clear();
            auto consider = [&](std::uint32_t i) {
                ++work;
                if (consumes(nfa, t, bounds[i])) members.push_back(i);
            };
            if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
                consider(interval_at(ch->c));
                if (nfa.case_insensitive && is_ascii_letter(ch->c)) consider(interval_at(ch->c ^ 0x20));
            } else if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
                for (std::uint32_t i = 0; i < below_256; ++i) consider(i);
                for (const auto& [lo, hi] : k->above) {
                    for (std::uint32_t i = std::max(interval_at(lo), below_256); i < intervals && bounds[i] <= hi; ++i) {
                        consider(i);
                    }
                }
            } else {  // Any
                for (std::uint32_t i = 0; i < intervals; ++i) consider(i);
            }
            if (work > kMaxAlphabetWork) return std::nullopt;
            std::sort(members.begin(), members.end());
            members.erase(std::unique(members.begin(), members.end()), members.end());
            refiner.split(members);
            edge_member_begin.push_back(static_cast<std::uint32_t>(edge_members.size()));
            edge_members.insert(edge_members.end(), members.begin(), members.end());
        }
    }
    edge_member_begin.push_back(static_cast<std::uint32_t>(edge_members.size()));
    const std::vector<std::uint32_t> class_of_interval = refiner.classes(dfa.classes_);
    if (dfa.classes_ > kMaxDfaClasses) return std::nullopt;

    dfa.low_class_.assign(kLowTable, 0);
    for (std::size_t i = 0; i < intervals && bounds[i] < kLowTable; ++i) {
        const std::uint32_t end = i + 1 < intervals ? std::min(bounds[i + 1], kLowTable) : kLowTable;
        std::fill(dfa.low_class_.begin() + bounds[i], dfa.low_class_.begin() + end,
                  static_cast<std::uint16_t>(class_of_interval[i]));
    }
    dfa.block_class_.assign(kBlocks, kMixedBlock);
    for (std::uint32_t block = 0, i = 0; block < kBlocks; ++block) {
        const std::uint32_t first = block << kBlockBits, last = first + (1u << kBlockBits) - 1;
        while (i + 1 < intervals && bounds[i + 1] <= first) ++i;
        if (i + 1 >= intervals || bounds[i + 1] > last) {
            dfa.block_class_[block] = static_cast<std::uint16_t>(class_of_interval[i]);
        }
    }
    dfa.interval_starts_ = bounds;
    dfa.interval_class_.resize(intervals);
    dfa.class_kind_.assign(dfa.classes_, static_cast<std::uint8_t>(kOther));
    for (std::size_t i = 0; i < intervals; ++i) {
        dfa.interval_class_[i] = static_cast<std::uint16_t>(class_of_interval[i]);
        dfa.class_kind_[class_of_interval[i]] = static_cast<std::uint8_t>(kind_of(bounds[i]));
    }

    // The edges of every state, with each consuming edge's classes as bits.
    dfa.member_words_ = (dfa.classes_ + 63) / 64;
    dfa.member_.assign(consuming_count * dfa.member_words_, 0);
    std::size_t edge = 0;
    for (const auto& state : nfa.states) {
        dfa.zero_width_begin_.push_back(static_cast<std::uint32_t>(dfa.zero_width_.size()));
        dfa.consuming_begin_.push_back(static_cast<std::uint32_t>(dfa.consuming_.size()));
        for (const auto& [t, target] : state.transitions) {
            const auto to = static_cast<std::uint32_t>(target);
            if (is_consuming(t)) {
                std::uint64_t* row = dfa.member_.data() + edge * dfa.member_words_;
                for (std::uint32_t m = edge_member_begin[edge]; m < edge_member_begin[edge + 1]; ++m) {
                    const std::uint32_t cls = class_of_interval[edge_members[m]];
                    row[cls / 64] |= std::uint64_t{1} << (cls % 64);
                }
                dfa.consuming_.push_back(ConsumingEdge{to, static_cast<std::uint32_t>(edge)});
                ++edge;
                continue;
            }
            Cond cond = Cond::Always;
            if (std::holds_alternative<Transition::StartAnchor>(t.kind)) {
                cond = nfa.multiline ? Cond::LineStart : Cond::TextStart;
            } else if (std::holds_alternative<Transition::EndAnchor>(t.kind)) {
                cond = nfa.multiline ? Cond::LineEnd : Cond::TextEnd;
            } else if (std::holds_alternative<Transition::WordBoundary>(t.kind)) {
                cond = Cond::Boundary;
            } else if (std::holds_alternative<Transition::NonWordBoundary>(t.kind)) {
                cond = Cond::NotBoundary;
            }
            dfa.has_text_start_ |= cond == Cond::TextStart;
            dfa.has_line_start_ |= cond == Cond::LineStart;
            dfa.has_boundary_ |= cond == Cond::Boundary || cond == Cond::NotBoundary;
            dfa.zero_width_.push_back(ZeroWidthEdge{to, cond});
        }
    }
    dfa.zero_width_begin_.push_back(static_cast<std::uint32_t>(dfa.zero_width_.size()));
    dfa.consuming_begin_.push_back(static_cast<std::uint32_t>(dfa.consuming_.size()));
    return dfa;
}

std::uint32_t LazyDfa::class_of(std::uint32_t c) const {
    if (c < kLowTable) return low_class_[c];
    const auto it = std::upper_bound(interval_starts_.begin(), interval_starts_.end(), c);
    return interval_class_[static_cast<std::size_t>(it - interval_starts_.begin()) - 1];
}

// Kinds the automaton cannot tell apart share one number, so that states
// differing only in them are one state: without anchors the start of the
// text is like any non-word character; with line anchors only, like a line
// feed.
std::uint32_t LazyDfa::canonical(std::uint32_t kind) const {
    switch (kind) {
        case kStart:
            if (has_text_start_) return kStart;
            return has_line_start_ ? kNewline : kOther;
        case kNewline:
            return has_line_start_ ? kNewline : kOther;
        case kWord:
            return has_boundary_ ? kWord : kOther;
        default:
            return kOther;
    }
}

// Line feeds and word characters are ASCII, so the byte before pos decides,
// as it does for the other engines.
std::uint32_t LazyDfa::previous_kind(std::string_view text, std::size_t pos) const {
    if (pos == 0) return canonical(kStart);
    const auto b = static_cast<unsigned char>(text[pos - 1]);
    return canonical(b < 0x80 ? kind_of(b) : kOther);
}

bool LazyDfa::holds(Cond cond, std::uint32_t prev, std::uint32_t next) const {
    switch (cond) {
        case Cond::Always: return true;
        case Cond::TextStart: return prev == kStart;
        case Cond::LineStart: return prev == kStart || prev == kNewline;
        case Cond::TextEnd: return next == kEnd;
        case Cond::LineEnd: return next == kEnd || next == kNewline;
        case Cond::Boundary: return (prev == kWord) != (next == kWord);
        case Cond::NotBoundary: return (prev == kWord) == (next == kWord);
    }
    return false;
}

// Closes the states on cache.stack_ at one position, appending to
// cache.closure_ every state that no earlier group of the position holds
// (all of them carry the current mark).
void LazyDfa::close_group(DfaCache& cache, std::uint32_t prev, std::uint32_t next) const {
    const std::uint32_t gen = cache.generation_;
    auto& mark = cache.mark_;
    while (!cache.stack_.empty()) {
        const std::uint32_t s = cache.stack_.back();
        cache.stack_.pop_back();
        if (mark[s] == gen) continue;
        mark[s] = gen;
        cache.closure_.push_back(s);
        for (std::uint32_t e = zero_width_begin_[s]; e < zero_width_begin_[s + 1]; ++e) {
            const ZeroWidthEdge& edge = zero_width_[e];
            if (mark[edge.target] != gen && holds(edge.cond, prev, next)) cache.stack_.push_back(edge.target);
        }
    }
}

namespace {

std::uint32_t next_generation(std::vector<std::uint32_t>& mark, std::uint32_t& generation) {
    if (++generation == 0) {
        std::fill(mark.begin(), mark.end(), 0);
        generation = 1;
    }
    return generation;
}

}  // namespace

// The closure of the start state at a position with these neighbours, and
// what it steps to over a character of class cls (nothing at the end of
// the text): the same for every start begun in such a place, so kept.
const DfaCache::StartStep& LazyDfa::start_step(DfaCache& cache, std::uint32_t prev, std::uint32_t cls) const {
    const std::size_t slot = prev * cache.stride_ + cls;
    if (const std::int32_t at = cache.start_step_at_[slot]; at >= 0) return cache.start_steps_[static_cast<std::size_t>(at)];
    const std::uint32_t next_kind = cls == classes_ ? kEnd : class_kind_[cls];
    const std::uint32_t closed = next_generation(cache.mark_, cache.generation_);
    cache.closure_.clear();
    cache.stack_.assign(1, start_);
    close_group(cache, prev, next_kind);
    DfaCache::StartStep step{cache.mark_[accept_] == closed, {}};
    if (cls != classes_) {
        const std::uint32_t gen = next_generation(cache.mark_, cache.generation_);
        const std::size_t word = cls / 64;
        const std::uint64_t bit = std::uint64_t{1} << (cls % 64);
        for (const std::uint32_t s : cache.closure_) {
            for (std::uint32_t e = consuming_begin_[s]; e < consuming_begin_[s + 1]; ++e) {
                const ConsumingEdge& edge = consuming_[e];
                if ((member_[edge.set * member_words_ + word] & bit) == 0 || cache.mark_[edge.target] == gen) continue;
                cache.mark_[edge.target] = gen;
                step.targets.push_back(edge.target);
            }
        }
        std::sort(step.targets.begin(), step.targets.end());
    }
    cache.bytes_ += step.targets.size() * sizeof(std::uint32_t) + sizeof(DfaCache::StartStep);
    cache.start_step_at_[slot] = static_cast<std::int32_t>(cache.start_steps_.size());
    cache.start_steps_.push_back(std::move(step));
    return cache.start_steps_.back();
}

std::optional<DfaCache::Entry> LazyDfa::build_transition(DfaCache& cache, std::uint32_t state, std::uint32_t cls,
                                                         std::size_t pos) const {
    const DfaCache::Key& key = *cache.keys_[state];
    const std::uint32_t prev = key[0] & 3;
    const bool searching = (key[0] & kSearchingFlag) != 0;
    const std::uint32_t groups = key[1];
    const std::uint32_t next_kind = cls == classes_ ? kEnd : class_kind_[cls];

    const DfaCache::StartStep* start = searching ? &start_step(cache, prev, cls) : nullptr;

    // The closure, group by group; the first group holding the accepting
    // state ends it (later starts cannot win), and no new start is begun.
    next_generation(cache.mark_, cache.generation_);
    cache.closure_.clear();
    cache.group_ends_.clear();
    std::int32_t accept = kNoGroup;
    std::size_t at = 2;
    for (std::uint32_t g = 0; g < groups && accept == kNoGroup; ++g) {
        const std::uint32_t size = key[at++];
        cache.stack_.assign(key.begin() + static_cast<std::ptrdiff_t>(at),
                            key.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        close_group(cache, prev, next_kind);
        if (cache.mark_[accept_] == cache.generation_) accept = static_cast<std::int32_t>(g);
        cache.group_ends_.push_back(static_cast<std::uint32_t>(cache.closure_.size()));
    }
    // The start begun here: the accepting state in its closure means an
    // earlier group did not hold it (else the closure stopped there).
    const bool new_group = accept == kNoGroup && searching;
    if (new_group && start->accepts) accept = kNewGroup;
    const bool still_searching = searching && accept == kNoGroup;

    // The step over the character, group by group; a state reached by an
    // earlier group is not added again.
    DfaCache::Key next{0, 0};
    cache.from_.clear();
    if (cls != classes_) {
        const std::uint32_t gen = next_generation(cache.mark_, cache.generation_);
        const std::size_t word = cls / 64;
        const std::uint64_t bit = std::uint64_t{1} << (cls % 64);
        // Sorts the group that begins at size_at and notes where it came
        // from; an empty group is dropped.
        auto finish_group = [&](std::size_t size_at, std::int32_t source) {
            const std::size_t size = next.size() - size_at - 1;
            if (size == 0) {
                next.pop_back();
                return;
            }
            std::sort(next.begin() + static_cast<std::ptrdiff_t>(size_at + 1), next.end());
            next[size_at] = static_cast<std::uint32_t>(size);
            cache.from_.push_back(source);
        };
        std::size_t begin = 0;
        for (std::size_t g = 0; g < cache.group_ends_.size(); ++g) {
            const std::size_t size_at = next.size();
            next.push_back(0);
            for (std::size_t i = begin; i < cache.group_ends_[g]; ++i) {
                const std::uint32_t s = cache.closure_[i];
                for (std::uint32_t e = consuming_begin_[s]; e < consuming_begin_[s + 1]; ++e) {
                    const ConsumingEdge& edge = consuming_[e];
                    if ((member_[edge.set * member_words_ + word] & bit) == 0) continue;
                    if (cache.mark_[edge.target] == gen) continue;
                    cache.mark_[edge.target] = gen;
                    next.push_back(edge.target);
                }
            }
            begin = cache.group_ends_[g];
            finish_group(size_at, static_cast<std::int32_t>(g));
        }
        if (new_group) {
            // What the start steps to, less what earlier groups reached: a
            // state of its closure that an earlier group held steps there too.
            const std::size_t size_at = next.size();
            next.push_back(0);
            for (const std::uint32_t t : start->targets) {
                if (cache.mark_[t] != gen) next.push_back(t);
            }
            finish_group(size_at, kNewGroup);
        }
    }
    if (cls == classes_) {
        // Nothing follows the end of the text: only the accept matters.
        next = DfaCache::Key{0, 0};
        for (std::uint32_t g = 0; g < groups; ++g) cache.from_.push_back(static_cast<std::int32_t>(g));
    } else if (cache.from_.empty() && !still_searching) {
        next[0] = 0;  // the dead state, whatever came before
    } else {
        next[0] = canonical(next_kind) | (still_searching ? kSearchingFlag : 0);
        next[1] = static_cast<std::uint32_t>(cache.from_.size());
    }

    // Room for what is new; a full cache is cleared, and the transition is
    // then not recorded (its source state is gone).
    std::size_t cost = 0;
    if (cache.ids_.find(next) == cache.ids_.end()) cost += cache.state_bytes(next);
    const std::optional<DfaCache::Key> effect_key = DfaCache::effect_key(accept, cache.from_, groups);
    if (effect_key && cache.effect_ids_.find(*effect_key) == cache.effect_ids_.end()) {
        cost += DfaCache::effect_bytes(*effect_key);
    }
    bool record = true;
    if (cost > 0 && cache.bytes_ + cost > cache.limits_.cache_bytes) {
        const std::size_t built = cache.keys_.size() - kSpecialStates;
        const std::size_t progress = pos - cache.last_clear_pos_;
        if (cache.search_clears_ >= cache.limits_.free_clears &&
            progress < cache.limits_.min_bytes_per_state * built) {
            return std::nullopt;
        }
        ++cache.search_clears_;
        ++cache.clears_;
        cache.last_clear_pos_ = pos;
        cache.reset();
        record = false;
    }
    DfaCache::Entry entry;
    entry.effect = effect_key ? cache.intern_effect(accept, cache.from_, *effect_key) : 0;
    entry.next = static_cast<std::uint32_t>(cache.intern_state(std::move(next)) * cache.stride_);
    if (record) cache.table_[state * cache.stride_ + cls] = entry;
    return entry;
}

StartBytes::StartBytes(const std::array<bool, 256>& set) : bytes(set) {
    int count = 0;
    for (int b = 0; b < 256; ++b) {
        if (bytes[static_cast<std::size_t>(b)]) {
            ++count;
            only = b;
        }
    }
    if (count != 1) only = -1;
}

// Skipping pays where candidates are rare; a cache that sees short skips
// stops trying for a while (the DFA itself walks such text as fast), and
// tries again every kSkipRetry searches.
namespace {
constexpr std::uint32_t kSkipWindow = 32;
constexpr std::size_t kSkipMinAverage = 8;
constexpr std::uint32_t kSkipRetry = 64;
}  // namespace

DfaOutcome LazyDfa::find(DfaCache& cache, std::string_view text, std::size_t from, const StartBytes* start_bytes,
                         bool first_accept) const {
    check(cache.owner_ == this, "LazyDfa::find: the cache belongs to another DFA");
    if (from > text.size()) return {};  // no match begins beyond the text
    cache.search_clears_ = 0;
    cache.last_clear_pos_ = from;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    const std::size_t stride = cache.stride_;
    // The start of each group of the current state: the first `alive`
    // entries of cache.starts_, which every effect's groups fit in.
    std::vector<std::size_t>& starts = cache.starts_;
    std::size_t alive = 0;
    DfaOutcome best;  // the best match so far

    if (start_bytes != nullptr && cache.skip_off_) {
        if (++cache.searches_without_skip_ < kSkipRetry) {
            start_bytes = nullptr;
        } else {
            cache.skip_off_ = false;
            cache.skip_runs_ = 0;
            cache.skip_bytes_ = 0;
        }
    }
    // Rows below this offset leave the fast loop: the dead state always,
    // the empty kernels too when the text can be skipped from them.
    std::uint32_t fast_floor = static_cast<std::uint32_t>((start_bytes != nullptr ? kSpecialStates : kFirstEmpty) * stride);
    // The current state, as the offset of its row in the table.
    std::uint32_t row = static_cast<std::uint32_t>((kFirstEmpty + previous_kind(text, from)) * stride);
    std::size_t pos = from;

    auto give_up = [&] {
        return DfaOutcome{.gave_up = true, .resume_from = alive == 0 ? pos : starts.front()};
    };
    // Applies a transition's effect at pos; true when the search is over
    // (existence only, and a match was found).
    auto apply = [&](std::uint32_t effect_id) {
        const DfaCache::Effect& effect = cache.effects_[effect_id];
        if (effect.accept != kNoGroup) {
            const std::size_t s = effect.accept == kNewGroup ? pos : starts[static_cast<std::size_t>(effect.accept)];
            if (!best.found || s < best.start) {
                best.found = true;
                best.start = s;
                best.end = pos;
            } else if (s == best.start) {
                best.end = pos;
            }
            if (first_accept) return true;
        }
        if (!effect.keeps_starts) {
            // Groups keep their order and the new one comes last, so each
            // source index is at least its destination: in place is safe.
            std::size_t* at = starts.data() + effect.unmoved;
            for (const std::uint32_t f : effect.from) *at++ = starts[f];
            if (effect.appends) *at = pos;
            alive = effect.groups;
        }
        return false;
    };

    while (true) {
        // Well-formed characters of up to three bytes through transitions
        // already built that reach an ordinary state.
        const DfaCache::Entry* table = cache.table_.data();
        const std::uint16_t* low = low_class_.data();
        while (pos < len && row >= fast_floor) {
            const unsigned char b = bytes[pos];
            std::uint32_t c;
            std::size_t w;
            if (b < 0x80) {
                c = low[b];
                w = 1;
            } else if (b >= 0xC2 && b < 0xE0 && pos + 1 < len && (bytes[pos + 1] & 0xC0) == 0x80) {
                c = low[((b & 0x1Fu) << 6) | (bytes[pos + 1] & 0x3Fu)];
                w = 2;
            } else if (b >= 0xE0 && b < 0xF0 && pos + 2 < len && (bytes[pos + 1] & 0xC0) == 0x80 &&
                       (bytes[pos + 2] & 0xC0) == 0x80) {
                const std::uint32_t cp = ((b & 0x0Fu) << 12) | ((bytes[pos + 1] & 0x3Fu) << 6) | (bytes[pos + 2] & 0x3Fu);
                if (cp < kLowTable) break;  // an overlong form: the slow path decides
                c = block_class_[cp >> kBlockBits];
                if (c == kMixedBlock) c = class_of(cp);
                w = 3;
            } else {
                break;
            }
            const DfaCache::Entry e = table[row + c];
            if (e.next < fast_floor) break;  // not built, the dead state, or an empty kernel to skip from
            if (e.effect != 0 && apply(e.effect)) return best;
            row = e.next;
            pos += w;
        }
        if (row == kDead) return best;
        if (row < kSpecialStates * stride && start_bytes != nullptr) {
            // Nothing alive and nothing found: jump to where a match may begin.
            std::size_t p = pos;
            if (start_bytes->only >= 0) {
                const void* hit = p < len ? std::memchr(bytes + p, start_bytes->only, len - p) : nullptr;
                p = hit != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes) : len;
            } else {
                while (p < len && !start_bytes->bytes[bytes[p]]) ++p;
            }
            if (p >= len) return best;
            ++cache.skip_runs_;
            cache.skip_bytes_ += p - pos;
            if (cache.skip_runs_ == kSkipWindow) {
                if (cache.skip_bytes_ < kSkipWindow * kSkipMinAverage) {
                    cache.skip_off_ = true;
                    cache.searches_without_skip_ = 0;
                    start_bytes = nullptr;
                    fast_floor = static_cast<std::uint32_t>(kFirstEmpty * stride);
                }
                cache.skip_runs_ = 0;
                cache.skip_bytes_ = 0;
            }
            if (p != pos) {
                pos = p;
                row = static_cast<std::uint32_t>((kFirstEmpty + previous_kind(text, pos)) * stride);
            }
        }
        std::uint32_t cls = classes_;
        std::size_t width = 0;
        if (pos < len) {
            if (bytes[pos] < 0x80) {
                cls = low_class_[bytes[pos]];
                width = 1;
            } else {
                const Decoded d = decode_utf8(text, pos);
                // Only invalid UTF-8 gets here: a character whose code point
                // and bytes disagree on being a line feed or a word character.
                if (d.c < 0x80 || bytes[pos + d.len - 1] < 0x80) {
                    return give_up();
                }
                cls = class_of(d.c);
                width = d.len;
            }
        }
        DfaCache::Entry e = cache.table_[row + cls];
        if (e.effect == DfaCache::kUnbuilt) {
            const auto built = build_transition(cache, static_cast<std::uint32_t>(row / stride), cls, pos);
            if (!built) return give_up();
            e = *built;
        }
        if (e.effect != 0 && apply(e.effect)) return best;
        if (pos == len) return best;
        row = e.next;
        pos += width;
    }
}

bool DfaPool::applies(const Nfa& nfa) {
    if (nfa.states.size() > kMaxDfaNfaStates) return false;
    for (const auto& state : nfa.states) {
        for (const auto& [t, target] : state.transitions) {
            if (is_refused(t)) return false;
        }
    }
    return true;
}

const LazyDfa* DfaPool::dfa_for(const Nfa& nfa, std::size_t text_bytes) {
    if (const LazyDfa* dfa = dfa_.load(std::memory_order_acquire)) return dfa;
    if (refused_.load(std::memory_order_relaxed)) return nullptr;
    const std::uint64_t work = static_cast<std::uint64_t>(text_bytes) * (nfa.states.size() + 1);
    if (work_.fetch_add(work, std::memory_order_relaxed) + work < kBuildAfter) return nullptr;
    const std::lock_guard lock(mutex_);
    if (const LazyDfa* dfa = dfa_.load(std::memory_order_acquire)) return dfa;
    if (refused_.load(std::memory_order_relaxed)) return nullptr;
    built_ = LazyDfa::build(nfa);
    if (!built_) {
        refused_.store(true, std::memory_order_relaxed);
        return nullptr;
    }
    dfa_.store(&*built_, std::memory_order_release);
    return &*built_;
}

std::unique_ptr<DfaCache> DfaPool::acquire() {
    const LazyDfa* dfa = dfa_.load(std::memory_order_acquire);
    check(dfa != nullptr, "DfaPool::acquire: no DFA built");
    {
        const std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            auto cache = std::move(free_.back());
            free_.pop_back();
            return cache;
        }
    }
    return std::make_unique<DfaCache>(*dfa);
}

void DfaPool::release(std::unique_ptr<DfaCache> cache) {
    if (!cache) return;
    const std::lock_guard lock(mutex_);
    if (free_.size() < kKeptCaches) free_.push_back(std::move(cache));
}

}  // namespace quarn
