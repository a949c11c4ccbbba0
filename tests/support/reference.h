#pragma once
// The reference search that every fast path is compared with: one exact
// NfaSimulator attempt at every character boundary in turn, no filter, no
// bounds scan. Used by the differential test and the match fuzzer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/regex.h"
#include "engine/simulator.h"
#include "unicode/utf8.h"

namespace quarn::testing {

// `policy` decides how lookaround is answered (the default: as searches do).
inline std::optional<Match> reference_find(const Regex& re, std::string_view text, std::size_t from,
                                           const LookaroundPolicy& policy = {}) {
    SearchContext context(text, policy);
    NfaSimulator sim(re.nfa(), context);
    for (std::size_t p = from; p <= text.size();) {
        if (auto m = sim.run(p)) return m;
        if (p == text.size()) break;
        p += utf8_len(static_cast<unsigned char>(text[p]));
    }
    return std::nullopt;
}

// find_all's rule: resume at the end of a non-empty match, one character
// after an empty one.
inline std::vector<Match> reference_find_all(const Regex& re, std::string_view text,
                                             const LookaroundPolicy& policy = {}) {
    std::vector<Match> out;
    std::size_t p = 0;
    while (p <= text.size()) {
        auto m = reference_find(re, text, p, policy);
        if (!m) break;
        out.push_back(*m);
        if (m->end > m->start) {
            p = m->end;
        } else if (m->end < text.size()) {
            p = m->end + utf8_len(static_cast<unsigned char>(text[m->end]));
        } else {
            break;
        }
    }
    return out;
}

// Every text over {a, b} up to max_len characters, the empty one first.
inline std::vector<std::string> ab_texts(std::size_t max_len) {
    std::vector<std::string> out{""};
    for (std::size_t len = 1; len <= max_len; ++len) {
        for (std::size_t bits = 0; bits < (std::size_t{1} << len); ++bits) {
            std::string t;
            for (std::size_t i = 0; i < len; ++i) t += (bits >> i) & 1 ? 'b' : 'a';
            out.push_back(t);
        }
    }
    return out;
}

// A match as "start..end g1 g2 ...", groups as "s..e" or "-".
inline std::string show(const std::optional<Match>& m) {
    if (!m) return "none";
    std::string s = std::to_string(m->start) + ".." + std::to_string(m->end);
    for (std::size_t g = 1; g < m->captures.size(); ++g) {
        s += m->captures[g] ? " " + std::to_string(m->captures[g]->first) + ".." + std::to_string(m->captures[g]->second)
                            : " -";
    }
    return s;
}

}  // namespace quarn::testing
