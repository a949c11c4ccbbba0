#pragma once
// Failure output that pastes into tests/cases/ as it stands: strings quoted
// as TOML wants them, and a whole [[case]] built from the oracle's answers
// (see tests/cases/README.md for the fields).

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/regex.h"

namespace quarn::testing {

// A TOML literal string ('...', no escapes) where that can hold the value,
// else a basic string with the escapes TOML defines.
inline std::string toml_string(std::string_view s) {
    bool literal_ok = true;
    for (const unsigned char ch : s) {
        if (ch == '\'' || ch < 0x20 || ch == 0x7F) literal_ok = false;
    }
    if (literal_ok) return "'" + std::string(s) + "'";
    std::string out = "\"";
    for (const unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch < 0x20 || ch == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

inline std::string toml_span(std::size_t start, std::size_t end) {
    return "[" + std::to_string(start) + ", " + std::to_string(end) + "]";
}

// A [[case]] that holds what the oracle says of pattern on text: the
// leftmost match with its captures (when the pattern has groups) and every
// match of find_all; `note` says what an engine got instead.
inline std::string case_toml(std::string_view name, std::string_view pattern, std::string_view text,
                             std::size_t group_count, const std::optional<Match>& find,
                             const std::vector<Match>& find_all, std::string_view note) {
    std::string out = "[[case]]\nname = " + toml_string(name) + "\npattern = " + toml_string(pattern) +
                      "\ntext = " + toml_string(text) + "\n";
    out += "find = " + (find ? toml_span(find->start, find->end) : std::string("[]")) + "\n";
    if (find && group_count > 1) {
        out += "captures = [";
        for (std::size_t g = 1; g < group_count; ++g) {
            const auto& c = g < find->captures.size() ? find->captures[g] : std::nullopt;
            out += (g > 1 ? ", " : "") + (c ? toml_span(c->first, c->second) : std::string("[]"));
        }
        out += "]\n";
    }
    out += "find_all = [";
    for (std::size_t i = 0; i < find_all.size(); ++i) {
        out += (i > 0 ? ", " : "") + toml_span(find_all[i].start, find_all[i].end);
    }
    out += "]\n";
    out += "note = " + toml_string(note) + "\n";
    return out;
}

}  // namespace quarn::testing
