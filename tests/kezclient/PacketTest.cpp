// Packets and frames as the client writes and reads them.
#include <gtest/gtest.h>

#include <string>

#include "kez/CipherConstants.h"
#include "tests/support/qvTestClientPackets.h"

using namespace korvex::testclient;

namespace {

std::string Le(std::initializer_list<std::int32_t> values) {
    std::string out;
    for (auto v : values) AppendInt32LE(out, v);
    return out;
}

std::string Padded(std::string s) {
    s.resize((s.size() + 7) / 8 * 8, '\0');
    return s;
}

struct Named {
    const char* name;
    PacketBody body;
};

std::vector<Named> SampleBodies() {
    ProcessPacket process{1, 2, 3, 4, {}, {}};
    for (int i = 0; i < 16; ++i) {
        process.ProcessDigest[i] = static_cast<std::uint8_t>(i);
        process.FileDigest[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    FileListPacket files;
    files.Records.resize(2);
    files.Records[1][27] = 0xAB;
    StatusPacket status;
    status.Mask = 0x0F;
    status.Flags = -2;
    status.ClientText = "STEAM_0:1:1234";
    status.GameType = 7;
    status.FileListText = "custom.pk3";
    status.ConnectionText = "tracker line";
    status.Values = {1, -1, 3, 0x7FFFFFFF, 5};
    status.Processes = {{"hl2.exe", 0xFFFFFFF0u, 3}, {"", 0, 0}};
    QVPacket qv{640, 480, 75, 12345, 2, 46000.5, 0};
    SearchPacket search{0, 0, 4, {"*.dll", "", "aimbot"}};
    return {
        {"process", process},
        {"file list", files},
        {"status", status},
        {"empty status", StatusPacket{}},
        {"screenshot", qv},
        {"message", MessagePacket{2, -7, "a line of the client's log"}},
        {"empty message", MessagePacket{22, 99, ""}},
        {"image chunk", ImagePacket::Chunk(8192, std::string("\x00\x01\xFF jpeg bytes", 14))},
        {"image request", ImagePacket{0, 8192, std::nullopt}},
        {"search", search},
    };
}

}  // namespace

TEST(Packets, EveryTypeRoundTripsThroughThePlaintext) {
    for (const auto& s : SampleBodies()) {
        SCOPED_TRACE(s.name);
        const std::string plain = EncodePlaintext(s.body, 0x40);
        const Packet p = DecodePlaintext(Padded(plain));
        EXPECT_EQ(p.Type, PacketTypeOf(s.body));
        EXPECT_EQ(p.BodyLength, BodyLengthFor(s.body));
        EXPECT_EQ(p.Flags, 0x40);
        EXPECT_EQ(p.Body, s.body);
        EXPECT_EQ(p.Padding, Padded(plain).size() - plain.size());
    }
}

TEST(Packets, BodyLengthFieldAndBodySizePerClass) {
    struct Case {
        const char* name;
        PacketBody body;
        std::int32_t bodyLength;
        std::size_t bodyBytes;
    };
    const Case cases[] = {
        {"process: 48 bytes, written as 24", ProcessPacket{}, 24, 48},
        {"screenshot: 32 bytes, written as 28", QVPacket{}, 28, 32},
        {"message with empty text", MessagePacket{19, 0, ""}, 12, 12},
        {"message with text", MessagePacket{0, 0, "hello"}, 17, 17},
        {"status query", StatusPacket{}, 40, 48},
        {"status with client text", StatusPacket{1, 1, "abc", 0, "", "", {}, {}}, 43, 51},
        {"image request", ImagePacket{16, 100, std::nullopt}, 8, 8},
        {"image chunk", ImagePacket::Chunk(0, "12345"), 13, 13},
        {"search", SearchPacket{0, 0, 0, {"ab", "c"}}, 16 + 8 + 3, 16 + 8 + 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BodyLengthFor(c.body), c.bodyLength) << c.name;
        EXPECT_EQ(EncodeBody(c.body).size(), c.bodyBytes) << c.name;
    }
}

TEST(Packets, WireLayoutIsLittleEndianInsideTheBody) {
    const std::uint32_t word = EncodePacketType(MessagePacketType);
    const std::string body = EncodeBody(MessagePacket{22, 0x01020304, "hi"});
    EXPECT_EQ(EncodeRawPlaintext(word, 14, 5, body),
              Le({static_cast<std::int32_t>(word), 14, 5}) + std::string("\x16\0\0\0", 4) + std::string("\x04\x03\x02\x01", 4) +
                  std::string("\x02\0\0\0hi", 6));
    // A status query: everything zero or empty, no process entries.
    EXPECT_EQ(EncodeBody(StatusPacket{8, 0, "", 0, "", "", {}, {}}), Le({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // A process entry puts its name length first and its name last.
    StatusPacket one;
    one.Processes = {{"ab", 7, 9}};
    const std::string b = EncodeBody(one);
    EXPECT_EQ(b.substr(b.size() - 18), Le({1, 2, 7, 9}) + "ab");
}

TEST(Packets, DecoderReadsWhatTheDaemonMaySend) {
    const std::uint32_t msg = EncodePacketType(MessagePacketType);
    const std::uint32_t img = EncodePacketType(ImagePacketType);
    // A text count below 1 is the empty text and no bytes follow.
    Packet p = DecodePlaintext(Padded(EncodeRawPlaintext(msg, 12, 0, Le({0, 0, -5}))));
    EXPECT_EQ(p.As<MessagePacket>().Text, "");
    // A chunk request carries no data: its body length is 8 whatever Count says.
    p = DecodePlaintext(Padded(EncodeRawPlaintext(img, 8, 0, Le({0, 8192}))));
    EXPECT_FALSE(p.As<ImagePacket>().Data);
    EXPECT_EQ(p.As<ImagePacket>().Count, 8192);
    p = DecodePlaintext(Padded(EncodeRawPlaintext(img, 8, 0, Le({0, -1}))));
    EXPECT_FALSE(p.As<ImagePacket>().Data);
    p = DecodePlaintext(Padded(EncodeRawPlaintext(img, 7, 0, Le({0, -1}))));
    EXPECT_FALSE(p.As<ImagePacket>().Data) << "a negative count never carries data";
}

TEST(Packets, DecoderRejectsMalformedPlaintext) {
    const std::uint32_t msg = EncodePacketType(MessagePacketType);
    const std::uint32_t status = EncodePacketType(StatusPacketType);
    struct Case {
        const char* name;
        std::string plaintext;
    };
    const Case cases[] = {
        {"type 0", Padded(EncodeRawPlaintext(EncodePacketType(0), 0, 0, ""))},
        {"type 9", Padded(EncodeRawPlaintext(EncodePacketType(9), 0, 0, ""))},
        {"type 14", Padded(EncodeRawPlaintext(EncodePacketType(14), 0, 0, ""))},
        {"type 20", Padded(EncodeRawPlaintext(EncodePacketType(20), 0, 0, ""))},
        {"type 32", Padded(EncodeRawPlaintext(~korvex::cipher::PacketTypeMask, 0, 0, ""))},
        {"header cut short", std::string(8, '\0')},
        {"text longer than the frame", Padded(EncodeRawPlaintext(msg, 112, 0, Le({0, 0, 100}) + "abc"))},
        {"non-zero byte after the body", EncodeRawPlaintext(msg, 12, 0, Le({0, 0, 0})) + std::string("\0\0\0\x01", 4)},
        {"a whole block after the body",
         EncodeRawPlaintext(msg, 12, 0, Le({0, 0, 0})) + std::string(12, '\0')},
        {"process count beyond the frame",
         Padded(EncodeRawPlaintext(status, 40, 0, Le({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10000000})))},
        {"negative process count",
         Padded(EncodeRawPlaintext(status, 40, 0, Le({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1})))},
    };
    for (const auto& c : cases) EXPECT_THROW(DecodePlaintext(c.plaintext), EClientProtocol) << c.name;
}

TEST(Frames, LengthPrefixIsBigEndian) {
    EXPECT_EQ(Int32BE(0x01020304), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(ReadInt32BE(std::string("\xFF\xFF\xFF\xFE", 4)), -2);
    EXPECT_EQ(MakeFrame(std::string(16, 'x')).substr(0, 4), std::string("\0\0\0\x10", 4));
}

class SessionTest : public ::testing::Test {
protected:
    std::string receiveKey = std::string(153, '\x11') + "";
    std::string sendKey = std::string(143, '\x22');
    ClientCipherSession session{receiveKey, sendKey};
};

// The daemon reads with EncryptBlock under its receiving key and writes with
// DecryptBlock under its sending key; checked here with the bare cipher.
TEST_F(SessionTest, DirectionsMatchTheDaemonsFilters) {
    const std::string plain = EncodePlaintext(MessagePacket{16, 0, "client version 3.0"});
    const std::string frame = session.SealFrame(plain);
    ASSERT_EQ(ReadInt32BE(frame), static_cast<std::int32_t>(frame.size() - 4));
    ASSERT_EQ((frame.size() - 4) % 8, 0u);
    EXPECT_EQ(TransformPadded(BlowfishVariant(receiveKey), BlockTransform::Encrypt, frame.substr(4)), Padded(plain));

    const std::string reply = EncodePlaintext(MessagePacket{0, 0, "welcome"});
    const std::string sealed = TransformPadded(BlowfishVariant(sendKey), BlockTransform::Decrypt, reply);
    const Packet p = session.OpenPacket(sealed);
    EXPECT_EQ(p.As<MessagePacket>().Text, "welcome");
    EXPECT_EQ(session.DaemonSealFrame(reply).substr(4), sealed);
}

TEST_F(SessionTest, FramesOfTheDaemonMustBeWholeBlocks) {
    EXPECT_THROW(session.OpenCiphertext(std::string(13, 'x')), EClientProtocol);
}
