// The echo filter: the shape found on the automaton's graph, and the test
// of one start; see echo.h.

#include "engine/echo.h"

#include <cstring>
#include <deque>

#include "engine/simulator.h"
#include "unicode/ascii.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

// A transition, as the state it leaves and its index there.
struct Edge {
    std::size_t from = 0, index = 0;
    bool operator==(const Edge&) const = default;
};

class Graph {
public:
    explicit Graph(const Nfa& nfa) : nfa_(nfa), into_(nfa.states.size()) {
        for (std::size_t s = 0; s < nfa.states.size(); ++s) {
            for (std::size_t i = 0; i < nfa.states[s].transitions.size(); ++i) {
                into_[nfa.states[s].transitions[i].second].push_back({s, i});
            }
        }
    }

    std::size_t target(Edge e) const { return nfa_.states[e.from].transitions[e.index].second; }
    const Transition& transition(Edge e) const { return nfa_.states[e.from].transitions[e.index].first; }

    // The states reachable from `from` (forward) or that reach it
    // (backward), without taking any of `cuts`.
    std::vector<bool> reach(std::size_t from, const std::vector<Edge>& cuts, bool forward) const {
        std::vector<bool> seen(nfa_.states.size(), false);
        std::vector<std::size_t> stack{from};
        seen[from] = true;
        const auto visit = [&](Edge e, std::size_t next) {
            for (const Edge& c : cuts) {
                if (c == e) return;
            }
            if (!seen[next]) {
                seen[next] = true;
                stack.push_back(next);
            }
        };
        while (!stack.empty()) {
            const std::size_t s = stack.back();
            stack.pop_back();
            if (forward) {
                for (std::size_t i = 0; i < nfa_.states[s].transitions.size(); ++i) {
                    visit({s, i}, nfa_.states[s].transitions[i].second);
                }
            } else {
                for (const Edge& e : into_[s]) visit(e, e.from);
            }
        }
        return seen;
    }

    // Every path from the start to the accepting state takes e, and takes
    // it once: without it the accepting state is out of reach, and no
    // cycle holds it.
    bool is_cut(Edge e) const {
        if (reach(nfa_.start, {e}, true)[nfa_.accept]) return false;
        return !reach(target(e), {}, true)[e.from];
    }

private:
    const Nfa& nfa_;
    std::vector<std::vector<Edge>> into_;
};

// Whether transition t takes code point c, as the simulation decides it.
bool takes(const Transition& t, std::uint32_t c, bool case_insensitive, bool dot_all) {
    if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
        return case_insensitive ? ascii_fold(ch->c) == ascii_fold(c) : ch->c == c;
    }
    if (std::holds_alternative<Transition::Any>(t.kind)) return c != '\n' || dot_all;
    if (const auto* k = std::get_if<Transition::Class>(&t.kind)) return class_contains(*k, c);
    return false;
}

