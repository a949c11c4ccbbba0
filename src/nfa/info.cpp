// Facts about an automaton, computed once when it is complete, and the
// accessors that see the sixteen transition kinds in groups (consuming,
// backreference, lookaround), so that no engine lists kinds by hand.
// The first-byte set and the literal prefix are supersets and prefixes of
// what matches can hold: assertions are assumed to hold, so a filter built
// on them never skips a real match start. Tested by tests/unit/nfa_test.cpp.

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#include "nfa/nfa.h"
#include "unicode/ascii.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

// More candidate bytes than this and skipping does not pay.
constexpr std::size_t kMaxFirstBytes = 200;

// The first byte of the UTF-8 form of c (arithmetic, since the classes'
// loops below ask for every code point up to U+00FF).
unsigned char lead_byte(std::uint32_t c) {
    if (c < 0x80) return static_cast<unsigned char>(c);
    if (c < 0x800) return static_cast<unsigned char>(0xC0 | (c >> 6));
    if (c < 0x10000) return static_cast<unsigned char>(0xE0 | (c >> 12));
    return static_cast<unsigned char>(0xF0 | (c >> 18));
}

// Lookaround bodies looked into for the first bytes, at most this deep.
constexpr std::size_t kMaxFirstBytesDepth = 4;

// What can begin a match from a state: whether the accepting state is
// reached before anything is consumed, and otherwise the bytes the first
// character can begin with (none: any byte).
struct FirstBytes {
    bool empty = false;
    std::optional<std::array<bool, 256>> bytes;
};

FirstBytes first_bytes_from(const Nfa& nfa, std::size_t from, std::size_t depth, std::size_t& budget);

// The bytes that can follow a match of a lookbehind body, when every path
// into its accepting state passes a lookahead just before it (only group
// marks and Epsilon after): "\s(>:[A-Z])" is followed by a capital.
std::optional<std::array<bool, 256>> bytes_after(const Nfa& body, std::size_t depth, std::size_t& budget) {
    // The states that reach the accepting state over marks alone.
    const std::size_t cost = body.states.size() * (body.states.size() + 1);
    if (budget < cost) return std::nullopt;
    budget -= cost;
    std::vector<bool> near(body.states.size(), false);
    near[body.accept] = true;
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t s = 0; s < body.states.size(); ++s) {
            if (near[s]) continue;
            for (const auto& [t, target] : body.states[s].transitions) {
                if (near[target] && (std::holds_alternative<Transition::Epsilon>(t.kind) ||
                                     std::holds_alternative<Transition::GroupStart>(t.kind) ||
                                     std::holds_alternative<Transition::GroupEnd>(t.kind))) {
                    near[s] = grew = true;
                    break;
                }
            }
        }
    }
    if (near[body.start]) return std::nullopt;
    std::array<bool, 256> bytes{};
    for (std::size_t s = 0; s < body.states.size(); ++s) {
        if (near[s]) continue;
        for (const auto& [t, target] : body.states[s].transitions) {
            if (!near[target]) continue;
            const auto* ahead = std::get_if<Transition::Lookahead>(&t.kind);
            if (ahead == nullptr) return std::nullopt;
            const FirstBytes f = first_bytes_from(*ahead->nfa, ahead->nfa->start, depth + 1, budget);
            if (f.empty || !f.bytes) return std::nullopt;
            for (std::size_t b = 0; b < 256; ++b) bytes[b] = bytes[b] || (*f.bytes)[b];
        }
    }
    return bytes;
}

