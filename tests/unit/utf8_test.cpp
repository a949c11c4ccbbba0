// UTF-8 validation against the table of well-formed byte sequences (every
// code point's first byte and the ranges its following bytes may take, in
// support/utf8_reference.h), written apart from both validators. Each
// malformed or well-formed sequence is put at offsets on either side of the
// 16-byte lanes and the 32- and 64-byte blocks the block validators read,
// and at the very end of the text, where a cut-off character must be
// refused. The block validators are also called directly, at every length,
// where the processor has AVX2 or AVX-512; elsewhere is_valid_utf8 uses the
// byte loop alone.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/utf8_reference.h"
#include "unicode/utf8.h"
#include "unicode/utf8_avx2.h"

namespace quarn {
namespace {

// Both validators on one text, against the table.
void expect_agrees(const std::string& text) {
    const bool want = testing::well_formed_utf8(text);
    ASSERT_EQ(is_valid_utf8(text), want) << ::testing::PrintToString(text);
    if (has_avx2()) {
        ASSERT_EQ(valid_utf8_avx2(reinterpret_cast<const unsigned char*>(text.data()), text.size()), want)
            << ::testing::PrintToString(text);
    }
    if (has_avx512()) {
        ASSERT_EQ(valid_utf8_avx512(reinterpret_cast<const unsigned char*>(text.data()), text.size()), want)
            << ::testing::PrintToString(text);
    }
}

// Bytes that stand for every class the validators tell apart: ASCII, each
// continuation range's edges, each lead's edges, bytes never allowed.
const std::vector<unsigned char> kEdges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                           0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4,
                                           0xF5, 0xF7, 0xF8, 0xFF};

// Offsets around the lane and block edges, and those of the four blocks
// read together after the first, of 32 and of 64 bytes, in a text of 400
// bytes.
const std::vector<std::size_t> kOffsets = {0,   1,   14,  15,  16,  17,  29,  30,  31,  32,  33,  62,  63,
                                           64,  65,  127, 128, 158, 159, 160, 161, 190, 197, 254, 255, 256,
                                           318, 319, 320, 321, 383, 397};
constexpr std::size_t kTextBytes = 400;

// `seq` inside ASCII at each offset, and at the very end of texts of
// several lengths.
void expect_agrees_everywhere(const std::string& seq, const std::vector<std::size_t>& offsets = kOffsets) {
    for (std::size_t at : offsets) {
        std::string text(kTextBytes, 'a');
        text.replace(at, seq.size(), seq);
        expect_agrees(text);
    }
    for (std::size_t length : {seq.size(), std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{64},
                               std::size_t{70}, std::size_t{128}, std::size_t{160}, std::size_t{161},
                               std::size_t{320}, std::size_t{321}, kTextBytes}) {
        if (length < seq.size()) continue;
        std::string text(length - seq.size(), 'a');
        expect_agrees(text + seq);
    }
}

// Short texts, which an all-ASCII test over overlapping words answers
// first: one byte of every class the validators tell apart, at every
// position of every short length, so that no byte falls between the words.
TEST(Utf8, ShortTextsWithOneByteAnywhere) {
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const unsigned char b : kEdges) {
                std::string text(length, 'a');
                text[at] = static_cast<char>(b);
                expect_agrees(text);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(Utf8, EveryPairOfBytes) {
    for (int a = 0; a < 256; ++a) {
        expect_agrees_everywhere(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            const std::string seq = {static_cast<char>(a), static_cast<char>(b)};
            expect_agrees_everywhere(seq);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Three bytes from every lead; four from the leads of four-byte forms and
// beyond, at the edges of a lane and a block.
TEST(Utf8, EveryLeadWithEdgeBytesAfterIt) {
    for (int a = 0xC0; a < 256; ++a) {
        for (unsigned char b : kEdges) {
            for (unsigned char c : kEdges) {
                const std::string three = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                expect_agrees_everywhere(three);
                if (a < 0xF0) continue;
                for (unsigned char d : kEdges)
                    expect_agrees_everywhere(three + static_cast<char>(d), {15, 30, 62, 158});
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Texts of mixed characters, long and short, some with one byte changed:
// every block validator path (ASCII blocks, blocks across characters, the
// short last block) meets both answers.
TEST(Utf8, MixedTextsWithAndWithoutOneChangedByte) {
    const std::vector<std::string> characters = {"a", " ", "\n", "é", "ж", "ß", "日", "€", "\xed\x9f\xbf",
                                                 "\xef\xbf\xbf", "😀", "\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80"};
    std::mt19937 random(16);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 120);
        const bool ascii_runs = round % 3 == 0;
        for (int i = 0; i < count; ++i) {
            if (ascii_runs && random() % 4 != 0) text += std::string(random() % 40, 'x');
            text += characters[random() % characters.size()];
        }
        expect_agrees(text);
        if (!text.empty()) {
            text[random() % text.size()] = static_cast<char>(kEdges[random() % kEdges.size()]);
            expect_agrees(text);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace quarn
