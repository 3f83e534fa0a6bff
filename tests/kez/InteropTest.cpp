// The daemon's cipher against the test client, which was written separately
// from the protocol's description: a misreading on either side shows here.
#include <gtest/gtest.h>

#include <cstring>

#include "kez/Cipher.h"
#include "kez/kezBlowfishEncryptionFilter.h"
#include "support/qvTestClientCipher.h"

namespace korvex {
namespace {

const std::string kKeys[] = {"", "k", "0123456789abcdef0123456789abcdef0123456789abcdef",
                             std::string(100, 'z'), std::string("\x00\xff\x80", 3)};

TEST(CipherInterop, BlockTransformsAgreeInBothDirections) {
    for (const auto& key : kKeys) {
        TBlowfishEncryptionAlgorithm daemon(key);
        testclient::BlowfishVariant client(key);
        for (int seed = 0; seed < 16; ++seed) {
            std::uint8_t plain[8];
            for (int i = 0; i < 8; ++i) plain[i] = static_cast<std::uint8_t>(seed * 37 + i * 11);
            // The daemon sends through DecryptBlock; the client reads with EncryptBlock.
            std::uint8_t block[8];
            std::memcpy(block, plain, 8);
            daemon.DecryptBlock(block);
            client.EncryptBlock(block);
            EXPECT_EQ(std::memcmp(block, plain, 8), 0) << "key size " << key.size();
            // The client writes with DecryptBlock; the daemon reads with EncryptBlock.
            std::memcpy(block, plain, 8);
            client.DecryptBlock(block);
            std::uint8_t viaClient[8];
            std::memcpy(viaClient, block, 8);
            daemon.EncryptBlock(block);
            EXPECT_EQ(std::memcmp(block, plain, 8), 0) << "key size " << key.size();
            // And the same ciphertext from both for the same direction.
            std::memcpy(block, plain, 8);
            daemon.DecryptBlock(block);
            EXPECT_EQ(std::memcmp(block, viaClient, 8), 0);
        }
    }
}

TEST(CipherInterop, ScramblersAgree) {
    for (int type = 0; type < 40; ++type) {
        EXPECT_EQ(DecodePacketType(testclient::EncodePacketType(type)), type & 31);
        EXPECT_EQ(testclient::DecodePacketType(EncodePacketType(type)), type & 31);
    }
    for (int version = 0; version <= 255; ++version) {
        auto word = testclient::EncodeClientVersion(version, static_cast<std::uint16_t>(version * 257));
        ASSERT_TRUE(word.has_value()) << version;
        EXPECT_EQ(255u - DecodeClientVersion(*word), static_cast<std::uint32_t>(version));
    }
    for (const std::string& text : {std::string(), std::string("a"), std::string("handshake key source text"), std::string(300, '\x7f')}) {
        EXPECT_EQ(ScrambleString(text), testclient::ScrambleString(text));
        EXPECT_EQ(UnscrambleString(text), testclient::UnscrambleString(text));
    }
}

}  // namespace
}  // namespace korvex