// A match's first character passes every lookahead at its start, and
// follows what a lookbehind there ends with: where their bodies say which
// bytes that character can begin with, only those bytes count
// ("(>:[A-Z])\w+", "(<:\s(>:[A-Z]))\w+"). Looking into bodies and past
// them costs work from `budget`: once it runs out, the conditions are only
// assumed to hold, so no pattern makes this walk slow.
FirstBytes first_bytes_from(const Nfa& nfa, std::size_t from, std::size_t depth, std::size_t& budget) {
    FirstBytes out;
    budget -= std::min(budget, nfa.states.size());
    std::array<bool, 256> bytes{};
    std::vector<bool> seen(nfa.states.size(), false);
    std::vector<std::size_t> stack{from};
    bool any = false;
    const auto add = [&](const std::optional<std::array<bool, 256>>& more) {
        if (!more) {
            any = true;
            return;
        }
        for (std::size_t b = 0; b < 256; ++b) bytes[b] = bytes[b] || (*more)[b];
    };
    while (!stack.empty()) {
        const std::size_t s = stack.back();
        stack.pop_back();
        if (seen[s]) continue;
        seen[s] = true;
        if (s == nfa.accept) {
            out.empty = true;
            return out;
        }
        for (const auto& [t, target] : nfa.states[s].transitions) {
            if (std::holds_alternative<Transition::Any>(t.kind)) {
                any = true;
            } else if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
                bytes[lead_byte(ch->c)] = true;
                if (nfa.case_insensitive) bytes[lead_byte(ascii_other_case(ch->c))] = true;
            } else if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
                // The table a byte of bits at a time: below 128 each bit is
                // its own byte; U+0080 to U+00BF lead with C2, U+00C0 to
                // U+00FF with C3.
                for (std::uint32_t i = 0; i < 16; ++i) {
                    for (unsigned bits = k->table[i]; bits != 0; bits &= bits - 1) {
                        bytes[i * 8 + static_cast<std::uint32_t>(std::countr_zero(bits))] = true;
                    }
                }
                const auto any_in = [&](std::size_t from, std::size_t to) {
                    return std::any_of(k->table.begin() + from, k->table.begin() + to, [](std::uint8_t b) { return b != 0; });
                };
                if (any_in(16, 24)) bytes[lead_byte(0x80)] = true;
                if (any_in(24, 32)) bytes[lead_byte(0xC0)] = true;
                // UTF-8 lead bytes grow with the code point.
                for (const auto& [lo, hi] : k->above) {
                    for (unsigned b = lead_byte(lo); b <= lead_byte(hi); ++b) bytes[b] = true;
                }
            } else {
                std::optional<std::array<bool, 256>> must;  // what the condition asks of the next byte
                if (depth < kMaxFirstBytesDepth && budget > 0) {
                    if (const auto* ahead = std::get_if<Transition::Lookahead>(&t.kind)) {
                        const FirstBytes f = first_bytes_from(*ahead->nfa, ahead->nfa->start, depth + 1, budget);
                        if (!f.empty) must = f.bytes;
                    } else if (const auto* behind = std::get_if<Transition::Lookbehind>(&t.kind)) {
                        must = bytes_after(*behind->nfa, depth, budget);
                    }
                }
                if (!must) {
                    stack.push_back(target);  // zero-width, or a backreference (zero-width this early)
                    continue;
                }
                // The rest from here, with only the bytes the condition allows.
                const FirstBytes rest = first_bytes_from(nfa, target, depth + 1, budget);
                if (rest.empty) {
                    out.empty = true;
                    return out;
                }
                std::array<bool, 256> both = *must;
                if (rest.bytes) {
                    for (std::size_t b = 0; b < 256; ++b) both[b] = both[b] && (*rest.bytes)[b];
                }
                add(both);
            }
        }
    }
    if (!any) out.bytes = bytes;
    return out;
}

// The bytes that can begin a non-empty match, or none when every byte can
// (or the pattern can match the empty string).
std::optional<std::array<bool, 256>> first_bytes_of(const Nfa& nfa) {
    std::size_t budget = 16 * nfa.states.size() + 4096;
    const FirstBytes f = first_bytes_from(nfa, nfa.start, 0, budget);
    if (f.empty || !f.bytes) return std::nullopt;
    if (static_cast<std::size_t>(std::count(f.bytes->begin(), f.bytes->end(), true)) > kMaxFirstBytes) {
        return std::nullopt;
    }
    return f.bytes;
}

std::string prefix_of(const Nfa& nfa) {
    std::string prefix;
    if (nfa.case_insensitive) return prefix;
    for (std::size_t s = nfa.start, steps = 0; s != nfa.accept && steps <= nfa.states.size(); ++steps) {
        const auto& out = nfa.states[s].transitions;
        if (out.size() != 1) break;
        const Transition& t = out[0].first;
        if (const auto* c = std::get_if<Transition::Char>(&t.kind)) {
            append_utf8(prefix, c->c);
        } else if (!std::holds_alternative<Transition::Epsilon>(t.kind) &&
                   !std::holds_alternative<Transition::GroupStart>(t.kind) &&
                   !std::holds_alternative<Transition::GroupEnd>(t.kind)) {
            break;
        }
        s = out[0].second;
    }
    return prefix;
}

// What the start reaches before anything is consumed: the accept, or a
// consuming transition. With `stop_at_start_anchor`, a "^" that holds only at
// position 0 (no multiline flag) is not passed.
struct StartReach {
    bool accept = false;
    bool consumes = false;
};

