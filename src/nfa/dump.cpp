// A readable listing of an automaton, for tests and debugging:
//
//   start 0 accept 5 groups 2 flags i
//   0: GroupStart(1)->1
//   1: Char(a)->2
//   2: Lookahead->3
//     start 0 accept 1 groups 1
//     0: Char(b)->1
//     1:
//
// Transitions are listed in their stored order; a character outside
// printable ASCII is written U+XXXX; a class lists its ranges. Sub-automata
// are indented under the state that owns them. Lookaround nesting is bounded
// by the parser's nesting limit, so the recursion here is too.

#include <cstdio>
#include <string>

#include "nfa/nfa.h"

namespace quarn {
namespace {

// Renders an automaton as text by appending to one string that is passed down through every level
// of nesting. Each state's transitions go through one visitor that returns a name, and lookaround
// bodies met on the way are set aside and written by recursion once the state's line is finished.
// Nothing here reads the facts that analyze computes, so an automaton can be dumped before it is
// analyzed. The visitor has no catch-all case, so a transition kind added to the variant stops
// this code from compiling until it gets a name here.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// The range starts at 0x21, so a space shows as U+0020 and cannot be taken for a separator. Four
// digits are a minimum: 0x1F600 gives U+1F600.
std::string show_char(std::uint32_t c) {
    if (c >= 0x21 && c < 0x7F) return std::string(1, static_cast<char>(c));
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", c);
    return buf;
}

std::string show_class(const Transition::Class& k) {
    std::string out = "Class[";
    bool first = true;
    // Both loops below share `first`, so the space between ranges also falls correctly where the
    // table ends and `above` begins.
    auto range = [&](std::uint32_t lo, std::uint32_t hi) {
        if (!first) out += ' ';
        first = false;
        out += show_char(lo);
        if (hi != lo) out += "-" + show_char(hi);
    };
    std::uint32_t j = 0;
    while (j < 256) {
        // One bit per character, lowest bit first: 'a' is 97, so byte 12, bit 1.
        if ((k.table[j / 8] >> (j % 8)) & 1) {
            std::uint32_t hi = j;
            while (hi + 1 < 256 && ((k.table[(hi + 1) / 8] >> ((hi + 1) % 8)) & 1)) ++hi;
            // Neighbouring members print as one range: a, b, c and x give Class[a-c x]. A run
            // ending at U+00FF is not joined to a range in `above` that starts at U+0100.
            range(j, hi);
            j = hi + 1;
        } else {
            ++j;
        }
    }
    for (auto [lo, hi] : k.above) range(lo, hi);
    return out + "]";
}

void dump_into(std::string& out, const Nfa& nfa, const std::string& indent) {
    out += indent + "start " + std::to_string(nfa.start) + " accept " + std::to_string(nfa.accept) +
           " groups " + std::to_string(nfa.group_count);
    if (nfa.case_insensitive || nfa.multiline || nfa.dot_all) {
        out += " flags ";
        if (nfa.case_insensitive) out += 'i';
        if (nfa.multiline) out += 'm';
        if (nfa.dot_all) out += 's';
    }
    out += '\n';
    for (std::size_t i = 0; i < nfa.states.size(); ++i) {
        out += indent + std::to_string(i) + ":";
        // Bodies wait here because the state's line is still being built; they follow it in
        // transition order. The pointers are borrowed from the transitions.
        std::vector<const Nfa*> subs;
        for (const auto& [t, target] : nfa.states[i].transitions) {
            const std::string name = std::visit(
                Overloaded{
                    [](const Transition::Char& x) { return "Char(" + show_char(x.c) + ")"; },
                    [](const Transition::Any&) { return std::string("Any"); },
                    [](const Transition::Epsilon&) { return std::string("Epsilon"); },
                    [](const Transition::Class& x) { return show_class(x); },
                    [](const Transition::GroupStart& x) { return "GroupStart(" + std::to_string(x.group) + ")"; },
                    [](const Transition::GroupEnd& x) { return "GroupEnd(" + std::to_string(x.group) + ")"; },
                    [](const Transition::Backref& x) { return "Backref(" + std::to_string(x.group) + ")"; },
                    [](const Transition::RelativeBackref& x) {
                        // The offset is printed as stored, sign included, not resolved to a group
                        // as referenced_group does.
                        return "RelativeBackref(" + std::to_string(x.offset) + ")";
                    },
                    [](const Transition::StartAnchor&) { return std::string("StartAnchor"); },
                    [](const Transition::EndAnchor&) { return std::string("EndAnchor"); },
                    [](const Transition::WordBoundary&) { return std::string("WordBoundary"); },
                    [](const Transition::NonWordBoundary&) { return std::string("NonWordBoundary"); },
                    [&](const Transition::Lookahead& x) { subs.push_back(x.nfa.get()); return std::string("Lookahead"); },
                    [&](const Transition::NegativeLookahead& x) {
                        subs.push_back(x.nfa.get());
                        return std::string("NegativeLookahead");
                    },
                    [&](const Transition::Lookbehind& x) { subs.push_back(x.nfa.get()); return std::string("Lookbehind"); },
                    [&](const Transition::NegativeLookbehind& x) {
                        subs.push_back(x.nfa.get());
                        return std::string("NegativeLookbehind");
                    },
                },
                t.kind);
            out += " " + name + "->" + std::to_string(target);
        }
        out += '\n';
        // Each body is dereferenced unchecked, so a lookaround must hold one.
        for (const Nfa* sub : subs) dump_into(out, *sub, indent + "  ");
    }
}

}  // namespace

std::string dump(const Nfa& nfa) {
    std::string out;
    dump_into(out, nfa, "");
    return out;
}

}  // namespace quarn
