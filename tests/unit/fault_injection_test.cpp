// Running out of memory at any allocation is an error, never a crash and
// never a wrong answer later. With the allocation hook of
// support/failing_new.h, each call below (compile, find, find_all,
// is_match, substitution, and the C face's quarn_compile, quarn_find and
// quarn_is_match) is made once with its N-th allocation failing, for every
// N up to the number of allocations the call makes. Each time the call must
// report the failure (std::bad_alloc from the core, "out of memory" from the
// C face), and the same Regex or handle must then give the right answer,
// twice, so that a cache it handed back to the pool is reused. A call is
// swept cold (a Regex never searched) and warm (one search done before, so
// its DFA cache comes from the pool).
//
// The patterns reach every engine: the lazy DFA (with a tiny cache too, so
// that clearing it fails as well), the bounds scan, both lookaround scans,
// backreferences, captures and the literal searcher's Aho-Corasick form.
//
// By default each call is swept at its first 40 allocation points and then
// at a stride, which keeps the run to seconds; QUARN_FAULT_SWEEP=full sweeps
// every point:
//   QUARN_FAULT_SWEEP=full ./build/tests/fault_injection_test
// Either way the run prints how many failure points it exercised.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "engine/regex.h"
#include "quarn.h"
#include "replace/replace.h"
#include "support/failing_new.h"
#include "support/reference.h"

namespace quarn {
namespace {

using testing::allocation_failed;
using testing::allocations_since_armed;
using testing::fail_allocation;
using testing::show;

struct Case {
    const char* name;
    const char* pattern;
    std::string text;
    PlanOptions options;
};

PlanOptions tiny_dfa_cache() {
    PlanOptions options;
    options.dfa_limits = DfaLimits{.cache_bytes = 2048, .free_clears = 1000, .min_bytes_per_state = 0};
    return options;
}

PlanOptions forced(BoundsEngine engine) {
    PlanOptions options;
    options.bounds = engine;
    return options;
}

PlanOptions lookahead_scan_at_once() {
    PlanOptions options;
    options.lookaround = LookaroundPolicy{.lookahead_scan_after = 0, .lookbehind_scan = true};
    return options;
}

const Case kCases[] = {
    {"dfa", R"((\w+)@(\w+)\.com)", "mail me@here.com or you@there.com", {}},
    {"dfa-anchors", R"(^\w+|\bé+\b|x$)", "word éé ab x", {}},
    {"dfa-tiny-cache", "[a-c]*d|[b-e]+x", "abcbcdebcex abcd eex", tiny_dfa_cache()},
    {"bounds-scan", "a[bc]+d", "xxabcbd abd", forced(BoundsEngine::BoundsScan)},
    {"lookahead", "(a+)(>:b)", "aab aaa ab", {}},
    {"lookahead-scan", "a(>:.*c)", "aaxaayc", lookahead_scan_at_once()},
    {"lookbehind", "(<:a)b+", "bab abbb", {}},
    {"negative-lookaround", "(<~:x)b(>~:c)", "xb bc bb", {}},
    {"backref", R"((a|b)+\1)", "abba bab aa", {}},
    {"captures", "(a|ab)(c|bcd)(d*)", "xabcd abcdd", {}},
    // More literals than Teddy takes: the Aho-Corasick automaton, built by
    // the first search.
    {"aho-corasick",
     "w00|w01|w02|w03|w04|w05|w06|w07|w08|w09|w10|w11|w12|w13|w14|w15|w16|w17|w18|w19|w20|w21|w22|w23|w24|w25|w26|w27|w28|w29|w30|w31|w32|w33|w34|w35|w36|w37|w38|w39|w40|w41|w42|w43|w44|w45|w46|w47|w48|w49|w50|w51|w52|w53|w54|w55|w56|w57|w58|w59|w60|w61|w62|w63|w64|w65|w66|w67|w68|w69",
     "xw05 w6 w69w7 w00", {}},
};

// What an operation reports, as text to compare.
using Operation = std::function<std::string(const Regex&, const Case&)>;

std::string show_all(const std::vector<Match>& matches) {
    std::string s;
    for (const auto& m : matches) s += show(m) + "; ";
    return s;
}

const std::pair<const char*, Operation> kOperations[] = {
    {"find", [](const Regex& re, const Case& c) { return show(re.find(c.text)); }},
    {"find-bounds", [](const Regex& re, const Case& c) { return show(re.find(c.text, Want::Bounds)); }},
    {"find_all", [](const Regex& re, const Case& c) { return show_all(re.find_all(c.text)); }},
    {"is_match", [](const Regex& re, const Case& c) { return std::string(re.is_match(c.text) ? "yes" : "no"); }},
    {"substitute",
     [](const Regex& re, const Case& c) {
         return substitute(re, Replacement::parse(R"([\1|\G])"), c.text, std::nullopt);
     }},
};

// The sweep's points for a call of `total` allocations.
bool full_sweep() {
    const char* mode = std::getenv("QUARN_FAULT_SWEEP");
    return mode != nullptr && std::string_view(mode) == "full";
}

std::uint64_t next_point(std::uint64_t n) {
    if (full_sweep() || n < 40) return n + 1;
    return n + 1 + n / 8;
}

struct Totals {
    std::uint64_t points = 0;
    std::uint64_t calls = 0;
};
Totals totals;

class PrintTotals : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("fault injection: %llu failure points over %llu calls (%s sweep)\n",
                    static_cast<unsigned long long>(totals.points), static_cast<unsigned long long>(totals.calls),
                    full_sweep() ? "full" : "reduced");
    }
};
const auto* const print_totals = ::testing::AddGlobalTestEnvironment(new PrintTotals);

