// Lookaround answers for one search. A lookaround's sub-automaton is a
// search of its own over the same text, with its own groups and flags, and
// only its success counts. The answer at a position depends on nothing but
// the sub-automaton, the text and the position, so each is computed once per
// search and remembered:
//   - lookahead at pos: one run of the sub-automaton from pos that stops at
//     its first accepting position. Once such runs of a body without
//     backreferences have walked a few times the text's length, one backward
//     scan of the reversed automaton from the end answers every position, so
//     an unbounded body ("(>:.*x)") costs linear time, not a scan to the end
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
//
// Memory: the scans keep the answers of a window of positions (a ring of
// the policy's memo_window), not of the text. Each leaves a mark every
// window / 8 positions (its NFA states on arriving there), and an answer
// asked outside the window is found again from the nearest mark: the
// lookbehind scan goes on forward from its frontier and a second scan, the
// replay, serves positions behind its window; the lookahead scan passes the
// whole text backward once, leaving its marks, and then passes again over
// the window around each position asked outside its last one. Either costs
// at most a window per answer asked outside, and a window per window of
// text for positions asked in increasing or in decreasing order, so a
// search stays linear. Answers found one position at a time (the forward
// runs, the short lookbehind windows) are kept in a table of the recent
// ones. Per body: two windows, that table and one mark per window / 8
// positions of text, whatever the number of positions asked.

#include "engine/simulator.h"

#include <algorithm>

#include "engine/body_dfa.h"
#include "engine/closure.h"
#include "engine/relaxed.h"
#include "unicode/utf8.h"

namespace quarn {

// The forward scan behind a backreference-free lookbehind: the set of
// states reachable at `frontier` from every start before it.
struct SearchContext::LookbehindScan {
    LookbehindScan(const Nfa& n, bool use_dfa) : nfa(n), seen(n.states.size()) {
        if (use_dfa && BodyDfa::serves(n)) dfa = std::make_unique<BodyDfa>(n, BodyDfa::Mode::Behind);
    }

    const Nfa& nfa;
    // A body without lookaround steps through its subset automaton: `state`
    // is the one at frontier (once `stepping`), closed, and marks hold its
    // set (closing it again changes nothing).
    std::unique_ptr<BodyDfa> dfa;
    std::uint32_t state = 0;
    bool stepping = false;
    std::size_t frontier = 0;          // next position to close
    std::vector<std::size_t> arrived;  // states reached at frontier by a step
    std::vector<std::size_t> next;
    std::vector<std::size_t> closed;
    std::vector<std::size_t> stack;
    StateSet seen;
    std::size_t next_mark = 0;  // where the scan leaves its next mark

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
        if (dfa) return accepts_at_by_dfa(text, from, pos);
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

    // Out of line: a lookbehind inside a lookbehind goes through
    // accepts_at once per level of nesting, and never through this.
    [[gnu::noinline]] bool accepts_at_by_dfa(std::string_view text, std::size_t from, std::size_t pos) {
        std::uint32_t at = dfa->initial(text, from);
        for (std::size_t p = from;;) {
            if (p == pos) return dfa->accepts(at);
            if (p > pos) return false;
            std::size_t width;
            at = dfa->forward(at, text, p, width);
            p += width;
        }
    }

    // Takes the scan up at a mark: `set` is what arrived at `at`.
    void reset(std::size_t at, const std::uint32_t* set, std::size_t count) {
        if (dfa) {
            state = dfa->state_of(set, count);
            stepping = true;
        } else {
            arrived.assign(set, set + count);
        }
        frontier = at;
    }

