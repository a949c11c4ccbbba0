// Lookaround truths for the lazy DFA: whether a lookaround transition
// passes at a position (its body matches there, or for a negated one does
// not). Most bodies in practice are one fixed path of characters and
// assertions ("\s", "\.", " [A-Z]", "\s(>:[A-Z])"): such a chain is checked
// by walking its characters at the position, without a run of an
// automaton. Each answer is the one SearchContext gives:
//   - a lookahead chain matches at p when its items hold one after the
//     other from p, each consuming item taking the character decoded
//     there, as a run of the body from p would;
//   - a lookbehind chain of n characters matches at p when the chain
//     matches from n characters before p (counted back over the
//     continuation bytes of the text, valid UTF-8 as the core always gets);
//   - a lookaround inside a chain is answered the same way, by its own
//     chain or by SearchContext.
// Bodies that are not chains are answered by SearchContext, which keeps the
// answers per position for the search. Tested by
// tests/unit/lazy_dfa_lookaround_test.cpp and the engine matrix.

#include "engine/dfa/lazy_dfa.h"
#include "engine/simulator.h"
#include "unicode/utf8.h"

namespace quarn {

namespace {
// Chains nested deeper, or longer, are left to SearchContext.
constexpr std::size_t kMaxChainDepth = 4;
constexpr std::size_t kMaxChainItems = 32;
}  // namespace

std::int32_t LazyDfa::chain_of(const Nfa& body, std::size_t depth) {
    if (depth > kMaxChainDepth || body.start >= body.states.size() || body.accept >= body.states.size()) return -1;
    Chain chain{&body, {}, 0};
    std::size_t s = body.start;
    for (std::size_t steps = 0; s != body.accept; ++steps) {
        const auto& transitions = body.states[s].transitions;
        if (steps > body.states.size() || transitions.size() != 1) return -1;
        const auto& [t, target] = transitions[0];
        s = target;
        if (std::holds_alternative<Transition::Epsilon>(t.kind) || std::holds_alternative<Transition::GroupStart>(t.kind) ||
            std::holds_alternative<Transition::GroupEnd>(t.kind)) {
            continue;
        }
        if (is_backref(t) || chain.items.size() == kMaxChainItems) return -1;
        ChainItem item{&t, is_consuming(t), -1, {}};
        if (item.consuming) {
            for (std::uint32_t c = 0; c < 128; ++c) {
                if (consumes(body, t, c)) item.ascii[c / 64] |= std::uint64_t{1} << (c % 64);
            }
        }
        if (const auto look = lookaround_of(t)) item.chain = chain_of(*look->body, depth + 1);
        chain.length += item.consuming ? 1 : 0;
        chain.items.push_back(item);
    }
    chains_.push_back(std::move(chain));
    return static_cast<std::int32_t>(chains_.size() - 1);
}

bool LazyDfa::chain_matches_from(const Chain& chain, std::string_view text, std::size_t pos,
                                 SearchContext& context) const {
    for (const ChainItem& item : chain.items) {
        const Transition& t = *item.transition;
        if (item.consuming) {
            if (pos >= text.size()) return false;
            const auto b = static_cast<unsigned char>(text[pos]);
            if (b < 0x80) {
                if ((item.ascii[b / 64] >> (b % 64) & 1) == 0) return false;
                ++pos;
                continue;
            }
            const Decoded d = decode_utf8(text, pos);
            if (!consumes(*chain.nfa, t, d.c)) return false;
            pos += d.len;
        } else if (const auto look = lookaround_of(t)) {
            const bool holds = item.chain >= 0
                                   ? chain_holds(chains_[static_cast<std::size_t>(item.chain)], look->ahead, text, pos, context)
                                   : look->ahead ? context.lookahead(*look->body, pos)
                                                 : context.lookbehind(*look->body, pos);
            if (holds == look->negated) return false;
        } else if (!zero_width_holds(*chain.nfa, context, t, pos)) {
            return false;
        }
    }
    return true;
}

bool LazyDfa::chain_holds(const Chain& chain, bool ahead, std::string_view text, std::size_t pos,
                          SearchContext& context) const {
    if (ahead) return chain_matches_from(chain, text, pos, context);
    std::size_t from = pos;
    for (std::size_t i = 0; i < chain.length; ++i) {
        if (from == 0) return false;  // fewer characters before pos than the body takes
        --from;
        while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
    }
    return chain_matches_from(chain, text, from, context);
}

bool LazyDfa::passes(const Look& look, std::string_view text, std::size_t pos, SearchContext& context) const {
    bool holds;
    if (look.chain >= 0) {
        holds = chain_holds(chains_[static_cast<std::size_t>(look.chain)], look.ahead, text, pos, context);
    } else {
        holds = look.ahead ? context.lookahead(*look.body, pos) : context.lookbehind(*look.body, pos);
    }
    return holds != look.negated;
}

// The bit per member of `looks` of the truths at pos; here, beside
// passes, so that the walk of a chain body inlines into it.
std::uint32_t LazyDfa::truths(const std::vector<std::uint32_t>& looks, std::string_view text, std::size_t pos,
                              SearchContext& context) const {
    std::uint32_t slot = 0;
    for (std::size_t i = 0; i < looks.size(); ++i) {
        if (passes(lookarounds_[looks[i]], text, pos, context)) slot |= 1u << i;
    }
    return slot;
}

}  // namespace quarn
