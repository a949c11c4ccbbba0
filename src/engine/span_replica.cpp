// SpanReplica: the backward liveness pass and the pruned forward run; see
// span_replica.h for why pruning keeps the simulation's captures.

#include "engine/span_replica.h"

#include <algorithm>

#include "unicode/utf8.h"

namespace quarn {
namespace {

bool always_holds(const Transition& t) {
    return std::holds_alternative<Transition::Epsilon>(t.kind) ||
           std::holds_alternative<Transition::GroupStart>(t.kind) ||
           std::holds_alternative<Transition::GroupEnd>(t.kind);
}

}  // namespace

SpanTables SpanTables::build(const Nfa& nfa) {
    SpanTables r;
    const std::size_t n = nfa.states.size();
    r.consuming_begin.assign(n + 1, 0);
    r.zero_width_begin.assign(n + 1, 0);
    for (const State& s : nfa.states) {
        for (const auto& [t, target] : s.transitions) {
            ++(is_consuming(t) ? r.consuming_begin : r.zero_width_begin)[target + 1];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        r.consuming_begin[i + 1] += r.consuming_begin[i];
        r.zero_width_begin[i + 1] += r.zero_width_begin[i];
    }
    r.consuming.resize(r.consuming_begin[n]);
    r.zero_width.resize(r.zero_width_begin[n]);
    std::vector<std::uint32_t> fill_c(r.consuming_begin.begin(), r.consuming_begin.end() - 1);
    std::vector<std::uint32_t> fill_z(r.zero_width_begin.begin(), r.zero_width_begin.end() - 1);
    for (std::size_t s = 0; s < n; ++s) {
        const auto& transitions = nfa.states[s].transitions;
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const auto& [t, target] = transitions[i];
            const Edge e{static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(i)};
            if (is_consuming(t)) {
                r.consuming[fill_c[target]++] = e;
            } else {
                r.zero_width[fill_z[target]++] = e;
            }
        }
    }

    // The start's closure, assertions assumed to hold, and its first step.
    r.in_start_closure.assign(n, 0);
    std::vector<std::size_t> stack{nfa.start};
    r.in_start_closure[nfa.start] = 1;
    std::vector<std::vector<std::uint32_t>> by_byte(256);
    StateSet added(n);
    while (!stack.empty()) {
        const std::size_t s = stack.back();
        stack.pop_back();
        const auto& transitions = nfa.states[s].transitions;
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const auto& [t, target] = transitions[i];
            if (is_consuming(t)) {
                r.start_moves.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(i)});
            } else if (!r.in_start_closure[target]) {
                r.in_start_closure[target] = 1;
                stack.push_back(target);
            }
        }
    }
    r.first_step_begin.assign(257, 0);
    for (std::uint32_t c = 0; c < 256; ++c) {
        added.clear();
        for (const auto [from, index] : r.start_moves) {
            const auto& [t, target] = nfa.states[from].transitions[index];
            if (consumes(nfa, t, c) && added.insert(target)) r.first_step.push_back(static_cast<std::uint32_t>(target));
        }
        r.first_step_begin[c + 1] = static_cast<std::uint32_t>(r.first_step.size());
    }
    return r;
}

SpanReplica::SpanReplica(const Nfa& nfa, const SpanTables& tables, SearchContext& context, std::size_t budget)
    : nfa_(nfa), tables_(tables), context_(context), text_(context.text()), width_((nfa.group_count - 1) * 2),
      budget_(budget),
      seen_(nfa.states.size()), in_reach_(nfa.states.size()), live_here_(nfa.states.size()), live_next_(nfa.states.size()) {}

