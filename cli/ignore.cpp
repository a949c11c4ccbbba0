// Glob matching and gitignore rules; the rules are described in ignore.h.

#include "ignore.h"

namespace quarn::cli {

namespace {

// A class "[...]" at pattern[p] (just after "["): whether c is in it, and
// where the pattern goes on. An unclosed "[" is a literal.
struct ClassResult {
    // Negation is already applied.
    bool matched;
    // Index just past the closing "]"; meaningless unless valid.
    std::size_t next;
    bool valid;
};

// The scan goes on to the closing "]" even after a hit, because the caller needs to know where the
// class ends.
ClassResult match_class(std::string_view pattern, std::size_t p, char c) {
    bool negated = false;
    if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
        negated = true;
        ++p;
    }
    bool matched = false;
    bool first = true;
    // A "]" in first place is a member, not the end: "[]a]" holds "]" and "a".
    while (p < pattern.size() && (first || pattern[p] != ']')) {
        first = false;
        char lo = pattern[p];
        if (lo == '\\' && p + 1 < pattern.size()) lo = pattern[++p];
        ++p;
        char hi = lo;
        // A "-" right before the closing "]" is no range but a member itself, so "[a-]" holds "a"
        // and "-".
        if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
            hi = pattern[p + 1];
            if (hi == '\\' && p + 2 < pattern.size()) {
                hi = pattern[p + 2];
                ++p;
            }
            p += 2;
        }
        // Compared as unsigned bytes, so that values from 0x80 up sort above ASCII where char is
        // signed. A range written backwards holds nothing.
        if (static_cast<unsigned char>(lo) <= static_cast<unsigned char>(c) &&
            static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi)) {
            matched = true;
        }
    }
    if (p >= pattern.size()) return {false, 0, false};
    // A "/" is refused even by a negated class, which keeps "[!a]" within one component.
    return {matched != negated && c != '/', p + 1, true};
}

// Whether pattern from p on matches all of text from t on. Single items advance both indexes in
// the loop; a star tries each place it could end by recursion.
bool match_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t) {
    while (p < pattern.size()) {
        const char pc = pattern[p];
        if (pc == '*') {
            const bool double_star = p + 1 < pattern.size() && pattern[p + 1] == '*';
            const bool component_start = p == 0 || pattern[p - 1] == '/';
            if (double_star && component_start &&
                (p + 2 == pattern.size() || pattern[p + 2] == '/')) {
                if (p + 2 == pattern.size()) return true;  // "a/**": everything below
                // "**/": zero or more whole components, then the rest.
                const std::size_t rest = p + 3;
                for (std::size_t u = t; u <= text.size(); ++u) {
                    if ((u == t || text[u - 1] == '/') && match_from(pattern, rest, text, u)) return true;
                }
                return false;
            }
            // Any run of characters within one component.
            std::size_t q = p;
            while (q < pattern.size() && pattern[q] == '*') ++q;
            // A run of stars counts as one. The rest is tried before the check for "/", so the
            // star may be empty or end right before a slash, but "*.c" does not match "a/b.c".
            for (std::size_t u = t;; ++u) {
                if (match_from(pattern, q, text, u)) return true;
                if (u == text.size() || text[u] == '/') return false;
            }
        }
        // Whatever is left needs a byte of text. Stars may match nothing, so they are handled
        // above this test: "a*" matches "a".
        if (t == text.size()) return false;
        if (pc == '?') {
            if (text[t] == '/') return false;
            ++p;
            ++t;
            continue;
        }
        if (pc == '[') {
            // An unclosed class falls through to the literal case below, so "[a" matches the text
            // "[a".
            const ClassResult r = match_class(pattern, p + 1, text[t]);
            if (r.valid) {
                if (!r.matched) return false;
                p = r.next;
                ++t;
                continue;
            }
        }
        char literal = pc;
        // A backslash at the very end of the pattern stands for itself.
        if (pc == '\\' && p + 1 < pattern.size()) literal = pattern[++p];
        if (text[t] != literal) return false;
        ++p;
        ++t;
    }
    return t == text.size();
}

