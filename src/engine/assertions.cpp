// Lookaround answers for one search. A lookaround's sub-automaton is a
// search of its own over the same text, with its own groups and flags, and
// only its success counts. The answer at a position depends on nothing but
// the sub-automaton, the text and the position, so each is computed once per
// search and remembered:
//   - lookahead at pos: one run of the sub-automaton from pos that stops at
//     its first accepting position. Once such runs of a body without
//     backreferences have walked a few times the text's length, one backward
//     scan of the reversed automaton answers every position at once, so an
//     unbounded body ("(>:.*x)") costs linear time, not a scan to the end
//     per position;
//   - lookbehind at pos: holds when, for some start b <= pos, the run from b
//     reaches the accepting state exactly at pos (at any step, not only its
//     last). Without backreferences this is plain reachability, so one
//     forward scan with a new start injected at every position answers every
//     position up to where it has got, in one pass over the text. A body
//     with backreferences carries captures that decide reachability, so it
//     is run once per start instead. Under the relaxed policy each start
//     is run once for all positions, recording every position it accepts
//     at, and only at starts where the body's relaxation matches (up to
//     the relaxation's longest end); a lookahead body with backreferences
//     likewise runs only where its relaxation has a match starting.

#include "engine/simulator.h"

#include <algorithm>

#include "engine/closure.h"
#include "engine/relaxed.h"
#include "unicode/utf8.h"

namespace quarn {

// The forward scan behind a backreference-free lookbehind: the set of
// states reachable at `frontier` from every start before it.
struct SearchContext::LookbehindScan {
    explicit LookbehindScan(const Nfa& n) : nfa(n), seen(n.states.size()) {}

    const Nfa& nfa;
    std::size_t frontier = 0;          // next position to close
    std::vector<std::size_t> arrived;  // states reached at frontier by a step
    std::vector<std::size_t> next;
    std::vector<std::size_t> closed;
    std::vector<std::size_t> stack;
    StateSet seen;

    [[gnu::noinline]] void close(SearchContext& context, std::size_t pos) {
        seen.clear();
        closed.clear();
        stack = arrived;
        stack.push_back(nfa.start);  // a run starting here
        close_over_zero_width(
            seen, stack,
            [&](std::size_t s, auto&& push) {
                for (const auto& [t, target] : nfa.states[s].transitions) {
                    if (!seen.contains(target) && (std::holds_alternative<Transition::Epsilon>(t.kind) ||
                                                   zero_width_holds(nfa, context, t, pos))) {
                        push(target);
                    }
                }
            },
            [&](std::size_t s) { closed.push_back(s); });
    }

    // Whether the body accepts at pos, scanning from `from` only: exact when
    // no match of the body ending at pos starts before `from`.
    bool accepts_at(SearchContext& context, std::size_t from, std::size_t pos) {
        const std::string_view text = context.text();
        arrived.clear();
        for (std::size_t p = from;;) {
            close(context, p);
            if (p == pos) return std::find(closed.begin(), closed.end(), nfa.accept) != closed.end();
            // Only on bytes that are not UTF-8: a character read from `from`
            // may run over pos.
            if (p > pos) return false;
            const Decoded d = decode_utf8(text, p);
            arrived.clear();
            for (const std::size_t s : closed) {
                for (const auto& [t, target] : nfa.states[s].transitions) {
                    if (consumes(nfa, t, d.c)) arrived.push_back(target);
                }
            }
            p += d.len;
        }
    }

    // Scans forward until the answer at pos is recorded in `answer`.
    void advance_to(SearchContext& context, std::size_t pos, std::vector<std::int8_t>& answer) {
        const std::string_view text = context.text();
        while (frontier <= pos) {
            const std::size_t p = frontier;
            context.charge(closed.size() + 1);
            close(context, p);
            bool accepts = false;
            for (const std::size_t s : closed) accepts = accepts || s == nfa.accept;
            answer[p] = accepts ? 1 : 0;
            if (p >= text.size()) {
                frontier = text.size() + 1;
                break;
            }
            frontier = p + step(text, p);
        }
    }

