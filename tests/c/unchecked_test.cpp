// What quarn_find_all_unchecked promises on bytes that are not UTF-8 after
// all: no read outside the buffer (run under AddressSanitizer with the asan
// preset), no fault from a broken invariant of the walk, an end, and every
// span inside the buffer. The engines walked are every configuration of the
// engine matrix, over the patterns of the shared case tables, each on its
// case's text with malformed bytes put at its start, in its middle and at
// its end, and on short texts of random bytes; then the C function itself on
// the same texts with the plan's own engines. Random patterns with groups,
// backreferences and lookaround walk random malformed texts the same way.
//
// On valid UTF-8 the unchecked walk is the checked one: c_cases_test.cpp
// runs both over every case.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/regex.h"
#include "error/fault.h"
#include "quarn.h"
#include "support/cases.h"
#include "support/engines.h"
#include "support/random_patterns.h"

namespace quarn {
namespace {

// Above this many states a pattern (the limit tables' largest) costs more to
// walk under every engine than it tells.
constexpr std::size_t kMaxStates = 4000;

// Malformed sequences of every kind: a byte no UTF-8 text holds, a lone
// continuation, leads cut short, a surrogate, overlong forms, code points
// above U+10FFFF (up to the largest a four-byte form can spell).
const std::vector<std::string> kMalformed = {
    "\xff", "\x80", "\xbf\xbf", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xed\xa0\x80", "\xc0\x80", "\xe0\x80\xaf",
    "\xf4\x90\x80\x80", "\xf7\xbf\xbf\xbf", "\xff\xbf\xbf\xbf",
};

// The texts to walk for one case: its text with each malformed sequence at
// its start, its middle (which may cut one of its characters) and its end,
// and the sequence alone; and the text repeated with a malformed sequence
// after each copy, to some hundred bytes, where the block searchers work.
std::vector<std::string> malformed_texts(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& bad : kMalformed) {
        out.push_back(bad);
        out.push_back(bad + text);
        out.push_back(text.substr(0, text.size() / 2) + bad + text.substr(text.size() / 2));
        out.push_back(text + bad);
    }
    std::string repeated;
    for (std::size_t i = 0; repeated.size() < 160; ++i) repeated += text + kMalformed[i % kMalformed.size()];
    out.push_back(repeated);
    return out;
}

// Short texts of bytes drawn mostly from leads and continuations, with a
// few letters and line ends between them. The same texts on every run.
std::vector<std::string> random_texts() {
    static const char kBytes[] = "ab \n\x80\xbf\xa9\xc3\xc2\xe2\xed\xf0\xf4\xff";
    std::mt19937 random(18);
    std::vector<std::string> out;
    for (int i = 0; i < 24; ++i) {
        std::string text;
        const std::size_t length = random() % 12;
        for (std::size_t k = 0; k < length; ++k) text += kBytes[random() % (sizeof kBytes - 1)];
        out.push_back(text);
    }
    return out;
}

// Walks `text` to its end through the core's Matches, as the C face does;
// a description of what broke the promise, or none.
std::optional<std::string> walk_fault(const Regex& regex, const std::string& text, Want want) {
    Matches matches(regex, text, want);
    // Each match ends the walk or moves it on by a byte at least.
    for (std::size_t steps = 0; steps <= text.size() + 1; ++steps) {
        std::optional<Match> m;
        try {
            m = matches.next();
        } catch (const InternalFault& fault) {
            return std::string("fault: ") + fault.what();
        }
        if (!m) return std::nullopt;
        if (m->start > m->end || m->end > text.size()) return "a match outside the text";
        for (const auto& group : m->captures) {
            if (group && (group->first > group->second || group->second > text.size()))
                return "a group outside the text";
        }
    }
    return "the walk does not end";
}

std::string shown(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7f) {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

struct Walked {
    std::string pattern;
    std::vector<std::string> texts;
};

std::vector<Walked> walked() {
    std::vector<Walked> out;
    for (const auto& c : testing::load_cases(QUARN_CASES_DIR)) {
        if (!c.for_core || c.error || c.pattern.find('\0') != std::string::npos) continue;
        auto texts = malformed_texts(c.text.value_or(""));
        for (auto& t : random_texts()) texts.push_back(std::move(t));
        out.push_back({c.pattern, std::move(texts)});
    }
    return out;
}

TEST(UncheckedWalk, EveryEngineStaysInsideMalformedText) {
    std::size_t walks = 0;
    for (const Walked& w : walked()) {
        for (const testing::Engine& engine : testing::engines()) {
            const auto regex = Regex::new_(w.pattern, engine.options);
            if (!regex || regex->nfa().states.size() > kMaxStates || !testing::serves(*regex, engine)) continue;
            for (const std::string& text : w.texts) {
                for (const Want want : {Want::Bounds, Want::Captures}) {
                    const auto fault = walk_fault(*regex, text, want);
                    EXPECT_FALSE(fault) << "pattern '" << w.pattern << "', engine " << engine.name << ", text '"
                                        << shown(text) << "': " << *fault;
                    ++walks;
                }
            }
        }
    }
    RecordProperty("walks", static_cast<int>(walks));
}

// Random patterns over {a, b} with groups, backreferences and lookaround of
// every kind, on random texts of those letters and malformed bytes.
TEST(UncheckedWalk, EveryEngineStaysInsideMalformedTextWithRandomPatterns) {
    std::mt19937 random(16);
    const int patterns = testing::kSanitized ? 150 : 600;
    for (int i = 0; i < patterns; ++i) {
        const std::string pattern = testing::PatternMaker(static_cast<std::uint32_t>(random())).make();
        std::vector<std::string> texts;
        for (int k = 0; k < 6; ++k) {
            std::string text;
            const std::size_t pieces = random() % 24;
            for (std::size_t n = 0; n < pieces; ++n) {
                text += random() % 3 != 0 ? std::string(1, "ab"[random() % 2]) : kMalformed[random() % kMalformed.size()];
            }
            texts.push_back(text);
        }
        for (const testing::Engine& engine : testing::engines()) {
            const auto regex = Regex::new_(pattern, engine.options);
            if (!regex || regex->nfa().states.size() > kMaxStates || !testing::serves(*regex, engine)) continue;
            for (const std::string& text : texts) {
                for (const Want want : {Want::Bounds, Want::Captures}) {
                    const auto fault = walk_fault(*regex, text, want);
                    EXPECT_FALSE(fault) << "pattern '" << pattern << "', engine " << engine.name << ", text '"
                                        << shown(text) << "': " << *fault;
                }
            }
        }
    }
}

TEST(UncheckedWalk, TheCFunctionStaysInsideMalformedText) {
    for (const Walked& w : walked()) {
        RegexHandle* regex = quarn_compile(w.pattern.c_str(), nullptr);
        if (regex == nullptr) continue;
        const std::size_t count = quarn_group_count(regex);
        std::vector<quarn_span> spans(count);
        for (const std::string& text : w.texts) {
            SCOPED_TRACE("pattern '" + w.pattern + "', text '" + shown(text) + "'");
            // A private copy of exactly the text's bytes, so that a read past
            // them is a read outside the allocation.
            const auto bytes = std::make_unique<char[]>(text.size());
            std::copy(text.begin(), text.end(), bytes.get());
            char* error = nullptr;
            MatchesHandle* walk = quarn_find_all_unchecked(regex, bytes.get(), text.size(), count, &error);
            ASSERT_NE(walk, nullptr) << (error ? error : "");
            int step = 1;
            for (std::size_t n = 0; n <= text.size() + 1 && step == 1; ++n) {
                step = quarn_matches_next(walk, spans.data(), count, nullptr);
                if (step != 1) break;
                for (const quarn_span& s : spans) {
                    if (s.start == -1 && s.end == -1) continue;
                    EXPECT_TRUE(0 <= s.start && s.start <= s.end &&
                                static_cast<std::size_t>(s.end) <= text.size());
                }
            }
            EXPECT_EQ(step, 0) << "the walk ends without a failure";
            quarn_free_matches(walk);
        }
        quarn_free_regex(regex);
    }
}

}  // namespace
}  // namespace quarn
