// The shared case tables, run through the C interface instead of the core:
// compile errors must come back as the same texts, and every `find` as the
// same bounds, with quarn_match_text exactly the text's bytes between them.
// Cases whose pattern or text holds a NUL cannot be written as C strings and
// are left to the core's runner there.
//
// The buffer functions take every case whose pattern is a C string (texts
// with NUL bytes included): quarn_search gives the case's `find` and
// `captures`, with one span as with all of them, and from every character
// boundary the core's find_at; the walk of quarn_find_all gives exactly the
// core's find_all, groups included, and the case's `find_all`, and so does
// the walk of quarn_find_all_unchecked;
// quarn_replace gives the case's `sub`.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/regex.h"
#include "quarn.h"
#include "support/cases.h"

namespace quarn {
namespace {

struct FreeRegex {
    void operator()(RegexHandle* regex) const { quarn_free_regex(regex); }
};
struct FreeMatch {
    void operator()(MatchHandle* match) const { quarn_free_match(match); }
};
struct FreeString {
    void operator()(char* s) const { quarn_free_string(s); }
};
using RegexPtr = std::unique_ptr<RegexHandle, FreeRegex>;
using MatchPtr = std::unique_ptr<MatchHandle, FreeMatch>;
using StringPtr = std::unique_ptr<char, FreeString>;
struct FreeMatches {
    void operator()(MatchesHandle* matches) const { quarn_free_matches(matches); }
};
using MatchesPtr = std::unique_ptr<MatchesHandle, FreeMatches>;

using Spans = std::vector<std::optional<testing::SpanPair>>;

std::string show(const std::optional<testing::SpanPair>& s) {
    return s ? "[" + std::to_string(s->first) + ", " + std::to_string(s->second) + "]" : "[]";
}

std::string show(const Spans& spans) {
    std::string out;
    for (const auto& s : spans) out += show(s) + " ";
    return out;
}

Spans from_c(const std::vector<quarn_span>& spans) {
    Spans out;
    for (const quarn_span& s : spans) {
        if (s.start == -1 && s.end == -1) {
            out.push_back(std::nullopt);
        } else {
            out.push_back(testing::SpanPair{static_cast<std::size_t>(s.start), static_cast<std::size_t>(s.end)});
        }
    }
    return out;
}

// The whole match and every group of a core match, as the C face places them.
Spans from_core(const Match& m, std::size_t count) {
    Spans out{testing::SpanPair{m.start, m.end}};
    for (std::size_t g = 1; g < count; ++g) out.push_back(g < m.captures.size() ? m.captures[g] : std::nullopt);
    return out;
}

bool fits_c_string(const std::string& s) { return s.find('\0') == std::string::npos; }

void check_case(const testing::Case& c) {
    char* raw_error = nullptr;
    RegexPtr regex(quarn_compile(c.pattern.c_str(), &raw_error));
    StringPtr error(raw_error);
    if (c.error) {
        EXPECT_EQ(regex, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error.get()), *c.error);
        return;
    }
    ASSERT_NE(regex, nullptr) << (error ? error.get() : "(no error text)");
    ASSERT_TRUE(c.text.has_value());
    const std::string& text = *c.text;

