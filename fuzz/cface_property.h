#pragma once
// The property of the C interface's buffer functions, for the libFuzzer
// target fuzz/cface_fuzzer.cpp: for any pattern that compiles and any bytes,
// quarn_search, the walk of quarn_find_all and quarn_replace either refuse
// text that is not UTF-8 (exactly when the table of well-formed sequences
// says so; quarn_find_all_unchecked takes them, and its walk stays inside
// them and ends) or report what the core reports: from every character boundary,
// the match of find_at with its groups, and with one span the same bounds;
// every match of find_all with its groups; the substitution of substitute.
// Every span lies on character boundaries inside the text. Nothing faults
// and nothing crashes.
//
// Cost filter (harness only): as the match fuzzer's, automata over a few
// thousand states and long texts are skipped; a search from every boundary
// makes a run quadratic in the text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/regex.h"
#include "quarn.h"
#include "replace/replace.h"
#include "support/utf8_reference.h"
#include "unicode/utf8.h"

namespace quarn::fuzzing {

inline constexpr std::size_t kMaxCfaceStates = 4000;
inline constexpr std::size_t kMaxCfaceText = 256;

// The whole match and every group of a core match, as the C face places them.
inline std::string show_core(const Match& m, std::size_t count) {
    std::string s = std::to_string(m.start) + ".." + std::to_string(m.end);
    for (std::size_t g = 1; g < count; ++g) {
        const bool took_part = g < m.captures.size() && m.captures[g];
        s += took_part ? " " + std::to_string(m.captures[g]->first) + ".." + std::to_string(m.captures[g]->second)
                       : std::string(" -1..-1");
    }
    return s;
}

inline std::string show_spans(const std::vector<quarn_span>& spans, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i)
        s += (i ? " " : "") + std::to_string(spans[i].start) + ".." + std::to_string(spans[i].end);
    return s;
}

inline bool on_boundaries(std::string_view text, const std::vector<quarn_span>& spans, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto [start, end] = spans[i];
        if (start == -1 && end == -1 && i > 0) continue;
        if (start < 0 || start > end || static_cast<std::size_t>(end) > text.size()) return false;
        for (const auto at : {static_cast<std::size_t>(start), static_cast<std::size_t>(end)})
            if (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) return false;
    }
    return true;
}

// What went wrong, or none.
inline std::optional<std::string> cface_fault(std::string_view pattern, std::string_view text) {
    if (!is_valid_utf8(pattern) || text.size() > kMaxCfaceText) return std::nullopt;
    const std::string pattern_c(pattern);
    if (pattern_c.find('\0') != std::string::npos) return std::nullopt;
    const auto core = Regex::new_(pattern);
    if (!core || core->nfa().states.size() > kMaxCfaceStates) return std::nullopt;
    RegexHandle* regex = quarn_compile(pattern_c.c_str(), nullptr);
    if (regex == nullptr) return "quarn_compile refused a pattern the core compiles";
    struct Free {
        RegexHandle* regex;
        ~Free() { quarn_free_regex(regex); }
    } free_regex{regex};
    const auto fault = [&](const std::string& what) {
        return "pattern '" + pattern_c + "', text of " + std::to_string(text.size()) + " bytes: " + what;
    };

    const std::size_t count = quarn_group_count(regex);
    std::vector<quarn_span> spans(count);
    char* error = nullptr;
    if (!testing::well_formed_utf8(text)) {
        const int got = quarn_search(regex, text.data(), text.size(), 0, spans.data(), count, &error);
        const bool refused = got == -1 && error != nullptr && std::string_view(error) == "input is not valid UTF-8";
        quarn_free_error(error);
        MatchesHandle* walk = quarn_find_all(regex, text.data(), text.size(), count, nullptr);
        quarn_free_matches(walk);
        if (!refused || walk != nullptr) return fault("text that is not UTF-8 was not refused");
        // Taken on trust, the same bytes give unspecified matches, but every
        // span lies inside them and the walk ends.
        MatchesHandle* unchecked = quarn_find_all_unchecked(regex, text.data(), text.size(), count, nullptr);
        if (unchecked == nullptr) return fault("quarn_find_all_unchecked refused a text");
        int step = 1;
        for (std::size_t n = 0; n <= text.size() + 1 && step == 1; ++n) {
            step = quarn_matches_next(unchecked, spans.data(), count, nullptr);
            for (std::size_t i = 0; step == 1 && i < count; ++i) {
                const auto [start, end] = spans[i];
                if (start == -1 && end == -1 && i > 0) continue;
                if (start < 0 || start > end || static_cast<std::size_t>(end) > text.size()) {
                    quarn_free_matches(unchecked);
                    return fault("the unchecked walk reported a span outside the text");
                }
            }
        }
        quarn_free_matches(unchecked);
        if (step == 1) return fault("the unchecked walk does not end");
        return std::nullopt;
    }

    for (std::size_t from = 0; from <= text.size(); ++from) {
        if (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) continue;
        const auto want = core->find_at(text, from);
        const int got = quarn_search(regex, text.data(), text.size(), from, spans.data(), count, nullptr);
        if (got != (want ? 1 : 0)) return fault("quarn_search from " + std::to_string(from) + " found or not");
        if (!want) continue;
        if (!on_boundaries(text, spans, count)) return fault("a span off the text's boundaries");
        if (show_spans(spans, count) != show_core(*want, count))
            return fault("quarn_search from " + std::to_string(from) + ": " + show_spans(spans, count) +
                         ", core " + show_core(*want, count));
        quarn_span whole{};
        quarn_search(regex, text.data(), text.size(), from, &whole, 1, nullptr);
        if (whole.start != spans[0].start || whole.end != spans[0].end)
            return fault("quarn_search with one span from " + std::to_string(from));
    }

    std::string got_all, want_all;
    for (const Match& m : core->find_all(text)) want_all += show_core(m, count) + "; ";
    MatchesHandle* walk = quarn_find_all(regex, text.data(), text.size(), count, nullptr);
    if (walk == nullptr) return fault("quarn_find_all refused UTF-8 text");
    int step = 0;
    for (std::size_t n = 0; n <= text.size() + 1 && (step = quarn_matches_next(walk, spans.data(), count, nullptr)) == 1;
         ++n)
        got_all += show_spans(spans, count) + "; ";
    quarn_free_matches(walk);
    if (step != 0 || got_all != want_all) return fault("the walk: " + got_all + " core: " + want_all);

    char* output = nullptr;
    std::size_t length = 0;
    if (quarn_replace(regex, text.data(), text.size(), "<\\0|\\1>", QUARN_REPLACE_ALL, &output, &length, nullptr) != 0)
        return fault("quarn_replace failed");
    const std::string got_sub(output, length);
    quarn_free_string(output);
    if (got_sub != substitute(*core, Replacement::parse("<\\0|\\1>"), text, std::nullopt))
        return fault("quarn_replace differs from substitute");
    return std::nullopt;
}

}  // namespace quarn::fuzzing