// How a call under the hook ended, as far as its caller can tell.
enum class Outcome { Failed, Succeeded, CannotTell };

// Sweeps one call: for each point N, prepare() (unarmed) gives what the
// call needs, call() runs with its N-th allocation failing and must report
// the failure (a std::bad_alloc escaping it counts as reported), then
// check() (unarmed) must give the right answer. Stops at the first N the
// call does not reach.
template <typename Prepare, typename Call, typename Check>
void sweep(const std::string& label, Prepare prepare, Call call, Check check) {
    ++totals.calls;
    for (std::uint64_t n = 1;; n = next_point(n)) {
        auto state = prepare();
        fail_allocation(n);
        Outcome outcome = Outcome::Failed;
        try {
            outcome = call(state);
        } catch (const std::bad_alloc&) {
            outcome = Outcome::Failed;
        }
        const bool reached = allocation_failed();
        fail_allocation(0);
        if (!reached) {
            EXPECT_NE(outcome, Outcome::Failed) << label << ": failed with no allocation failing";
            return;
        }
        ++totals.points;
        EXPECT_NE(outcome, Outcome::Succeeded) << label << ": allocation " << n << " failed and the call did not say so";
        check(state, n);
        if (::testing::Test::HasFailure()) return;  // one report per call is enough
    }
}

TEST(FaultInjection, CoreCallsFailCleanlyAndTheRegexStillAnswers) {
    for (const Case& c : kCases) {
        const auto compiled = Regex::new_(c.pattern, c.options);
        ASSERT_TRUE(compiled) << c.name;
        for (const auto& [op_name, op] : kOperations) {
            const std::string want = op(*Regex::new_(c.pattern, c.options), c);
            for (const bool warm : {false, true}) {
                const std::string label = std::string(c.name) + " " + op_name + (warm ? " warm" : " cold");
                sweep(
                    label,
                    [&] {
                        auto re = *Regex::new_(c.pattern, c.options);
                        if (warm) {
                            EXPECT_EQ(op(re, c), want) << label;
                        }
                        return re;
                    },
                    [&](const Regex& re) {
                        (void)op(re, c);
                        return Outcome::Succeeded;
                    },
                    [&](const Regex& re, std::uint64_t n) {
                        EXPECT_EQ(op(re, c), want) << label << ", after allocation " << n << " failed";
                        EXPECT_EQ(op(re, c), want) << label << ", again after allocation " << n << " failed";
                    });
            }
        }
    }
}