// Two passes over the span, states only. Forward: the states the run can
// stand in at each position (reach). Backward: of those, the ones from which
// the accept at `end` is reached (live). Restricting the backward pass to
// the reach keeps it from walking every alternative that ends at the accept.
bool SpanReplica::compute_live(std::size_t start, std::size_t end) {
    positions_.clear();
    for (std::size_t p = start; p < end; p += decode_utf8(text_, p).len) positions_.push_back(p);
    positions_.push_back(end);
    const std::size_t last = positions_.size() - 1;

    // reach(0) is the start's closure with every assertion held, from the
    // tables; reach_ holds the later ones.
    reach_.clear();
    reach_range_.assign(positions_.size(), {0, 0});
    for (std::size_t k = 1; k <= last; ++k) {
        const std::size_t pos = positions_[k];
        const std::size_t begin = reach_.size();
        seen_.clear();
        work_.clear();
        const auto add = [&](std::uint32_t s) {
            if (!seen_.insert(s)) return;
            reach_.push_back(s);
            work_.push_back(s);
        };
        const std::uint32_t c = decode_utf8(text_, positions_[k - 1]).c;
        if (k == 1 && c < 256) {
            for (std::uint32_t i = tables_.first_step_begin[c]; i < tables_.first_step_begin[c + 1]; ++i) {
                add(tables_.first_step[i]);
            }
        } else if (k == 1) {
            for (const auto [from, index] : tables_.start_moves) {
                const auto& [t, target] = nfa_.states[from].transitions[index];
                if (consumes(nfa_, t, c)) add(static_cast<std::uint32_t>(target));
            }
        } else {
            const auto [prev_begin, prev_end] = reach_range_[k - 1];
            for (std::size_t i = prev_begin; i < prev_end; ++i) {
                for (const auto& [t, target] : nfa_.states[reach_[i]].transitions) {
                    if (!seen_.contains(target) && consumes(nfa_, t, c)) add(static_cast<std::uint32_t>(target));
                }
            }
        }
        while (!work_.empty()) {
            const std::uint32_t x = work_.back();
            work_.pop_back();
            for (const auto& [t, target] : nfa_.states[x].transitions) {
                if (seen_.contains(target) || is_consuming(t)) continue;
                if (always_holds(t) || zero_width_holds(nfa_, context_, t, pos)) add(static_cast<std::uint32_t>(target));
            }
        }
        reach_range_[k] = {begin, reach_.size()};
        if (reach_.size() == begin) {
            // The run dies before the end: nothing is live anywhere.
            live_.clear();
            live_range_.assign(positions_.size(), {0, 0});
            return true;
        }
        if (reach_.size() > budget_) return false;
    }

    live_.clear();
    live_range_.assign(positions_.size(), {0, 0});
    for (std::size_t k = last + 1; k-- > 0;) {
        const std::size_t pos = positions_[k];
        const std::size_t begin = live_.size();
        in_reach_.clear();
        for (std::size_t i = reach_range_[k].first; i < reach_range_[k].second; ++i) in_reach_.insert(reach_[i]);
        const auto in_reach = [&](std::uint32_t s) {
            return k == 0 ? tables_.in_start_closure[s] != 0 : in_reach_.contains(s);
        };
        seen_.clear();
        work_.clear();
        const auto add = [&](std::uint32_t s) {
            if (!in_reach(s) || !seen_.insert(s)) return;
            live_.push_back(s);
            work_.push_back(s);
        };
        if (k == last) {
            add(static_cast<std::uint32_t>(nfa_.accept));
        } else {
            const std::uint32_t c = decode_utf8(text_, pos).c;
            const auto [next_begin, next_end] = live_range_[k + 1];
            for (std::size_t i = next_begin; i < next_end; ++i) {
                const std::uint32_t q = live_[i];
                for (std::uint32_t e = tables_.consuming_begin[q]; e < tables_.consuming_begin[q + 1]; ++e) {
                    const auto [from, index] = tables_.consuming[e];
                    if (seen_.contains(from) || !in_reach(from)) continue;
                    if (consumes(nfa_, nfa_.states[from].transitions[index].first, c)) add(from);
                }
            }
        }
        while (!work_.empty()) {
            const std::uint32_t x = work_.back();
            work_.pop_back();
            for (std::uint32_t e = tables_.zero_width_begin[x]; e < tables_.zero_width_begin[x + 1]; ++e) {
                const auto [from, index] = tables_.zero_width[e];
                if (seen_.contains(from) || !in_reach(from)) continue;
                const Transition& t = nfa_.states[from].transitions[index].first;
                if (always_holds(t) || zero_width_holds(nfa_, context_, t, pos)) add(from);
            }
        }
        live_range_[k] = {begin, live_.size()};
    }
    return true;
}

void SpanReplica::mark_live(std::size_t k, StateSet& set) const {
    set.clear();
    if (!pruned_) return;
    for (std::size_t i = live_range_[k].first; i < live_range_[k].second; ++i) set.insert(live_[i]);
}

// The simulation's closure walk (NfaSimulator::epsilon_closure) with one
// change: a state outside `live` is never pushed.
void SpanReplica::closure(const ThreadList& threads, std::size_t pos, const StateSet& live, ThreadList& out) {
    out.clear();
    seen_.clear();
    const std::size_t w = width_;
    stack_states_.assign(threads.states.begin(), threads.states.end());
    stack_sets_.assign(threads.sets.begin(), threads.sets.end());
    while (!stack_states_.empty()) {
        const std::size_t s = stack_states_.back();
        const std::size_t caps = stack_sets_.back();
        stack_states_.pop_back();
        stack_sets_.pop_back();
        if (!seen_.insert(s)) continue;
        out.push(s, caps);
        for (const std::size_t o : nfa_.epsilon_closures[s]) {
            if (seen_.contains(o) || (pruned_ && !live.contains(o))) continue;
            stack_states_.push_back(o);
            stack_sets_.push_back(caps);
        }
        for (const auto& [t, target] : nfa_.states[s].transitions) {
            if (std::holds_alternative<Transition::Epsilon>(t.kind)) continue;
            if (seen_.contains(target) || (pruned_ && !live.contains(target))) continue;
            if (!zero_width_holds(nfa_, context_, t, pos)) continue;
            std::size_t pushed = caps;
            const auto* start = std::get_if<Transition::GroupStart>(&t.kind);
            const auto* end = std::get_if<Transition::GroupEnd>(&t.kind);
            const std::uint32_t g = start ? start->group : end ? end->group : 0;
            if (w != 0 && g >= 1 && g < nfa_.group_count) {
                pushed = marks_.size();
                marks_.push_back(Mark{static_cast<std::uint32_t>(caps), (g - 1) * 2 + (start ? 1u : 0u), pos});
            }
            stack_states_.push_back(target);
            stack_sets_.push_back(pushed);
        }
    }
}

