// The syntax tree's debug printer: one stable line per tree, compared by the
// parser's tests and printed by tools. The walk keeps its own stack, so a
// tree of any depth prints without recursion.
//
// Format. A node is its kind's name, followed by its payload and children in
// parentheses, separated by ", ":
//   Empty  Dot  StartAnchor  EndAnchor  WordBoundary  NonWordBoundary
//   Literal(a)  Shorthand(d)  Backref(3)  RelativeBackref(-1)  NamedBackref(name)
//   Concat(x, y, ...)  Alternation(x, y, ...)
//   Group(x)  NonCapturing(x)  Lookahead(x)  NegativeLookahead(x)  Lookbehind(x)
//   NegativeLookbehind(x)  Atomic(x)  Conditional(x)
//   NamedGroup(name, x)  ModeFlags(letters, x)
//   Quantified(x, KIND, greedy|lazy), KIND one of ZeroOrMore, OneOrMore,
//     ZeroOrOne, Exactly 2, AtLeast 2, Range 2..5
//   CharClass([items]) or CharClass(^[items]) when negated, items separated
//     by ", ": a character (Single), lo-hi (CharRange), \d (Predefined; a
//     letter outside d D w W s S prints as Predefined(c)).
// A character prints as itself when it is printable ASCII; the six
// delimiters \ ( ) , [ ] print with a backslash before them; every other
// code point (space, controls, anything beyond ASCII) prints as U+XXXX with
// at least four upper-case hex digits. So "[a-z, -, \d]" cannot be confused
// with an item holding ", ". Names and flag letters print as written, with
// \ ( ) , behind a backslash.
// Tested by tests/unit/parser_test.cpp and tests/unit/ast_test.cpp.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ast/ast.h"

