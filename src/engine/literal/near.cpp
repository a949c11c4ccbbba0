// Near bytes: a few ASCII bytes of which every match holds one within a few
// characters of its start (`Holmes.{0,25}Watson|Watson.{0,25}Holmes`: a W
// and an H, each among the first 32 characters). A candidate of the literal
// searcher without them nearby starts no match and is passed over before
// any automaton runs from it.
//
// The analysis, for a set C of at most three ASCII bytes: drop from the
// automaton every consuming transition that takes only bytes of C, and take
// every zero-width step as an epsilon (assertions and lookaround assumed to
// hold, a superset of the paths). If the accepting state is still reachable
// from the start, some match may avoid C. Otherwise every accepting path
// takes a byte of C at some dropped transition, and the most characters a
// path can consume before it (the longest path, counted in consuming
// steps, to a state with a dropped transition) bounds where in the match it
// lies. A cycle that consumes leaves it unbounded, and the set is not used.
//
// Invariant: for every NearBytes {bytes, within} returned, every match
// starting at s holds one of `bytes` as one of its characters at most
// `within` characters after s (its index, counted from 0, is at most
// within). Tested by tests/unit/literal_test.cpp against matches found by
// the exact simulation.

#include <algorithm>
#include <cstring>

#include "engine/literal/few_bytes.h"
#include "engine/literal/searcher.h"
#include "engine/simulator.h"
#include "unicode/ascii.h"

namespace quarn {
namespace {

// Beyond this many characters before the byte, a window check costs more
// than it saves.
constexpr std::size_t kMostWithin = 64;
// Automata larger than this are not analyzed (the work is states x sets x
// kMostWithin).
constexpr std::size_t kMostStates = 4096;
constexpr std::size_t kMostSets = 24;

using ByteSet = std::array<unsigned char, 3>;

// The bytes a consuming transition takes, when they are at most three and
// all ASCII; count 0 otherwise.
struct Small {
    ByteSet bytes{};
    std::size_t count = 0;
};

Small small_set(const Nfa& nfa, const Transition& t) {
    Small s;
    auto add = [&](std::uint32_t c) {
        if (c >= 0x80 || s.count == 3) return false;
        for (std::size_t i = 0; i < s.count; ++i) {
            if (s.bytes[i] == c) return true;
        }
        s.bytes[s.count++] = static_cast<unsigned char>(c);
        return true;
    };
    bool ok = false;
    if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
        ok = add(ch->c) && (!nfa.case_insensitive || add(ascii_other_case(ch->c)));
    } else if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
        ok = k->above.empty();
        for (std::uint32_t c = 0; c < 256 && ok; ++c) {
            if (class_contains(*k, c)) ok = add(c);
        }
        ok = ok && s.count > 0;
    }
    if (!ok) s.count = 0;
    std::sort(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(s.count));
    return s;
}

bool consuming(const Transition& t) {
    return std::holds_alternative<Transition::Char>(t.kind) || std::holds_alternative<Transition::Class>(t.kind) ||
           std::holds_alternative<Transition::Any>(t.kind);
}

// A set of ASCII bytes as two words of bits.
struct Mask {
    std::uint64_t low = 0, high = 0;
    bool operator==(const Mask&) const = default;
    [[nodiscard]] bool empty() const { return (low | high) == 0; }
    [[nodiscard]] bool within(const Mask& of) const { return (low & ~of.low) == 0 && (high & ~of.high) == 0; }
};

Mask mask_of(const Small& s) {
    Mask m;
    for (std::size_t i = 0; i < s.count; ++i) (s.bytes[i] < 64 ? m.low : m.high) |= std::uint64_t{1} << (s.bytes[i] % 64);
    return m;
}

// Every transition as the analysis reads it, by state (from first[q] to
// first[q + 1]): its target, whether it consumes, and the small set it
// takes (empty when it takes more).
struct Step {
    std::size_t to;
    bool consumes;
    Mask takes;
};
struct Steps {
    std::vector<Step> all;
    std::vector<std::size_t> first;
};

Steps steps_of(const Nfa& nfa) {
    Steps out;
    out.first.reserve(nfa.states.size() + 1);
    for (const State& state : nfa.states) {
        out.first.push_back(out.all.size());
        for (const auto& [t, to] : state.transitions) {
            const bool consumes = consuming(t);
            out.all.push_back(Step{to, consumes, consumes ? mask_of(small_set(nfa, t)) : Mask{}});
        }
    }
    out.first.push_back(out.all.size());
    return out;
}

