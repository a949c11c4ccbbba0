// The toml++ reader behind load_cases. Kept out of the header so that only
// this file pays for toml++'s compile time.

#include "support/cases.h"

#include <algorithm>
#include <stdexcept>

#include <toml++/toml.h>

namespace quarn::testing {
namespace {

// Turns a directory of TOML case files into one flat list of Case values. load_cases parses the
// files in sorted order and hands each table to read_case, which copies the keys into a Case and
// leaves absent optional ones unset. The span helpers below it convert arrays of two integers into
// offset pairs. A failed check throws std::runtime_error and ends the whole load, so a caller
// never gets a partial list.
SpanPair read_span(const toml::array& a, const std::string& where) {
    if (a.size() != 2 || !a[0].is_integer() || !a[1].is_integer()) {
        throw std::runtime_error(where + ": a span is [start, end]");
    }
    return {static_cast<std::size_t>(a[0].as_integer()->get()),
            static_cast<std::size_t>(a[1].as_integer()->get())};
}

// An empty array means "no span" and gives nullopt, while [2, 5] gives the pair 2, 5; other
// lengths throw in read_span.
std::optional<SpanPair> read_optional_span(const toml::node& n, const std::string& where) {
    const auto* a = n.as_array();
    if (a == nullptr) throw std::runtime_error(where + ": a span must be an array");
    if (a->empty()) return std::nullopt;
    return read_span(*a, where);
}

Case read_case(const toml::table& t, const std::string& file) {
    Case c;
    c.file = file;
    c.name = t["name"].value_or(std::string());
    // Built before the name check because the later errors use it as their prefix.
    const std::string where = file + ": " + c.name;
    if (c.name.empty()) throw std::runtime_error(file + ": a case without a name");
    auto pattern = t["pattern"].value<std::string>();
    if (!pattern) throw std::runtime_error(where + ": no pattern");
    c.pattern = *pattern;
    c.error = t["error"].value<std::string>();
    c.text = t["text"].value<std::string>();
    // has_find keeps an absent key apart from `find = []`: both leave c.find empty, but only the
    // second expects no match.
    if (const auto* f = t.get("find")) {
        c.has_find = true;
        c.find = read_optional_span(*f, where);
    }
    if (const auto* caps = t.get_as<toml::array>("captures")) {
        std::vector<std::optional<SpanPair>> v;
        for (const auto& e : *caps) v.push_back(read_optional_span(e, where));
        c.captures = std::move(v);
    }
    if (const auto* all = t.get_as<toml::array>("find_all")) {
        std::vector<SpanPair> v;
        for (const auto& e : *all) {
            const auto* a = e.as_array();
            if (a == nullptr) throw std::runtime_error(where + ": find_all holds spans");
            v.push_back(read_span(*a, where));
        }
        c.find_all = std::move(v);
    }
    c.is_match = t["is_match"].value<bool>();
    c.repl = t["repl"].value<std::string>();
    if (auto n = t["count"].value<std::int64_t>()) c.count = static_cast<std::uint64_t>(*n);
    c.sub = t["sub"].value<std::string>();
    // Without a faces array for_core keeps its default of true; with one, it is true only if
    // "core" is listed, so an empty array turns it off.
    if (const auto* faces = t.get_as<toml::array>("faces")) {
        c.for_core = false;
        for (const auto& f : *faces) {
            if (f.value_or(std::string()) == "core") c.for_core = true;
        }
    }
    // An error case may omit the text, since a pattern that fails to compile has nothing to
    // search.
    if (!c.error && !c.text) throw std::runtime_error(where + ": no text and no error");
    return c;
}

}  // namespace

std::vector<Case> load_cases(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".toml") files.push_back(entry.path());
    }
    // directory_iterator yields entries in an unspecified order, so sorting keeps the case order
    // the same between runs.
    std::sort(files.begin(), files.end());
    std::vector<Case> cases;
    for (const auto& path : files) {
        toml::table doc;
        try {
            doc = toml::parse_file(path.string());
        } catch (const toml::parse_error& e) {
            throw std::runtime_error(path.filename().string() + ": " + std::string(e.description()));
        }
        const auto* list = doc.get_as<toml::array>("case");
        // A file without a `case` array adds nothing and is not an error.
        if (list == nullptr) continue;
        for (const auto& node : *list) {
            const auto* t = node.as_table();
            if (t == nullptr) throw std::runtime_error(path.filename().string() + ": [[case]] must be a table");
            cases.push_back(read_case(*t, path.filename().string()));
        }
    }
    return cases;
}

}  // namespace quarn::testing
