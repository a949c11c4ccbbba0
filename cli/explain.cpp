// quarn --explain; see explain.h.

#include "explain.h"

#include <vector>

#include "parser/parser.h"

namespace quarn::cli {
namespace {

// Nodes of the tree, with an explicit stack (trees nest as deep as the
// pattern allows).
std::size_t tree_nodes(const Expr& root) {
    std::size_t count = 0;
    // The stack holds pointers into the caller's tree, so no node is copied; the order in which
    // nodes come off does not matter to a count.
    std::vector<const Expr*> todo{&root};
    while (!todo.empty()) {
        const Expr* e = todo.back();
        todo.pop_back();
        ++count;
        std::visit(
            [&](const auto& node) {
                using Node = std::decay_t<decltype(node)>;
                // A node with items adds each child, one with expr adds its single child, and
                // other kinds are leaves that add nothing: a list of two leaves counts 3.
                if constexpr (requires { node.items; }) {
                    for (const Expr& item : node.items) todo.push_back(&item);
                } else if constexpr (requires { node.expr; }) {
                    // The pointer is dereferenced once it is popped, so expr must not be null
                    // here.
                    todo.push_back(node.expr.get());
                } else {
                    static_cast<void>(sizeof(Node));
                }
            },
            e->node);
    }
    return count;
}

}  // namespace

std::string explain(std::span<const std::string> patterns, const Pattern& compiled) {
    const Regex& regex = compiled.regex();
    const Nfa& nfa = regex.nfa();
    std::string out;
    for (const std::string& pattern : patterns) {
        out += "pattern: " + pattern + "\n";
        // Only the text itself is parsed, without the options that went into compiled; a text that
        // does not parse gets no tree line and no error.
        if (const auto tree = parse(pattern)) out += "syntax tree: " + std::to_string(tree_nodes(*tree)) + " nodes\n";
    }
    out += "automaton: " + std::to_string(nfa.states.size()) + " states";
    if (nfa.info.total_states != nfa.states.size()) {
        out += " (" + std::to_string(nfa.info.total_states) + " with lookaround bodies)";
    }
    // One entry of group_count is left out of the report. The count must be at least 1, or the
    // unsigned result would wrap around.
    const std::uint32_t groups = nfa.group_count - 1;
    out += ", " + std::to_string(groups) + (groups == 1 ? " group\n" : " groups\n");
    out += regex.plan().describe();
    if (compiled.finds_lines_by_literal()) {
        out += "lines: the lines that hold the literal every match ends with, each asked for a match\n";
    } else {
        out += compiled.searches_blocks() ? "lines: blocks of lines searched at once with the line-bound automaton\n"
                                          : "lines: one line at a time (lookaround may look across a line feed)\n";
    }
    return out;
}

}  // namespace quarn::cli
