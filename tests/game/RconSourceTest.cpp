// The Source rcon client over TCP against a fake Source server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "game/Rcon.h"
#include "tests/support/FakeSourceServer.h"

namespace korvex {
namespace {

using testsupport::FakeSourceServer;
using Packets = std::vector<std::string>;

TRconOptions Quick() {
    TRconOptions options = TDastri::DefaultOptions();
    options.ReadTimeoutMs = 200;
    return options;
}

TEST(TDastri, AuthenticatesThenExecutesWithOneRequestId) {
    FakeSourceServer server;
    TDastri rcon("127.0.0.1", server.Port(), Quick());
    std::string reply = "stale";
    ASSERT_TRUE(rcon.SendRCon("sv_cheats 0; status", "secret", reply));
    EXPECT_EQ(reply, "ran sv_cheats 0; status");

    auto received = server.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].Type, 3);
    EXPECT_EQ(received[0].Body, "secret");
    EXPECT_EQ(received[0].Size, 4 + 4 + 6 + 1 + 1);
    EXPECT_EQ(received[1].Type, 2);
    EXPECT_EQ(received[1].Body, "sv_cheats 0; status");
    EXPECT_EQ(received[1].Id, received[0].Id);
    EXPECT_GE(received[0].Id, 5);
    EXPECT_LE(received[0].Id, 500004);
    for (const auto& p : received) EXPECT_EQ(p.Second, "");
    EXPECT_TRUE(server.Malformed().empty());
}

TEST(TDastri, AWrongPasswordEndsBeforeTheCommand) {
    FakeSourceServer server;
    TDastri rcon("127.0.0.1", server.Port(), Quick());
    std::string reply;
    EXPECT_FALSE(rcon.SendRCon("status", "wrong", reply));
    EXPECT_EQ(reply, "Bad rconpassword.");
    EXPECT_EQ(server.Received().size(), 1u);
}

struct SourceCase {
    const char* Name;
    // What the server sends for the authenticate request (id = the client's).
    std::function<Packets(std::int32_t id)> Auth;
    // What the server sends for the command.
    std::function<Packets(std::int32_t id)> Exec;
    bool Expected;
    std::string ExpectedReply;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.Name; }

Packets RealAuth(std::int32_t id) { return {FakeSourceServer::Encode(id, 0, ""), FakeSourceServer::Encode(id, 2, "")}; }
Packets Output(std::int32_t id) { return {FakeSourceServer::Encode(id, 0, "output")}; }

std::vector<SourceCase> SourceCases() {
    using S = FakeSourceServer;
    return {
        {"AnAuthAnswerWithoutTheEmptyPacketFirst", [](auto id) { return Packets{S::Encode(id, 2, "")}; }, Output, true,
         "output"},
        {"AnAuthAnswerWithAnotherId", [](auto id) { return Packets{S::Encode(id + 1, 2, "")}; }, Output, false,
         "Bad auth id response."},
        {"AnOutputAnswerWithIdMinusOne", RealAuth, [](auto) { return Packets{S::Encode(-1, 0, "denied")}; }, false,
         "Bad rconpassword. denied"},
        {"AnAnswerOfAnotherType", RealAuth, [](auto id) { return Packets{S::Encode(id, 2, "what")}; }, false,
         "Unexpected exec response what"},
        {"AnOutputWithAnotherId", RealAuth, [](auto id) { return Packets{S::Encode(id + 7, 0, "output")}; }, false,
         "Bad auth id response."},
        {"OnlyTheFirstOutputPacketIsRead", RealAuth,
         [](auto id) { return Packets{S::Encode(id, 0, "first"), S::Encode(id, 0, "second")}; }, true, "first"},
        {"TheBodyEndsAtItsFirstNul", RealAuth,
         [](auto id) { return Packets{S::EncodeRaw(8 + 9, id, 0, std::string("one\0two\0\0", 9))}; }, true, "one"},
        {"ABodyWithoutNulIsEmpty", RealAuth, [](auto id) { return Packets{S::EncodeRaw(8 + 4, id, 0, "abcd")}; }, true,
         ""},
    };
}