// The run of the piece between states `in` and `out`: the transitions on
// its paths that take none of `cuts`. Nothing when a backreference lies on
// one of them.
std::optional<EchoFilter::Run> run_between(const Nfa& nfa, const Graph& graph, std::size_t in, std::size_t out,
                                           const std::vector<Edge>& cuts) {
    const std::vector<bool> from_in = graph.reach(in, cuts, true);
    const std::vector<bool> to_out = graph.reach(out, cuts, false);
    if (!from_in[out]) return std::nullopt;
    EchoFilter::Run run;
    run.case_insensitive = nfa.case_insensitive;
    run.dot_all = nfa.dot_all;
    const std::size_t n = nfa.states.size();
    // The piece's edges, as (from, to, consumes).
    struct Step {
        std::size_t from, to;
        bool consumes;
    };
    std::vector<Step> steps;
    for (std::size_t s = 0; s < n; ++s) {
        if (!from_in[s] || !to_out[s]) continue;
        const auto& transitions = nfa.states[s].transitions;
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const auto& [t, target] = transitions[i];
            if (!to_out[target]) continue;
            bool cut = false;
            for (const Edge& c : cuts) cut = cut || c == Edge{s, i};
            if (cut) continue;
            if (is_backref(t)) return std::nullopt;
            const bool consumes = is_consuming(t);
            if (consumes) run.others.push_back(t);
            steps.push_back({s, target, consumes});
        }
    }
    for (std::uint32_t c = 0; c < 128; ++c) {
        for (const Transition& t : run.others) run.ascii[c] = run.ascii[c] || takes(t, c, run.case_insensitive, run.dot_all);
    }
    // The fewest characters from in to out: a search with steps that
    // consume costing one.
    std::vector<std::size_t> fewest(n, EchoFilter::kUnbounded);
    std::vector<std::vector<std::pair<std::size_t, bool>>> out_of(n);
    std::vector<std::size_t> indegree(n, 0);
    for (const Step& s : steps) {
        out_of[s.from].emplace_back(s.to, s.consumes);
        ++indegree[s.to];
    }
    std::deque<std::size_t> queue{in};
    fewest[in] = 0;
    while (!queue.empty()) {
        const std::size_t s = queue.front();
        queue.pop_front();
        for (const auto& [to, consumes] : out_of[s]) {
            const std::size_t d = fewest[s] + (consumes ? 1 : 0);
            if (d >= fewest[to]) continue;
            fewest[to] = d;
            if (consumes) {
                queue.push_back(to);
            } else {
                queue.push_front(to);
            }
        }
    }
    run.min = fewest[out];
    // The most: the longest path in topological order; a cycle (even one
    // that consumes nothing) leaves it unbounded.
    std::vector<std::size_t> most(n, 0), ready;
    std::size_t states = 0, done = 0;
    for (std::size_t s = 0; s < n; ++s) {
        if (!from_in[s] || !to_out[s]) continue;
        ++states;
        if (indegree[s] == 0) ready.push_back(s);
    }
    while (!ready.empty()) {
        const std::size_t s = ready.back();
        ready.pop_back();
        ++done;
        for (const auto& [to, consumes] : out_of[s]) {
            most[to] = std::max(most[to], most[s] + (consumes ? 1 : 0));
            if (--indegree[to] == 0) ready.push_back(to);
        }
    }
    run.max = done == states ? most[out] : EchoFilter::kUnbounded;
    return run;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::size_t step_beyond_ascii(const EchoFilter::Run& run, std::string_view text, std::size_t pos) {
    const Decoded d = decode_utf8(text, pos);
    return run.takes(d.c) ? pos + d.len : kNone;
}

// The position after the character at pos when the run takes it, else kNone.
inline std::size_t step(const EchoFilter::Run& run, std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return kNone;
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) return run.ascii[b] ? pos + 1 : kNone;
    return step_beyond_ascii(run, text, pos);
}

// The splits of one start, under a budget.
struct Splits {
    std::string_view text;
    std::size_t budget;
    const EchoFilter::Run* after;  // Z when it must take a character first, else nullptr
    bool spent = false;

    // Calls visit(end) for every end of the run from `from` in order, until
    // it returns true; true when it did, or when the budget ran out.
    template <typename Visit>
    bool ends(const EchoFilter::Run& run, std::size_t from, Visit&& visit) {
        std::size_t pos = from;
        for (std::size_t count = 0;; ++count) {
            if (count >= run.min && visit(pos)) return true;
            if (count == run.max) return false;
            if (budget == 0) {
                spent = true;
                return true;
            }
            --budget;
            pos = step(run, text, pos);
            if (pos == kNone) return false;
        }
    }

    // Whether text[c, c + (b - a)) repeats text[a, b). `end`, when known
    // (else kNone), is where Z would begin: past the text, or where Z
    // cannot take its first character, the split fails before any byte is
    // compared.
    bool repeats(std::size_t a, std::size_t b, std::size_t c, std::size_t end) {
        const std::size_t len = b - a;
        if (c > text.size() || text.size() - c < len) return false;
        if (end != kNone && (end > text.size() || (after != nullptr && step(*after, text, end) == kNone))) return false;
        const std::size_t cost = len / 8;
        if (cost >= budget) {
            spent = true;
            return true;
        }
        budget -= cost;
        return std::memcmp(text.data() + a, text.data() + c, len) == 0;
    }
};

