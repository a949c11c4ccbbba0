// Short texts read nothing past their end: each text is placed at the end of
// a readable page with an unreadable one after it, so a search that reads a
// byte beyond the text stops the test, whatever the build. The texts end
// with a part of what the quick roads look for (a literal, the suffix a
// reverse-suffix plan finds by two of its bytes sixteen starts at a time, a
// word the DFA's attempts and walk read on over), at every length up to a
// few blocks of sixteen, through every engine configuration, each against
// the oracle.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/regex.h"
#include "support/engines.h"

namespace quarn {
namespace {

// A readable page followed by an unreadable one; texts are copied to the
// end of the first.
class GuardedPage {
public:
    GuardedPage() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* p = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<char*>(p);
        if (mprotect(base_ + size_, size_, PROT_NONE) != 0) {
            munmap(base_, 2 * size_);
            base_ = nullptr;
        }
    }
    ~GuardedPage() {
        if (base_ != nullptr) munmap(base_, 2 * size_);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;
    bool ok() const { return base_ != nullptr; }
    // The text, its last byte the page's last.
    std::string_view place(std::string_view text) {
        char* at = base_ + size_ - text.size();
        std::memcpy(at, text.data(), text.size());
        return {at, text.size()};
    }

private:
    std::size_t size_;
    char* base_ = nullptr;
};

struct Family {
    std::string_view pattern;
    std::string_view filler;  // what a text begins with, repeated
    std::string_view tail;    // whose prefixes end the texts
};

TEST(ShortTexts, NothingIsReadPastTheEnd) {
    GuardedPage page;
    ASSERT_TRUE(page.ok()) << "no guarded page";
    const std::vector<Family> families = {
        {"Holmes", "ab ", "Holmes"},
        {"(?i:holmes)", "ab ", "hOLMes"},
        {"cat|dog", "ab ", "dog"},
        // Reverse suffixes whose two rarest bytes come first, so that a
        // block of sixteen starts ends before the literal would.
        {"[a-z]+QZee", "ab ", "abQZee"},
        {"[a-z]+ing", "ab ", "sing"},
        {"\\w+XQ\\d", "ab ", "wXQ7"},
        {"\\w+\\s+\\w+", "- ", "ab cd"},
        {"^[A-Z][a-z]+", "A", "bc"},
        {"[0-9]{4}-[0-9]{2}", "x ", "2024-01"},
        {"\\w+é", "a ", "aé"},
    };
    std::size_t checked = 0;
    for (const Family& family : families) {
        std::vector<std::string> texts;
        for (std::size_t fill = 0; fill <= 40; ++fill) {
            std::string start;
            while (start.size() < fill) start += family.filler;
            start.resize(fill);
            for (std::size_t cut = 0; cut <= family.tail.size(); ++cut) {
                texts.push_back(start + std::string(family.tail.substr(0, cut)));
            }
        }
        for (const testing::Engine& engine : testing::engines()) {
            const auto re = Regex::new_(family.pattern, engine.options);
            ASSERT_TRUE(re.has_value()) << family.pattern;
            if (!testing::serves(*re, engine)) continue;
            for (const std::string& text : texts) {
                const std::string_view placed = page.place(text);
                const testing::Answers want(*re, placed);
                const auto mismatch = testing::first_mismatch(*re, placed, want);
                ASSERT_FALSE(mismatch.has_value())
                    << family.pattern << " on \"" << text << "\" (" << engine.name << "): " << mismatch->what
                    << " gave " << mismatch->got << ", the oracle " << mismatch->want;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace quarn
