// The C face's checks of the texts it is given (src/ffi/c_text.h): a
// NUL-terminated text is measured and tested for ASCII sixteen bytes at a
// time from the block that holds its first byte, a buffer is tested for
// ASCII a block and four blocks at a time, and the full UTF-8 check runs
// from the first byte of 0x80 or more. Each loop has its own edges, so the
// texts here put every kind of sequence, well formed or not, at every offset
// from 0 to past the first few blocks, in a buffer at every alignment
// across a block, and compare what quarn_find, quarn_is_match,
// quarn_find_interruptible, quarn_search and quarn_find_all answer with the
// reference validator (support/utf8_reference.h): refused exactly when the
// text is not UTF-8, and otherwise measured to its first NUL, the match of
// (?s:.*) being the whole text, bytes and all. A NUL ends a C text, so bytes
// after it, malformed or not, are never looked at. Texts that end against a
// page that cannot be read show that no load crosses into it.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quarn.h"
#include "support/utf8_reference.h"

namespace {

// Sequences that no well-formed text holds: a byte never used, a lone
// continuation, overlong forms of every length, surrogates, code points above
// U+10FFFF, and a lead followed by something other than a continuation.
// Leads cut short by the end of the text come from truncated() below.
const std::vector<std::string> kMalformed = {
    "\xff",         "\xfe",         "\xf8\x88\x80\x80\x80", "\x80",         "\xbf",         "\x80\x80",
    "\xc0\x80",     "\xc1\xbf",     "\xe0\x80\x80",         "\xe0\x9f\xbf", "\xf0\x80\x80\x80",
    "\xf0\x8f\xbf\xbf", "\xed\xa0\x80", "\xed\xbf\xbf",     "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
    "\xc3" "a",        "\xe2\x82z",    "\xf0\x9f\x98!",        "\xc3\xc3",
};

// Well-formed characters at the edges of each length, and a few between.
const std::vector<std::string> kWellFormed = {
    "\xc2\x80", "\xdf\xbf", "\xc3\xa9", "\xe0\xa0\x80", "\xe2\x82\xac", "\xed\x9f\xbf", "\xee\x80\x80",
    "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
};

// Every proper prefix of a multi-byte character: malformed at a text's end.
std::vector<std::string> truncated() {
    std::vector<std::string> out;
    for (const std::string& c : kWellFormed)
        for (std::size_t n = 1; n < c.size(); ++n) out.push_back(c.substr(0, n));
    return out;
}

constexpr std::size_t kMaxOffset = 40;
constexpr std::size_t kAlignments = 16;

// ASCII filler of n bytes, no NUL and no line end.
std::string filler(std::size_t n, char first = 'a') {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
    return s;
}

// A buffer that places a text at a chosen alignment across a 64-byte block,
// with bytes of 0xFF after its NUL (which must not be read as part of it).
class Placed {
public:
    Placed(const std::string& bytes, std::size_t alignment) : storage_(bytes.size() + 64 + 64, '\xff') {
        const auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
        const std::size_t skip = (64 - base % 64 + alignment) % 64;
        text_ = storage_.data() + skip;
        std::memcpy(text_, bytes.data(), bytes.size());
        text_[bytes.size()] = '\0';
    }
    [[nodiscard]] const char* c_str() const { return text_; }

private:
    std::string storage_;
    char* text_ = nullptr;
};

class CTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        whole_ = quarn_compile("(?s:.*)", nullptr);
        ASSERT_NE(whole_, nullptr);
    }
    void TearDown() override { quarn_free_regex(whole_); }

    // Every C-string function on `text` (which holds no NUL) at `alignment`:
    // refused when the reference says it is not UTF-8, else the whole text.
    void check_c_text(const std::string& text, std::size_t alignment, const std::string& label) {
        const bool valid = quarn::testing::well_formed_utf8(text);
        const Placed placed(text, alignment);
        char* error = nullptr;
        MatchHandle* match = quarn_find(whole_, placed.c_str(), &error);
        if (valid) {
            EXPECT_EQ(error, nullptr) << label;
            ASSERT_NE(match, nullptr) << label;
            EXPECT_EQ(quarn_match_start(match), 0) << label;
            EXPECT_EQ(quarn_match_end(match), static_cast<int>(text.size())) << label;
            char* matched = quarn_match_text(match);
            EXPECT_EQ(matched != nullptr ? std::string(matched) : std::string("(null)"), text) << label;
            quarn_free_string(matched);
        } else {
            EXPECT_EQ(match, nullptr) << label;
            EXPECT_STREQ(error, "input is not valid UTF-8") << label;
        }
        quarn_free_match(match);
        quarn_free_error(error);
        EXPECT_EQ(quarn_is_match(whole_, placed.c_str()), valid ? 1 : 0) << label;

        error = nullptr;
        match = quarn_find_interruptible(whole_, placed.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(match != nullptr, valid) << label;
        if (!valid) {
            EXPECT_STREQ(error, "input is not valid UTF-8") << label;
        }
        if (match != nullptr) {
            EXPECT_EQ(quarn_match_end(match), static_cast<int>(text.size())) << label;
        }
        quarn_free_match(match);
        quarn_free_error(error);
    }

    // The buffer functions on `bytes` (NUL bytes included) at `alignment`.
    void check_buffer(const std::string& bytes, std::size_t alignment, const std::string& label) {
        const bool valid = quarn::testing::well_formed_utf8(bytes);
        const Placed placed(bytes, alignment);
        quarn_span span{-1, -1};
        char* error = nullptr;
        const int found = quarn_search(whole_, placed.c_str(), bytes.size(), 0, &span, 1, &error);
        if (valid) {
            EXPECT_EQ(found, 1) << label;
            EXPECT_EQ(span.end, static_cast<std::ptrdiff_t>(bytes.size())) << label;
        } else {
            EXPECT_EQ(found, -1) << label;
            EXPECT_STREQ(error, "input is not valid UTF-8") << label;
        }
        quarn_free_error(error);
        error = nullptr;
        MatchesHandle* walk = quarn_find_all(whole_, placed.c_str(), bytes.size(), 1, &error);
        EXPECT_EQ(walk != nullptr, valid) << label;
        if (!valid) {
            EXPECT_STREQ(error, "input is not valid UTF-8") << label;
        }
        quarn_free_matches(walk);
        quarn_free_error(error);
    }

    RegexHandle* whole_ = nullptr;
};

