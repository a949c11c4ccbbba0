// Determinization: the DFA's states and transitions, built one at a time
// when the search first needs them; see lazy_dfa.h for the idea.
// Invariants kept here:
//   - a state's key is its flags (previous-character kind, "no start has
//     matched yet", and with lookbehinds read from the previous character
//     whether it is in each one's class), its number of groups, then each
//     group as its size and its sorted NFA states; no NFA state is in two
//     groups;
//   - state 0 is the dead state (nothing alive after a match was found:
//     the search is over) and states 1 to special_states_ - 1 are the empty
//     kernels that still begin new starts, one per previous-character kind
//     and combination of previous-character bits (1 + kind + 4 x bits);
//     reset() recreates them first, so their numbers never change;
//   - a transition that depends on lookaround truths the neighbours do not
//     decide is a branch, with a slot per combination of the truths its
//     closure can test (lookarounds_met);
//   - effect 0 leaves the start positions as they are and accepts nothing;
//     an entry's effect is its number with kAccepts when it accepts and
//     kRemaps when it moves the start positions.
// Why the answers are BoundsScan's: each transition does what one step of
// BoundsScan does at that position (close the threads in start order, the
// earlier start keeping a state; note the first start that reaches the
// accepting state; drop later starts; step over the character), on the same
// threads grouped by start, so the search sees the same accepting starts at
// the same positions.

#include "engine/dfa/lazy_dfa.h"

#include <algorithm>
#include <limits>

#include "engine/closure.h"
#include "engine/dfa/internal.h"
#include "engine/simulator.h"
#include "error/fault.h"