    // The states the closed ones reach over the character at p; its width.
    // Out of line, as is close: a lookbehind inside a lookbehind scans
    // through advance_to once per level of nesting, so its frame stays small.
    [[gnu::noinline]] std::size_t step(std::string_view text, std::size_t p) {
        // The next arrivals replace these only once complete, so a failed
        // allocation leaves the scan where it was.
        const Decoded d = decode_utf8(text, p);
        next.clear();
        for (const std::size_t s : closed) {
            for (const auto& [t, target] : nfa.states[s].transitions) {
                if (consumes(nfa, t, d.c)) next.push_back(target);
            }
        }
        arrived.swap(next);
        return d.len;
    }
};

SearchContext::Memo::~Memo() = default;

namespace {
constexpr std::size_t kRecentAnswers = 4096;  // a power of two

// Whether a run of sim from some start at or before pos reaches its
// accepting state exactly at pos (a lookbehind body with backreferences).
[[gnu::noinline]] bool some_run_ends_at(NfaSimulator& sim, std::string_view text, std::size_t pos) {
    for (std::size_t b = 0; b <= pos; b = b < text.size() ? next_boundary(text, b) : b + 1) {
        const auto r = sim.run(b, {.captures = false, .limit = pos});
        if (r && r->end == pos) return true;
    }
    return false;
}

}  // namespace

std::int8_t SearchContext::Memo::get(std::size_t pos) const {
    if (!answer.empty()) return answer[pos];
    if (recent.empty()) return -1;
    const auto& [at, value] = recent[pos & (kRecentAnswers - 1)];
    return at == pos ? value : std::int8_t{-1};
}

void SearchContext::Memo::put(std::size_t pos, bool holds) {
    const std::int8_t value = holds ? 1 : 0;
    if (!answer.empty()) {
        answer[pos] = value;
        return;
    }
    if (recent.empty()) recent.assign(kRecentAnswers, {kNoPos, -1});
    recent[pos & (kRecentAnswers - 1)] = {pos, value};
}

std::vector<std::int8_t>& SearchContext::Memo::full(std::size_t positions) {
    if (answer.empty()) {
        answer.assign(positions, -1);
        for (const auto& [at, value] : recent) {
            if (at != kNoPos) answer[at] = value;
        }
        recent.clear();
        recent.shrink_to_fit();
    }
    return answer;
}

SearchContext::~SearchContext() = default;

RelaxedStarts* SearchContext::relaxed_starts(Memo& m, const Nfa& sub) {
    if (!m.starts_made) {
        // Marked made only once made: a failed allocation leaves it to be
        // made again, never a body taken for one without a relaxation.
        if (const Relaxation* relaxed = relaxed_ != nullptr ? relaxed_->of(sub) : nullptr) {
            m.starts = std::make_unique<RelaxedStarts>(*relaxed, text_);
        }
        m.starts_made = true;
    }
    return m.starts.get();
}

SearchContext::Memo& SearchContext::memo(const Nfa& sub, bool behind) {
    auto& memos = behind ? behind_memos_ : ahead_memos_;
    if (const auto it = memos.find(&sub); it != memos.end()) return *it->second;
    // Stored only once complete: after a failed allocation no memo without
    // its answers is left behind. A short text has every answer kept from
    // the start.
    auto made = std::make_unique<Memo>();
    if (text_.size() < kRecentAnswers) made->full(text_.size() + 1);
    return *memos.emplace(&sub, std::move(made)).first->second;
}

bool SearchContext::lookahead(const Nfa& sub, std::size_t pos) {
    Memo& m = memo(sub, false);
    if (pos >= m.none_from && pos < m.none_until) return false;
    const std::int8_t known = m.get(pos);
    if (known < 0) {
        // A forward run answers most lookaheads within a few characters.
        // Once the runs of a body without backreferences have walked several
        // times the text's length, one backward scan answers every position
        // at once, so a far-reaching body ("(>:.*x)") costs linear time in
        // all, not a scan to the end at every position.
        const std::size_t after = policy_.lookahead_scan_after;
        if (!sub.info.has_backrefs && after != LookaroundPolicy::kNever &&
            m.forward_work / (text_.size() + 64) >= after) {
            std::vector<std::int8_t>& answer = m.full(text_.size() + 1);
            scan_lookahead_backward(sub, answer);
            return answer[pos] == 1;
        }
        std::size_t limit = kNoPos;
        if (sub.info.has_backrefs && policy_.relaxed_bodies) {
            if (RelaxedStarts* starts = relaxed_starts(m, sub)) {
                // No match of the body starts before the relaxation's next one.
                const auto r = starts->next(pos);
                const std::size_t until = r ? r->first : text_.size() + 1;
                if (until > pos) {
                    m.none_from = pos;
                    m.none_until = until;
                    return false;
                }
                limit = r->second;
            }
        }
        if (!m.sim) m.sim = std::make_unique<NfaSimulator>(sub, *this);
        const bool found = m.sim->run(pos, {.captures = false, .first_accept = true, .limit = limit}).has_value();
        m.forward_work += m.sim->last_run_end().last_pos - pos + 1;
        m.put(pos, found);
        return found;
    }
    return known == 1;
}

// Every position's lookahead answer for a body without backreferences: a
// match of the body starts at p exactly when, scanning the text backward
// from its end with a match end allowed at every position, the reversed
// automaton reaches the body's start state at p. Zero-width conditions are
// predicates on positions, the same in either direction.
void SearchContext::scan_lookahead_backward(const Nfa& sub, std::vector<std::int8_t>& answer) {
    const std::size_t n = sub.states.size();
    std::vector<std::vector<std::pair<const Transition*, std::size_t>>> into(n);
    for (std::size_t s = 0; s < n; ++s) {
        for (const auto& [t, target] : sub.states[s].transitions) into[target].emplace_back(&t, s);
    }
    StateSet seen(n);
    std::vector<std::size_t> arrived, closed, stack;
    std::size_t p = text_.size();
    while (true) {
        charge(closed.size() + 1);
        seen.clear();
        closed.clear();
        stack = arrived;
        stack.push_back(sub.accept);  // a match may end here
        close_over_zero_width(
            seen, stack,
            [&](std::size_t x, auto&& push) {
                for (const auto& [t, source] : into[x]) {
                    if (!seen.contains(source) && (std::holds_alternative<Transition::Epsilon>(t->kind) ||
                                                   zero_width_holds(sub, *this, *t, p))) {
                        push(source);
                    }
                }
            },
            [&](std::size_t x) { closed.push_back(x); });
        answer[p] = std::find(closed.begin(), closed.end(), sub.start) != closed.end() ? 1 : 0;
        if (p == 0) break;
        std::size_t q = p - 1;  // the start of the character that ends at p
        while (q > 0 && (static_cast<unsigned char>(text_[q]) & 0xC0) == 0x80) --q;
        const Decoded d = decode_utf8(text_, q);
        arrived.clear();
        for (const std::size_t x : closed) {
            for (const auto& [t, source] : into[x]) {
                if (consumes(sub, *t, d.c)) arrived.push_back(source);
            }
        }
        p = q;
    }
}

bool SearchContext::lookbehind(const Nfa& sub, std::size_t pos) {
    Memo& m = memo(sub, true);
    if (const std::int8_t known = m.get(pos); known >= 0) return known == 1;
    if (!sub.info.has_backrefs && policy_.lookbehind_scan) {
        const bool scanned = m.scan && m.scan->frontier > pos;
        if (!scanned && sub.info.max_length && *sub.info.max_length <= policy_.lookbehind_window) {
            // A match of the body ending at pos starts at most max_length
            // characters before it.
            std::size_t from = pos;
            for (std::size_t back = 0; back < *sub.info.max_length && from > 0; ++back) {
                --from;
                while (from > 0 && (static_cast<unsigned char>(text_[from]) & 0xC0) == 0x80) --from;
            }
            if (!m.window) m.window = std::make_unique<LookbehindScan>(sub);
            const bool found = m.window->accepts_at(*this, from, pos);
            m.put(pos, found);
            return found;
        }
        if (!m.scan) m.scan = std::make_unique<LookbehindScan>(sub);
        std::vector<std::int8_t>& answer = m.full(text_.size() + 1);
        m.scan->advance_to(*this, pos, answer);
        return answer[pos] == 1;
    }
    if (!m.sim) m.sim = std::make_unique<NfaSimulator>(sub, *this);
    if (policy_.relaxed_bodies) return lookbehind_by_starts(m, sub, pos);
    const bool found = some_run_ends_at(*m.sim, text_, pos);
    m.put(pos, found);
    return found;
}

// A body with backreferences, each start run once: the run from b marks
// every position it accepts at, so once every start up to pos has run, the
// answer at pos is final. Starts where the relaxation has no match are
// skipped, and each run stops at the relaxation's longest end.
bool SearchContext::lookbehind_by_starts(Memo& m, const Nfa& sub, std::size_t pos) {
    RelaxedStarts* starts = relaxed_starts(m, sub);
    std::vector<std::int8_t>& answer = m.full(text_.size() + 1);
    while (m.behind_next <= pos) {
        std::size_t b = m.behind_next;
        std::size_t limit = kNoPos;
        if (starts != nullptr) {
            const auto r = starts->next(b);
            if (!r) {
                m.behind_next = text_.size() + 1;
                break;
            }
            if (r->first > b) {
                m.behind_next = r->first;
                continue;
            }
            limit = r->second;
        }
        m.behind_next = b < text_.size() ? next_boundary(text_, b) : text_.size() + 1;
        m.ends.clear();
        m.sim->run(b, {.captures = false, .limit = limit, .ends = &m.ends});
        for (const std::size_t e : m.ends) answer[e] = 1;
    }
    if (answer[pos] < 0) answer[pos] = 0;
    return answer[pos] == 1;
}

}  // namespace quarn
