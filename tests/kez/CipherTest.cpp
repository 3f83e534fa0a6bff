#include "kez/Cipher.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string>

#include "kez/CipherConstants.h"

namespace korvex {
namespace {

using cipher::PacketTypeMask;

TEST(PacketType, DecodingAnEncodingGivesTheLowFiveBitsOfTheType) {
    for (std::int32_t type = -3; type <= 70; ++type) {
        for (int round = 0; round < 5; ++round)
            ASSERT_EQ(DecodePacketType(EncodePacketType(type)), type & 31) << "type " << type;
    }
}

TEST(PacketType, TypeZeroIsTheMaskAndTheInvertedMaskIsThirtyTwo) {
    EXPECT_EQ(EncodePacketType(0), PacketTypeMask);
    EXPECT_EQ(EncodePacketType(32), PacketTypeMask);
    EXPECT_EQ(DecodePacketType(PacketTypeMask), 0);
    EXPECT_EQ(DecodePacketType(~PacketTypeMask), 32);
}

TEST(PacketType, BitsAreDrawnFromPositionsZeroToThirtyOnly) {
    // Type 31 needs every one of the 31 drawable positions.
    EXPECT_EQ(EncodePacketType(31) ^ PacketTypeMask, 0x7FFFFFFFu);

    std::uint32_t seen = 0;
    for (int i = 0; i < 3000; ++i) {
        std::uint32_t bits = EncodePacketType(1) ^ PacketTypeMask;
        ASSERT_EQ(std::popcount(bits), 1);
        seen |= bits;
    }
    EXPECT_EQ(seen, 0x7FFFFFFFu) << "bit 31 drawn, or some position never drawn";
}

TEST(PacketType, EncodingIsRandomised) {
    std::set<std::uint32_t> words;
    for (int i = 0; i < 40; ++i) words.insert(EncodePacketType(16));
    EXPECT_GT(words.size(), 30u);
}

TEST(ClientVersion, FoldsSubtractsAndDividesInUnsignedArithmetic) {
    struct Case {
        std::uint32_t word;
        std::uint32_t expected;
        const char* what;
    };
    const Case cases[] = {
        {0x00002E9Bu, 235, "low word only: 0x2E9B ^ 0x3C5A = 0x12C1, (4801 - 4096) / 3"},
        {0xABCD8556u, 235, "high word folded in: 0xABCD ^ (0x8556 ^ 0x3C5A) = 0x12C1"},
        {0x00002E98u, 235, "division truncates (706 / 3)"},
        {0x00002E9Fu, 236, "709 / 3"},
        {0x00002C5Au, 0, "folded value equal to the offset"},
        {0x00002EA7u, 255, "folded 0x12FD"},
        {0x00003C5Au, 0xFFFFF000u / 3, "folded 0: the subtraction wraps"},
        {0x3C5A0000u, 0xFFFFF000u / 3, "high and low cancel: wraps"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeClientVersion(c.word), c.expected) << c.what;
}

std::string Bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Position keys with the shared constants: scramble ((i & 31) + 0x4D),
// unscramble ((i & 31) - 0x27) in 8 bits; zero bytes show the keys directly.
TEST(Scramblers, KnownResults) {
    struct Case {
        std::string input;
        std::string scrambled;
        std::string unscrambled;
    };
    const Case cases[] = {
        {"", "", ""},
        {"A", Bytes({0x0F}), Bytes({0x9B})},
        {Bytes({0, 0, 0}), Bytes({0x50, 0x4F, 0x4E}), Bytes({0xDA, 0xDB, 0xDC})},
        {"abc", Bytes({0x33, 0x2D, 0x2F}), Bytes({0xBB, 0xB9, 0xBF})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScrambleString(c.input), c.scrambled) << "input of length " << c.input.size();
        EXPECT_EQ(UnscrambleString(c.input), c.unscrambled) << "input of length " << c.input.size();
    }
}

TEST(Scramblers, PositionsWrapAtTheMaskAndTheSubtractionWraps) {
    const std::string zeros(33, '\0');
    std::string s = ScrambleString(zeros);
    ASSERT_EQ(s.size(), 33u);
    EXPECT_EQ(static_cast<std::uint8_t>(s[32]), 0x4E) << "the first input byte goes last";
    EXPECT_EQ(static_cast<std::uint8_t>(s[2]), 0x6C) << "position 31";
    EXPECT_EQ(static_cast<std::uint8_t>(s[1]), 0x4D) << "position 32 masks to 0";
    EXPECT_EQ(static_cast<std::uint8_t>(s[0]), 0x4E) << "position 33 masks to 1";

    std::string u = UnscrambleString(zeros);
    EXPECT_EQ(static_cast<std::uint8_t>(u[31]), 0xD9) << "0 - 0x27 in 8 bits";
    EXPECT_EQ(static_cast<std::uint8_t>(u[32]), 0xDA);
}

TEST(Scramblers, UnscrambleIsItsOwnInverseButNotScramblesInverse) {
    std::string text;
    for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>(i * 7));
    EXPECT_EQ(UnscrambleString(UnscrambleString(text)), text);
    EXPECT_NE(UnscrambleString(ScrambleString(text)), text);
    EXPECT_EQ(ScrambleString(text).size(), text.size());
}

}  // namespace
}  // namespace korvex