class SourceExchange : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceExchange, Reply) {
    const SourceCase& c = GetParam();
    FakeSourceServer::Behaviour behaviour;
    behaviour.AuthAnswer = [&c](std::int32_t id, bool) { return c.Auth(id); };
    behaviour.ExecAnswer = [&c](std::int32_t id, const std::string&) { return c.Exec(id); };
    FakeSourceServer server(behaviour);
    TDastri rcon("127.0.0.1", server.Port(), Quick());
    std::string reply = "stale";
    EXPECT_EQ(rcon.SendRCon("status", "secret", reply), c.Expected);
    EXPECT_EQ(reply, c.ExpectedReply);
}

INSTANTIATE_TEST_SUITE_P(TDastri, SourceExchange, ::testing::ValuesIn(SourceCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A packet larger than the limit is read up to the limit; the rest of it is
// dropped so that the next packet is read from its own size field.
TEST(TDastri, APacketOverTheSizeLimitKeepsTheStreamInStep) {
    struct Row {
        std::int32_t Limit;
        std::int32_t Size;
    };
    for (Row row : {Row{SOURCE_PACKET_LIMIT, 100000}, Row{8202, 9000}}) {
        FakeSourceServer::Behaviour behaviour;
        int execs = 0;
        behaviour.ExecAnswer = [&](std::int32_t id, const std::string& command) {
            if (execs++ > 0) return Packets{FakeSourceServer::Encode(id, 0, "ran " + command)};
            std::string rest = std::string("big") + std::string(1, '\0');
            rest.resize(static_cast<std::size_t>(row.Size - 8), 'z');
            return Packets{FakeSourceServer::EncodeRaw(row.Size, id, 0, rest)};
        };
        FakeSourceServer server(behaviour);
        TRconOptions options = Quick();
        options.PacketSizeLimit = row.Limit;
        TDastri rcon("127.0.0.1", server.Port(), options);
        std::string reply;
        EXPECT_TRUE(rcon.SendRCon("cvarlist", "secret", reply));
        EXPECT_EQ(reply, "big");
        EXPECT_TRUE(rcon.SendRCon("status", "secret", reply)) << reply;
        EXPECT_EQ(reply, "ran status");
    }
}

TEST(TDastri, ABodyPastTheLimitIsCutAtTheLimit) {
    FakeSourceServer::Behaviour behaviour;
    behaviour.ExecAnswer = [](std::int32_t id, const std::string&) {
        return Packets{FakeSourceServer::Encode(id, 0, std::string(9000, 'y'))};
    };
    FakeSourceServer server(behaviour);
    TRconOptions options = Quick();
    options.PacketSizeLimit = 8202;
    TDastri rcon("127.0.0.1", server.Port(), options);
    std::string reply;
    // The kept 8194 bytes hold no NUL: a cut reply keeps them all.
    EXPECT_TRUE(rcon.SendRCon("status", "secret", reply));
    EXPECT_EQ(reply, std::string(8202 - 8, 'y'));
}

TEST(TDastri, ASilentServerRaisesAReadTimeout) {
    FakeSourceServer server({"secret", {}, {}, /*Silent=*/true, false, {}});
    TDastri rcon("127.0.0.1", server.Port(), Quick());
    std::string reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(rcon.SendRCon("status", "secret", reply), EReadTimeout);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 1200);
}

TEST(TDastri, TheDefaultReadTimeoutIs3500Ms) {
    FakeSourceServer server({"secret", {}, {}, /*Silent=*/true, false, {}});
    TDastri rcon("127.0.0.1", server.Port());
    std::string reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(rcon.SendRCon("status", "secret", reply), EReadTimeout);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 3500);
    EXPECT_LT(ms, 4500);
}

TEST(TDastri, AServerThatHangsUpRaisesConnectionClosed) {
    FakeSourceServer server({"secret", {}, {}, false, /*CloseOnRequest=*/true, {}});
    TDastri rcon("127.0.0.1", server.Port(), Quick());
    std::string reply;
    EXPECT_THROW(rcon.SendRCon("status", "secret", reply), EConnectionClosed);
}

