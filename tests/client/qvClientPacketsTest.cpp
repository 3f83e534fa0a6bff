// Frames and packets: the daemon's channel against the test client's own
// encoder and decoder, over bytes (no sockets).
#include <gtest/gtest.h>

#include <functional>

#include "client/qvClientChannel.h"
#include "client/qvClientPackets.h"
#include "platform/DateTime.h"
#include "tests/support/qvTestClientHandshake.h"
#include "tests/support/qvTestClientPackets.h"

using namespace korvex;
namespace tc = korvex::testclient;

namespace {

// Bytes the client sent, read as the socket would: a read that asks for more
// than has arrived times out and takes nothing.
class BufferTransport : public IFrameTransport {
public:
    std::string In;
    std::vector<std::string> Out;
    bool Refuse = false;

    std::string ReadFrameBytes(std::size_t count) override {
        if (In.size() < count) throw EReadTimeout("Read timed out.");
        std::string out = In.substr(0, count);
        In.erase(0, count);
        return out;
    }
    void QueueFrame(std::string frame) override {
        if (Refuse) throw ESocketError("outgoing queue full");
        Out.push_back(std::move(frame));
    }
};

std::string TestBlock() {
    std::string block(256, '\0');
    for (int i = 0; i < 256; ++i) block[i] = static_cast<char>((i * 37 + 11) % 255);
    return block;
}

class Channel : public ::testing::Test {
protected:
    Channel() : keys(tc::KeysFromBlock(TestBlock())), session(keys.MakeSession()), channel(transport) {
        channel.SetKeys(keys.DaemonReceiveKey, keys.DaemonSendKey);
        channel.Closing = false;
    }

    std::unique_ptr<TCustomPacket> Receive(const std::string& bytes) {
        transport.In += bytes;
        return TCustomPacket::ReceivePacket(channel);
    }
    std::string Frame(const std::string& plaintext) const { return session.SealFrame(plaintext); }
    // A plaintext of type `type` with the given body length field and body.
    static std::string Raw(int type, std::int32_t bodyLength, const std::string& body, std::int32_t flags = 0) {
        return tc::EncodeRawPlaintext(tc::TypeWordWithBits(type), bodyLength, flags, body);
    }
    tc::Packet Sent(TCustomPacket& packet) {
        packet.SendPacket(channel);
        EXPECT_FALSE(transport.Out.empty());
        const std::string frame = transport.Out.back();
        const std::int32_t length = tc::ReadInt32BE(frame);
        EXPECT_EQ(static_cast<std::size_t>(length) + 4, frame.size());
        EXPECT_EQ(length % 8, 0);
        return session.OpenPacket(std::string_view(frame).substr(4));
    }

    tc::HandshakeKeys keys;
    tc::ClientCipherSession session;
    BufferTransport transport;
    TPacketChannel channel;
};

std::string Le(std::initializer_list<std::int32_t> values) {
    std::string out;
    for (auto v : values) tc::AppendInt32LE(out, v);
    return out;
}

}  // namespace

