// SpanReplica: the backward liveness pass and the pruned forward run; see
// span_replica.h for why pruning keeps the simulation's captures.

#include "engine/span_replica.h"

#include <algorithm>
#include <bit>

#include "engine/taken_chars.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

// How many of the groups first, first + 1, ... (count of them, at most 64)
// span the whole match on every accepting path (see
// leading_whole_match_groups) before the first that does not. Three walks,
// each made for all the groups at once: a state carries, as bit i for
// group first + i, the groups whose walk has reached it, and a group whose
// walk fails drops its bit and those of every group after it.
//   - before: from the start, up to each group's start marks: nothing
//     consumed, no end mark of the group, no accept; the start marks'
//     targets begin the next walk;
//   - inside: up to the group's end marks: no second start mark, no accept;
//   - after: from the end marks' targets: nothing consumed, no mark of the
//     group (the accept may follow).
// So patterns with many nested groups, ((((a)))), cost a walk or three
// over the automaton, not one per group.
std::uint32_t leading_whole_match_groups_among(const Nfa& nfa, std::uint32_t first, std::uint32_t count) {
    enum class Walk { Before, Inside, After };
    const std::size_t n = nfa.states.size();
    const auto bit_of = [&](std::uint32_t g) -> std::uint64_t {
        return g >= first && g - first < count ? std::uint64_t{1} << (g - first) : 0;
    };
    // The groups still in the running: always the lowest bits.
    std::uint64_t alive = count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    const auto fail = [&](std::uint64_t groups) {
        groups &= alive;
        if (groups != 0) alive &= (groups & (~groups + 1)) - 1;  // those below the first that fails
    };
    std::vector<std::uint64_t> reached(n, 0), pending(n, 0);
    std::vector<std::pair<std::size_t, std::uint64_t>> seeds{{nfa.start, alive}}, next;
    // First in, first out: the groups that reach a state by paths of one
    // length travel on together, where a stack would send the nested groups'
    // bits through the body one after the other.
    std::vector<std::size_t> queue;
    const auto reach = [&](std::size_t s, std::uint64_t groups) {
        const std::uint64_t fresh = groups & alive & ~reached[s];
        if (fresh == 0) return;
        reached[s] |= fresh;
        if (pending[s] == 0) queue.push_back(s);
        pending[s] |= fresh;
    };
    const auto walk = [&](Walk kind) {
        std::fill(reached.begin(), reached.end(), 0);
        queue.clear();
        next.clear();
        for (const auto& [s, groups] : seeds) reach(s, groups);
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::size_t s = queue[head];
            const std::uint64_t here = pending[s] & alive;
            pending[s] = 0;
            if (here == 0) continue;
            if (s == nfa.accept && kind != Walk::After) fail(here);
            for (const auto& [t, target] : nfa.states[s].transitions) {
                const std::uint64_t b = here & alive;
                if (b == 0) break;
                std::uint64_t starts = 0, ends = 0;
                if (const auto* x = std::get_if<Transition::GroupStart>(&t.kind)) starts = bit_of(x->group) & b;
                if (const auto* x = std::get_if<Transition::GroupEnd>(&t.kind)) ends = bit_of(x->group) & b;
                if (kind != Walk::Inside && (is_consuming(t) || is_backref(t))) {
                    fail(b);
                    continue;
                }
                switch (kind) {
                    case Walk::Before:
                        fail(ends);
                        if (starts != 0) next.emplace_back(target, starts);
                        reach(target, b & ~starts);
                        break;
                    case Walk::Inside:
                        fail(starts);
                        if (ends != 0) next.emplace_back(target, ends);
                        reach(target, b & ~ends);
                        break;
                    case Walk::After:
                        fail(starts | ends);
                        reach(target, b);
                        break;
                }
            }
        }
        seeds.swap(next);
    };
    walk(Walk::Before);
    std::uint64_t started = 0;
    for (const auto& [s, groups] : seeds) started |= groups;
    fail(alive & ~started);  // no start mark before anything is consumed
    if (alive != 0) walk(Walk::Inside);
    if (alive != 0) walk(Walk::After);
    return static_cast<std::uint32_t>(std::popcount(alive));
}

}  // namespace

std::uint32_t leading_whole_match_groups(const Nfa& nfa) {
    std::uint32_t k = 1;
    while (k < nfa.group_count) {
        const std::uint32_t count = std::min<std::uint32_t>(64, nfa.group_count - k);
        const std::uint32_t leading = leading_whole_match_groups_among(nfa, k, count);
        k += std::min(leading, count);
        if (leading < count) break;
    }
    return k;
}