namespace quarn {

namespace {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

void append_char(std::string& out, std::uint32_t c) {
    switch (c) {
        case '\\':
        case '(':
        case ')':
        case ',':
        case '[':
        case ']':
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            return;
        default:
            break;
    }
    if (c > 0x20 && c < 0x7F) {
        out.push_back(static_cast<char>(c));
        return;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    out += buf;
}

void append_text(std::string& out, std::string_view text) {
    for (char ch : text) {
        if (ch == '\\' || ch == '(' || ch == ')' || ch == ',') out.push_back('\\');
        out.push_back(ch);
    }
}

void append_item(std::string& out, const ClassItem& item) {
    std::visit(Overloaded{
                   [&](const ClassItem::Single& x) { append_char(out, x.c); },
                   [&](const ClassItem::CharRange& x) {
                       append_char(out, x.lo);
                       out.push_back('-');
                       append_char(out, x.hi);
                   },
                   [&](const ClassItem::Predefined& x) {
                       switch (x.letter) {
                           case 'd':
                           case 'D':
                           case 'w':
                           case 'W':
                           case 's':
                           case 'S':
                               out.push_back('\\');
                               out.push_back(static_cast<char>(x.letter));
                               break;
                           default:
                               out += "Predefined(";
                               append_char(out, x.letter);
                               out.push_back(')');
                       }
                   },
               },
               item.item);
}

std::string class_text(const CharacterClass& cls) {
    std::string out = cls.negated ? "^[" : "[";
    for (std::size_t i = 0; i < cls.items.size(); ++i) {
        if (i > 0) out += ", ";
        append_item(out, cls.items[i]);
    }
    out.push_back(']');
    return out;
}

std::string quantifier_text(const Quantifier& q) {
    std::string out = ", ";
    switch (q.kind) {
        case Quantifier::Kind::ZeroOrMore: out += "ZeroOrMore"; break;
        case Quantifier::Kind::OneOrMore: out += "OneOrMore"; break;
        case Quantifier::Kind::ZeroOrOne: out += "ZeroOrOne"; break;
        case Quantifier::Kind::Exactly: out += "Exactly " + std::to_string(q.min); break;
        case Quantifier::Kind::AtLeast: out += "AtLeast " + std::to_string(q.min); break;
        case Quantifier::Kind::Range:
            out += "Range " + std::to_string(q.min) + ".." + std::to_string(q.max);
            break;
    }
    out += q.greedy ? ", greedy)" : ", lazy)";
    return out;
}

// One unit of pending work: print a node, or append a fixed text.
struct Step {
    const Expr* node;  // null: append `text`
    std::string text;
};

class Printer {
public:
    std::string run(const Expr& root) {
        stack_.push_back({&root, {}});
        while (!stack_.empty()) {
            Step step = std::move(stack_.back());
            stack_.pop_back();
            if (step.node == nullptr) {
                out_ += step.text;
            } else {
                visit(*step.node);
            }
        }
        return std::move(out_);
    }

private:
    // Prints `head`, then the children separated by ", ", then `tail`. The
    // children are pushed last-first so that they pop in pattern order.
    void open(std::string_view head, const std::vector<const Expr*>& children,
              std::string tail = ")") {
        out_ += head;
        stack_.push_back({nullptr, std::move(tail)});
        for (std::size_t i = children.size(); i-- > 0;) {
            stack_.push_back({children[i], {}});
            if (i > 0) stack_.push_back({nullptr, ", "});
        }
    }

    void list(std::string_view name, const std::vector<Expr>& items) {
        std::vector<const Expr*> children;
        children.reserve(items.size());
        for (const Expr& e : items) children.push_back(&e);
        open(std::string(name) + "(", children);
    }

    void wrap(std::string_view name, const Box<Expr>& inner) {
        open(std::string(name) + "(", {inner.get()});
    }

    void visit(const Expr& e) {
        std::visit(
            Overloaded{
                [&](const Expr::Empty&) { out_ += "Empty"; },
                [&](const Expr::Literal& x) {
                    out_ += "Literal(";
                    append_char(out_, x.c);
                    out_ += ")";
                },
                [&](const Expr::Dot&) { out_ += "Dot"; },
                [&](const Expr::Concat& x) { list("Concat", x.items); },
                [&](const Expr::Alternation& x) { list("Alternation", x.items); },
                [&](const Expr::CharClass& x) { out_ += "CharClass(" + class_text(x.cls) + ")"; },
                [&](const Expr::Quantified& x) {
                    open("Quantified(", {x.expr.get()}, quantifier_text(x.quantifier));
                },
                [&](const Expr::Group& x) { wrap("Group", x.expr); },
                [&](const Expr::NonCapturing& x) { wrap("NonCapturing", x.expr); },
                [&](const Expr::NamedGroup& x) {
                    std::string head = "NamedGroup(";
                    append_text(head, x.name);
                    head += ", ";
                    open(head, {x.expr.get()});
                },
                [&](const Expr::StartAnchor&) { out_ += "StartAnchor"; },
                [&](const Expr::EndAnchor&) { out_ += "EndAnchor"; },
                [&](const Expr::Backref& x) {
                    out_ += "Backref(" + std::to_string(x.number) + ")";
                },
                [&](const Expr::RelativeBackref& x) {
                    out_ += "RelativeBackref(" + std::to_string(x.offset) + ")";
                },
                [&](const Expr::NamedBackref& x) {
                    out_ += "NamedBackref(";
                    append_text(out_, x.name);
                    out_ += ")";
                },
                [&](const Expr::Shorthand& x) {
                    out_ += "Shorthand(";
                    append_char(out_, static_cast<unsigned char>(x.letter));
                    out_ += ")";
                },
                [&](const Expr::WordBoundary&) { out_ += "WordBoundary"; },
                [&](const Expr::NonWordBoundary&) { out_ += "NonWordBoundary"; },
                [&](const Expr::Lookahead& x) { wrap("Lookahead", x.expr); },
                [&](const Expr::NegativeLookahead& x) { wrap("NegativeLookahead", x.expr); },
                [&](const Expr::Lookbehind& x) { wrap("Lookbehind", x.expr); },
                [&](const Expr::NegativeLookbehind& x) { wrap("NegativeLookbehind", x.expr); },
                [&](const Expr::Atomic& x) { wrap("Atomic", x.expr); },
                [&](const Expr::Conditional& x) { wrap("Conditional", x.expr); },
                [&](const Expr::ModeFlags& x) {
                    std::string head = "ModeFlags(";
                    append_text(head, x.flags);
                    head += ", ";
                    open(head, {x.expr.get()});
                },
            },
            e.node);
    }

    std::vector<Step> stack_;
    std::string out_;
};

}  // namespace

std::string dump(const Expr& expr) { return Printer{}.run(expr); }

}  // namespace quarn