StartReach reach_from_start(const Nfa& nfa, bool stop_at_start_anchor) {
    StartReach reach;
    std::vector<bool> seen(nfa.states.size(), false);
    std::vector<std::size_t> stack{nfa.start};
    while (!stack.empty()) {
        const std::size_t s = stack.back();
        stack.pop_back();
        if (seen[s]) continue;
        seen[s] = true;
        if (s == nfa.accept) reach.accept = true;
        for (const auto& [t, target] : nfa.states[s].transitions) {
            if (is_consuming(t)) {
                reach.consumes = true;
            } else if (!(stop_at_start_anchor && std::holds_alternative<Transition::StartAnchor>(t.kind) &&
                         !nfa.multiline)) {
                stack.push_back(target);
            }
        }
    }
    return reach;
}

// may_match_empty with every assertion holding; anchored_start when nothing,
// neither a character nor the accept, is reached without passing a "^" that
// holds only at position 0.
void scan_start(const Nfa& nfa, NfaInfo& info) {
    info.may_match_empty = reach_from_start(nfa, false).accept;
    const StartReach unanchored = reach_from_start(nfa, true);
    info.anchored_start = !unanchored.accept && !unanchored.consumes;
}

// The most characters a match can hold, when at most kMaxCountedLength: the
// longest path from the start to the accepting state, each consuming
// transition one character; nothing when a path from the start (to any
// state) holds more, or passes a backreference. The states reachable from
// the start fall into strongly connected components (Tarjan's, with an
// explicit stack); a consuming transition inside one lies on a cycle, so
// paths grow without bound; otherwise every transition inside one is
// zero-width and its states share their lengths. Tarjan's completes a
// component after every component it leads to, so each is given, as it
// completes, the longest path from it to anywhere and to the accepting
// state; the start's component completes last.
constexpr std::size_t kMaxCountedLength = 64;
std::optional<std::size_t> max_length_of(const Nfa& nfa) {
    constexpr std::uint32_t kUnseen = 0xFFFFFFFF;
    constexpr int kNoAccept = -1;  // the accepting state is not reached from there
    struct Node {
        std::uint32_t index = kUnseen;
        std::uint32_t low = 0;
        std::uint32_t component = kUnseen;
    };
    std::vector<Node> nodes(nfa.states.size());
    std::vector<std::uint32_t> members;  // Tarjan's stack
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // (state, next transition)
    // By component: the longest path from it, and the longest to the accept.
    std::vector<int> longest, to_accept;
    std::uint32_t counter = 0;
    const auto visit = [&](std::size_t s) {
        nodes[s].index = nodes[s].low = counter++;
        members.push_back(static_cast<std::uint32_t>(s));
        calls.emplace_back(static_cast<std::uint32_t>(s), 0);
    };
    visit(nfa.start);
    while (!calls.empty()) {
        auto& [s, edge] = calls.back();
        const auto& out = nfa.states[s].transitions;
        if (edge < out.size()) {
            const auto& [t, target] = out[edge++];
            if (is_backref(t)) return std::nullopt;
            Node& next = nodes[target];
            if (next.index == kUnseen) {
                visit(target);  // s and edge are not used again
            } else if (next.component == kUnseen) {
                // target is on the stack: s and target share a component.
                if (is_consuming(t)) return std::nullopt;
                nodes[s].low = std::min(nodes[s].low, next.index);
            }
            continue;
        }
        const std::uint32_t done = s;
        calls.pop_back();
        if (!calls.empty()) {
            Node& caller = nodes[calls.back().first];
            caller.low = std::min(caller.low, nodes[done].low);
        }
        if (nodes[done].low != nodes[done].index) continue;
        const auto id = static_cast<std::uint32_t>(longest.size());
        std::size_t first = members.size();
        do {
            --first;
            nodes[members[first]].component = id;
        } while (members[first] != done);
        int from = 0;
        int accept = kNoAccept;
        for (std::size_t k = first; k < members.size(); ++k) {
            const std::uint32_t m = members[k];
            if (m == nfa.accept) accept = std::max(accept, 0);
            for (const auto& [t, target] : nfa.states[m].transitions) {
                const bool consumes = is_consuming(t);
                const std::uint32_t to = nodes[target].component;
                if (to == id) {
                    if (consumes) return std::nullopt;  // a cycle that consumes
                    continue;
                }
                const int step = consumes ? 1 : 0;
                from = std::max(from, longest[to] + step);
                if (to_accept[to] != kNoAccept) accept = std::max(accept, to_accept[to] + step);
            }
        }
        if (from > static_cast<int>(kMaxCountedLength)) return std::nullopt;
        longest.push_back(from);
        to_accept.push_back(accept);
        members.resize(first);
    }
    const int result = to_accept.back();  // the start's component
    return result == kNoAccept ? 0 : static_cast<std::size_t>(result);
}