namespace quarn {

using namespace dfa;

namespace {

// Capacity for `extra` more elements, growing geometrically as push_back does.
template <typename T>
void make_room(std::vector<T>& v, std::size_t extra) {
    if (v.size() + extra > v.capacity()) v.reserve(std::max(2 * v.capacity(), v.size() + extra));
}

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
    : owner_(&dfa), limits_(limits), stride_(dfa.classes_ + 1), seen_(dfa.nfa_states_) {
    reset();
}

void DfaCache::reset() {
    table_.clear();
    keys_.clear();
    ids_.clear();
    effects_.clear();
    effect_ids_.clear();
    start_steps_.clear();
    branches_.clear();
    start_step_at_.assign(4 * stride_, -1);
    anchored_rows_.fill(0);
    accels_.clear();
    accel_tried_.clear();
    bytes_ = start_step_at_.size() * sizeof(std::int32_t);
    effects_.push_back(Effect{kNoGroup, true, false, 0, 0, {}});
    intern_state(Key{0, 0});  // kDead
    const std::uint32_t combinations = (owner_->special_states_ - kFirstEmpty) / 4;
    for (std::uint32_t bits = 0; bits < combinations; ++bits) {
        for (std::uint32_t kind = kStart; kind <= kOther; ++kind) {
            intern_state(Key{kind | kSearchingFlag | bits << kPrevShift, 0});
        }
    }
}

std::uint32_t DfaCache::intern_state(Key&& key) {
    if (const auto it = ids_.find(key); it != ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(keys_.size());
    check(table_.size() + stride_ <= std::numeric_limits<std::uint32_t>::max(),
          "DfaCache: the table outgrew its row offsets");
    // Room first, so that a failed allocation leaves the three in step.
    make_room(keys_, 1);
    make_room(table_, stride_);
    const std::size_t bytes = state_bytes(key);
    const auto [it, inserted] = ids_.emplace(std::move(key), id);
    keys_.push_back(&it->first);
    table_.resize(table_.size() + stride_);
    bytes_ += bytes;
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
    check(id < kRemaps, "DfaCache: too many effects for their numbers");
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

bool LazyDfa::holds(const ZeroWidthEdge& edge, std::uint32_t prev, std::uint32_t next, std::uint32_t passes) const {
    switch (edge.cond) {
        case Cond::Always: return true;
        case Cond::TextStart: return prev == kStart;
        case Cond::LineStart: return prev == kStart || prev == kNewline;
        case Cond::TextEnd: return next == kEnd;
        case Cond::LineEnd: return next == kEnd || next == kNewline;
        case Cond::Boundary: return (prev == kWord) != (next == kWord);
        case Cond::NotBoundary: return (prev == kWord) == (next == kWord);
        case Cond::Lookaround: return (passes >> edge.look & 1) != 0;
    }
    return false;
}

// Closes the states on cache.stack_ at one position, appending to
// cache.closure_ every state that no earlier group of the position holds
// (all of them carry the current mark). A lookaround edge is followed when
// its bit is in `passes`; every one leaving a state of the closure is noted
// in cache.met_, its target already reached or not: with other truths the
// target may be reached through it alone.
void LazyDfa::close_group(DfaCache& cache, std::uint32_t prev, std::uint32_t next, std::uint32_t passes) const {
    close_over_zero_width(
        cache.seen_, cache.stack_,
        [&](std::uint32_t s, auto&& push) {
            for (std::uint32_t e = zero_width_begin_[s]; e < zero_width_begin_[s + 1]; ++e) {
                const ZeroWidthEdge& edge = zero_width_[e];
                if (edge.cond == Cond::Lookaround) cache.met_ |= 1u << edge.look;
                if (!cache.seen_.contains(edge.target) && holds(edge, prev, next, passes)) push(edge.target);
            }
        },
        [&](std::uint32_t s) { cache.closure_.push_back(s); });
}

// At the end of the text there is no next character to take (member is
// false there); at its start no previous one (the bits are clear).
std::uint32_t LazyDfa::passes_by_class(std::uint32_t flags, std::uint32_t cls) const {
    std::uint32_t out = 0;
    for (std::size_t i = 0; i < lookarounds_.size(); ++i) {
        const Look& look = lookarounds_[i];
        bool holds;
        if (look.next_set) {
            holds = member(*look.next_set, cls);
        } else if ((decided_by_class(cls) >> i & 1) != 0) {
            holds = false;  // its body cannot begin here
        } else if (look.prev_set) {
            holds = (flags >> (kPrevShift + look.prev_bit) & 1) != 0;
            for (const NextCheck& check : look.after) holds = holds && member(check.set, cls) != check.negated;
        } else {
            continue;
        }
        if (holds != look.negated) out |= 1u << i;
    }
    return out;
}

std::uint32_t LazyDfa::decided_by_class(std::uint32_t cls) const {
    std::uint32_t out = 0;
    for (std::size_t i = 0; i < lookarounds_.size(); ++i) {
        const Look& look = lookarounds_[i];
        if (look.first_sets.empty()) continue;
        const bool may_begin = std::any_of(look.first_sets.begin(), look.first_sets.end(),
                                           [&](std::uint32_t set) { return member(set, cls); });
        if (!may_begin) out |= 1u << i;
    }
    return out;
}

std::uint32_t LazyDfa::prev_bits(std::uint32_t cls) const {
    std::uint32_t out = 0;
    for (const Look& look : lookarounds_) {
        if (look.prev_set && member(*look.prev_set, cls)) out |= 1u << (kPrevShift + look.prev_bit);
    }
    return out;
}

// The closure of the start state at a position with these neighbours, and
// what it steps to over a character of class cls (nothing at the end of
// the text): the same for every start begun in such a place, so kept,
// unless its closure meets a lookaround the search asks about or one read
// from the previous character.
const DfaCache::StartStep& LazyDfa::start_step(DfaCache& cache, std::uint32_t prev, std::uint32_t cls,
                                               std::uint32_t passes) const {
    const std::size_t slot = prev * cache.stride_ + cls;
    if (const std::int32_t at = cache.start_step_at_[slot]; at >= 0) return cache.start_steps_[static_cast<std::size_t>(at)];
    const std::uint32_t next_kind = cls == classes_ ? kEnd : class_kind_[cls];
    cache.seen_.clear();
    cache.closure_.clear();
    cache.stack_.assign(1, start_);
    cache.met_ = 0;
    close_group(cache, prev, next_kind, passes);
    // Kept only when nothing but the kind and the class decides it.
    const bool kept = (cache.met_ & (asked_looks_ | flag_looks_)) == 0;
    DfaCache::StartStep step{cache.seen_.contains(accept_), {}};
    if (cls != classes_) {
        cache.seen_.clear();
        const std::size_t word = cls / 64;
        const std::uint64_t bit = std::uint64_t{1} << (cls % 64);
        for (const std::uint32_t s : cache.closure_) {
            for (std::uint32_t e = consuming_begin_[s]; e < consuming_begin_[s + 1]; ++e) {
                const ConsumingEdge& edge = consuming_[e];
                if ((member_[edge.set * member_words_ + word] & bit) == 0 || !cache.seen_.insert(edge.target)) continue;
                step.targets.push_back(edge.target);
            }
        }
        std::sort(step.targets.begin(), step.targets.end());
    }
    if (!kept) {
        cache.start_scratch_ = std::move(step);
        return cache.start_scratch_;
    }
    // The slot is set only once the step is stored, so a failed push_back
    // leaves no slot pointing past the list.
    cache.start_steps_.push_back(std::move(step));
    cache.bytes_ += cache.start_steps_.back().targets.size() * sizeof(std::uint32_t) + sizeof(DfaCache::StartStep);
    cache.start_step_at_[slot] = static_cast<std::int32_t>(cache.start_steps_.size() - 1);
    return cache.start_steps_.back();
}

// Every lookaround edge a closure under any truths can test leaves a state
// of the closure with every edge passing and no group cut off by an
// earlier accept: each group's closure only shrinks as edges fail. So the
// lookarounds tested there are all a transition can depend on.
std::uint32_t LazyDfa::lookarounds_met(DfaCache& cache, std::uint32_t state, std::uint32_t cls) const {
    const DfaCache::Key& key = *cache.keys_[state];
    const std::uint32_t prev = key[0] & 3;
    const std::uint32_t next_kind = cls == classes_ ? kEnd : class_kind_[cls];
    const std::uint32_t every = ~std::uint32_t{0};
    cache.seen_.clear();
    cache.closure_.clear();
    cache.met_ = 0;
    std::size_t at = 2;
    for (std::uint32_t g = 0; g < key[1]; ++g) {
        const std::uint32_t size = key[at++];
        cache.stack_.assign(key.begin() + static_cast<std::ptrdiff_t>(at),
                            key.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        close_group(cache, prev, next_kind, every);
    }
    if ((key[0] & kSearchingFlag) != 0) {
        cache.stack_.assign(1, start_);
        close_group(cache, prev, next_kind, every);
    }
    return cache.met_ & asked_looks_;
}

std::int32_t LazyDfa::step_state(DfaCache& cache, std::uint32_t state, std::uint32_t cls, std::uint32_t passes,
                                 DfaCache::Key& next) const {
    const DfaCache::Key& key = *cache.keys_[state];
    const std::uint32_t prev = key[0] & 3;
    const bool searching = (key[0] & kSearchingFlag) != 0;
    const std::uint32_t groups = key[1];
    const std::uint32_t next_kind = cls == classes_ ? kEnd : class_kind_[cls];

    const DfaCache::StartStep* start = searching ? &start_step(cache, prev, cls, passes) : nullptr;

    // The closure, group by group; the first group holding the accepting
    // state ends it (later starts cannot win), and no new start is begun.
    cache.seen_.clear();
    cache.closure_.clear();
    cache.group_ends_.clear();
    std::int32_t accept = kNoGroup;
    std::size_t at = 2;
    for (std::uint32_t g = 0; g < groups && accept == kNoGroup; ++g) {
        const std::uint32_t size = key[at++];
        cache.stack_.assign(key.begin() + static_cast<std::ptrdiff_t>(at),
                            key.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        close_group(cache, prev, next_kind, passes);
        if (cache.seen_.contains(accept_)) accept = static_cast<std::int32_t>(g);
        cache.group_ends_.push_back(static_cast<std::uint32_t>(cache.closure_.size()));
    }
    // The start begun here: the accepting state in its closure means an
    // earlier group did not hold it (else the closure stopped there).
    const bool new_group = accept == kNoGroup && searching;
    if (new_group && start->accepts) accept = kNewGroup;
    const bool still_searching = searching && accept == kNoGroup;

    // The step over the character, group by group; a state reached by an
    // earlier group is not added again.
    next.assign({0, 0});
    cache.from_.clear();
    if (cls != classes_) {
        cache.seen_.clear();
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
                    if (!cache.seen_.insert(edge.target)) continue;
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
                if (!cache.seen_.contains(t)) next.push_back(t);
            }
            finish_group(size_at, kNewGroup);
        }
    }
    if (cls == classes_) {
        // Nothing follows the end of the text: only the accept matters.
        next.assign({0, 0});
        for (std::uint32_t g = 0; g < groups; ++g) cache.from_.push_back(static_cast<std::int32_t>(g));
    } else if (cache.from_.empty() && !still_searching) {
        next[0] = 0;  // the dead state, whatever came before
    } else {
        next[0] = canonical(next_kind) | (still_searching ? kSearchingFlag : 0) | prev_bits(cls);
        next[1] = static_cast<std::uint32_t>(cache.from_.size());
    }
    return accept;
}

std::optional<DfaCache::Entry> LazyDfa::build_transition(DfaCache& cache, std::uint32_t state, std::uint32_t cls,
                                                         std::size_t pos, std::string_view text,
                                                         SearchContext* context) const {
    const std::uint32_t groups = (*cache.keys_[state])[1];
    const std::uint32_t by_class = passes_by_class((*cache.keys_[state])[0], cls);
    const std::uint32_t met = asked_looks_ != 0 ? lookarounds_met(cache, state, cls) & ~decided_by_class(cls) : 0;
    DfaCache::Key next;
    std::int32_t accept = 0;
    std::vector<std::uint32_t> looks;
    for (std::uint32_t i = 0; i < lookarounds_.size(); ++i) {
        if ((met >> i & 1) != 0) looks.push_back(i);
    }
    auto passes_of = [&](std::uint32_t slot) {
        std::uint32_t passes = by_class;
        for (std::size_t i = 0; i < looks.size(); ++i) {
            if ((slot >> i & 1) != 0) passes |= 1u << looks[i];
        }
        return passes;
    };
    // Where every combination of truths leads to the same transition, the
    // lookarounds decide nothing here: an ordinary entry, built once.
    bool same = true;
    const std::uint32_t combinations = 1u << looks.size();
    accept = step_state(cache, state, cls, passes_of(0), next);
    if (!looks.empty()) {
        same = looks.size() <= kSameCheckLooks;
        DfaCache::Key other;
        const std::vector<std::int32_t> from = cache.from_;
        for (std::uint32_t slot = 1; same && slot < combinations; ++slot) {
            same = step_state(cache, state, cls, passes_of(slot), other) == accept && other == next &&
                   cache.from_ == from;
        }
        cache.from_ = from;
    }
    if (same) {
        const auto built = intern_transition(cache, accept, std::move(next), groups, pos, 0);
        if (!built) return std::nullopt;
        if (built->kept) cache.table_[state * cache.stride_ + cls] = built->entry;
        return built->entry;
    }
    // A branch, with the slot of the truths found here built at once.
    check(context != nullptr, "LazyDfa: lookaround asked without a search context");
    const std::uint32_t slot = truths(looks, text, pos, *context);
    if (slot != 0) accept = step_state(cache, state, cls, passes_of(slot), next);
    const std::size_t cost = sizeof(DfaCache::Branch) + looks.size() * sizeof(std::uint32_t) +
                             combinations * sizeof(DfaCache::Entry) + kNodeBytes;
    const auto built = intern_transition(cache, accept, std::move(next), groups, pos, cost);
    if (!built) return std::nullopt;
    if (built->kept) {
        make_room(cache.branches_, 1);
        DfaCache::Branch branch{std::move(looks), std::vector<DfaCache::Entry>(combinations)};
        branch.slots[slot] = built->entry;
        cache.branches_.push_back(std::move(branch));
        cache.bytes_ += cost;
        cache.table_[state * cache.stride_ + cls] =
            DfaCache::Entry{0, DfaCache::kBranch | static_cast<std::uint32_t>(cache.branches_.size() - 1)};
    }
    return built->entry;
}

std::optional<DfaCache::Entry> LazyDfa::build_slot(DfaCache& cache, std::uint32_t state, std::uint32_t cls,
                                                   std::uint32_t branch, std::uint32_t slot, std::size_t pos) const {
    const std::uint32_t groups = (*cache.keys_[state])[1];
    std::uint32_t passes = passes_by_class((*cache.keys_[state])[0], cls);
    {
        const DfaCache::Branch& b = cache.branches_[branch];
        for (std::size_t i = 0; i < b.looks.size(); ++i) {
            if ((slot >> i & 1) != 0) passes |= 1u << b.looks[i];
        }
    }
    DfaCache::Key next;
    const std::int32_t accept = step_state(cache, state, cls, passes, next);
    const auto built = intern_transition(cache, accept, std::move(next), groups, pos, 0);
    if (!built) return std::nullopt;
    if (built->kept) cache.branches_[branch].slots[slot] = built->entry;
    return built->entry;
}

std::optional<LazyDfa::Built> LazyDfa::intern_transition(DfaCache& cache, std::int32_t accept, DfaCache::Key&& next,
                                                          std::uint32_t groups, std::size_t pos,
                                                          std::size_t extra_cost) const {
    // Room for what is new; a full cache is cleared, and the transition is
    // then not kept (its source state is gone).
    std::size_t cost = extra_cost;
    if (cache.ids_.find(next) == cache.ids_.end()) cost += cache.state_bytes(next);
    const std::optional<DfaCache::Key> effect_key = DfaCache::effect_key(accept, cache.from_, groups);
    if (effect_key && cache.effect_ids_.find(*effect_key) == cache.effect_ids_.end()) {
        cost += DfaCache::effect_bytes(*effect_key);
    }
    bool kept = true;
    if (cost > 0 && cache.bytes_ + cost > cache.limits_.cache_bytes) {
        const std::size_t built = cache.keys_.size() - special_states_;
        const std::size_t progress = pos - cache.last_clear_pos_;
        if (cache.search_clears_ >= cache.limits_.free_clears &&
            progress < cache.limits_.min_bytes_per_state * built) {
            return std::nullopt;
        }
        ++cache.search_clears_;
        ++cache.clears_;
        cache.last_clear_pos_ = pos;
        cache.reset();
        kept = false;
    }
    DfaCache::Entry entry;
    entry.effect = effect_key ? cache.intern_effect(accept, cache.from_, *effect_key) : 0;
    if (accept != kNoGroup) entry.effect |= DfaCache::kAccepts;
    if (effect_key && (*effect_key)[1] == 0) entry.effect |= DfaCache::kRemaps;
    entry.next = static_cast<std::uint32_t>(cache.intern_state(std::move(next)) * cache.stride_);
    return Built{entry, kept};
}

}  // namespace quarn