TEST(TDastri, ARefusedConnectionRaisesFromTheConstructor) {
    int port;
    {
        FakeSourceServer gone;
        port = gone.Port();
    }
    EXPECT_THROW(TDastri("127.0.0.1", port, Quick()), ESocketError);
}

TEST(TDastri, AServerThatNeverAnswersTheAuthenticationIsCutOff) {
    FakeSourceServer::Behaviour behaviour;
    behaviour.AuthAnswer = [](std::int32_t id, bool) {
        Packets flood;
        for (int i = 0; i < 30; ++i) flood.push_back(FakeSourceServer::Encode(id, 0, "noise"));
        return flood;
    };
    FakeSourceServer server(behaviour);
    TRconOptions options = Quick();
    options.MaxDatagrams = 10;
    TDastri rcon("127.0.0.1", server.Port(), options);
    std::string reply;
    EXPECT_THROW(rcon.SendRCon("status", "secret", reply), ESocketError);
}

// A server whose size field announces 2,000,000,000 bytes and that keeps
// sending: the exchange ends at its deadline or its byte cap. Cut in the
// output packet, the body read so far is the answer; cut in a packet before
// the authentication answer, the exchange fails.
TEST(TDastri, AServerThatKeepsSendingIsCutOff) {
    constexpr std::int32_t kAnnounced = 2000000000;
    const std::string kPiece(60 * 1024, 'z');
    struct Row {
        const char* Name;
        bool AfterAuth;
        int DripDelayMs;
        int DeadlineMs;
        std::size_t MaxBytes;
        const char* Cut;  // the end of CutReason
    };
    const Row rows[] = {
        {"output dripping", false, 50, 1500, 1024 * RCON_RECEIVE_BUFFER, "deadline of 1500 ms"},
        {"output flooding", false, 0, 10000, 1 << 20, "passed 1048576 bytes"},
        {"before the authentication answer, dripping", true, 50, 1500, 1024 * RCON_RECEIVE_BUFFER,
         "deadline of 1500 ms"},
        {"before the authentication answer, flooding", true, 0, 10000, 1 << 20, "passed 1048576 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        FakeSourceServer::Behaviour behaviour;
        const std::string head = "partial" + std::string(1, '\0');
        if (row.AfterAuth)
            behaviour.AuthAnswer = [&](std::int32_t id, bool) {
                return Packets{FakeSourceServer::EncodeRaw(kAnnounced, id, 0, head)};
            };
        else
            behaviour.ExecAnswer = [&](std::int32_t id, const std::string&) {
                return Packets{FakeSourceServer::EncodeRaw(kAnnounced, id, 0, head)};
            };
        behaviour.Drip = {kPiece, row.DripDelayMs, row.AfterAuth};
        FakeSourceServer server(behaviour);
        TRconOptions options = TDastri::DefaultOptions();
        options.ExchangeDeadlineMs = row.DeadlineMs;
        options.MaxAnswerBytes = row.MaxBytes;
        TDastri rcon("127.0.0.1", server.Port(), options);
        std::string reply;
        if (row.AfterAuth) {
            EXPECT_THROW(rcon.SendRCon("status", "secret", reply), ERconAnswerCut);
        } else {
            EXPECT_TRUE(rcon.SendRCon("status", "secret", reply));
            EXPECT_EQ(reply, "partial");
        }
        const std::string cut = rcon.CutReason();
        EXPECT_EQ(cut.substr(cut.size() - std::min(cut.size(), std::strlen(row.Cut))), row.Cut) << cut;
    }
}

TEST(TDastri, GameTagAndClassName) {
    FakeSourceServer server;
    TDastri rcon("127.0.0.1", server.Port());
    EXPECT_EQ(rcon.GameTag(), "HL2");
    EXPECT_EQ(rcon.ClassName(), "TDastri");
}

}  // namespace
}  // namespace korvex
