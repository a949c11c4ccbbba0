// The backward passes of the longest ends; see longest.h.
// Invariant of a pass: once the column of p is done, far_[q] is M(q, p) for
// every q in live_, and kNoPos for every other state.

#include "engine/longest.h"

#include <algorithm>

#include "unicode/utf8.h"

namespace quarn {

LongestEnds::LongestEnds(const Nfa& nfa, SearchContext& context, std::size_t from, std::size_t block_bytes)
    : nfa_(&nfa), context_(&context), text_(context.text()), from_(from), block_bytes_(block_bytes),
      zero_width_into_(nfa.states.size()), consuming_into_(nfa.states.size()), far_(nfa.states.size(), kNoPos),
      after_(nfa.states.size(), kNoPos), done_(nfa.states.size()) {
    for (std::size_t s = 0; s < nfa.states.size(); ++s) {
        for (const auto& [t, target] : nfa.states[s].transitions) {
            (is_consuming(t) ? consuming_into_ : zero_width_into_)[target].emplace_back(&t, s);
        }
    }
}

std::optional<LongestEnds> LongestEnds::compute(const Nfa& nfa, SearchContext& context, std::size_t from,
                                                std::size_t block_bytes) {
    const std::string_view text = context.text();
    if (nfa.info.has_backrefs || from > text.size() || block_bytes == 0 || block_bytes >= kNone) return std::nullopt;
    if (!is_valid_utf8(text.substr(from))) return std::nullopt;
    LongestEnds out(nfa, context, from, block_bytes);
    // Right edges: character boundaries at whole blocks from `from`; the
    // last block ends past the end of the text, so it holds the end too.
    for (std::size_t edge = from + block_bytes; edge <= text.size(); edge += block_bytes) {
        while (edge < text.size() && (static_cast<unsigned char>(text[edge]) & 0xC0) == 0x80) ++edge;
        if (!out.edges_.empty() && edge <= out.edges_.back()) continue;
        out.edges_.push_back(edge);
    }
    out.edges_.push_back(text.size() + 1);
    out.columns_.resize(out.edges_.size());
    // One pass over the whole text, keeping the column at each right edge
    // (the left edge of the next block), and the lengths of the first
    // block, which the walk needs first: a text of one block is passed once.
    std::size_t k = out.edges_.size() - 1;
    out.block_ = 0;
    out.block_left_ = from;
    out.lengths_.assign(std::min(out.edges_[0], text.size() + 1) - from, kNone);
    out.pass(text.size() + 1, from, Column{}, [&](std::size_t p, std::size_t end) {
        // k is the block p lies in.
        if (k == 0 && end != kNoPos) out.lengths_[p - from] = static_cast<std::uint32_t>(end - p);
        if (k > 0 && p == out.edges_[k - 1]) {
            // p is the left edge of block k: its column is the right edge's of block k - 1.
            --k;
            Column& column = out.columns_[k];
            for (const std::size_t s : out.live_) column.emplace_back(s, out.far_[s]);
        }
    });
    return out;
}

template <typename Visit>
void LongestEnds::pass(std::size_t right, std::size_t left, const Column& start, Visit&& visit) {
    const Nfa& nfa = *nfa_;
    for (const std::size_t s : live_after_) after_[s] = kNoPos;
    for (const std::size_t s : live_) far_[s] = kNoPos;
    live_after_.clear();
    live_.clear();
    for (const auto& [s, end] : start) {
        after_[s] = end;
        live_after_.push_back(s);
    }
    // The first position: the end of the text, or the character before `right`.
    std::size_t p = right > text_.size() ? text_.size() : right - 1;
    // The end of the text is a boundary; a position inside the text is
    // moved back to the start of its character.
    while (p > left && p < text_.size() && (static_cast<unsigned char>(text_[p]) & 0xC0) == 0x80) --p;
    while (true) {
        // What each state reaches by consuming the character at p, or by
        // accepting here.
        bases_.clear();
        if (p < text_.size()) {
            const Decoded d = decode_utf8(text_, p);
            for (const std::size_t target : live_after_) {
                for (const auto& [t, source] : consuming_into_[target]) {
                    if (!consumes(nfa, *t, d.c)) continue;
                    if (far_[source] == kNoPos) bases_.emplace_back(0, source);
                    far_[source] = far_[source] == kNoPos ? after_[target] : std::max(far_[source], after_[target]);
                }
            }
        }
        if (far_[nfa.accept] == kNoPos) {
            far_[nfa.accept] = p;
            bases_.emplace_back(0, nfa.accept);
        }
        for (auto& [end, state] : bases_) end = far_[state];
        // Through the zero-width transitions that hold at p, backward: the
        // farthest sources first, so each state is reached first by its
        // best value and never again.
        std::sort(bases_.begin(), bases_.end(), std::greater<>());
        done_.clear();
        live_.clear();
        for (const auto& [end, state] : bases_) {
            if (!done_.insert(state)) continue;
            stack_.assign(1, state);
            live_.push_back(state);
            while (!stack_.empty()) {
                const std::size_t x = stack_.back();
                stack_.pop_back();
                for (const auto& [t, source] : zero_width_into_[x]) {
                    if (done_.contains(source)) continue;
                    if (!std::holds_alternative<Transition::Epsilon>(t->kind) &&
                        !zero_width_holds(nfa, *context_, *t, p)) {
                        continue;
                    }
                    done_.insert(source);
                    far_[source] = end;
                    live_.push_back(source);
                    stack_.push_back(source);
                }
            }
        }
        visit(p, far_[nfa.start]);
        if (p == left) break;
        for (const std::size_t s : live_after_) after_[s] = kNoPos;
        std::swap(far_, after_);
        std::swap(live_, live_after_);
        --p;  // back to the start of the character that ends at p
        // The end of the text is a boundary; a position inside the text is
    // moved back to the start of its character.
    while (p > left && p < text_.size() && (static_cast<unsigned char>(text_[p]) & 0xC0) == 0x80) --p;
    }
}

void LongestEnds::fill_block(std::size_t k) {
    block_ = k;
    block_left_ = k == 0 ? from_ : edges_[k - 1];
    const std::size_t right = edges_[k];
    lengths_.assign(std::min(right, text_.size() + 1) - block_left_, kNone);
    pass(right, block_left_, columns_[k], [&](std::size_t p, std::size_t end) {
        if (end != kNoPos) lengths_[p - block_left_] = static_cast<std::uint32_t>(end - p);
    });
}

std::optional<std::pair<std::size_t, std::size_t>> LongestEnds::first_from(std::size_t p) {
    p = std::max(p, from_);
    std::size_t k = static_cast<std::size_t>(std::upper_bound(edges_.begin(), edges_.end(), p) - edges_.begin());
    for (; k < edges_.size(); ++k) {
        if (block_ != k) fill_block(k);
        for (std::size_t i = std::max(p, block_left_) - block_left_; i < lengths_.size(); ++i) {
            if (lengths_[i] != kNone) return std::pair{block_left_ + i, block_left_ + i + lengths_[i]};
        }
    }
    return std::nullopt;
}

}  // namespace quarn