TEST(FaultInjection, CompileFailsCleanly) {
    for (const Case& c : kCases) {
        const std::string want = show(Regex::new_(c.pattern, c.options)->find(c.text));
        sweep(
            std::string(c.name) + " compile", [] { return 0; },
            [&](int) {
                (void)Regex::new_(c.pattern, c.options);
                return Outcome::Succeeded;
            },
            [&](int, std::uint64_t n) {
                const auto re = Regex::new_(c.pattern, c.options);
                ASSERT_TRUE(re) << c.name;
                EXPECT_EQ(show(re->find(c.text)), want) << c.name << " compile, after allocation " << n << " failed";
            });
    }
}

// The C face: quarn_compile, quarn_find and quarn_is_match through
// libquarn.so, whose allocations go through the same operator new.
struct Handle {
    RegexHandle* regex = nullptr;
    Handle() = default;
    explicit Handle(const char* pattern) : regex(quarn_compile(pattern, nullptr)) {}
    Handle(Handle&& other) noexcept : regex(std::exchange(other.regex, nullptr)) {}
    ~Handle() { quarn_free_regex(regex); }
};

std::string c_find(const RegexHandle* regex, const std::string& text, bool* out_of_memory) {
    char* error = nullptr;
    MatchHandle* m = quarn_find(regex, text.c_str(), &error);
    std::string shown = m == nullptr ? "none" : std::to_string(quarn_match_start(m)) + ".." +
                                                    std::to_string(quarn_match_end(m));
    if (out_of_memory != nullptr) *out_of_memory = error != nullptr && std::strcmp(error, "out of memory") == 0;
    if (error != nullptr) shown = error;
    quarn_free_error(error);
    quarn_free_match(m);
    return shown;
}

TEST(FaultInjection, CFaceFailsCleanlyAndTheHandleStillAnswers) {
    for (const Case& c : kCases) {
        if (c.options.bounds || c.options.dfa_limits || c.options.lookaround) continue;  // the C face takes the default plan
        Handle reference(c.pattern);
        ASSERT_NE(reference.regex, nullptr) << c.name;
        const std::string want = c_find(reference.regex, c.text, nullptr);
        const int want_is_match = quarn_is_match(reference.regex, c.text.c_str());
        for (const bool warm : {false, true}) {
            const std::string label = std::string(c.name) + (warm ? " warm" : " cold");
            const auto prepare = [&] {
                Handle h(c.pattern);
                if (warm) {
                    EXPECT_EQ(c_find(h.regex, c.text, nullptr), want) << label;
                }
                return h;
            };
            const auto check = [&](const Handle& h, std::uint64_t n) {
                EXPECT_EQ(c_find(h.regex, c.text, nullptr), want) << label << ", after allocation " << n << " failed";
                EXPECT_EQ(quarn_is_match(h.regex, c.text.c_str()), want_is_match) << label;
            };
            sweep(
                label + " quarn_find", prepare,
                [&](const Handle& h) {
                    bool out_of_memory = false;
                    (void)c_find(h.regex, c.text, &out_of_memory);
                    return out_of_memory ? Outcome::Failed : Outcome::Succeeded;
                },
                check);
            // is_match cannot tell a failure from "no match": only what
            // follows is checked.
            sweep(
                label + " quarn_is_match", prepare,
                [&](const Handle& h) {
                    (void)quarn_is_match(h.regex, c.text.c_str());
                    return Outcome::CannotTell;
                },
                check);
        }
        sweep(
            std::string(c.name) + " quarn_compile", [] { return 0; },
            [&](int) {
                char* error = nullptr;
                RegexHandle* h = quarn_compile(c.pattern, &error);
                const bool out_of_memory = h == nullptr && error != nullptr && std::strcmp(error, "out of memory") == 0;
                quarn_free_error(error);
                quarn_free_regex(h);
                return out_of_memory ? Outcome::Failed : Outcome::Succeeded;
            },
            [&](int, std::uint64_t n) {
                Handle h(c.pattern);
                EXPECT_EQ(c_find(h.regex, c.text, nullptr), want) << c.name << " compile, after allocation " << n;
            });
    }
}

}  // namespace
}  // namespace quarn
