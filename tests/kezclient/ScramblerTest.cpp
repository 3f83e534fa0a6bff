// The client's scramblers: packet type words, version words, the string
// scramblers and the stored form of the handshake key.
#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string>

#include "kez/CipherConstants.h"
#include "tests/support/qvTestClientCipher.h"

using namespace korvex::testclient;
namespace constants = korvex::cipher;

TEST(PacketTypeWord, DecodesToTheTypeModulo32AndNeverUsesBit31) {
    for (int type = 0; type <= 70; ++type) {
        for (int draw = 0; draw < 40; ++draw) {
            const std::uint32_t word = EncodePacketType(type);
            ASSERT_EQ(DecodePacketType(word), type & 31) << "type " << type;
            ASSERT_EQ((word ^ constants::PacketTypeMask) & 0x80000000u, 0u) << "type " << type;
        }
    }
}

TEST(PacketTypeWord, FixedPoints) {
    EXPECT_EQ(EncodePacketType(0), constants::PacketTypeMask);
    EXPECT_EQ(EncodePacketType(32), constants::PacketTypeMask);
    EXPECT_EQ(DecodePacketType(constants::PacketTypeMask), 0);
    EXPECT_EQ(DecodePacketType(~constants::PacketTypeMask), 32) << "all bits differing from the mask";
    // Type 31 sets every one of bits 0..30.
    EXPECT_EQ(EncodePacketType(31) ^ constants::PacketTypeMask, 0x7FFFFFFFu);
}

TEST(PacketTypeWord, IsRandomised) {
    std::set<std::uint32_t> words;
    for (int i = 0; i < 50; ++i) words.insert(EncodePacketType(16));
    EXPECT_GT(words.size(), 40u);
}

TEST(VersionWord, EveryVersionRoundTripsWithAnyTopHalf) {
    for (std::uint16_t high : {std::uint16_t{0}, std::uint16_t{0x1234}, std::uint16_t{0xFFFF}}) {
        for (std::int32_t v = 0; v <= 255; ++v) {
            const auto word = EncodeClientVersion(v, high);
            ASSERT_TRUE(word) << v;
            EXPECT_EQ(*word >> 16, high);
            EXPECT_EQ(DecodeClientVersion(*word), static_cast<std::uint32_t>(255 - v));
            EXPECT_EQ(VersionFromWord(*word), v);
        }
    }
}

TEST(VersionWord, DecodeFollowsTheFold) {
    // A hand-built word: top half H, bottom half (F XOR H XOR VersionXor), so that
    // the fold is F.
    auto word = [](std::uint32_t fold, std::uint32_t high) {
        return (high << 16) | ((fold ^ high ^ constants::VersionXor) & 0xFFFFu);
    };
    const std::uint32_t d = constants::VersionDivisor, off = constants::VersionOffset;
    EXPECT_EQ(DecodeClientVersion(word(off, 0)), 0u);
    EXPECT_EQ(DecodeClientVersion(word(off + 20 * d, 0xBEEF)), 20u);
    EXPECT_EQ(DecodeClientVersion(word(off + 20 * d + d - 1, 7)), 20u) << "the division truncates";
    // A fold below the offset wraps to a huge value: the version goes negative.
    EXPECT_EQ(DecodeClientVersion(word(0, 0)), (0u - off) / d);
    EXPECT_LT(VersionFromWord(word(0, 0)), 0);
}

TEST(VersionWord, OutOfRangeVersions) {
    // Below 0 many versions still have a word; above 255 the decoded value would
    // have to wrap beyond what the fold can reach.
    const auto minus1 = EncodeClientVersion(-1);
    ASSERT_TRUE(minus1);
    EXPECT_EQ(VersionFromWord(*minus1), -1);
    EXPECT_FALSE(EncodeClientVersion(256));
    EXPECT_FALSE(VersionWordForDecoded(0xFFFFFFFFu));
    const auto wrapped = VersionWordForDecoded((0u - constants::VersionOffset) / constants::VersionDivisor);
    ASSERT_TRUE(wrapped);
    EXPECT_LT(VersionFromWord(*wrapped), 0);
}

TEST(StringScramblers, LengthsAndEmptyText) {
    EXPECT_EQ(ScrambleString(""), "");
    EXPECT_EQ(UnscrambleString(""), "");
    EXPECT_EQ(ScrambleString("x").size(), 1u);
    EXPECT_EQ(UnscrambleString("x").size(), 1u);
}

TEST(StringScramblers, ScrambleReversesAndScramblesByInputPosition) {
    const std::string text = "handshake";
    const std::string s = ScrambleString(text);
    ASSERT_EQ(s.size(), text.size());
    for (std::size_t i = 1; i <= text.size(); ++i) {
        const auto key = static_cast<std::uint8_t>((i & constants::PositionMask) + constants::ScrambleOffset);
        EXPECT_EQ(static_cast<std::uint8_t>(s[text.size() - i]), static_cast<std::uint8_t>(text[i - 1]) ^ key) << i;
    }
}

TEST(StringScramblers, PositionsBeyondOneByteKeepCounting) {
    // Positions are not a byte counter: position 300 uses (300 AND mask).
    const std::string zeros(600, '\0');
    const std::string u = UnscrambleString(zeros);
    for (std::size_t i = 1; i <= zeros.size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(u[i - 1]),
                  static_cast<std::uint8_t>((i & constants::PositionMask) - constants::UnscrambleOffset))
            << i;
}

TEST(StringScramblers, InversesAndTheHandshakeKeyStoredForm) {
    std::string text;
    for (int len = 0; len <= 100; ++len) {
        EXPECT_EQ(UnscrambleScrambled(ScrambleString(text)), text);
        EXPECT_EQ(UnscrambleString(UnscrambleString(text)), text);
        EXPECT_EQ(HandshakeKeyFromStored(StoredFormOfHandshakeKey(text)), text);
        text.push_back(static_cast<char>(len * 53 + 11));
    }
    // The two routines are not each other's inverse, and a stored key is not the
    // key itself.
    const std::string key = "a 48-character handshake key text for the tests!";
    ASSERT_EQ(key.size(), 48u);
    EXPECT_NE(UnscrambleString(ScrambleString(key)), key);
    EXPECT_NE(ScrambleString(UnscrambleString(key)), key);
    EXPECT_NE(StoredFormOfHandshakeKey(key), key);
}