    char* raw_find_error = nullptr;
    MatchPtr match(quarn_find(regex.get(), text.c_str(), &raw_find_error));
    StringPtr find_error(raw_find_error);
    EXPECT_EQ(find_error, nullptr);
    if (c.has_find) {
        if (!c.find) {
            EXPECT_EQ(match, nullptr);
        } else {
            ASSERT_NE(match, nullptr);
            const auto [start, end] = *c.find;
            EXPECT_EQ(quarn_match_start(match.get()), static_cast<int>(start));
            EXPECT_EQ(quarn_match_end(match.get()), static_cast<int>(end));
            StringPtr matched(quarn_match_text(match.get()));
            ASSERT_NE(matched, nullptr);
            ASSERT_LE(start, end);
            ASSERT_LE(end, text.size());
            EXPECT_EQ(std::string(matched.get()), text.substr(start, end - start));
        }
    }
    if (c.is_match) {
        EXPECT_EQ(quarn_is_match(regex.get(), text.c_str()), *c.is_match ? 1 : 0);
    } else {
        EXPECT_EQ(quarn_is_match(regex.get(), text.c_str()), match != nullptr ? 1 : 0);
    }
}

void check_buffer_functions(const testing::Case& c) {
    char* raw_error = nullptr;
    RegexPtr regex(quarn_compile(c.pattern.c_str(), &raw_error));
    StringPtr error(raw_error);
    if (c.error) return;  // compile errors are checked above
    ASSERT_NE(regex, nullptr) << (error ? error.get() : "(no error text)");
    const std::string& text = *c.text;
    const std::size_t count = quarn_group_count(regex.get());

    std::vector<quarn_span> spans(count);
    const int found = quarn_search(regex.get(), text.data(), text.size(), 0, spans.data(), count, nullptr);
    ASSERT_NE(found, -1);
    quarn_span whole{};
    EXPECT_EQ(quarn_search(regex.get(), text.data(), text.size(), 0, &whole, 1, nullptr), found);
    if (c.has_find) {
        EXPECT_EQ(found == 1, c.find.has_value()) << "quarn_search";
        if (found == 1 && c.find) {
            EXPECT_EQ(show(from_c(spans)[0]), show(c.find)) << "quarn_search";
            EXPECT_EQ(show(from_c({whole})[0]), show(c.find)) << "quarn_search with one span";
        }
    }
    if (c.captures && found == 1) {
        Spans want{c.find};
        want.insert(want.end(), c.captures->begin(), c.captures->end());
        EXPECT_EQ(show(from_c(spans)), show(want)) << "quarn_search groups";
        // Fewer spans than groups: those asked are placed as with all.
        if (count > 2) {
            std::vector<quarn_span> two(2);
            ASSERT_EQ(quarn_search(regex.get(), text.data(), text.size(), 0, two.data(), 2, nullptr), 1);
            EXPECT_EQ(show(from_c(two)), show(Spans(want.begin(), want.begin() + 2))) << "quarn_search, two spans";
        }
    }

    // From every character boundary, the core's find_at: the text before
    // the start stays context (anchors, word boundaries, lookbehind).
    const auto regex_core = Regex::new_(c.pattern);
    ASSERT_TRUE(regex_core.has_value());
    for (std::size_t from = 0; from <= text.size(); ++from) {
        if (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) continue;
        const auto want = regex_core->find_at(text, from);
        const int step = quarn_search(regex.get(), text.data(), text.size(), from, spans.data(), count, nullptr);
        ASSERT_EQ(step, want ? 1 : 0) << "quarn_search from " << from;
        if (want) {
            EXPECT_EQ(show(from_c(spans)), show(from_core(*want, count))) << "quarn_search from " << from;
        }
    }

    // The walk against the core's own find_all, groups and all.
    std::vector<std::string> want_all;
    for (const Match& m : regex_core->find_all(text)) want_all.push_back(show(from_core(m, count)));
    // The spans of every match of a walk started by `start` with `nspans`
    // spans, a few beyond the core's count at most; none when the walk failed.
    const auto walk_all = [&](decltype(&quarn_find_all) start, std::size_t nspans) {
        std::vector<Spans> got;
        std::vector<quarn_span> step_spans(nspans);
        MatchesPtr walk(start(regex.get(), text.data(), text.size(), nspans, nullptr));
        if (walk == nullptr) return std::optional<std::vector<Spans>>();
        while (got.size() <= want_all.size() + 1) {
            const int step = quarn_matches_next(walk.get(), step_spans.data(), nspans, nullptr);
            if (step == -1) return std::optional<std::vector<Spans>>();
            if (step == 0) break;
            got.push_back(from_c(step_spans));
        }
        return std::optional(got);
    };
    const auto shown_all = [](const std::vector<Spans>& walk) {
        std::vector<std::string> out;
        for (const Spans& spans : walk) out.push_back(show(spans));
        return out;
    };
    const auto got_all = walk_all(quarn_find_all, count);
    const auto got_bounds = walk_all(quarn_find_all, 1);
    const auto got_two = walk_all(quarn_find_all, std::min<std::size_t>(count, 2));
    // The same walk without the check of the bytes, which are UTF-8 here.
    const auto got_unchecked = walk_all(quarn_find_all_unchecked, count);
    ASSERT_TRUE(got_all && got_bounds && got_two && got_unchecked) << "a walk failed";
    EXPECT_EQ(shown_all(*got_all), want_all) << "quarn_find_all against the core's find_all";
    ASSERT_EQ(got_two->size(), got_all->size()) << "quarn_find_all with two spans";
    for (std::size_t i = 0; i < got_two->size(); ++i) {
        const Spans& all = (*got_all)[i];
        EXPECT_EQ(show((*got_two)[i]), show(Spans(all.begin(), all.begin() + std::min<std::size_t>(all.size(), 2))))
            << "quarn_find_all with two spans, match " << i;
    }
    EXPECT_EQ(shown_all(*got_unchecked), want_all) << "quarn_find_all_unchecked against the core's find_all";
    if (c.find_all) {
        std::vector<std::string> want;
        for (const auto& x : *c.find_all) want.push_back(show(x));
        std::vector<std::string> got;
        for (const Spans& spans : *got_bounds) got.push_back(show(spans[0]));
        EXPECT_EQ(got, want) << "quarn_find_all";
    }

    if (c.repl && c.sub && fits_c_string(*c.repl)) {
        char* raw_output = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(quarn_replace(regex.get(), text.data(), text.size(), c.repl->c_str(),
                                c.count ? static_cast<std::size_t>(*c.count) : QUARN_REPLACE_ALL, &raw_output,
                                &length, nullptr),
                  0);
        StringPtr output(raw_output);
        EXPECT_EQ(std::string(output.get(), length), *c.sub) << "quarn_replace";
    }
}

TEST(CFaceCases, EveryCaseAgreesThroughTheCInterface) {
    const auto cases = testing::load_cases(QUARN_CASES_DIR);
    std::size_t run = 0;
    for (const auto& c : cases) {
        if (!c.for_core || !fits_c_string(c.pattern) || (c.text && !fits_c_string(*c.text))) {
            continue;
        }
        SCOPED_TRACE(c.file + ": " + c.name);
        check_case(c);
        ++run;
    }
    RecordProperty("cases", static_cast<int>(run));
}

TEST(CFaceCases, EveryCaseAgreesThroughTheBufferFunctions) {
    const auto cases = testing::load_cases(QUARN_CASES_DIR);
    for (const auto& c : cases) {
        if (!c.for_core || !fits_c_string(c.pattern)) continue;
        SCOPED_TRACE(c.file + ": " + c.name);
        check_buffer_functions(c);
    }
}

}  // namespace
}  // namespace quarn