// Each sequence at every offset of an ASCII text, with ASCII after it or
// not, at every alignment: the first non-ASCII byte is found in the first
// block, the second or a later one, and the NUL before, beside or after it.
TEST_F(CTextTest, EverySequenceAtEveryOffsetAndAlignment) {
    std::vector<std::string> sequences = kMalformed;
    sequences.insert(sequences.end(), kWellFormed.begin(), kWellFormed.end());
    for (const std::string& seq : sequences) {
        for (std::size_t offset = 0; offset <= kMaxOffset; ++offset) {
            for (const std::size_t tail : {0, 1, 5, 17}) {
                const std::string text = filler(offset) + seq + filler(tail, 'A');
                for (std::size_t alignment = 0; alignment < kAlignments; ++alignment) {
                    const std::string label = "offset " + std::to_string(offset) + " tail " + std::to_string(tail) +
                                              " alignment " + std::to_string(alignment) + " sequence of " +
                                              std::to_string(seq.size()) + " bytes from " +
                                              std::to_string(static_cast<unsigned char>(seq[0]));
                    check_c_text(text, alignment, label);
                }
            }
        }
    }
}

// A character cut short by the end of the text, at every offset.
TEST_F(CTextTest, TruncatedAtTheEnd) {
    for (const std::string& cut : truncated())
        for (std::size_t offset = 0; offset <= kMaxOffset; ++offset)
            for (std::size_t alignment = 0; alignment < kAlignments; ++alignment)
                check_c_text(filler(offset) + cut, alignment,
                             "cut of " + std::to_string(cut.size()) + " at " + std::to_string(offset) +
                                 " alignment " + std::to_string(alignment));
}

// Texts of every length up to past the blocks read without a loop, ASCII
// and with one character of each length at the end, so that the NUL falls
// at every place of the first three blocks.
TEST_F(CTextTest, EveryLengthIsMeasured) {
    for (std::size_t length = 0; length <= 3 * 16 + 2; ++length)
        for (const std::string& last : {std::string(), std::string("\xc3\xa9"), std::string("\xe2\x82\xac")})
            for (std::size_t alignment = 0; alignment < kAlignments; ++alignment)
                check_c_text(filler(length) + last, alignment,
                             "length " + std::to_string(length) + "+" + std::to_string(last.size()) + " alignment " +
                                 std::to_string(alignment));
}

// A NUL ends the text: malformed bytes after it, in the same block or the
// next, are not part of it; the text before it is searched.
TEST_F(CTextTest, NulEndsTheText) {
    for (std::size_t at = 0; at <= kMaxOffset; ++at) {
        for (const std::string& bad : {std::string("\xff"), std::string("\x80"), std::string("\xc3")}) {
            std::string bytes = filler(at);
            bytes += '\0';
            bytes += bad + filler(20) + bad;
            for (std::size_t alignment = 0; alignment < kAlignments; ++alignment) {
                const Placed placed(bytes, alignment);
                const std::string label = "NUL at " + std::to_string(at) + " alignment " + std::to_string(alignment);
                char* error = nullptr;
                MatchHandle* match = quarn_find(whole_, placed.c_str(), &error);
                ASSERT_NE(match, nullptr) << label;
                EXPECT_EQ(error, nullptr) << label;
                EXPECT_EQ(quarn_match_end(match), static_cast<int>(at)) << label;
                quarn_free_match(match);
                EXPECT_EQ(quarn_is_match(whole_, placed.c_str()), 1) << label;
            }
        }
    }
}

