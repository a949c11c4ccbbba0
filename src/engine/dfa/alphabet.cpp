// The DFA's alphabet and edge tables, built once per automaton: the code
// points are cut into intervals on which every consuming transition, "is a
// line feed" and "is an ASCII word character" are constant, and intervals
// that every transition treats alike are merged into one class by partition
// refinement. The search then looks a character's class up (by table below
// U+0800, by block up to U+FFFF, by binary search above) and never tests a
// transition against a character again. Refuses (nothing is built) what the
// DFA cannot take: see lazy_dfa.h. The classes of lookahead bodies that
// take one character cut the alphabet too, so that their truth is a
// property of the next character's class. Tested by tests/unit/lazy_dfa_test.cpp.

#include <algorithm>
#include <limits>

#include "engine/dfa/internal.h"
#include "engine/dfa/lazy_dfa.h"
#include "engine/simulator.h"
#include "error/fault.h"

namespace quarn {

using namespace dfa;

namespace {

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

// The consuming transitions a non-empty match of `body` can begin with
// (every condition on the way assumed to hold), or nothing when the body
// may match empty, can begin with a backreference, or has more than a few.
std::optional<std::vector<const Transition*>> first_consumers(const Nfa& body) {
    constexpr std::size_t kMaxFirst = 8;
    std::vector<const Transition*> first;
    std::vector<bool> seen(body.states.size(), false);
    std::vector<std::size_t> stack{body.start};
    while (!stack.empty()) {
        const std::size_t s = stack.back();
        stack.pop_back();
        if (s >= body.states.size() || seen[s]) continue;
        seen[s] = true;
        if (s == body.accept) return std::nullopt;
        for (const auto& [t, target] : body.states[s].transitions) {
            if (is_backref(t)) return std::nullopt;
            if (!is_consuming(t)) {
                stack.push_back(target);
            } else if (std::find(first.begin(), first.end(), &t) == first.end()) {
                if (first.size() == kMaxFirst) return std::nullopt;
                first.push_back(&t);
            }
        }
    }
    return first;
}

}  // namespace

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
    // The lookaround transitions, and the consuming transitions whose
    // classes the alphabet must respect: the automaton's own, then those of
    // lookahead bodies read from the next character's class.
    std::vector<std::pair<const Nfa*, const Transition*>> consumers;
    std::size_t consuming_count = 0;
    for (const auto& state : nfa.states) {
        for (const auto& [t, target] : state.transitions) {
            if (is_refused(t)) return std::nullopt;
            if (target >= nfa.states.size()) return std::nullopt;
            if (is_consuming(t)) {
                consumers.emplace_back(&nfa, &t);
                ++consuming_count;
            } else if (const auto look = lookaround_of(t)) {
                if (dfa.lookarounds_.size() == kMaxDfaLookarounds) return std::nullopt;
                // The DFA keeps its own copy of the body: copies of a Regex
                // share its DFA, and any of them may be gone first.
                dfa.bodies_.push_back(std::make_shared<const Nfa>(look->body->clone()));
                dfa.lookarounds_.push_back(
                    Look{dfa.bodies_.back().get(), look->ahead, look->negated, std::nullopt, -1, std::nullopt, 0, {}, {}});
            }
        }
    }
    for (Look& look : dfa.lookarounds_) {
        look.chain = dfa.chain_of(*look.body, 0);
        if (look.chain < 0) continue;
        const Chain& chain = dfa.chains_[static_cast<std::size_t>(look.chain)];
        const auto one_character = [&](const Chain& c) { return c.items.size() == 1 && c.items[0].consuming; };
        if (look.ahead && one_character(chain)) {
            look.next_set = static_cast<std::uint32_t>(consumers.size());
            consumers.emplace_back(chain.nfa, chain.items[0].transition);
            continue;
        }
        // A lookbehind of one character, then lookaheads of one character.
        if (look.ahead || chain.items.empty() || !chain.items[0].consuming || dfa.prev_looks_ == kMaxPrevBits) continue;
        bool neighbours = true;
        for (std::size_t i = 1; i < chain.items.size() && neighbours; ++i) {
            const ChainItem& item = chain.items[i];
            const auto inner = lookaround_of(*item.transition);
            neighbours = inner && inner->ahead && item.chain >= 0 &&
                         one_character(dfa.chains_[static_cast<std::size_t>(item.chain)]);
        }
        if (!neighbours) continue;
        look.prev_set = static_cast<std::uint32_t>(consumers.size());
        consumers.emplace_back(chain.nfa, chain.items[0].transition);
        for (std::size_t i = 1; i < chain.items.size(); ++i) {
            const Chain& inner = dfa.chains_[static_cast<std::size_t>(chain.items[i].chain)];
            look.after.push_back(NextCheck{static_cast<std::uint32_t>(consumers.size()),
                                           lookaround_of(*chain.items[i].transition)->negated});
            consumers.emplace_back(inner.nfa, inner.items[0].transition);
        }
        look.prev_bit = dfa.prev_looks_++;
        dfa.flag_looks_ |= 1u << static_cast<std::uint32_t>(&look - dfa.lookarounds_.data());
    }
    for (std::size_t i = 0; i < dfa.lookarounds_.size(); ++i) {
        Look& look = dfa.lookarounds_[i];
        if (look.next_set || look.prev_set) continue;
        dfa.asked_looks_ |= 1u << i;
        // A lookahead asked at a position fails there unless the next
        // character can begin its body: where the next class is in none of
        // the sets of the body's first consuming transitions, nothing is
        // asked ("(>:\s*\.)" is not asked before a letter).
        if (look.ahead) {
            if (const auto first = first_consumers(*look.body)) {
                for (const Transition* t : *first) {
                    look.first_sets.push_back(static_cast<std::uint32_t>(consumers.size()));
                    consumers.emplace_back(look.body, t);
                }
            }
        }
    }
    dfa.special_states_ = kFirstEmpty + 4 * (1u << dfa.prev_looks_);
    for (const auto& [owner, t] : consumers) {
        if (const auto* ch = std::get_if<Transition::Char>(&t->kind)) {
            add_point(ch->c);
            if (owner->case_insensitive && is_ascii_letter(ch->c)) add_point(ch->c ^ 0x20);
        } else if (const auto* k = std::get_if<Transition::Class>(&t->kind)) {
            for (std::uint32_t j = 1; j < 256; ++j) {
                if (class_contains(*k, j) != class_contains(*k, j - 1)) bounds.push_back(j);
            }
            for (const auto& [lo, hi] : k->above) {
                bounds.push_back(lo);
                if (hi != std::numeric_limits<std::uint32_t>::max()) bounds.push_back(hi + 1);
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
    for (const auto& [owner, t] : consumers) {
        members.clear();
        auto consider = [&](std::uint32_t i) {
            ++work;
            if (consumes(*owner, *t, bounds[i])) members.push_back(i);
        };
        if (const auto* ch = std::get_if<Transition::Char>(&t->kind)) {
            consider(interval_at(ch->c));
            if (owner->case_insensitive && is_ascii_letter(ch->c)) consider(interval_at(ch->c ^ 0x20));
        } else if (const auto* k = std::get_if<Transition::Class>(&t->kind)) {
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
    dfa.member_.assign(consumers.size() * dfa.member_words_, 0);
    for (std::size_t edge = consuming_count; edge < consumers.size(); ++edge) {
        std::uint64_t* row = dfa.member_.data() + edge * dfa.member_words_;
        for (std::uint32_t m = edge_member_begin[edge]; m < edge_member_begin[edge + 1]; ++m) {
            const std::uint32_t cls = class_of_interval[edge_members[m]];
            row[cls / 64] |= std::uint64_t{1} << (cls % 64);
        }
    }
    std::size_t edge = 0;
    std::uint8_t look = 0;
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
            if (lookaround_of(t)) {
                dfa.zero_width_.push_back(ZeroWidthEdge{to, Cond::Lookaround, look++});
                continue;
            }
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
    dfa.class_prev_bits_.resize(dfa.classes_);
    for (std::uint32_t cls = 0; cls < dfa.classes_; ++cls) {
        dfa.class_prev_bits_[cls] = static_cast<std::uint8_t>(dfa.prev_bits(cls) >> kPrevShift);
    }
    for (std::uint32_t b = 0; b < 128; ++b) {
        dfa.empty_after_ascii_[b] =
            kFirstEmpty + 4 * dfa.class_prev_bits_[dfa.low_class_[b]] + dfa.canonical(kind_of(b));
    }
    if (dfa.lookarounds_.empty()) dfa.reversed_ = BuiltOnce<LazyDfa>::armed();
    return dfa;
}

// A line or text start before p is a line or text end after p in the text
// read backwards; \b and \B hold at the same positions either way.
LazyDfa LazyDfa::reversed() const {
    check(lookarounds_.empty(), "LazyDfa::reversed: the automaton has lookaround");
    LazyDfa back;
    back.nfa_states_ = nfa_states_;
    back.start_ = accept_;
    back.accept_ = start_;
    const std::size_t states = nfa_states_;
    back.zero_width_begin_.assign(states + 1, 0);
    back.consuming_begin_.assign(states + 1, 0);
    for (std::size_t s = 0; s < states; ++s) {
        for (std::uint32_t e = zero_width_begin_[s]; e < zero_width_begin_[s + 1]; ++e) ++back.zero_width_begin_[zero_width_[e].target + 1];
        for (std::uint32_t e = consuming_begin_[s]; e < consuming_begin_[s + 1]; ++e) ++back.consuming_begin_[consuming_[e].target + 1];
    }
    for (std::size_t s = 0; s < states; ++s) {
        back.zero_width_begin_[s + 1] += back.zero_width_begin_[s];
        back.consuming_begin_[s + 1] += back.consuming_begin_[s];
    }
    back.zero_width_.resize(zero_width_.size());
    back.consuming_.resize(consuming_.size());
    std::vector<std::uint32_t> zero_at(back.zero_width_begin_.begin(), back.zero_width_begin_.end() - 1);
    std::vector<std::uint32_t> consuming_at(back.consuming_begin_.begin(), back.consuming_begin_.end() - 1);
    for (std::size_t s = 0; s < states; ++s) {
        const auto from = static_cast<std::uint32_t>(s);
        for (std::uint32_t e = zero_width_begin_[s]; e < zero_width_begin_[s + 1]; ++e) {
            Cond cond = zero_width_[e].cond;
            switch (cond) {
                case Cond::TextStart: cond = Cond::TextEnd; break;
                case Cond::TextEnd: cond = Cond::TextStart; break;
                case Cond::LineStart: cond = Cond::LineEnd; break;
                case Cond::LineEnd: cond = Cond::LineStart; break;
                default: break;
            }
            back.has_text_start_ |= cond == Cond::TextStart;
            back.has_line_start_ |= cond == Cond::LineStart;
            back.zero_width_[zero_at[zero_width_[e].target]++] = ZeroWidthEdge{from, cond};
        }
        for (std::uint32_t e = consuming_begin_[s]; e < consuming_begin_[s + 1]; ++e) {
            back.consuming_[consuming_at[consuming_[e].target]++] = ConsumingEdge{from, consuming_[e].set};
        }
    }
    back.has_boundary_ = has_boundary_;
    back.member_ = member_;
    back.member_words_ = member_words_;
    back.classes_ = classes_;
    back.low_class_ = low_class_;
    back.block_class_ = block_class_;
    back.interval_starts_ = interval_starts_;
    back.interval_class_ = interval_class_;
    back.class_kind_ = class_kind_;
    back.class_prev_bits_.assign(classes_, 0);
    back.special_states_ = kFirstEmpty + 4;
    for (std::uint32_t b = 0; b < 128; ++b) back.empty_after_ascii_[b] = kFirstEmpty + back.canonical(kind_of(b));
    return back;
}

}  // namespace quarn
