// The backward pass of the longest ends; see longest.h.
// Invariant: after the column of p is done, far[q] is M(q, p) for every q in
// `live`, and kNoPos for every other state.

#include "engine/longest.h"

#include <algorithm>

#include "unicode/utf8.h"

namespace quarn {

std::optional<LongestEnds> LongestEnds::compute(const Nfa& nfa, SearchContext& context, std::size_t from) {
    const std::string_view text = context.text();
    if (nfa.info.has_backrefs || from > text.size() || text.size() - from >= kNone) return std::nullopt;
    if (!is_valid_utf8(text.substr(from))) return std::nullopt;

    const std::size_t n = nfa.states.size();
    using Edges = std::vector<std::vector<std::pair<const Transition*, std::size_t>>>;
    Edges zero_width_into(n), consuming_into(n);
    for (std::size_t s = 0; s < n; ++s) {
        for (const auto& [t, target] : nfa.states[s].transitions) {
            (is_consuming(t) ? consuming_into : zero_width_into)[target].emplace_back(&t, s);
        }
    }
    std::vector<std::size_t> far(n, kNoPos), after(n, kNoPos);  // columns p and p + w
    std::vector<std::size_t> live, live_after, stack;
    std::vector<std::pair<std::size_t, std::size_t>> bases;  // (farthest end, state)
    StateSet done(n);
    std::vector<std::uint32_t> lengths(text.size() - from + 1, kNone);

    std::size_t p = text.size();
    while (true) {
        // What each state reaches by consuming the character at p, or by
        // accepting here.
        bases.clear();
        if (p < text.size()) {
            const Decoded d = decode_utf8(text, p);
            for (const std::size_t target : live_after) {
                for (const auto& [t, source] : consuming_into[target]) {
                    if (!consumes(nfa, *t, d.c)) continue;
                    if (far[source] == kNoPos) bases.emplace_back(0, source);
                    far[source] = far[source] == kNoPos ? after[target] : std::max(far[source], after[target]);
                }
            }
        }
        if (far[nfa.accept] == kNoPos) {
            far[nfa.accept] = p;
            bases.emplace_back(0, nfa.accept);
        }
        for (auto& [end, state] : bases) end = far[state];
        // Through the zero-width transitions that hold at p, backward: the
        // farthest sources first, so each state is reached first by its
        // best value and never again.
        std::sort(bases.begin(), bases.end(), std::greater<>());
        done.clear();
        live.clear();
        for (const auto& [end, state] : bases) {
            if (!done.insert(state)) continue;
            stack.assign(1, state);
            live.push_back(state);
            while (!stack.empty()) {
                const std::size_t x = stack.back();
                stack.pop_back();
                for (const auto& [t, source] : zero_width_into[x]) {
                    if (done.contains(source)) continue;
                    if (!std::holds_alternative<Transition::Epsilon>(t->kind) &&
                        !zero_width_holds(nfa, context, *t, p)) {
                        continue;
                    }
                    done.insert(source);
                    far[source] = end;
                    live.push_back(source);
                    stack.push_back(source);
                }
            }
        }
        if (far[nfa.start] != kNoPos) lengths[p - from] = static_cast<std::uint32_t>(far[nfa.start] - p);
        if (p == from) break;
        for (const std::size_t s : live_after) after[s] = kNoPos;
        std::swap(far, after);
        std::swap(live, live_after);
        --p;  // back to the start of the character that ends at p
        while (p > from && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
    }
    return LongestEnds(from, std::move(lengths));
}

std::optional<std::pair<std::size_t, std::size_t>> LongestEnds::first_from(std::size_t p) const {
    for (std::size_t i = p < from_ ? 0 : p - from_; i < lengths_.size(); ++i) {
        if (lengths_[i] != kNone) return std::pair{from_ + i, from_ + i + lengths_[i]};
    }
    return std::nullopt;
}

}  // namespace quarn