// The references from the first on, for a group over [a, b): each
// reference's text begins where the piece before it ends, and the next
// piece begins after it.
struct References {
    Splits& splits;
    const std::vector<EchoFilter::Run>& later;  // the pieces between references
    const std::vector<std::size_t>& fixed_after;  // per reference: the later pieces' fixed length, or kUnbounded

    // Reference i begins at c.
    bool from(std::size_t a, std::size_t b, std::size_t c, std::size_t i) {
        const std::size_t len = b - a, left = later.size() - i;  // references after this one
        const std::size_t end = fixed_after[i] == EchoFilter::kUnbounded || c > splits.text.size()
                                    ? kNone
                                    : c + len * (left + 1) + fixed_after[i];
        if (!splits.repeats(a, b, c, end)) return false;
        if (splits.spent || left == 0) return true;
        return splits.ends(later[i], c + len, [&](std::size_t next) { return from(a, b, next, i + 1); });
    }
};

}  // namespace

bool EchoFilter::Run::takes(std::uint32_t c) const {
    if (c < 128) return ascii[c];
    for (const Transition& t : others) {
        if (quarn::takes(t, c, case_insensitive, dot_all)) return true;
    }
    return false;
}

bool EchoFilter::Run::beyond_ascii() const {
    for (const Transition& t : others) {
        if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
            if (ch->c >= 128) return true;
        } else if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
            for (std::size_t i = 16; i < 32; ++i) {
                if (k->table[i] != 0) return true;
            }
            if (!k->above.empty()) return true;
        } else {
            return true;  // any character
        }
    }
    return false;
}