    // Scans forward until the answer at pos is recorded in `answers`,
    // leaving a mark in `marks` (when given) every `spacing` positions.
    [[gnu::noinline]] void advance_to(SearchContext& context, std::size_t pos, Window& answers, Marks* marks,
                                      std::size_t spacing) {
        const std::string_view text = context.text();
        const std::size_t size = answers.ring.size();
        if (dfa) {
            advance_by_dfa(context, pos, answers, marks, spacing);
            return;
        }
        while (frontier <= pos) {
            const std::size_t p = frontier;
            if (marks != nullptr && p >= next_mark) {
                marks->add(p, arrived.data(), arrived.size());
                next_mark = p + spacing;
            }
            context.charge(closed.size() + 1);
            close(context, p);
            bool accepts = false;
            for (const std::size_t s : closed) accepts = accepts || s == nfa.accept;
            answers.ring[p & (size - 1)] = accepts ? 1 : 0;
            if (p >= text.size()) {
                frontier = text.size() + 1;
            } else {
                const std::size_t width = step(text, p);
                // Positions inside a character hold no lookbehind.
                for (std::size_t q = p + 1; q < p + width; ++q) answers.ring[q & (size - 1)] = 0;
                frontier = p + width;
            }
            answers.hi = frontier;
            answers.lo = std::max(answers.lo, answers.hi > size ? answers.hi - size : 0);
        }
    }

