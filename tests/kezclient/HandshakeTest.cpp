// The client's handshake steps as pure functions.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/qvTestClientHandshake.h"

using namespace korvex::testclient;

namespace {
const std::string kKey = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";

std::string CountingBlock() {
    std::string b(HandshakeBlockSize, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i % 255);
    return b;
}
}  // namespace

TEST(Handshake, KeyTextsAreCutFromTheBlock) {
    const std::string b = CountingBlock();
    const HandshakeKeys keys = KeysFromBlock(b);
    ASSERT_EQ(keys.DaemonReceiveKey.size(), 153u);
    ASSERT_EQ(keys.DaemonSendKey.size(), 143u);
    EXPECT_EQ(static_cast<std::uint8_t>(keys.DaemonReceiveKey.front()), 15);
    EXPECT_EQ(static_cast<std::uint8_t>(keys.DaemonReceiveKey.back()), 167);
    EXPECT_EQ(static_cast<std::uint8_t>(keys.DaemonSendKey.front()), 96);
    EXPECT_EQ(static_cast<std::uint8_t>(keys.DaemonSendKey.back()), 238);
    EXPECT_THROW(KeysFromBlock(b.substr(1)), EClientProtocol);
}

TEST(Handshake, ClientRecoversTheBlockTheDaemonSealed) {
    ASSERT_EQ(kKey.size(), HandshakeKeyLength);
    const std::string b = CountingBlock();
    const std::string e = SealHandshakeBlockAsDaemon(b, kKey);
    ASSERT_EQ(e.size(), HandshakeBlockSize);
    // The daemon's encrypt filter runs DecryptBlock on every block.
    std::string first = b.substr(0, 8);
    BlowfishVariant(kKey).DecryptBlock(reinterpret_cast<std::uint8_t*>(first.data()));
    EXPECT_EQ(e.substr(0, 8), first);
    EXPECT_EQ(RecoverHandshakeBlock(e, kKey), b);
    EXPECT_NE(RecoverHandshakeBlock(e, kKey + "x"), b) << "another key text gives another block";
    EXPECT_THROW(RecoverHandshakeBlock(e.substr(0, 248), kKey), EClientProtocol);
}

TEST(Handshake, VersionHelloIsABigEndianVersionWord) {
    for (std::int32_t v : {0, 19, 20, 255}) {
        const std::string hello = VersionHello(v, 0xA5A5);
        ASSERT_EQ(hello.size(), 4u);
        const auto word = static_cast<std::uint32_t>(ReadInt32BE(hello));
        EXPECT_EQ(word >> 16, 0xA5A5u);
        EXPECT_EQ(VersionFromWord(word), v);
    }
    EXPECT_THROW(VersionHello(256), EClientProtocol);
}

TEST(Handshake, VersionTexts) {
    struct Case {
        std::int32_t v;
        const char* text;
    };
    for (const Case c : {Case{20, "3.0"}, Case{19, "2.9"}, Case{0, "1.0"}, Case{255, "26.5"}, Case{9, "1.9"}})
        EXPECT_EQ(FormatClientVersion(c.v), c.text) << c.v;
    EXPECT_EQ(WrongVersionMessage(19, 20, 20), "Wrong version 2.9 version 3.0..3.0");
}