std::string_view last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) { return match_from(pattern, 0, text, 0); }

IgnoreRules IgnoreRules::parse(std::string_view text) {
    IgnoreRules rules;
    std::size_t start = 0;
    // A last line without a line feed is still added, while a line feed at the end of the text
    // starts no further line.
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        rules.add(text.substr(start, nl - start));
        start = nl + 1;
    }
    return rules;
}

void IgnoreRules::add(std::string_view line) {
    // This comes before the blanks are trimmed, so that blanks in front of a CR are dropped too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trailing blanks go, unless the last is escaped.
    while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\')) {
        line.remove_suffix(1);
    }
    // Tested after trimming, so a line of blanks alone makes no rule.
    if (line.empty() || line.front() == '#') return;
    IgnoreRule rule;
    if (line.front() == '!') {
        rule.negated = true;
        line.remove_prefix(1);
    } else if (line.starts_with("\\!") || line.starts_with("\\#")) {
        // Only the backslash goes: "\#a" becomes the glob "#a".
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
        rule.dir_only = true;
        line.remove_suffix(1);
    }
    if (line.empty()) return;
    // The order matters: the trailing "/" is gone by now, so "build/" stays unanchored, and the
    // leading one is still there, so "/build" is anchored before its slash is dropped.
    rule.anchored = line.find('/') != std::string_view::npos;
    if (line.front() == '/') line.remove_prefix(1);
    rule.glob = std::string(line);
    rules_.push_back(std::move(rule));
}

Verdict IgnoreRules::match(std::string_view path, bool is_dir) const {
    // Walking backwards makes the last matching rule decide: after "*.o" and "!a.o", "a.o" is
    // included and "b.o" ignored.
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (glob_matches(it->glob, it->anchored ? path : last_component(path))) {
            return it->negated ? Verdict::Include : Verdict::Ignore;
        }
    }
    // No rule spoke, which callers can tell apart from an explicit re-inclusion.
    return Verdict::None;
}

const std::vector<FileType>& file_types() {
    // Built on the first call and kept until the program ends, so references and pointers into it
    // stay good. Globs are case-sensitive, and types may share one, as c and cpp do with "*.h".
    static const std::vector<FileType> types = {
        {"c", {"*.c", "*.h", "*.H"}},
        {"cmake", {"*.cmake", "CMakeLists.txt"}},
        {"cpp", {"*.C", "*.cc", "*.cpp", "*.cxx", "*.c++", "*.h", "*.H", "*.hh", "*.hpp", "*.hxx", "*.inl"}},
        {"css", {"*.css", "*.scss"}},
        {"go", {"*.go"}},
        {"html", {"*.htm", "*.html"}},
        {"java", {"*.java"}},
        {"js", {"*.js", "*.jsx", "*.mjs", "*.cjs"}},
        {"json", {"*.json"}},
        {"make", {"Makefile", "makefile", "GNUmakefile", "*.mk", "*.mak"}},
        {"man", {"*.[0-9]", "*.[0-9][a-z]"}},
        {"md", {"*.md", "*.markdown"}},
        {"py", {"*.py", "*.pyi"}},
        {"rust", {"*.rs"}},
        {"sh", {"*.sh", "*.bash", "*.zsh"}},
        {"toml", {"*.toml"}},
        {"ts", {"*.ts", "*.tsx"}},
        {"txt", {"*.txt"}},
        {"xml", {"*.xml"}},
        {"yaml", {"*.yaml", "*.yml"}},
    };
    return types;
}

// The name must match exactly; an unknown one gives null.
const FileType* find_file_type(std::string_view name) {
    for (const FileType& type : file_types()) {
        if (type.name == name) return &type;
    }
    return nullptr;
}

}  // namespace quarn::cli