    void advance_by_dfa(SearchContext& context, std::size_t pos, Window& answers, Marks* marks, std::size_t spacing) {
        const std::string_view text = context.text();
        const std::size_t size = answers.ring.size();
        std::int8_t* ring = answers.ring.data();
        if (!stepping) {
            state = dfa->initial(text, frontier);
            stepping = true;
        }
        while (frontier <= pos) {
            const std::size_t p = frontier;
            if (marks != nullptr && p >= next_mark) {
                marks->add(p, dfa->set(state), dfa->set_size(state));
                next_mark = p + spacing;
            }
            context.charge(1);
            ring[p & (size - 1)] = dfa->accepts(state) ? 1 : 0;
            if (p >= text.size()) {
                frontier = text.size() + 1;
            } else {
                std::size_t width;
                state = dfa->forward(state, text, p, width);
                for (std::size_t q = p + 1; q < p + width; ++q) ring[q & (size - 1)] = 0;
                frontier = p + width;
            }
            answers.hi = frontier;
            if (answers.hi - answers.lo > size) answers.lo = answers.hi - size;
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

// The backward scan behind a backreference-free lookahead: a match of the
// body starts at p exactly when, scanning the text backward with a match
// end allowed at every position, the reversed automaton reaches the body's
// start state at p. Zero-width conditions are predicates on positions, the
// same in either direction.
struct SearchContext::LookaheadScan {
    LookaheadScan(const Nfa& n, bool use_dfa) : nfa(n), into(n.states.size()), seen(n.states.size()) {
        for (std::size_t s = 0; s < n.states.size(); ++s) {
            for (const auto& [t, target] : n.states[s].transitions) into[target].emplace_back(&t, s);
        }
        if (use_dfa && BodyDfa::serves(n)) dfa = std::make_unique<BodyDfa>(n, BodyDfa::Mode::Ahead);
    }

    // A body without lookaround steps through its subset automaton; its
    // marks hold the sets of states after the closure (closing them again
    // changes nothing).
    std::unique_ptr<BodyDfa> dfa;

    const Nfa& nfa;
    std::vector<std::vector<std::pair<const Transition*, std::size_t>>> into;
    StateSet seen;
    std::vector<std::size_t> arrived, next, closed, stack;
    std::vector<std::uint32_t> arrived_set;  // the DFA's: a mark's set to pass from

    // Scans from `from` (with `arrived`, or for the DFA `arrived_set`, what
    // arrived there from beyond) down to `to` or the first character
    // boundary below it, recording each answer in `answers` and leaving a
    // mark in `marks` (when given) every `spacing` positions.
    [[gnu::noinline]] void pass(SearchContext& context, std::size_t from, std::size_t to, Window& answers,
                                Marks* marks, std::size_t spacing) {
        const std::string_view text = context.text();
        const std::size_t size = answers.ring.size();
        answers.lo = answers.hi = from + 1;
        std::size_t next_mark = from;
        if (dfa) {
            // arrived_set: the set of the state at `from`, from a mark (never
            // empty: every state holds the accepting state); empty for the
            // first pass, from the end of the text.
            std::uint32_t state = arrived_set.empty() ? dfa->initial(text, from)
                                                      : dfa->state_of(arrived_set.data(), arrived_set.size());
            std::int8_t* ring = answers.ring.data();
            for (std::size_t p = from;;) {
                if (marks != nullptr && p <= next_mark) {
                    marks->add(p, dfa->set(state), dfa->set_size(state));
                    next_mark = p > spacing ? p - spacing : 0;
                }
                context.charge(1);
                ring[p & (size - 1)] = dfa->accepts(state) ? 1 : 0;
                answers.lo = p;
                answers.hi = std::min(answers.hi, p + size);
                if (p == 0 || p <= to) return;
                std::size_t q;
                state = dfa->backward(state, text, p, q);
                for (std::size_t r = q + 1; r < p; ++r) ring[r & (size - 1)] = 0;
                answers.lo = q + 1;
                answers.hi = std::min(answers.hi, q + 1 + size);
                p = q;
            }
        }
        for (std::size_t p = from;;) {
            if (marks != nullptr && p <= next_mark) {
                marks->add(p, arrived.data(), arrived.size());
                next_mark = p > spacing ? p - spacing : 0;
            }
            context.charge(closed.size() + 1);
            seen.clear();
            closed.clear();
            stack = arrived;
            stack.push_back(nfa.accept);  // a match may end here
            close_over_zero_width(
                seen, stack,
                [&](std::size_t x, auto&& push) {
                    for (const auto& [t, source] : into[x]) {
                        if (!seen.contains(source) && (std::holds_alternative<Transition::Epsilon>(t->kind) ||
                                                       zero_width_holds(nfa, context, *t, p))) {
                            push(source);
                        }
                    }
                },
                [&](std::size_t x) { closed.push_back(x); });
            answers.ring[p & (size - 1)] = std::find(closed.begin(), closed.end(), nfa.start) != closed.end() ? 1 : 0;
            answers.lo = p;
            answers.hi = std::min(answers.hi, p + size);
            if (p == 0 || p <= to) return;
            std::size_t q = p - 1;  // the start of the character that ends at p
            while (q > 0 && (static_cast<unsigned char>(text[q]) & 0xC0) == 0x80) --q;
            const Decoded d = decode_utf8(text, q);
            next.clear();
            for (const std::size_t x : closed) {
                for (const auto& [t, source] : into[x]) {
                    if (consumes(nfa, *t, d.c)) next.push_back(source);
                }
            }
            arrived.swap(next);
            // Positions inside a character hold no lookahead.
            for (std::size_t r = q + 1; r < p; ++r) answers.ring[r & (size - 1)] = 0;
            answers.lo = q + 1;
            answers.hi = std::min(answers.hi, q + 1 + size);
            p = q;
        }
    }
};

template <typename T>
void SearchContext::Marks::add(std::size_t at, const T* set, std::size_t count) {
    // Everything that may fail first, so that a failed allocation leaves
    // no half-made mark.
    pos.reserve(pos.size() + 1);
    begin.reserve(begin.size() + 2);
    states.reserve(states.size() + count);
    if (begin.empty()) begin.push_back(0);
    for (std::size_t i = 0; i < count; ++i) states.push_back(static_cast<std::uint32_t>(set[i]));
    pos.push_back(at);
    begin.push_back(states.size());
}

std::size_t SearchContext::Marks::bytes() const {
    return pos.capacity() * sizeof(std::size_t) + begin.capacity() * sizeof(std::size_t) +
           states.capacity() * sizeof(std::uint32_t);
}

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

std::size_t SearchContext::memo_bytes() const {
    std::size_t bytes = 0;
    for (const auto* memos : {&ahead_memos_, &behind_memos_}) {
        for (const auto& [sub, m] : *memos) {
            bytes += sizeof(Memo) + m->answer.capacity() + m->recent.capacity() * sizeof(m->recent[0]) +
                     m->scanned.ring.capacity() + m->replayed.ring.capacity() + m->marks.bytes() +
                     m->ends.capacity() * sizeof(std::size_t) + (m->run ? m->run->bytes() : 0) +
                     (m->scan && m->scan->dfa ? m->scan->dfa->bytes() : 0) +
                     (m->replay && m->replay->dfa ? m->replay->dfa->bytes() : 0) +
                     (m->window && m->window->dfa ? m->window->dfa->bytes() : 0) +
                     (m->back && m->back->dfa ? m->back->dfa->bytes() : 0);
        }
    }
    return bytes;
}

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
    // Most questions in a row are about one body: the last one asked in
    // each direction is at hand without the hash.
    if (last_sub_[behind] == &sub) return *last_memo_[behind];
    auto& memos = behind ? behind_memos_ : ahead_memos_;
    if (const auto it = memos.find(&sub); it != memos.end()) {
        last_sub_[behind] = &sub;
        last_memo_[behind] = it->second.get();
        return *it->second;
    }
    // Stored only once complete: after a failed allocation no memo without
    // its answers is left behind. A short text has every answer kept from
    // the start.
    auto made = std::make_unique<Memo>();
    if (text_.size() < kRecentAnswers) made->full(text_.size() + 1);
    const std::size_t after = policy_.lookahead_scan_after;
    made->scan_after_work = after == LookaroundPolicy::kNever || after > kNoPos / (text_.size() + 64)
                                ? kNoPos
                                : after * (text_.size() + 64);
    Memo& m = *memos.emplace(&sub, std::move(made)).first->second;
    last_sub_[behind] = &sub;
    last_memo_[behind] = &m;
    return m;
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
        if (m.back || (!sub.info.has_backrefs && m.scan_after_work != kNoPos && m.forward_work >= m.scan_after_work)) {
            return lookahead_by_scan(m, sub, pos);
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
        if (!m.run_made) {
            if (policy_.body_dfa && BodyDfa::serves(sub)) m.run = std::make_unique<BodyDfa>(sub, BodyDfa::Mode::Run);
            m.run_made = true;
        }
        bool found;
        if (m.run) {
            found = run_by_dfa(m, pos);
        } else {
            if (!m.sim) m.sim = std::make_unique<NfaSimulator>(sub, *this);
            found = m.sim->run(pos, {.captures = false, .first_accept = true, .limit = limit}).has_value();
            m.forward_work += m.sim->last_run_end().last_pos - pos + 1;
        }
        m.put(pos, found);
        return found;
    }
    return known == 1;
}

std::size_t SearchContext::window_size() {
    if (window_ == 0) {
        const std::size_t want = std::min(policy_.memo_window, text_.size() + 1);
        window_ = 64;
        while (window_ < want) window_ *= 2;
    }
    return window_;
}

// The first pass goes from the end of the text to its start, leaving marks;
// an answer outside the window of the last pass is found by a pass from the
// nearest mark at least `half` above it down to `half` below it, so that
// both neighbours of the position are known after it. The pass spans at most
// 2 * half + spacing + 6 positions (characters of up to four bytes at either
// end), within the window.
// The run of a body without lookaround, by its subset automaton: until it
// accepts or dies. Out of line, so that the frame of lookahead, which a
// nested lookahead stacks once per level, does not carry it.
[[gnu::noinline]] bool SearchContext::run_by_dfa(Memo& m, std::size_t pos) {
    BodyDfa& run = *m.run;
    std::uint32_t state = run.initial(text_, pos);
    std::size_t p = pos;
    while (!run.stops(state) && p < text_.size()) {
        std::size_t width;
        state = run.forward(state, text_, p, width);
        p += width;
    }
    charge(p - pos + 1);
    m.forward_work += p - pos + 1;
    return run.accepts(state);
}

[[gnu::noinline]] bool SearchContext::lookahead_by_scan(Memo& m, const Nfa& sub, std::size_t pos) {
    if (const std::int8_t known = m.scanned.get(pos); known >= 0) return known == 1;
    const std::size_t size = window_size();
    const std::size_t spacing = size / 8;
    if (!m.back) {
        // Kept only once complete, so that a failed allocation or an
        // interrupt leaves no scan without its marks behind.
        auto back = std::make_unique<LookaheadScan>(sub, policy_.body_dfa);
        Marks marks;
        Window answers;
        answers.ring.assign(size, -1);
        back->pass(*this, text_.size(), 0, answers, &marks, spacing);
        m.marks = std::move(marks);
        m.scanned = std::move(answers);
        m.back = std::move(back);
        if (const std::int8_t known = m.scanned.get(pos); known >= 0) return known == 1;
    }
    const std::size_t half = size / 2 - spacing;
    const std::size_t target = std::min(text_.size(), pos + half);
    // Marks run down from the end of the text: the last one at or above target.
    const Marks& marks = m.marks;
    const auto after = std::partition_point(marks.pos.begin(), marks.pos.end(),
                                            [&](std::size_t at) { return at >= target; });
    const auto i = static_cast<std::size_t>(after - marks.pos.begin()) - 1;
    const auto first = marks.states.begin() + static_cast<std::ptrdiff_t>(marks.begin[i]);
    const auto last = marks.states.begin() + static_cast<std::ptrdiff_t>(marks.begin[i + 1]);
    if (m.back->dfa) {
        m.back->arrived_set.assign(first, last);
    } else {
        m.back->arrived.assign(first, last);
    }
    m.scanned.lo = m.scanned.hi = 0;  // a pass cut short leaves nothing it did not finish
    m.back->pass(*this, marks.pos[i], pos > half ? pos - half : 0, m.scanned, nullptr, 0);
    return m.scanned.get(pos) == 1;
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
            if (!m.window) make_window(m, sub);
            const bool found = m.window->accepts_at(*this, from, pos);
            m.put(pos, found);
            return found;
        }
        return lookbehind_by_scan(m, sub, pos);
    }
    if (!m.sim) m.sim = std::make_unique<NfaSimulator>(sub, *this);
    if (policy_.relaxed_bodies) return lookbehind_by_starts(m, sub, pos);
    const bool found = some_run_ends_at(*m.sim, text_, pos);
    m.put(pos, found);
    return found;
}

// Out of line, so that the frame of lookbehind, which a nested lookbehind
// stacks once per level, does not carry the making.
[[gnu::noinline]] void SearchContext::make_window(Memo& m, const Nfa& sub) {
    m.window = std::make_unique<LookbehindScan>(sub, policy_.body_dfa);
}

// The forward scan answers from its window, or moves on to pos; behind its
// window the replay answers, going on forward from where it is when pos is
// near ahead of it, else taken up at the last mark at least `half` below
// pos, so that the window holds that many positions before pos after it.
[[gnu::noinline]] bool SearchContext::lookbehind_by_scan(Memo& m, const Nfa& sub, std::size_t pos) {
    const std::size_t size = window_size();
    const std::size_t spacing = size / 8;
    if (!m.scan) {
        auto scan = std::make_unique<LookbehindScan>(sub, policy_.body_dfa);
        m.scanned.ring.assign(size, -1);
        m.scanned.lo = m.scanned.hi = 0;
        m.scan = std::move(scan);
    }
    if (pos >= m.scan->frontier) {
        m.scan->advance_to(*this, pos, m.scanned, &m.marks, spacing);
        return m.scanned.get(pos) == 1;
    }
    if (const std::int8_t known = m.scanned.get(pos); known >= 0) return known == 1;
    if (!m.replay) {
        auto replay = std::make_unique<LookbehindScan>(sub, policy_.body_dfa);
        m.replayed.ring.assign(size, -1);
        m.replayed.lo = m.replayed.hi = 0;
        m.replay = std::move(replay);
    }
    if (const std::int8_t known = m.replayed.get(pos); known >= 0) return known == 1;
    const std::size_t half = size / 2 - spacing;
    if (pos < m.replay->frontier || pos - m.replay->frontier >= half) {
        // Marks run up from the start of the text (the first is at 0): the
        // last one at or below target.
        const std::size_t target = pos > half ? pos - half : 0;
        const Marks& marks = m.marks;
        const auto after = std::partition_point(marks.pos.begin(), marks.pos.end(),
                                                [&](std::size_t at) { return at <= target; });
        const auto i = static_cast<std::size_t>(after - marks.pos.begin()) - 1;
        m.replayed.lo = m.replayed.hi = marks.pos[i];
        m.replay->reset(marks.pos[i], marks.states.data() + marks.begin[i], marks.begin[i + 1] - marks.begin[i]);
    }
    m.replay->advance_to(*this, pos, m.replayed, nullptr, 0);
    return m.replayed.get(pos) == 1;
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
