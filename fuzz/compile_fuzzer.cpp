// libFuzzer target for the compile road (lexer, parser, compiler). Property:
// any valid UTF-8 pattern yields a syntax tree or a RegexError, never an
// InternalFault or a crash, and Regex::new_ agrees with the parser (the
// checks are in compile_property.h, shared with the replay of past
// findings). A failure prints the pattern as a ready [[case]] and aborts so
// that libFuzzer keeps the input; copy it into fuzz/regressions/compile_fuzzer/.
// Run it with scripts/fuzz.sh compile_fuzzer SECONDS.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "compile_property.h"
#include "support/case_toml.h"

namespace {

// Harness-only cost filter. The compile road is linear in the pattern
// except where the automaton size limit stops it, and every construct,
// nesting one level beyond the limit included ("(?:" 501 times is 1,503
// bytes), fits well inside this; longer inputs only make each run slower.
constexpr std::size_t kMaxPatternBytes = 4096;

// Harness-only cost filter. A counted repetition compiles one copy of its
// body per count, so "a{4000000}" is a few bytes and millions of states: it
// compiles (or meets the size limit) correctly but takes seconds under the
// sanitizers and teaches the fuzzer nothing new. Patterns whose estimated
// number of copies is beyond this are parsed and checked but not compiled;
// the size limit itself is covered by tests/cases/limits.toml. Below the
// cap a nullable body can still fill the closure budget ("(?:a?){5000}"),
// which stays within a second per input.
constexpr double kMaxCopies = 10'000;

// The number of leaf copies the compiler would make: every leaf counts the
// product of the counts around it. Walks with its own stack.
double estimated_copies(const quarn::Expr& root) {
    struct Visit {
        const quarn::Expr* expr;
        double factor;
    };
    std::vector<Visit> stack{{&root, 1.0}};
    double total = 0;
    auto push = [&](const quarn::Box<quarn::Expr>& child, double factor) {
        stack.push_back({child.get(), factor});
    };
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        std::visit(
            [&](const auto& node) {
                using Node = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<Node, quarn::Expr::Concat> ||
                              std::is_same_v<Node, quarn::Expr::Alternation>) {
                    for (const quarn::Expr& item : node.items) stack.push_back({&item, v.factor});
                } else if constexpr (std::is_same_v<Node, quarn::Expr::Quantified>) {
                    const quarn::Quantifier& q = node.quantifier;
                    double count = 2;  // "*", "+", "?": a loop, at most two copies
                    if (q.kind == quarn::Quantifier::Kind::Exactly) count = q.min;
                    if (q.kind == quarn::Quantifier::Kind::AtLeast) count = double(q.min) + 1;
                    if (q.kind == quarn::Quantifier::Kind::Range) count = q.max;
                    push(node.expr, v.factor * std::max(count, 1.0));
                } else if constexpr (requires { node.expr; }) {
                    push(node.expr, v.factor);  // groups and lookaround
                } else {
                    total += v.factor;
                }
            },
            v.expr->node);
    }
    return total;
}

bool cheap_to_compile(const quarn::Expr& tree) { return estimated_copies(tree) <= kMaxCopies; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxPatternBytes) return -1;
    const std::string_view pattern(reinterpret_cast<const char*>(data), size);
    // Invalid UTF-8 never reaches the core: the faces refuse it.
    if (!quarn::is_valid_utf8(pattern)) return -1;
    if (auto fault = quarn::fuzzing::compile_property_fault(pattern, cheap_to_compile)) {
        std::fprintf(stderr, "compile property broken: %s\n[[case]]\nname = \"fuzz-\"\npattern = %s\n",
                     fault->c_str(), quarn::testing::toml_string(pattern).c_str());
        std::abort();
    }
    return 0;
}
