// The all-starts bounds scan; see bounds.h for the idea.
// Invariant: states_/starts_ hold at most one thread per state, in order of
// start, because every step and closure walks threads in list order and the
// new start of a position is appended last.

#include "engine/bounds.h"

#include "unicode/utf8.h"

namespace quarn {

BoundsScan::BoundsScan(const Nfa& nfa, SearchContext& context)
    : nfa_(nfa), context_(context), text_(context.text()), seen_(nfa.states.size()) {}

// Closes next_states_ (the threads that arrived at pos, in start order) over
// every non-consuming transition into states_; each state keeps the
// earliest start that reaches it.
void BoundsScan::close(std::size_t pos) {
    seen_.clear();
    states_.clear();
    starts_.clear();
    const auto successors = [&](std::size_t s, auto&& push) {
        for (const auto& [t, target] : nfa_.states[s].transitions) {
            if (!seen_.contains(target) &&
                (std::holds_alternative<Transition::Epsilon>(t.kind) || zero_width_holds(nfa_, context_, t, pos))) {
                push(target);
            }
        }
    };
    for (std::size_t i = 0; i < next_states_.size(); ++i) {
        const std::size_t start = next_starts_[i];
        stack_.assign(1, next_states_[i]);
        close_over_zero_width(seen_, stack_, successors, [&](std::size_t s) {
            states_.push_back(s);
            starts_.push_back(start);
        });
    }
}

std::optional<std::pair<std::size_t, std::size_t>> BoundsScan::find(std::size_t from,
                                                                    const std::array<bool, 256>* first_bytes,
                                                                    bool first_accept, std::size_t last_start) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t len = text_.size();
    std::optional<std::pair<std::size_t, std::size_t>> best;
    next_states_.clear();
    next_starts_.clear();
    std::size_t pos = from;
    const auto finish = [&] {
        stopped_at_ = pos;
        return best;
    };
    while (true) {
        if (!best && pos > last_start && next_states_.empty()) return finish();
        if (!best && pos <= last_start) {
            if (next_states_.empty() && first_bytes != nullptr) {
                // Nothing alive: jump to the next position a match can begin at.
                while (pos < len && !(*first_bytes)[bytes[pos]]) ++pos;
                if (pos >= len) return finish();  // a match that needs a byte cannot start at the end
                if (pos > last_start) return finish();
            }
            if (first_bytes == nullptr || (pos < len && (*first_bytes)[bytes[pos]])) {
                next_states_.push_back(nfa_.start);
                next_starts_.push_back(pos);
            }
        }
        close(pos);
        context_.charge(states_.size() + 1);
        for (std::size_t i = 0; i < states_.size(); ++i) {
            if (states_[i] != nfa_.accept) continue;
            if (!best || starts_[i] < best->first) {
                best = std::pair{starts_[i], pos};
            } else if (starts_[i] == best->first) {
                best->second = pos;
            }
            break;
        }
        if (best && first_accept) return finish();
        if (pos >= len) return finish();
        // Step over the character at pos; threads from starts after the best
        // match's start can no longer matter.
        const Decoded d = decode_utf8(text_, pos);
        next_states_.clear();
        next_starts_.clear();
        for (std::size_t i = 0; i < states_.size(); ++i) {
            if (best && starts_[i] > best->first) continue;
            for (const auto& [t, target] : nfa_.states[states_[i]].transitions) {
                if (consumes(nfa_, t, d.c)) {
                    next_states_.push_back(target);
                    next_starts_.push_back(starts_[i]);
                }
            }
        }
        if (best && next_states_.empty()) return finish();
        pos += d.len;
    }
}

}  // namespace quarn