std::optional<EchoFilter> EchoFilter::build(const Nfa& nfa) {
    if (!nfa.info.has_backrefs) return std::nullopt;
    std::optional<Edge> opening, closing;
    std::vector<Edge> references;
    std::optional<std::uint32_t> group;
    for (std::size_t s = 0; s < nfa.states.size(); ++s) {
        const auto& transitions = nfa.states[s].transitions;
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            if (!is_backref(transitions[i].first)) continue;
            const auto g = referenced_group(nfa, transitions[i].first);
            if (!g || (group && *group != *g)) return std::nullopt;
            group = *g;
            references.push_back(Edge{s, i});
        }
    }
    if (references.empty() || references.size() > kMaxReferences) return std::nullopt;
    for (std::size_t s = 0; s < nfa.states.size(); ++s) {
        const auto& transitions = nfa.states[s].transitions;
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const Transition& t = transitions[i].first;
            const auto* start = std::get_if<Transition::GroupStart>(&t.kind);
            const auto* end = std::get_if<Transition::GroupEnd>(&t.kind);
            if (start && start->group == *group) {
                if (opening) return std::nullopt;
                opening = Edge{s, i};
            }
            if (end && end->group == *group) {
                if (closing) return std::nullopt;
                closing = Edge{s, i};
            }
        }
    }
    if (!opening || !closing) return std::nullopt;
    const Graph graph(nfa);
    for (const Edge e : {*opening, *closing}) {
        if (!graph.is_cut(e)) return std::nullopt;
    }
    for (const Edge e : references) {
        if (!graph.is_cut(e)) return std::nullopt;
    }
    const auto leads_to = [&](Edge later, Edge earlier) -> bool {
        return graph.reach(graph.target(later), {}, true)[earlier.from];
    };
    // The references in the order every path takes them: each is on every
    // path, so of two, one leads to the other, and the first leads to the
    // most (checked below).
    std::vector<std::tuple<std::size_t, std::size_t, Edge>> ranked;  // (leads, position, reference)
    for (std::size_t k = 0; k < references.size(); ++k) {
        const Edge e = references[k];
        std::size_t leads = 0;
        for (const Edge other : references) leads += !(other == e) && leads_to(e, other) ? 1 : 0;
        ranked.emplace_back(leads, k, e);
    }
    // Ties keep their order by position, not by std::stable_sort: its
    // scratch buffer comes from a non-throwing allocation it quietly does
    // without, and every allocation failure must surface as std::bad_alloc.
    std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
        return std::get<0>(x) != std::get<0>(y) ? std::get<0>(x) > std::get<0>(y) : std::get<1>(x) < std::get<1>(y);
    });
    for (std::size_t i = 0; i < ranked.size(); ++i) references[i] = std::get<2>(ranked[i]);
    // In this order on every path: none of them leads back to an earlier one.
    if (leads_to(*closing, *opening)) return std::nullopt;
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (leads_to(references[i], *closing) || leads_to(references[i], *opening)) return std::nullopt;
        for (std::size_t j = 0; j < i; ++j) {
            if (leads_to(references[i], references[j])) return std::nullopt;
        }
    }
    std::vector<Edge> cuts{*opening, *closing};
    cuts.insert(cuts.end(), references.begin(), references.end());
    auto x = run_between(nfa, graph, nfa.start, opening->from, cuts);
    auto g = run_between(nfa, graph, graph.target(*opening), closing->from, cuts);
    auto y = run_between(nfa, graph, graph.target(*closing), references[0].from, cuts);
    if (!x || !g || !y) return std::nullopt;
    EchoFilter filter;
    for (std::size_t i = 1; i < references.size(); ++i) {
        auto piece = run_between(nfa, graph, graph.target(references[i - 1]), references[i].from, cuts);
        if (!piece) return std::nullopt;
        filter.later_.push_back(std::move(*piece));
    }
    // The later pieces' length after each reference, where each is fixed.
    filter.fixed_after_.assign(references.size(), 0);
    for (std::size_t i = references.size() - 1; i-- > 0;) {
        const Run& piece = filter.later_[i];
        const std::size_t after = filter.fixed_after_[i + 1];
        filter.fixed_after_[i] = piece.min != piece.max || after == kUnbounded ? kUnbounded : after + piece.min;
    }
    // Z is looked at only for its first character, when it must take one;
    // a backreference in it leaves it unread.
    if (auto z = run_between(nfa, graph, graph.target(references.back()), nfa.accept, cuts)) {
        filter.z_ = std::move(*z);
        filter.z_read_ = true;
    }
    filter.x_ = std::move(*x);
    filter.g_ = std::move(*g);
    filter.y_ = std::move(*y);
    bool shared = filter.g_.beyond_ascii() && filter.y_.beyond_ascii();
    for (std::size_t c = 0; c < 128 && !shared; ++c) shared = filter.g_.ascii[c] && filter.y_.ascii[c];
    filter.disjoint_ = !shared && filter.y_.min >= 1;
    return filter;
}

// The end of G's run from a: where it stops taking characters. Starts
// inside one run share its end, so it is walked once per run.
std::size_t EchoFilter::run_end(std::string_view text, std::size_t a, Scratch& scratch) const {
    if (!scratch.known || a < scratch.run_from || a > scratch.run_end) {
        std::size_t pos = a;
        bool ascii = true;
        for (std::size_t next = step(g_, text, pos); next != kNone; next = step(g_, text, pos)) {
            ascii = ascii && next == pos + 1;
            pos = next;
            ++scratch.work;
        }
        scratch.run_from = a;
        scratch.run_end = pos;
        scratch.ascii_run = ascii;
        scratch.known = true;
    }
    return scratch.run_end;
}

// Where Y's run from b (the end of G's run) stops, when it takes from
// Y.min to Y.max characters there; else kNone. Remembered for one b.
std::size_t EchoFilter::between_end(std::string_view text, std::size_t b, Scratch& scratch) const {
    if (!scratch.between_known || scratch.between_from != b) {
        std::size_t pos = b, count = 0;
        for (std::size_t next = step(y_, text, pos); next != kNone; next = step(y_, text, pos)) {
            pos = next;
            ++count;
            ++scratch.work;
        }
        scratch.between_from = b;
        scratch.between_end = count >= y_.min && count <= y_.max ? pos : kNone;
        scratch.between_known = true;
    }
    return scratch.between_end;
}