// Keeps only the marks the current threads' chains hold. A mark's previous
// one is always older, so copying in order of age keeps every link valid.
void SpanReplica::collect_chains() {
    moved_.assign(marks_.size(), 0);
    constexpr std::uint32_t kKept = 1;
    for (const std::size_t head : current_.sets) {
        for (std::size_t m = head; m != 0 && moved_[m] == 0; m = marks_[m].previous) moved_[m] = kKept;
    }
    fresh_.assign(1, marks_[0]);
    for (std::size_t m = 1; m < marks_.size(); ++m) {
        if (moved_[m] == 0) continue;
        Mark x = marks_[m];
        x.previous = moved_[x.previous];
        moved_[m] = static_cast<std::uint32_t>(fresh_.size());
        fresh_.push_back(x);
    }
    for (auto& head : current_.sets) head = moved_[head];
    marks_.swap(fresh_);
    collect_at_ = std::max<std::size_t>(2 * marks_.size(), std::size_t{1} << 16);
}

SpanReplica::Outcome SpanReplica::run(std::size_t start, std::size_t end, Match& out) {
    if (start > end || end > text_.size()) return Outcome::NoMatch;
    // Past the budget the run goes unpruned: the same walk with every state
    // taken for live, still exact, still linear in the group count.
    pruned_ = compute_live(start, end);
    mark_live(0, live_here_);
    if (pruned_ && !live_here_.contains(nfa_.start)) return Outcome::NoMatch;
    marks_.assign(1, Mark{0, 0, 0});  // node 0: nothing captured
    collect_at_ = std::size_t{1} << 16;
    initial_.clear();
    initial_.push(nfa_.start, 0);
    closure(initial_, start, live_here_, current_);
    for (std::size_t k = 0; k + 1 < positions_.size(); ++k) {
        const std::uint32_t c = decode_utf8(text_, positions_[k]).c;
        mark_live(k + 1, live_next_);
        next_.clear();
        for (std::size_t i = 0; i < current_.size(); ++i) {
            for (const auto& [t, target] : nfa_.states[current_.states[i]].transitions) {
                if ((!pruned_ || live_next_.contains(target)) && consumes(nfa_, t, c)) next_.push(target, current_.sets[i]);
            }
        }
        if (next_.empty()) return Outcome::NoMatch;
        const std::size_t pos = positions_[k + 1];
        closure(next_, pos, live_next_, first_);
        // The closure a second time, over its own result, as the simulation
        // takes it: the same states, in the order and with the captures the
        // exact search reports.
        closure(first_, pos, live_next_, second_);
        std::swap(current_, second_);
        std::swap(live_here_, live_next_);
        if (marks_.size() > collect_at_) collect_chains();
    }
    for (std::size_t i = 0; i < current_.size(); ++i) {
        if (current_.states[i] != nfa_.accept) continue;
        const std::size_t set = current_.sets[i];
        out.start = start;
        out.end = end;
        out.captures.assign(nfa_.group_count, std::nullopt);
        // Newest mark first: a slot takes the first mark that sets it.
        slots_.assign(width_, kNoPos);
        for (std::size_t m = set; m != 0; m = marks_[m].previous) {
            const std::uint32_t slot = marks_[m].slot_and_kind & ~1u;
            const bool is_start = (marks_[m].slot_and_kind & 1u) != 0;
            if (is_start && slots_[slot] == kNoPos) slots_[slot] = marks_[m].pos;
            if (slots_[slot + 1] == kNoPos) slots_[slot + 1] = marks_[m].pos;
        }
        for (std::uint32_t g = 1; g < nfa_.group_count; ++g) {
            const std::size_t s = slots_[(g - 1) * 2];
            if (s != kNoPos) out.captures[g] = std::pair{s, slots_[(g - 1) * 2 + 1]};
        }
        return Outcome::Matched;
    }
    return Outcome::NoMatch;
}

}  // namespace quarn
