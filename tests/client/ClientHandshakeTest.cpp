// The daemon's handshake steps against the test client's own.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <set>

#include "client/ClientHandshake.h"
#include "kez/CipherConstants.h"
#include "tests/support/qvTestClientCipher.h"
#include "tests/support/qvTestClientHandshake.h"

using namespace korvex;
namespace tc = korvex::testclient;

TEST(ClientHandshake, VersionsAndTheirRefusalText) {
    struct Case {
        std::int32_t announced;
        bool accepted;
        const char* form;
    };
    const Case cases[] = {{20, true, "3.0"}, {19, false, "2.9"}, {21, false, "3.1"}, {0, false, "1.0"},
                          {255, false, "26.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        const auto word = tc::EncodeClientVersion(c.announced);
        ASSERT_TRUE(word);
        const std::int32_t v = ClientVersionOfWord(*word);
        EXPECT_EQ(v, c.announced);
        EXPECT_EQ(ClientVersionAccepted(v, 20, 20), c.accepted);
        EXPECT_EQ(ClientVersionForm(v), c.form);
    }
    EXPECT_EQ(WrongVersionText(19, 20, 20), "Wrong version 2.9 version 3.0..3.0");
    EXPECT_EQ(WrongVersionText(19, 20, 20), tc::WrongVersionMessage(19, 20, 20));
}

TEST(ClientHandshake, AWordBelowTheOffsetGivesAVersionThatIsRefused) {
    // Fold 0: the subtraction wraps, the version lands far outside 0..255.
    const std::uint32_t word = korvex::cipher::VersionXor;
    const std::int32_t v = ClientVersionOfWord(word);
    EXPECT_EQ(v, tc::VersionFromWord(word));
    EXPECT_TRUE(v < 0 || v > 255);
    EXPECT_FALSE(ClientVersionAccepted(v, std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max()));
}

TEST(ClientHandshake, BlocksNeverHold255AndNeverRepeat) {
    std::set<std::string> seen;
    std::array<int, 256> counts{};
    for (int i = 0; i < 200; ++i) {
        const std::string block = NewHandshakeBlock();
        ASSERT_EQ(block.size(), HandshakeBlockSize);
        for (unsigned char b : block) ++counts[b];
        EXPECT_TRUE(seen.insert(block).second) << "two handshakes shared a block";
    }
    EXPECT_EQ(counts[255], 0);
    // 51,200 draws over 255 values: every value shows up.
    for (int v = 0; v < 255; ++v) EXPECT_GT(counts[v], 0) << v;
}

TEST(ClientHandshake, TheClientRecoversTheBlockAndCutsTheSameKeys) {
    const std::string block = NewHandshakeBlock();
    const THandshakeKeys keys = SealHandshakeBlock(block);
    ASSERT_EQ(keys.Encrypted.size(), 256u);
    EXPECT_NE(keys.Encrypted, block);
    const tc::HandshakeKeys client = tc::KeysFromEncryptedBlock(keys.Encrypted, tc::DefaultHandshakeKey());
    EXPECT_EQ(client.Block, block);
    EXPECT_EQ(client.DaemonReceiveKey, keys.ReceivingKey);
    EXPECT_EQ(client.DaemonSendKey, keys.SendingKey);
    EXPECT_EQ(keys.ReceivingKey.size(), 153u);
    EXPECT_EQ(keys.SendingKey.size(), 143u);
}