SpanTables SpanTables::build(const Nfa& nfa) {
    SpanTables r;
    const std::size_t n = nfa.states.size();
    r.out_begin.assign(n + 1, 0);
    r.in_consuming_begin.assign(n + 1, 0);
    r.in_zero_width_begin.assign(n + 1, 0);
    for (std::size_t s = 0; s < n; ++s) {
        const auto& transitions = nfa.states[s].transitions;
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const auto& [t, target] = transitions[i];
            Edge e{static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(target), static_cast<std::uint32_t>(i), 0,
                   Kind::Assertion};
            const auto* start = std::get_if<Transition::GroupStart>(&t.kind);
            const auto* end = std::get_if<Transition::GroupEnd>(&t.kind);
            if (std::holds_alternative<Transition::Epsilon>(t.kind)) {
                e.kind = Kind::Epsilon;
            } else if (start || end) {
                e.aux = start ? start->group : end->group;
                e.kind = e.aux == 0 || e.aux >= nfa.group_count ? Kind::Always : start ? Kind::Start : Kind::End;
            } else if (is_consuming(t)) {
                e.kind = Kind::Consuming;
                e.aux = static_cast<std::uint32_t>(r.below_256.size());
                std::array<std::uint64_t, 4> bits{};
                for (const auto& [lo, hi] : taken_chars(nfa, t)) {
                    for (std::uint32_t c = lo; c <= std::min<std::uint32_t>(hi, 255); ++c) {
                        bits[c >> 6] |= std::uint64_t{1} << (c & 63);
                    }
                }
                r.below_256.push_back(bits);
            }
            r.out.push_back(e);
            ++(e.kind == Kind::Consuming ? r.in_consuming_begin : r.in_zero_width_begin)[target + 1];
        }
        r.out_begin[s + 1] = static_cast<std::uint32_t>(r.out.size());
    }
    for (std::size_t i = 0; i < n; ++i) {
        r.in_consuming_begin[i + 1] += r.in_consuming_begin[i];
        r.in_zero_width_begin[i + 1] += r.in_zero_width_begin[i];
    }
    r.in_consuming.resize(r.in_consuming_begin[n]);
    r.in_zero_width.resize(r.in_zero_width_begin[n]);
    std::vector<std::uint32_t> fill_c(r.in_consuming_begin.begin(), r.in_consuming_begin.end() - 1);
    std::vector<std::uint32_t> fill_z(r.in_zero_width_begin.begin(), r.in_zero_width_begin.end() - 1);
    for (const Edge& e : r.out) {
        if (e.kind == Kind::Consuming) {
            r.in_consuming[fill_c[e.to]++] = e;
        } else {
            r.in_zero_width[fill_z[e.to]++] = e;
        }
    }

    r.list_of.resize(n);
    for (std::size_t s = 0; s < n; ++s) {
        r.list_of[s] = static_cast<std::uint32_t>(s);
        std::size_t epsilons = 0, to = s;
        for (const auto& [t, target] : nfa.states[s].transitions) {
            if (std::holds_alternative<Transition::Epsilon>(t.kind)) {
                ++epsilons;
                to = target;
            }
        }
        if (epsilons == 1 && to != s && to < n) r.list_of[s] = static_cast<std::uint32_t>(to);
    }

    // The start's closure, assertions assumed to hold, and its first step.
    r.in_start_closure.assign(n, 0);
    std::vector<std::size_t> stack{nfa.start};
    r.in_start_closure[nfa.start] = 1;
    while (!stack.empty()) {
        const std::size_t s = stack.back();
        stack.pop_back();
        for (std::uint32_t i = r.out_begin[s]; i < r.out_begin[s + 1]; ++i) {
            const Edge& e = r.out[i];
            if (e.kind == Kind::Consuming) {
                r.start_moves.push_back(e);
            } else if (!r.in_start_closure[e.to]) {
                r.in_start_closure[e.to] = 1;
                stack.push_back(e.to);
            }
        }
    }
    r.first_step_begin.assign(257, 0);
    StateSet added(n);
    for (std::uint32_t c = 0; c < 256; ++c) {
        added.clear();
        for (const Edge& e : r.start_moves) {
            if (r.takes(nfa, e, c) && added.insert(e.to)) r.first_step.push_back(e.to);
        }
        r.first_step_begin[c + 1] = static_cast<std::uint32_t>(r.first_step.size());
    }
    return r;
}