// The most characters before a byte of C in any match, or nothing when a
// match may avoid C or hold it arbitrarily late.
std::optional<std::size_t> within_for(const Nfa& nfa, const Steps& steps, const Mask& c) {
    constexpr std::size_t kUnseen = static_cast<std::size_t>(-1);
    std::vector<std::size_t> dist(nfa.states.size(), kUnseen);
    std::vector<std::size_t> work{nfa.start};
    dist[nfa.start] = 0;
    std::size_t within = 0;
    bool meets = false;
    while (!work.empty()) {
        const std::size_t q = work.back();
        work.pop_back();
        if (q == nfa.accept) return std::nullopt;  // reached without C
        const std::size_t d = dist[q];
        for (std::size_t i = steps.first[q]; i < steps.first[q + 1]; ++i) {
            const Step& step = steps.all[i];
            std::size_t next = d;
            if (step.consumes) {
                if (!step.takes.empty() && step.takes.within(c)) {  // takes a byte of C: the path holds it here
                    meets = true;
                    within = std::max(within, d);
                    continue;
                }
                next = d + 1;
            }
            if (next > kMostWithin) return std::nullopt;
            if (dist[step.to] == kUnseen || dist[step.to] < next) {
                dist[step.to] = next;
                work.push_back(step.to);
            }
        }
    }
    if (!meets) return std::nullopt;
    return within;
}

// Whether every literal holds a byte of C at some offset (each choice
// there in C): such a set tells nothing about a literal's candidates.
bool implied(const Mask& c, const std::vector<Literal>& literals) {
    return !literals.empty() && std::all_of(literals.begin(), literals.end(), [&](const Literal& l) {
        return std::any_of(l.begin(), l.end(), [&](const ByteChoice& choice) {
            if (choice.count == 0) return false;
            Small s;
            for (std::uint8_t i = 0; i < choice.count; ++i) {
                if (choice.bytes[i] >= 0x80) return false;
                s.bytes[s.count++] = choice.bytes[i];
                if (s.count == 3) break;
            }
            return choice.count <= 3 && mask_of(s).within(c);
        });
    });
}

}  // namespace

std::vector<NearBytes> near_bytes(const Nfa& nfa, std::size_t most, const std::vector<Literal>& literals) {
    std::vector<NearBytes> out;
    if (nfa.info.has_backrefs || nfa.states.size() > kMostStates || most == 0) return out;
    if (nfa.start >= nfa.states.size() || nfa.accept >= nfa.states.size()) return out;
    const Steps steps = steps_of(nfa);
    // The candidate sets: every small set a transition takes, rarest first.
    std::vector<std::pair<Small, Mask>> sets;
    for (std::size_t q = 0; q < nfa.states.size(); ++q) {
        std::size_t i = steps.first[q];
        for (const auto& [t, to] : nfa.states[q].transitions) {
            const Step& step = steps.all[i++];
            if (step.takes.empty()) continue;
            const bool seen = std::any_of(sets.begin(), sets.end(), [&](const auto& o) { return o.second == step.takes; });
            if (!seen) sets.emplace_back(small_set(nfa, t), step.takes);
        }
    }
    auto rank = [](const Small& s) {
        unsigned r = 0;
        for (std::size_t i = 0; i < s.count; ++i) r = std::max<unsigned>(r, byte_rank(s.bytes[i]));
        return r + 8u * static_cast<unsigned>(s.count - 1);
    };
    std::sort(sets.begin(), sets.end(), [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    if (sets.size() > kMostSets) sets.resize(kMostSets);
    for (const auto& [c, mask] : sets) {
        if (implied(mask, literals)) continue;
        const auto within = within_for(nfa, steps, mask);
        if (!within) continue;
        NearBytes near;
        near.count = c.count;
        for (std::size_t i = 0; i < 3; ++i) near.bytes[i] = c.bytes[i < c.count ? i : 0];
        near.within = *within;
        out.push_back(near);
        if (out.size() == most) break;
    }
    return out;
}

namespace {

// The first position in [from, end) holding one of the set's bytes, or end.
std::size_t find_near_byte(const NearBytes& nb, const unsigned char* t, std::size_t from, std::size_t end) {
    if (from >= end) return end;
    if (nb.count == 1) {
        const void* hit = std::memchr(t + from, nb.bytes[0], end - from);
        return hit == nullptr ? end : static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - t);
    }
    return find_one_of_three(t, from, end, nb.bytes);
}

bool all_ascii(const unsigned char* t, std::size_t from, std::size_t end) {
    std::uint64_t bits = 0;
    std::size_t i = from;
    for (; i + 8 <= end; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, t + i, 8);
        bits |= w;
    }
    for (; i < end; ++i) bits |= t[i];
    return (bits & 0x8080808080808080u) == 0;
}

}  // namespace

bool near_bytes_hold(const std::vector<NearBytes>& near, std::string_view text, std::size_t pos) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (const NearBytes& nb : near) {
        // Over ASCII the first within + 1 bytes are as many characters.
        const std::size_t close = std::min(n, pos + nb.within + 1);
        if (find_near_byte(nb, t, pos, close) != close) continue;
        if (close == n || all_ascii(t, pos, close)) return false;
        // Wider characters among them: a character takes at most four
        // bytes, so the byte may lie up to 4 x within bytes after pos.
        const std::size_t far = std::min(n, pos + 4 * nb.within + 1);
        if (find_near_byte(nb, t, close, far) == far) return false;
    }
    return true;
}

}  // namespace quarn