// What analyze learns of an automaton besides analyze_one's own findings:
// the kinds its transitions hold, read in the pass that finds its
// lookaround bodies, and what those bodies add once analyzed.
struct TransitionScan {
    bool has_backrefs = false;
    bool has_anchors = false;
    bool has_word_boundaries = false;
    bool has_lookaround = false;
    bool nested_backrefs = false;
    std::size_t body_states = 0;  // the bodies' total_states
};

// `body`: nfa is a lookaround body (the only automata whose max_length is
// read). `scan` is nfa's, its bodies analyzed.
NfaInfo analyze_one(const Nfa& nfa, bool body, const TransitionScan& scan) {
    NfaInfo info;
    info.total_states = nfa.states.size() + scan.body_states;
    info.has_backrefs = scan.has_backrefs;
    info.has_anchors = scan.has_anchors;
    info.has_word_boundaries = scan.has_word_boundaries;
    info.has_lookaround = scan.has_lookaround;
    info.nested_backrefs = scan.nested_backrefs;
    if (nfa.start < nfa.states.size() && nfa.accept < nfa.states.size()) {
        scan_start(nfa, info);
        info.first_bytes = first_bytes_of(nfa);
        info.prefix = prefix_of(nfa);
        if (body) info.max_length = max_length_of(nfa);
        if (!info.may_match_empty) info.literals = extract_literals(nfa);
        info.anchored_end = info.has_anchors && end_anchored(nfa);
        if (!info.has_anchors && !info.has_word_boundaries && !info.has_lookaround && !info.has_backrefs) {
            info.suffix = suffix_fact(nfa);
        }
        if (info.anchored_end && !info.has_word_boundaries && !info.has_lookaround && !info.has_backrefs) {
            info.end_suffix = end_suffix_fact(nfa);
        }
    }
    return info;
}

}  // namespace

std::optional<std::uint32_t> referenced_group(const Nfa& nfa, const Transition& t) {
    std::optional<std::uint32_t> g;
    if (const auto* b = std::get_if<Transition::Backref>(&t.kind)) g = b->group;
    if (const auto* r = std::get_if<Transition::RelativeBackref>(&t.kind)) {
        if (r->offset < 0) {
            const auto back = static_cast<std::size_t>(-static_cast<std::int64_t>(r->offset));
            if (back <= nfa.group_order.size()) g = nfa.group_order[nfa.group_order.size() - back];
        }
    }
    if (g && (*g == 0 || *g >= nfa.group_count)) g.reset();
    return g;
}

void analyze(Nfa& root) {
    // Innermost first: an automaton's facts read those of its bodies. An
    // explicit stack, in post-order, since bodies nest as deep as the
    // pattern. One pass over an automaton's transitions reads their kinds
    // and puts its bodies on the stack above it; each body, analyzed, adds
    // its part to the automaton's scan, whose place on the stack stays
    // until every body above it is done.
    constexpr std::size_t kNoParent = std::numeric_limits<std::size_t>::max();
    struct Pending {
        Nfa* nfa;
        std::size_t parent;  // its place on the stack, for a body
        bool expanded = false;
        TransitionScan scan;
    };
    std::vector<Pending> todo;
    todo.push_back({&root, kNoParent, false, {}});
    while (!todo.empty()) {
        if (!todo.back().expanded) {
            const std::size_t at = todo.size() - 1;
            todo[at].expanded = true;
            TransitionScan scan;
            for (auto& state : todo[at].nfa->states) {
                for (auto& [t, target] : state.transitions) {
                    scan.has_backrefs |= is_backref(t);
                    scan.has_anchors |= std::holds_alternative<Transition::StartAnchor>(t.kind) ||
                                        std::holds_alternative<Transition::EndAnchor>(t.kind);
                    scan.has_word_boundaries |= std::holds_alternative<Transition::WordBoundary>(t.kind) ||
                                                std::holds_alternative<Transition::NonWordBoundary>(t.kind);
                    if (Nfa* body = lookaround_body(t)) todo.push_back({body, at, false, {}});
                }
            }
            todo[at].scan = scan;
            continue;
        }
        const Pending done = todo.back();
        todo.pop_back();
        Nfa* nfa = done.nfa;
        nfa->info = analyze_one(*nfa, nfa != &root, done.scan);
        if (nfa->info.has_backrefs) {
            if (auto relaxed = relax(*nfa)) nfa->info.relaxation = std::make_shared<const Nfa>(std::move(*relaxed));
        }
        if (done.parent != kNoParent) {
            TransitionScan& into = todo[done.parent].scan;
            into.has_lookaround = true;
            into.nested_backrefs |= nfa->info.has_backrefs || nfa->info.nested_backrefs;
            into.body_states += nfa->info.total_states;
        }
    }
}

}  // namespace quarn