SpanReplica::SpanReplica(const Nfa& nfa, const SpanTables& tables, SearchContext& context, std::size_t budget)
    : nfa_(nfa), tables_(tables), context_(context), text_(context.text()), width_((nfa.group_count - 1) * 2),
      budget_(budget),
      seen_(nfa.states.size()), in_reach_(nfa.states.size()), live_here_(nfa.states.size()), live_next_(nfa.states.size()),
      exhausted_(nfa.states.size()) {}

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
            for (const Edge& e : tables_.start_moves) {
                if (tables_.takes(nfa_, e, c)) add(e.to);
            }
        } else {
            const auto [prev_begin, prev_end] = reach_range_[k - 1];
            for (std::size_t i = prev_begin; i < prev_end; ++i) {
                const std::uint32_t x = reach_[i];
                for (std::uint32_t j = tables_.out_begin[x]; j < tables_.out_begin[x + 1]; ++j) {
                    const Edge& e = tables_.out[j];
                    if (e.kind == Kind::Consuming && !seen_.contains(e.to) && tables_.takes(nfa_, e, c)) add(e.to);
                }
            }
        }
        while (!work_.empty()) {
            const std::uint32_t x = work_.back();
            work_.pop_back();
            for (std::uint32_t j = tables_.out_begin[x]; j < tables_.out_begin[x + 1]; ++j) {
                const Edge& e = tables_.out[j];
                if (e.kind == Kind::Consuming || seen_.contains(e.to)) continue;
                if (holds(e, pos)) add(e.to);
            }
        }
        reach_range_[k] = {begin, reach_.size()};
        // Charged as the automaton engines charge a position: its threads.
        context_.charge(reach_.size() - begin + 1);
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
                for (std::uint32_t j = tables_.in_consuming_begin[q]; j < tables_.in_consuming_begin[q + 1]; ++j) {
                    const Edge& e = tables_.in_consuming[j];
                    if (seen_.contains(e.from) || !in_reach(e.from)) continue;
                    if (tables_.takes(nfa_, e, c)) add(e.from);
                }
            }
        }
        while (!work_.empty()) {
            const std::uint32_t x = work_.back();
            work_.pop_back();
            for (std::uint32_t j = tables_.in_zero_width_begin[x]; j < tables_.in_zero_width_begin[x + 1]; ++j) {
                const Edge& e = tables_.in_zero_width[j];
                if (seen_.contains(e.from) || !in_reach(e.from)) continue;
                if (holds(e, pos)) add(e.from);
            }
        }
        live_range_[k] = {begin, live_.size()};
        context_.charge(live_.size() - begin + 1);
    }
    return true;
}

bool SpanReplica::holds(const Edge& e, std::size_t pos) {
    if (e.kind != Kind::Assertion) return true;
    return zero_width_holds(nfa_, context_, nfa_.states[e.from].transitions[e.transition].first, pos);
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
    exhausted_.clear();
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
        // The pushes of s's list, s itself being seen, are those of the list
        // it shares; a list found with nothing left to push is not scanned
        // again in this closure (seen only grows, liveness is fixed).
        const std::uint32_t list = tables_.list_of[s];
        if (!exhausted_.contains(list)) {
            bool pushed = false;
            for (const std::size_t o : nfa_.epsilon_closures[list]) {
                if (seen_.contains(o) || (pruned_ && !live.contains(o))) continue;
                stack_states_.push_back(o);
                stack_sets_.push_back(caps);
                pushed = true;
            }
            if (!pushed) exhausted_.insert(list);
        }
        for (std::uint32_t j = tables_.out_begin[s]; j < tables_.out_begin[s + 1]; ++j) {
            const Edge& e = tables_.out[j];
            if (e.kind == Kind::Epsilon || e.kind == Kind::Consuming) continue;
            if (seen_.contains(e.to) || (pruned_ && !live.contains(e.to))) continue;
            if (e.kind == Kind::Assertion && !holds(e, pos)) continue;
            std::size_t pushed = caps;
            if (w != 0 && (e.kind == Kind::Start || e.kind == Kind::End) && e.aux < placed_) {
                pushed = marks_.size();
                marks_.push_back(Mark{static_cast<std::uint32_t>(caps), (e.aux - 1) * 2 + (e.kind == Kind::Start ? 1u : 0u), pos});
            }
            stack_states_.push_back(e.to);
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

SpanReplica::Outcome SpanReplica::run(std::size_t start, std::size_t end, Match& out, std::size_t groups) {
    if (start > end || end > text_.size()) return Outcome::NoMatch;
    placed_ = static_cast<std::uint32_t>(std::min<std::size_t>(std::max<std::size_t>(groups, 1), nfa_.group_count));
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
            const std::size_t x = current_.states[i];
            for (std::uint32_t j = tables_.out_begin[x]; j < tables_.out_begin[x + 1]; ++j) {
                const Edge& e = tables_.out[j];
                if (e.kind != Kind::Consuming || (pruned_ && !live_next_.contains(e.to))) continue;
                if (tables_.takes(nfa_, e, c)) next_.push(e.to, current_.sets[i]);
            }
        }
        if (next_.empty()) return Outcome::NoMatch;
        context_.charge(current_.size() + next_.size() + 1);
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
        for (std::uint32_t g = 1; g < placed_; ++g) {
            const std::size_t s = slots_[(g - 1) * 2];
            if (s != kNoPos) out.captures[g] = std::pair{s, slots_[(g - 1) * 2 + 1]};
        }
        return Outcome::Matched;
    }
    return Outcome::NoMatch;
}

}  // namespace quarn
