// A search asks the caller's Interrupt at bounded intervals of its work,
// whichever engine runs it, and a stop ends it with SearchInterrupted and
// leaves the Regex answering as before. Polls never change an answer.

#include "engine/interrupt.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/regex.h"
#include "replace/replace.h"
#include "support/reference.h"

namespace quarn {
namespace {

using testing::show;

// Stops at the stop_at-th poll (0: never), counting polls.
struct Counter {
    std::size_t polls = 0;
    std::size_t stop_at = 0;
    Interrupt interrupt{[](void* data) {
                            auto* self = static_cast<Counter*>(data);
                            return ++self->polls == self->stop_at;
                        },
                        this};
};

// The forward engines: reverse suffix would find "a+b"'s one match with
// memchr and leave nothing to poll.
PlanOptions forward() {
    PlanOptions options;
    options.reverse_suffix = false;
    options.from_end = false;
    return options;
}

PlanOptions forced(BoundsEngine engine) {
    PlanOptions options = forward();
    options.bounds = engine;
    return options;
}

// Exact attempts at every start: the relaxation's filter would find the one
// place "(a)\1b" can match with memmem and leave almost nothing to poll,
// and the echo filter would turn down every start but that one.
PlanOptions every_start(bool echo = false) {
    PlanOptions options;
    options.relaxed_starts = false;
    options.echo = echo;
    return options;
}

struct Case {
    const char* name;
    const char* pattern;
    PlanOptions options;
};

// One per engine; none matches before the text's last character, so every
// search walks the whole text.
const Case kCases[] = {
    {"dfa", "a+b", forward()},
    {"bounds-scan", "a+b", forced(BoundsEngine::BoundsScan)},
    {"exact-attempts", R"((a)\1b)", every_start()},
    {"echo-filter", R"((a)\1b)", every_start(true)},
    {"lookahead-scan", "a(>:.*b)a*b", {}},
    {"lookbehind-scan", "(<:a)a*b", {}},
    // The one-pass walk from each start, which finds the end itself.
    {"one-pass-search", "(a+)b", forward()},
};

// Four polls' worth of work at least, in every engine.
const std::string kText = std::string(4 * kInterruptInterval, 'a') + "b";

TEST(Interrupt, EveryEngineIsPolledAtBoundedIntervalsWithoutChangingTheAnswer) {
    for (const Case& c : kCases) {
        const auto re = Regex::new_(c.pattern, c.options);
        ASSERT_TRUE(re) << c.name;
        const std::string want = show(re->find(kText));
        Counter counter;
        {
            const InterruptScope scope(&counter.interrupt);
            EXPECT_EQ(show(re->find(kText)), want) << c.name;
        }
        EXPECT_GE(counter.polls + 1, kText.size() / kInterruptInterval) << c.name;  // the last stretch may go unasked
    }
}

TEST(Interrupt, AStopEndsTheSearchAndTheRegexStillAnswers) {
    using Search = std::string (*)(const Regex&);
    const std::pair<const char*, Search> kSearches[] = {
        {"find", [](const Regex& re) { return show(re.find(kText)); }},
        {"is_match", [](const Regex& re) { return std::string(re.is_match(kText) ? "yes" : "no"); }},
        {"find_all", [](const Regex& re) { return std::to_string(re.find_all(kText).size()); }},
        {"substitute",
         [](const Regex& re) { return std::to_string(substitute(re, Replacement::parse("x"), kText, {}).size()); }},
    };
    for (const Case& c : kCases) {
        const auto re = Regex::new_(c.pattern, c.options);
        ASSERT_TRUE(re) << c.name;
        for (const auto& [name, search] : kSearches) {
            const std::string want = search(*re);
            Counter counter{.stop_at = 3};
            {
                const InterruptScope scope(&counter.interrupt);
                EXPECT_THROW((void)search(*re), SearchInterrupted) << c.name << " " << name;
            }
            EXPECT_EQ(counter.polls, 3u) << c.name << " " << name;
            EXPECT_EQ(search(*re), want) << c.name << " " << name << " after the stop";
        }
    }
}

// Placing the groups of one known match walks the whole match once, so a
// long one is polled there too, by every captures engine.
TEST(Interrupt, PlacingTheGroupsOfOneLongMatchIsPolledAndCanBeStopped) {
    const CapturesEngine kEngines[] = {CapturesEngine::OnePass, CapturesEngine::PrunedSpan,
                                       CapturesEngine::ExactOnSpan};
    for (const CapturesEngine engine : kEngines) {
        PlanOptions options = forward();
        options.captures = engine;
        const auto re = Regex::new_("(a+)b", options);
        ASSERT_TRUE(re);
        ASSERT_EQ(re->plan().captures, engine);
        const std::string name(name_of(engine));
        const std::string want = show(re->captures_of(kText, 0, kText.size()));
        ASSERT_EQ(want, show(re->match_at(kText, 0))) << name;
        Counter counter;
        {
            const InterruptScope scope(&counter.interrupt);
            EXPECT_EQ(show(re->captures_of(kText, 0, kText.size())), want) << name;
        }
        EXPECT_GE(counter.polls + 1, kText.size() / kInterruptInterval) << name;
        Counter stopping{.stop_at = 3};
        {
            const InterruptScope scope(&stopping.interrupt);
            EXPECT_THROW((void)re->captures_of(kText, 0, kText.size()), SearchInterrupted) << name;
        }
        EXPECT_EQ(stopping.polls, 3u) << name;
        EXPECT_EQ(show(re->captures_of(kText, 0, kText.size())), want) << name << " after the stop";
    }
}

TEST(Interrupt, AStopEndsASingleAttempt) {
    const auto re = Regex::new_("a+b");
    Counter counter{.stop_at = 1};
    {
        const InterruptScope scope(&counter.interrupt);
        EXPECT_THROW((void)re->match_at(kText, 0), SearchInterrupted);
    }
    EXPECT_EQ(show(re->match_at(kText, 0)), "0.." + std::to_string(kText.size()));
}

TEST(Interrupt, ScopesNestAndEnd) {
    const auto re = Regex::new_("a+b");
    Counter outer, inner{.stop_at = 1};
    {
        const InterruptScope a(&outer.interrupt);
        {
            const InterruptScope b(&inner.interrupt);
            EXPECT_THROW((void)re->find(kText), SearchInterrupted);
        }
        EXPECT_EQ(show(re->find(kText)), show(re->find(kText)));
        EXPECT_GT(outer.polls, 0u);
    }
    EXPECT_EQ(current_interrupt(), nullptr);
}

}  // namespace
}  // namespace quarn
