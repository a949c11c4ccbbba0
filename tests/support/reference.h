#pragma once
// The oracle every engine is compared with: one exact NfaSimulator attempt
// at every character boundary in turn (no prefilter, no bounds engine), and
// lookaround decided by plain runs of the body, however slow.
//
// The plain lookaround policy, {lookahead_scan_after = kNever,
// lookbehind_scan = false, lookbehind_window = 0, relaxed_bodies = false,
// body_dfa = false},
// makes SearchContext (engine/assertions.cpp)
// answer by the definition and nothing else:
//   - lookahead at p: one run of the body from p, stopping at its first
//     accepting position; it holds when the run accepts anywhere. The
//     backward scan of the reversed body is never taken (kNever);
//   - lookbehind at p: one run of the body from every start b <= p, limited
//     to p; it holds when some run accepts exactly at p. The forward scan
//     with a start injected at every position is never taken;
//   - nested lookaround: a body's own simulator asks the same SearchContext,
//     so lookaround inside a body is decided the same plain way.
// Each answer is remembered per (body, position) for one search; that
// changes no answer, since it depends only on the body, the text and the
// position. So the oracle shares the exact simulation with the code under
// test, which is the meaning of a search, but none of the scans and filters
// it is meant to check. Used by the engine matrix, the exhaustive and
// differential tests and the match fuzzer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/regex.h"
#include "engine/simulator.h"
#include "unicode/utf8.h"

namespace quarn::testing {

inline constexpr LookaroundPolicy kPlainLookaround{.lookahead_scan_after = LookaroundPolicy::kNever,
                                                    .lookbehind_scan = false,
                                                    .lookbehind_window = 0,
                                                    .relaxed_bodies = false,
                                                    .body_dfa = false};

// Every character boundary of text, its end included.
inline std::vector<std::size_t> boundaries(std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t p = 0; p < text.size(); p = next_boundary(text, p)) out.push_back(p);
    out.push_back(text.size());
    return out;
}

// One search of the oracle over one text: its answers to lookaround carry
// over from one call to the next, as in one search of the engines.
class Oracle {
public:
    // Another policy only where a test compares the lookaround shortcuts
    // with each other; the oracle itself is plain.
    Oracle(const Nfa& nfa, std::string_view text, const LookaroundPolicy& policy = kPlainLookaround)
        : text_(text), context_(text, policy), sim_(nfa, context_) {}
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    // The match an attempt at pos reports, if any.
    std::optional<Match> match_at(std::size_t pos) { return sim_.run(pos); }

    // The leftmost match starting at or after from.
    std::optional<Match> find(std::size_t from) {
        for (std::size_t p = from; p <= text_.size(); p = next_boundary(text_, p)) {
            if (auto m = sim_.run(p)) return m;
            if (p == text_.size()) break;
        }
        return std::nullopt;
    }

    // find_all's rule: resume at the end of a non-empty match, one character
    // after an empty one.
    std::vector<Match> find_all() {
        std::vector<Match> out;
        std::size_t p = 0;
        while (p <= text_.size()) {
            auto m = find(p);
            if (!m) break;
            out.push_back(*m);
            if (m->end > m->start) {
                p = m->end;
            } else if (m->end < text_.size()) {
                p = next_boundary(text_, m->end);
            } else {
                break;
            }
        }
        return out;
    }

private:
    std::string_view text_;
    SearchContext context_;
    NfaSimulator sim_;
};

inline std::optional<Match> reference_find(const Regex& re, std::string_view text, std::size_t from,
                                           const LookaroundPolicy& policy = kPlainLookaround) {
    return Oracle(re.nfa(), text, policy).find(from);
}

inline std::vector<Match> reference_find_all(const Regex& re, std::string_view text,
                                             const LookaroundPolicy& policy = kPlainLookaround) {
    return Oracle(re.nfa(), text, policy).find_all();
}

inline std::optional<Match> reference_match_at(const Regex& re, std::string_view text, std::size_t pos) {
    return Oracle(re.nfa(), text).match_at(pos);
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

// A list of matches as "m1; m2; ...".
inline std::string show(const std::vector<Match>& all) {
    std::string s;
    for (const auto& m : all) s += (s.empty() ? "" : "; ") + show(m);
    return s.empty() ? "none" : s;
}

}  // namespace quarn::testing