// The buffer check: each sequence at every offset up to past four blocks of
// sixteen (the wide step), then more, at every alignment; a NUL byte is an
// ordinary character there.
TEST_F(CTextTest, BufferSequenceAtEveryOffset) {
    std::vector<std::string> sequences = kMalformed;
    sequences.insert(sequences.end(), kWellFormed.begin(), kWellFormed.end());
    sequences.emplace_back(std::string(1, '\0'));
    for (const std::string& seq : sequences)
        for (std::size_t offset = 0; offset <= 140; ++offset)
            for (const std::size_t tail : {0, 3, 20})
                for (const std::size_t alignment : {0, 1, 7, 15})
                    check_buffer(filler(offset) + seq + filler(tail, 'A'), alignment,
                                 "buffer offset " + std::to_string(offset) + " tail " + std::to_string(tail) +
                                     " alignment " + std::to_string(alignment));
    for (const std::string& cut : truncated())
        for (std::size_t offset = 0; offset <= 140; ++offset)
            check_buffer(filler(offset) + cut, offset % 16, "buffer cut at " + std::to_string(offset));
}

// Buffers around the length from which the whole buffer goes to the wide
// validator, with a sequence near their start, in their middle and at their
// end.
TEST_F(CTextTest, LongBuffers) {
    for (const std::size_t length : {4000, 4095, 4096, 4097, 10000}) {
        for (const std::string& seq : {std::string("\xff"), std::string("\xed\xa0\x80"), std::string("\xe2\x82\xac")}) {
            for (const std::size_t at : {std::size_t{3}, length / 2, length - seq.size()}) {
                std::string bytes = filler(length);
                bytes.replace(at, seq.size(), seq);
                check_buffer(bytes, at % 16,
                             "length " + std::to_string(length) + " sequence at " + std::to_string(at));
                check_c_text(bytes, at % 16, "C text of " + std::to_string(length) + ", sequence at " + std::to_string(at));
            }
        }
        check_buffer(filler(length), 0, "ASCII buffer of " + std::to_string(length));
    }
}

// Random texts of bytes drawn mostly from leads, continuations and the
// bytes at the edges of each form, at random alignments, against the
// reference; the same texts on every run.
TEST_F(CTextTest, RandomBytesAgreeWithTheReference) {
    static const unsigned char kBytes[] = {'a',  'b',  ' ',  0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1,
                                           0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
    std::mt19937 random(20270103);
    for (int i = 0; i < 20000; ++i) {
        std::string text = filler(random() % 40);
        const std::size_t extra = random() % 12;
        for (std::size_t k = 0; k < extra; ++k) text += static_cast<char>(kBytes[random() % sizeof kBytes]);
        text += filler(random() % 24);
        const std::size_t alignment = random() % 64;
        check_c_text(text, alignment, "random text " + std::to_string(i));
        check_buffer(text, alignment, "random buffer " + std::to_string(i));
    }
}

// A page that cannot be read, right after texts that end at the last bytes
// of the page before it: the scan reads blocks of the text's page only.
TEST_F(CTextTest, TextsThatEndAtAPageEnd) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    char* first = static_cast<char*>(mapping);
    ASSERT_EQ(mprotect(first + page, page, PROT_NONE), 0);
    for (std::size_t length = 0; length <= 70; ++length) {
        for (const std::string& last : {std::string(), std::string("\xc3\xa9"), std::string("\xc3")}) {
            const std::string text = filler(length) + last;
            char* start = first + page - text.size() - 1;
            std::memcpy(start, text.data(), text.size());
            start[text.size()] = '\0';
            const bool valid = quarn::testing::well_formed_utf8(text);
            const std::string label = "page end, length " + std::to_string(text.size());
            char* error = nullptr;
            MatchHandle* match = quarn_find(whole_, start, &error);
            EXPECT_EQ(match != nullptr, valid) << label;
            if (match != nullptr) {
                EXPECT_EQ(quarn_match_end(match), static_cast<int>(text.size())) << label;
            }
            quarn_free_match(match);
            quarn_free_error(error);
            EXPECT_EQ(quarn_is_match(whole_, start), valid ? 1 : 0) << label;
            // The buffer ends at the page end itself, without a NUL.
            std::memcpy(first + page - text.size(), text.data(), text.size());
            quarn_span span{-1, -1};
            EXPECT_EQ(quarn_search(whole_, first + page - text.size(), text.size(), 0, &span, 1, nullptr),
                      valid ? 1 : -1)
                << label;
        }
    }
    munmap(mapping, 2 * page);
}

}  // namespace
