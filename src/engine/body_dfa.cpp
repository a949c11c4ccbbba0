// The lookaround bodies' subset automaton; see body_dfa.h.

#include "engine/body_dfa.h"

#include <algorithm>

#include "engine/simulator.h"

namespace quarn {

namespace {

bool is_assertion(const Transition& t) {
    return std::holds_alternative<Transition::StartAnchor>(t.kind) ||
           std::holds_alternative<Transition::EndAnchor>(t.kind) ||
           std::holds_alternative<Transition::WordBoundary>(t.kind) ||
           std::holds_alternative<Transition::NonWordBoundary>(t.kind);
}
}  // namespace

bool BodyDfa::serves(const Nfa& body) {
    if (body.info.has_backrefs || body.start >= body.states.size() || body.accept >= body.states.size()) return false;
    for (const State& state : body.states) {
        for (const auto& [t, target] : state.transitions) {
            if (!is_mark(t) && !is_assertion(t) && (!is_consuming(t) || is_backref(t))) return false;
        }
    }
    return true;
}

std::size_t BodyDfa::KeyHash::operator()(const std::vector<std::uint32_t>& key) const {
    std::size_t h = key.size();
    for (const std::uint32_t s : key) h = (h ^ s) * 0x100000001B3ull;
    return h;
}

BodyDfa::BodyDfa(const Nfa& body, Mode mode)
    : nfa_(body), mode_(mode), consuming_(body.states.size()), zero_width_(body.states.size()),
      seen_(body.states.size()) {
    for (std::size_t s = 0; s < body.states.size(); ++s) {
        for (const auto& [t, target] : body.states[s].transitions) {
            const auto from = static_cast<std::uint32_t>(mode == Mode::Ahead ? target : s);
            const auto to = static_cast<std::uint32_t>(mode == Mode::Ahead ? s : target);
            (is_consuming(t) ? consuming_ : zero_width_)[from].emplace_back(&t, to);
            asserts_ = asserts_ || is_assertion(t);
        }
    }
    edges_ = asserts_ ? 4 : 1;
    edge_mask_ = asserts_ ? 3 : 0;
    reset();
}

void BodyDfa::reset() {
    table_.clear();
    sets_.clear();
    begin_.assign(1, 0);
    flags_.clear();
    ids_.clear();
    bytes_ = 0;
    initial_.fill(kUnknown);
}

// As zero_width_holds decides them, from the bytes around the position.
bool BodyDfa::holds(const Transition& t, const Around& around) const {
    if (is_mark(t)) return true;
    if (std::holds_alternative<Transition::StartAnchor>(t.kind)) {
        return around.text_start || (nfa_.multiline && around.after_newline);
    }
    if (std::holds_alternative<Transition::EndAnchor>(t.kind)) {
        return around.text_end || (nfa_.multiline && around.before_newline);
    }
    if (std::holds_alternative<Transition::WordBoundary>(t.kind)) return around.boundary;
    return !around.boundary;  // NonWordBoundary, the only kind left
}

void BodyDfa::close(const std::vector<std::uint32_t>& arrived, bool inject, const Around& around) {
    seen_.clear();
    scratch_.clear();
    stack_.clear();
    const auto push = [&](std::uint32_t s) {
        if (seen_.insert(s)) stack_.push_back(s);
    };
    for (const std::uint32_t s : arrived) push(s);
    if (inject) push(static_cast<std::uint32_t>(mode_ == Mode::Ahead ? nfa_.accept : nfa_.start));
    while (!stack_.empty()) {
        const std::uint32_t s = stack_.back();
        stack_.pop_back();
        scratch_.push_back(s);
        for (const auto& [t, to] : zero_width_[s]) {
            if (holds(*t, around)) push(to);
        }
    }
}

std::uint32_t BodyDfa::intern() {
    std::sort(scratch_.begin(), scratch_.end());
    if (const auto it = ids_.find(scratch_); it != ids_.end()) return it->second;
    const std::size_t cost = edges_ * 128 * sizeof(std::uint32_t) + scratch_.size() * 2 * sizeof(std::uint32_t) + 64;
    if (bytes_ + cost > kBodyDfaBytes && !ids_.empty()) {
        // Dropped whole: a caller's state from before is no longer valid,
        // and every caller holds only the state this returns.
        reset();
        ++resets_;
    }
    const auto id = static_cast<std::uint32_t>(flags_.size());
    const std::uint32_t want = mode_ == Mode::Ahead ? static_cast<std::uint32_t>(nfa_.start)
                                                    : static_cast<std::uint32_t>(nfa_.accept);
    // Everything that may fail first, so that a failed allocation leaves the
    // tables as they were.
    table_.reserve(table_.size() + edges_ * 128);
    sets_.reserve(sets_.size() + scratch_.size());
    begin_.reserve(begin_.size() + 1);
    flags_.reserve(flags_.size() + 1);
    ids_.emplace(scratch_, id);
    table_.resize(table_.size() + edges_ * 128, kUnknown);
    sets_.insert(sets_.end(), scratch_.begin(), scratch_.end());
    begin_.push_back(sets_.size());
    const bool accepts = std::binary_search(scratch_.begin(), scratch_.end(), want);
    flags_.push_back(static_cast<std::uint8_t>((accepts ? kAccepts : 0) | (scratch_.empty() ? kDead : 0)));
    bytes_ += cost;
    return id;
}

std::uint32_t BodyDfa::initial(std::string_view text, std::size_t pos) {
    Around around{};
    std::size_t key = 0;
    if (asserts_) {
        around = {pos == 0, pos == text.size(), pos > 0 && text[pos - 1] == '\n',
                  pos < text.size() && text[pos] == '\n', is_word_boundary(text, pos)};
        key = (around.text_start ? 1 : 0) | (around.text_end ? 2 : 0) | (around.after_newline ? 4 : 0) |
              (around.before_newline ? 8 : 0) | (around.boundary ? 16 : 0);
    }
    if (initial_[key] != kUnknown) return initial_[key];
    arrived_.clear();
    close(arrived_, true, around);
    const std::uint32_t state = intern();
    initial_[key] = state;
    return state;
}

std::uint32_t BodyDfa::state_of(const std::uint32_t* states, std::size_t count) {
    scratch_.assign(states, states + count);
    return intern();
}

std::uint32_t BodyDfa::build(std::uint32_t state, std::uint32_t c, unsigned char inner, Edge edge) {
    arrived_.clear();
    for (std::size_t i = begin_[state]; i < begin_[state + 1]; ++i) {
        for (const auto& [t, to] : consuming_[sets_[i]]) {
            if (consumes(nfa_, *t, c)) arrived_.push_back(to);
        }
    }
    if (mode_ == Mode::Run && arrived_.empty()) {
        scratch_.clear();  // dead: no run left
    } else {
        // The position reached sees `inner` on one side (the character's
        // byte next to it) and `edge` on the other.
        Around around{};
        if (asserts_) {
            const bool inner_word = is_word_char(inner);
            const bool edge_word = edge == kEdgeWord;
            if (mode_ == Mode::Ahead) {
                around = {edge == kEdgeText, false, edge == kEdgeNewline, inner == '\n', edge_word != inner_word};
            } else {
                around = {false, edge == kEdgeText, inner == '\n', edge == kEdgeNewline, edge_word != inner_word};
            }
        }
        close(arrived_, mode_ != Mode::Run, around);
    }
    const std::size_t resets = resets_;
    const std::uint32_t to = intern();
    // Kept only for a character of one byte, and when the tables were not
    // dropped for it (the source state is gone then).
    if (c < 128 && inner == c && resets == resets_) {
        table_[(static_cast<std::size_t>(state) * edges_ + (edge & edge_mask_)) * 128 + c] = to;
    }
    return to;
}

}  // namespace quarn