TEST_F(Channel, EveryClientPacketArrivesWithItsFields) {
    tc::StatusPacket status;
    status.Mask = 0x10001;
    status.Flags = 0x1000;
    status.ClientText = "STEAM_0:1:42";
    status.GameType = 7;
    status.FileListText = "a.wav";
    status.ConnectionText = "tracker";
    status.Values = {1, 2, 3, 4, -5};
    status.Processes = {{"hl.exe", 0xFFFFFFF0u, 3}, {"", 7, 0}};
    tc::FileListPacket files;
    files.Records.resize(2);
    files.Records[1][27] = 0xAB;
    tc::ProcessPacket process{1, 2, 3, 4, {}, {}};
    process.ProcessDigest[0] = 0x11;
    process.FileDigest[15] = 0xFF;

    struct Case {
        const char* name;
        tc::PacketBody body;
        std::function<void(TCustomPacket&)> check;
    };
    const std::vector<Case> cases = {
        {"message", tc::MessagePacket{2, -7, "client log line"},
         [](TCustomPacket& p) {
             auto& m = dynamic_cast<TMessagePacket&>(p);
             EXPECT_EQ(m.Code, 2);
             EXPECT_EQ(m.Param, -7);
             EXPECT_EQ(m.Text, "client log line");
         }},
        {"status", status,
         [](TCustomPacket& p) {
             auto& s = dynamic_cast<TStatusPacket&>(p);
             EXPECT_EQ(s.Mask, 0x10001);
             EXPECT_EQ(s.StatusFlags, 0x1000);
             EXPECT_EQ(s.ClientText, "STEAM_0:1:42");
             EXPECT_EQ(s.GameType, 7);
             EXPECT_EQ(s.FileListText, "a.wav");
             EXPECT_EQ(s.ConnectionText, "tracker");
             EXPECT_EQ(s.Value5, -5);
             ASSERT_EQ(s.Processes.size(), 2u);
             EXPECT_EQ(s.Processes[0].Name, "hl.exe");
             EXPECT_EQ(s.Processes[0].Size, 0xFFFFFFF0u);
             EXPECT_EQ(s.Processes[0].Flags, 3);
             EXPECT_EQ(s.Processes[1].Name, "");
             EXPECT_EQ(s.Processes[1].Size, 7u);
         }},
        {"file list", files,
         [](TCustomPacket& p) {
             auto& f = dynamic_cast<TFileListPacket&>(p);
             ASSERT_EQ(f.Records.size(), 2u);
             EXPECT_EQ(f.Records[1][27], 0xAB);
         }},
        {"process", process,
         [](TCustomPacket& p) {
             auto& r = dynamic_cast<TProcessPacket&>(p);
             EXPECT_EQ(r.FileStop, 4);
             EXPECT_EQ(r.ProcessDigest[0], 0x11);
             EXPECT_EQ(r.FileDigest[15], 0xFF);
         }},
        {"screenshot", tc::QVPacket{640, 480, 25, 123456, 2, 45000.25, 0},
         [](TCustomPacket& p) {
             auto& q = dynamic_cast<TQVPacket&>(p);
             EXPECT_EQ(q.Size, 123456);
             EXPECT_EQ(q.Method, 2);
             EXPECT_DOUBLE_EQ(q.Time, 45000.25);
         }},
        {"image chunk", tc::ImagePacket::Chunk(8192, std::string("\0\1jpeg", 6)),
         [](TCustomPacket& p) {
             auto& i = dynamic_cast<TImagePacket&>(p);
             EXPECT_EQ(i.Offset, 8192);
             EXPECT_TRUE(i.HasData);
             EXPECT_EQ(i.Data, std::string("\0\1jpeg", 6));
         }},
        {"search", tc::SearchPacket{0, 0, 4, {"*.dll", ""}},
         [](TCustomPacket& p) {
             auto& s = dynamic_cast<TSearchPacket&>(p);
             EXPECT_EQ(s.Options, 4);
             EXPECT_EQ(s.Patterns, (std::vector<std::string>{"*.dll", ""}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Receive(session.SealPacket(c.body, 0));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->PacketType, tc::PacketTypeOf(c.body));
        EXPECT_EQ(p->BodyLength, tc::BodyLengthFor(c.body));
        c.check(*p);
        EXPECT_TRUE(transport.In.empty());
    }
}

TEST_F(Channel, BadFramesAreRefusedWithTheirText) {
    const std::string tooShort = "Packet too short";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"length 0", tc::Int32BE(0), "Empty packet"},
        {"one past the limit", tc::Int32BE(1048577), "Packet size too large 1048577"},
        {"top bit set", tc::Int32BE(static_cast<std::int32_t>(0x80000008u)), "Packet size too large 2147483656"},
        {"type 14", Frame(Raw(14, 0, "")), "Unknown packet from client."},
        {"type 20", Frame(Raw(20, 0, "")), "Unknown packet from client."},
        {"type 9", Frame(Raw(9, 0, "")), "Unknown packet from client"},
        {"type 0", Frame(Raw(0, 0, "")), "Unknown packet from client"},
        {"type 32", Frame(Raw(32, 0, "")), "Unknown packet from client"},
        {"header without flags", Frame(std::string(8, '\0').replace(0, 4, Le({static_cast<std::int32_t>(
                                                                         tc::TypeWordWithBits(16))}))),
         tooShort},
        {"text count past the end", Frame(Raw(16, 0, Le({0, 0, 1000}) + "abc")), tooShort},
        {"huge text count", Frame(Raw(16, 0, Le({0, 0, 0x7FFFFFFF}))), tooShort},
        {"file records past the end", Frame(Raw(8, 0, Le({0x7FFFFFFF}))), tooShort},
        {"process body cut", Frame(Raw(7, 24, Le({1, 2, 3, 4}) + std::string(8, 'x'))), tooShort},
        {"process entries past the end",
         Frame(Raw(10, 40, Le({0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 1000}))), tooShort},
        {"process name past the end",
         Frame(Raw(10, 40, Le({0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 1, 5000, 0, 0}) + "hl")), tooShort},
        {"patterns past the end", Frame(Raw(21, 16, Le({0, 0, 0, 0x40000000}))), tooShort},
        {"image data past the end", Frame(Raw(18, 508, Le({0, 500}) + "abc")), tooShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh connection each: after a refused length there is no way back
        // into the stream.
        BufferTransport fresh;
        TPacketChannel connection(fresh);
        connection.SetKeys(keys.DaemonReceiveKey, keys.DaemonSendKey);
        fresh.In = c.bytes;
        try {
            TCustomPacket::ReceivePacket(connection);
            ADD_FAILURE() << "no error";
        } catch (const EPacket& e) {
            EXPECT_EQ(e.Message, c.message);
            EXPECT_EQ(e.ClassName(), "EPacket");
        }
    }
}

TEST_F(Channel, NegativeCountsMeanNoneAndImageDataNeedsAMatchingLength) {
    {
        auto p = Receive(Frame(Raw(16, 12, Le({1, 2, -5}))));
        EXPECT_EQ(dynamic_cast<TMessagePacket&>(*p).Text, "");
    }
    {
        auto p = Receive(Frame(Raw(8, 0, Le({-1}))));
        EXPECT_TRUE(dynamic_cast<TFileListPacket&>(*p).Records.empty());
    }
    {
        auto p = Receive(Frame(Raw(10, 40, Le({0, 0, -1, 0, -1, -1, 1, 2, 3, 4, 5, -3}))));
        EXPECT_TRUE(dynamic_cast<TStatusPacket&>(*p).Processes.empty());
    }
    {
        auto p = Receive(Frame(Raw(21, 16, Le({0, 0, 4, -2}))));
        EXPECT_TRUE(dynamic_cast<TSearchPacket&>(*p).Patterns.empty());
    }
    // Body length 8 + 4 but Count 3: a chunk without data, bytes or not.
    for (std::int32_t bodyLength : {12, 8, -1}) {
        SCOPED_TRACE(bodyLength);
        auto p = Receive(Frame(Raw(18, bodyLength, Le({0, 3}) + "abcd")));
        auto& image = dynamic_cast<TImagePacket&>(*p);
        EXPECT_FALSE(image.HasData);
        EXPECT_EQ(image.Count, 3);
    }
    auto p = Receive(Frame(Raw(18, 7, Le({0, -1}))));
    EXPECT_FALSE(dynamic_cast<TImagePacket&>(*p).HasData);
}

TEST_F(Channel, TheLargestFrameIsAccepted) {
    const std::string text(1048576 - 24, 'x');
    const std::string frame = session.SealPacket(tc::MessagePacket{2, 0, text});
    ASSERT_EQ(tc::ReadInt32BE(frame), 1048576);
    auto p = Receive(frame);
    EXPECT_EQ(dynamic_cast<TMessagePacket&>(*p).Text.size(), text.size());
}

TEST_F(Channel, AReadTimeOutResumesTheSameFrame) {
    const std::string frame = session.SealPacket(tc::MessagePacket{2, 0, "split across time-outs"});
    transport.In = frame.substr(0, 4);
    EXPECT_THROW(TCustomPacket::ReceivePacket(channel), EReadTimeout);
    EXPECT_EQ(channel.PendingLength(), tc::ReadInt32BE(frame));
    transport.In += frame.substr(4, 9);
    EXPECT_THROW(TCustomPacket::ReceivePacket(channel), EReadTimeout);
    EXPECT_EQ(channel.PendingLength(), tc::ReadInt32BE(frame));
    auto p = Receive(frame.substr(13));  // the socket kept the partial body
    EXPECT_EQ(dynamic_cast<TMessagePacket&>(*p).Text, "split across time-outs");
    EXPECT_EQ(channel.PendingLength(), -1);
}

// Many peers could each announce the largest frame and send no more: what
// it holds comes with its bytes.
TEST_F(Channel, AnAnnouncedLengthHoldsNoMemoryUntilItsBytesCome) {
    const std::string frame = session.SealPacket(tc::MessagePacket{2, 0, std::string(1048576 - 24, 'x')});
    transport.In = frame.substr(0, 4 + 100);
    for (int step = 0; step < 3; ++step) EXPECT_THROW(TCustomPacket::ReceivePacket(channel), EReadTimeout);
    EXPECT_LT(channel.ReceivingBytesHeld(), 4096u);
    auto p = Receive(frame.substr(4 + 100));
    EXPECT_EQ(dynamic_cast<TMessagePacket&>(*p).Text.size(), 1048576u - 24);
}

TEST_F(Channel, FlagsAccumulateAndTheFirstNonZeroFlagsAreTimed) {
    Receive(session.SealPacket(tc::MessagePacket{2, 0, "a"}, 0));
    EXPECT_EQ(channel.ClientFlags.load(), 0);
    EXPECT_EQ(channel.FirstFlagsTime.load(), 0);
    const double before = platform::Now();
    Receive(session.SealPacket(tc::MessagePacket{2, 0, "b"}, 0x1));
    const double first = channel.FirstFlagsTime.load();
    EXPECT_GE(first, before - 1e-6);
    Receive(session.SealPacket(tc::MessagePacket{2, 0, "c"}, 0x4));
    EXPECT_EQ(channel.ClientFlags.load(), 5);
    EXPECT_EQ(channel.FirstFlagsTime.load(), first);
    // Flags count even when the body then fails.
    EXPECT_THROW(Receive(Frame(Raw(16, 0, Le({0, 0, 99}), 0x10))), EPacket);
    EXPECT_EQ(channel.ClientFlags.load(), 0x15);
}

TEST_F(Channel, SentPacketsCarryTheLengthsTheClientExpects) {
    TMessagePacket empty("", 0, 0);
    TMessagePacket closing(RS_CLOSING_FORCED, qvToClient::Closing);
    TImagePacket big;
    big.Offset = 100;
    big.Count = 10000;
    TImagePacket all;
    all.Count = -1;
    TImagePacket withData;
    withData.HasData = true;
    withData.Data = "abc";
    TStatusPacket query(0xDA7F);
    TProcessPacket ranges;
    ranges.ProcessStart = 1;
    ranges.FileStop = 9;
    TQVPacket shot;
    shot.Width = 640;
    shot.Compression = 25;
    TSearchPacket search;
    search.Options = 4;
    search.Patterns = {"a.dll", "xyz"};

    struct Case {
        const char* name;
        TCustomPacket& packet;
        std::int32_t bodyLength;
        std::function<void(const tc::Packet&)> check;
    };
    const std::vector<Case> cases = {
        {"empty message", empty, 12,
         [](const tc::Packet& p) { EXPECT_EQ(p.As<tc::MessagePacket>(), (tc::MessagePacket{0, 0, ""})); }},
        {"closing notice", closing, 12 + 27,
         [](const tc::Packet& p) {
             EXPECT_EQ(p.As<tc::MessagePacket>(), (tc::MessagePacket{19, 0, "Closing connection (forced)"}));
         }},
        {"chunk request clamped", big, 8,
         [](const tc::Packet& p) { EXPECT_EQ(p.As<tc::ImagePacket>(), (tc::ImagePacket{100, 8192, std::nullopt})); }},
        {"request for all", all, 8, [](const tc::Packet& p) { EXPECT_EQ(p.As<tc::ImagePacket>().Count, -1); }},
        {"chunk with data", withData, 11,
         [](const tc::Packet& p) { EXPECT_EQ(p.As<tc::ImagePacket>().Data, std::optional<std::string>("abc")); }},
        {"status query", query, 40,
         [](const tc::Packet& p) {
             EXPECT_EQ(p.As<tc::StatusPacket>().Mask, 0xDA7F);
             EXPECT_TRUE(p.As<tc::StatusPacket>().Processes.empty());
         }},
        {"process query", ranges, 24,
         [](const tc::Packet& p) {
             EXPECT_EQ(p.As<tc::ProcessPacket>().ProcessStart, 1);
             EXPECT_EQ(p.As<tc::ProcessPacket>().FileStop, 9);
         }},
        {"screenshot request", shot, 28,
         [](const tc::Packet& p) {
             EXPECT_EQ(p.As<tc::QVPacket>().Width, 640);
             EXPECT_EQ(p.As<tc::QVPacket>().Compression, 25);
             EXPECT_NEAR(p.As<tc::QVPacket>().Time, platform::Now(), 1.0 / 24);
         }},
        {"search", search, 16 + 8 + 8,
         [](const tc::Packet& p) {
             EXPECT_EQ(p.As<tc::SearchPacket>().Patterns, (std::vector<std::string>{"a.dll", "xyz"}));
         }},
    };
    std::uint64_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tc::Packet p = Sent(c.packet);
        EXPECT_EQ(p.Type, c.packet.PacketType);
        EXPECT_EQ(p.BodyLength, c.bodyLength);
        EXPECT_EQ(p.Flags, 0);
        c.check(p);
        EXPECT_EQ(channel.SentPackets.load(), ++sent);
    }
}

TEST_F(Channel, NothingIsSentOnAClosingConnectionOrWhenTheQueueRefuses) {
    TMessagePacket line("hello", qvToClient::Write);
    channel.Closing = true;
    try {
        line.SendPacket(channel);
        ADD_FAILURE() << "sent on a closing connection";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Message, "Disconnecting connection");
    }
    EXPECT_TRUE(transport.Out.empty());

    channel.Closing = false;
    transport.Refuse = true;
    EXPECT_THROW(line.SendPacket(channel), ESocketError);
    EXPECT_EQ(channel.SentPackets.load(), 0u);
    // The refused frame leaves nothing behind in the sending stream.
    transport.Refuse = false;
    EXPECT_EQ(Sent(line).As<tc::MessagePacket>().Text, "hello");
}

TEST(PacketCodec, PlaintextDecodesAsTheChannelDoes) {
    TMessagePacket m("round trip", 26, 3);
    const std::string plain = EncodePacketPlaintext(m);
    auto back = DecodePacketPlaintext(plain);
    auto& r = dynamic_cast<TMessagePacket&>(*back);
    EXPECT_EQ(r.Text, "round trip");
    EXPECT_EQ(r.Code, 26);
    EXPECT_EQ(r.Param, 3);
    EXPECT_EQ(r.BodyLength, 22);
}