bool EchoFilter::may_match(std::string_view text, std::size_t p, Scratch& scratch, bool thorough) const {
    scratch.fails_until = p;
    scratch.spent = false;
    scratch.work = 1;
    scratch.match_end = kUnbounded;
    if (disjoint_ && later_.empty() && x_.max == 0 && g_.max == kUnbounded && g_.min <= 1) {
        // X takes nothing, so the group starts at p and ends where its run
        // stops, at b, for every start of the run.
        const std::size_t b = run_end(text, p, scratch);
        if (g_.min == 1 && b == p) return false;
        const std::size_t len = b - p;
        if (len > 0) {
            // The repeat begins with the group's first character, which Y
            // does not take: so it begins where Y's run from b stops, at c,
            // one place for every start of the run. A start whose first
            // byte differs from text[c] fails, and memchr finds the next
            // one that does not (byte positions are characters in a run of
            // ASCII).
            // (One character of Y, as in \s, is one step: no run to walk.)
            const std::size_t c = y_.max == 1 ? step(y_, text, b) : between_end(text, b, scratch);
            if (c == kNone) {
                if (scratch.ascii_run) scratch.fails_until = b;
                return false;
            }
            if (text.size() - c < len) return false;
            if (z_.min >= 1 && step(z_, text, c + len) == kNone) return false;
            if (text[p] != text[c]) {
                if (scratch.ascii_run && static_cast<unsigned char>(text[c]) < 0x80) {
                    const void* hit = std::memchr(text.data() + p + 1, text[c], b - p - 1);
                    scratch.fails_until = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : b;
                }
                return false;
            }
            if (std::memcmp(text.data() + p, text.data() + c, len) != 0) return false;
            // The group ends at b and the repeat at c + len, on every path
            // from p: with Z reading nothing, that is where a match ends.
            if (z_read_ && z_.max == 0) scratch.match_end = c + len;
            return true;
        }
    }
    const std::size_t budget = thorough ? kBudget + 2 * (text.size() - p) : kQuickBudget;
    Splits splits{text, budget, z_.min >= 1 ? &z_ : nullptr};
    // What the splits took and whether they ran out, however they end.
    struct Account {
        const Splits& splits;
        std::size_t budget;
        Scratch& scratch;
        ~Account() {
            scratch.spent = splits.spent;
            scratch.work += budget - splits.budget;
        }
    } account{splits, budget, scratch};
    // The splits of X and G; `reference(a, b, c)` tests the references of
    // a group over [a, b) whose first repeat begins at c.
    const auto search = [&](auto&& reference) {
        const auto from_group_end = [&](std::size_t a, std::size_t b) {
            return splits.ends(y_, b, [&](std::size_t c) { return reference(a, b, c); });
        };
        return splits.ends(x_, p, [&](std::size_t a) {
            if (!disjoint_) {
                return splits.ends(g_, a, [&](std::size_t b) { return from_group_end(a, b); });
            }
            // Y must take the character at b, which G's run would take unless
            // b is where the run stops; so b is that stop, if G can end there.
            if (g_.max == kUnbounded && g_.min <= 1) {
                const std::size_t b = run_end(text, a, scratch);
                return (g_.min == 0 || b > a) && from_group_end(a, b);
            }
            std::size_t b = a, count = 0;
            for (std::size_t next = step(g_, text, b); next != kNone; next = step(g_, text, b)) {
                if (count == g_.max) return false;  // stopped inside the run
                if (splits.budget == 0) return splits.spent = true;
                --splits.budget;
                b = next;
                ++count;
            }
            return count >= g_.min && from_group_end(a, b);
        });
    };
    if (later_.empty()) {
        return search([&](std::size_t a, std::size_t b, std::size_t c) { return splits.repeats(a, b, c, c + (b - a)); });
    }
    References references{splits, later_, fixed_after_};
    return search([&](std::size_t a, std::size_t b, std::size_t c) { return references.from(a, b, c, 0); });
}

}  // namespace quarn
