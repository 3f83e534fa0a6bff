// Process and file checks end to end: the queries that reach the client
// program, its status answers bit by bit, tracker lines, process lists, file
// lists against the illegal-file table, digests and cheat-scan results.
#include <gtest/gtest.h>

#include <optional>

#include "tests/client/ClientProgramFixture.h"

namespace korvex {
namespace {

using namespace testing;
using Checks = ClientProgramFixture;

tc::StatusPacket Status(std::int32_t mask, std::int32_t flags) {
    tc::StatusPacket p;
    p.Mask = mask;
    p.Flags = flags;
    return p;
}

// The first status query from `from` on with this mask.
std::optional<tc::Packet> StatusQuery(const Program& program, std::int32_t mask, std::size_t from, int ms = 5000) {
    return program.WaitFor(
        [mask](const tc::Packet& p) { return p.Is<tc::StatusPacket>() && p.As<tc::StatusPacket>().Mask == mask; },
        ms, from);
}

// A variable of the first client and its value (none: not set).
struct Expect {
    const char* variable;
    std::optional<std::string> value;
};

void ExpectVariables(const std::vector<Expect>& expected) {
    TLockHold hold(GlobalCommandLock());
    TVariable& vars = *GetqvServer()->GetClient(0)->Variables();
    for (const Expect& e : expected)
        EXPECT_EQ(vars.HasName(e.variable) ? std::optional(vars.GetPair(e.variable)) : std::nullopt, e.value)
            << e.variable;
}

TEST_F(Checks, TheQueriesReachTheClientWithTheirMasksAndFields) {
    auto program = Connect();
    // The first queries of every connection.
    for (std::int32_t mask : {0xDA7F, 0x1081, 0x1007}) EXPECT_TRUE(StatusQuery(*program, mask, 0)) << mask;
    const auto first = program->WaitFor([](const tc::Packet& p) { return p.Is<tc::ProcessPacket>(); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->As<tc::ProcessPacket>(), (tc::ProcessPacket{400, 65500, 400, 65500, {}, {}}));

    std::size_t from = program->Received().size();
    EXPECT_EQ(Run(Path + ".checka3d"), "Command sent");
    EXPECT_TRUE(StatusQuery(*program, 0x100B, from));
    EXPECT_EQ(Run(Path + ".checkcustomfiles"), "Subdirectory required");
    EXPECT_EQ(Run(Path + ".checkcustomfiles sound/misc"), "Command sent");
    const auto sounds = StatusQuery(*program, 0x1101, from);
    ASSERT_TRUE(sounds);
    EXPECT_EQ(sounds->As<tc::StatusPacket>().FileListText, "sound/misc");

    {
        TLockHold hold(GlobalCommandLock());
        TqvClient* client = GetqvServer()->GetClient(0);
        client->QueryProcesses(true);
        client->QueryProcessChecksum_(1, 2, 3, 4);
        client->ScanCheats({"aimbot", "wallhack"}, false, true);
        client->ScanCheats({"x"}, true, false);
    }
    EXPECT_TRUE(StatusQuery(*program, 0x1481, from));
    const auto digests = program->WaitFor([](const tc::Packet& p) { return p.Is<tc::ProcessPacket>(); }, 5000, from);
    ASSERT_TRUE(digests);
    // By name, not by position: FileStart, FileStop, ProcessStart, ProcessStop.
    EXPECT_EQ(digests->As<tc::ProcessPacket>(), (tc::ProcessPacket{3, 4, 1, 2, {}, {}}));
    ASSERT_TRUE(program->WaitUntil([&](const std::vector<tc::Packet>& all) {
        int scans = 0;
        for (std::size_t i = from; i < all.size(); ++i) scans += all[i].Is<tc::SearchPacket>();
        return scans == 2;
    }));
    std::vector<tc::SearchPacket> scans;
    for (const tc::Packet& p : program->Received())
        if (p.Is<tc::SearchPacket>()) scans.push_back(p.As<tc::SearchPacket>());
    EXPECT_EQ(scans[0], (tc::SearchPacket{0, 0, 4, {"aimbot", "wallhack"}}));
    EXPECT_EQ(scans[1], (tc::SearchPacket{0, 0, 0, {"x"}}));
}

TEST_F(Checks, StatusAnswersSetTheClientsVariablesBitByBit) {
    Run("qvServer.var.set OnA3D var.set a3d %client");
    Run("qvServer.var.set OnConnTrackerUnavailable var.set untracked %client");
    auto program = Connect();
    {
        // Back to a client that has not said whether its game runs.
        TLockHold hold(GlobalCommandLock());
        GetqvServer()->GetClient(0)->Variables()->RemovePair("GameRunning");
    }
    auto withText = [](tc::StatusPacket p, std::string client, std::string connection, std::int32_t gameType = 0) {
        p.ClientText = std::move(client);
        p.ConnectionText = std::move(connection);
        p.GameType = gameType;
        return p;
    };
    const std::string tracker = "1.2.3.4:27960 5.6.7.8:1000 10.0.0.2:2000 17 86400";
    const struct {
        const char* name;
        tc::StatusPacket answer;
        std::vector<Expect> expect;
        std::vector<std::pair<std::string, int>> logged;  // how often each line is in the log by now
    } cases[] = {
        {"the first answer about the game", Status(0x1, 0x1), {{"GameRunning", "True"}, {"PrecachePossible", "True"}}, {}},
        {"the game stops", Status(0x1, 0x0), {{"GameRunning", "False"}, {"PrecachePossible", "False"}}, {}},
        {"it runs again: precaching stays off", Status(0x1, 0x1),
         {{"GameRunning", "True"}, {"PrecachePossible", "False"}}, {}},
        {"M bits without the mask", Status(0x0, 0x3A), {{"a3d", std::nullopt}, {"Wine-mode", std::nullopt}}, {}},
        {"M bits with it", Status(0x3A, 0x3A),
         {{"GameActive", "True"}, {"a3d", "True"}, {"Wine-mode", "True"}, {"w9x", "True"}},
         {{"Running A3D", 1}, {"Running on WINE mode", 1}, {"Running on W9x", 1}}},
        {"and cleared", Status(0x3A, 0x0),
         {{"GameActive", "False"}, {"a3d", "False"}, {"Wine-mode", "False"}, {"w9x", "False"}},
         {{"Running A3D", 1}}},
        {"a game id beats the Steam ids", withText(Status(0, 0x10004), "GID-1", ""),
         {{"IdClient", "GID-1"}, {"SteamIDs", std::nullopt}}, {{"Client side GameId is GID-1", 1}}},
        {"the same id again says nothing", withText(Status(0, 0x4), "GID-1", ""), {{"IdClient", "GID-1"}},
         {{"Client side GameId is GID-1", 1}}},
        {"Steam ids alone", withText(Status(0, 0x10000), "STEAM_0:1:2", ""), {{"SteamIDs", "STEAM_0:1:2"}}, {}},
        {"a tracker line", withText(Status(0, 0x800), "", tracker),
         {{"ConnServer", "1.2.3.4:27960"},
          {"ConnPublicIP", "5.6.7.8"},
          {"ConnPublicPort", "1000"},
          {"ConnLocalIP", "10.0.0.2"},
          {"ConnLocalPort", "2000"},
          {"ConnUserId", "17"},
          {"ConnTracked", "True"}},
         {{"Game connected to 1.2.3.4:27960", 1}}},
        {"the same line changes nothing", withText(Status(0, 0x800), "", tracker), {{"ConnServer", "1.2.3.4:27960"}},
         {{"Game connected to 1.2.3.4:27960", 1}}},
        {"four items are no line", withText(Status(0, 0x800), "", "s pa la u"), {{"ConnServer", "1.2.3.4:27960"}},
         {{"Game connected to s", 0}}},
        {"a time that is no number", withText(Status(0, 0x800), "", "s pa la u soon"),
         {{"ConnServer", "1.2.3.4:27960"}, {"ConnUserId", "17"}},
         {{"Connection tracker packet has unknown time format \"soon\"", 1}, {"Game connected to s", 1}}},
        {"a time past the year 9999", withText(Status(0, 0x800), "", "s pa la u 999999999999999"),
         {{"ConnServer", "1.2.3.4:27960"}},
         {{"Connection tracker packet has unknown time format \"999999999999999\"", 1}}},
        {"the player name beside a tracker line is not read", withText(Status(0, 0x4800), "", "s pa la u soon"),
         {{"ConnClientName", std::nullopt}}, {}},
        {"the player name", withText(Status(0, 0x4000), "", "\"Big Al\" 5"),
         {{"ConnClientName", "Big Al"}, {"Name", "Big Al"}, {"ConnUserId", std::nullopt}}, {}},
        // What would end a quote, split a command or start a log line is stored as "_".
        {"a hostile game id", withText(Status(0, 0x4), "G\";var.set pwned yes;\"", ""),
         {{"IdClient", "G__var.set pwned yes__"}}, {{"Client side GameId is G__var.set pwned yes__", 1}}},
        {"hostile Steam ids", withText(Status(0, 0x10000), "S`x'\r\n", ""), {{"SteamIDs", "S_x___"}}, {}},
        {"a hostile tracker line", withText(Status(0, 0x800), "", "s;x pa'\x01 la u\"q\" 86400"),
         {{"ConnServer", "s_x"}, {"ConnPublicAddress", "pa__"}, {"ConnUserId", "u_q_"}},
         {{"Game connected to s_x", 1}}},
        {"a hostile player name", withText(Status(0, 0x4000), "", "\"Al;\x1b[2J\" 5"),
         {{"ConnClientName", "Al__[2J"}, {"Name", "Al__[2J"}}, {}},
        {"no tracker", Status(0x200, 0x0), {{"ConnTrackerAvailable", "False"}}, {}},
        {"a tracker", Status(0x200, 0x200), {{"ConnTrackerAvailable", "True"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        program->Send(c.answer);
        Sync(*program);
        ExpectVariables(c.expect);
        for (const auto& [line, times] : c.logged) EXPECT_EQ(CountLogged(line, MSG_CLIENT_STATUS) +
                                                                 CountLogged(line, MSG_CLIENT_WARNING),
                                                             times)
            << line;
    }
    EXPECT_EQ(Run("var.a3d"), "\"" + Path + "\"");
    EXPECT_EQ(Run("var.untracked"), "\"" + Path + "\"");
    EXPECT_EQ(Events.Count("trackunavailable"), 1);
}

TEST_F(Checks, AGameTypeIsStoredByNameAndHalfLife2IsAskedForSteamIds) {
    auto program = Connect();
    // The game of unknown type that started was asked already.
    ASSERT_TRUE(StatusQuery(*program, 0x10001, 0));
    const struct {
        std::int32_t gameType;
        const char* stored;
        bool steamIds;
    } cases[] = {{6, "Quake3", false}, {7, nullptr, true}, {1, nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gameType);
        const std::size_t from = program->Received().size();
        tc::StatusPacket answer = Status(0, 0x40);
        answer.GameType = c.gameType;
        program->Send(answer);
        Sync(*program);
        const std::string stored = Var("GameType");
        if (c.stored) {
            EXPECT_EQ(stored, c.stored);
        }
        EXPECT_EQ(CountLogged("Is playing " + stored, MSG_CLIENT_STATUS), 1);
        EXPECT_EQ(StatusQuery(*program, 0x10001, from, c.steamIds ? 5000 : 200).has_value(), c.steamIds);
    }
}

TEST_F(Checks, ProcessListsAreReportedInOrderAndTheFlagsMarkSticks) {
    auto program = Connect();
    tc::StatusPacket answer = Status(0, 0x1080);
    answer.Processes = {{"game.exe", 1000, 1}, {"cheat.exe", 200, 2}};
    program->Send(answer);
    Sync(*program);
    const auto seen = Events.Copy();
    std::vector<std::string> processes;
    for (const auto& [what, value] : seen)
        if (what.starts_with("process ")) processes.push_back(what);
    EXPECT_EQ(processes, (std::vector<std::string>{"process 0/2 game.exe 1000 1", "process 1/2 cheat.exe 200 2"}));
    TLockHold hold(GlobalCommandLock());
    EXPECT_NE(GetqvServer()->GetClient(0)->FlagsMark() & 0x80000, 0u);
}

TEST_F(Checks, IllegalFilesAreReportedOncePerConnection) {
    Run("qvServer.var.set OnIllegalFile var.set file %client");
    Run("qvServer.var.set OnCustomFiles var.set custom %client");
    Run("qvServer.var.set OnIllegalFiles var.set illegal %client");
    {
        TLockHold hold(GlobalCommandLock());
        GetqvServer()->LoadIllegalFiles("any.dll\nbad.dll 100\nok.dll 100 abc\nlate.dll\n");
    }
    auto program = Connect();
    // 2004-05-06 07:08:10 in the packed form of file times.
    const std::string packed = std::to_string(((24u << 9 | 5u << 5 | 6u) << 16) | (7u << 11 | 8u << 5 | 5u));
    const struct {
        const char* name;
        std::string list;
        std::vector<Expect> expect;
        std::vector<std::string> events;
        bool illegalTrigger;
    } cases[] = {
        {"two of four are illegal", "ANY.DLL,5\r\nbad.dll,101\nok.dll,100,0,abc\nother.dll,1\n",
         {{"FoundIllegalFiles", "any.dll bad.dll"},
          {"FoundIllegalFile", "bad.dll"},
          {"FoundIllegalFileSize", "101"},
          {"CustomFiles", "any.dll,5\nbad.dll,101\nok.dll,100,0,abc\nother.dll,1\n"}},
         {"illegal any.dll 5 0  []", "illegal bad.dll 101 0  []"},
         true},
        {"the same files again", "any.dll,5\nbad.dll,101\n",
         {{"FoundIllegalFile", std::nullopt}, {"FoundIllegalFiles", std::nullopt}}, {}, false},
        {"a checksum that differs, with every field", "ok.dll,100," + packed + ",abd,7",
         {{"FoundIllegalFile", "ok.dll"},
          {"FoundIllegalFileChecksum", "abd"},
          {"FoundIllegalWavLength", "7"},
          {"FoundIllegalFileTime", platform::DateTimeToStr(platform::EncodeDate(2004, 5, 6) +
                                                           platform::EncodeTime(7, 8, 10, 0))}},
         {"illegal ok.dll 100 7 abd [" +
          platform::DateTimeToStr(platform::EncodeDate(2004, 5, 6) + platform::EncodeTime(7, 8, 10, 0)) + "]"},
         true},
        {"a file time that is no time", "late.dll,5,99999999999",
         {{"FoundIllegalFile", "late.dll"}, {"FoundIllegalFileTime", std::nullopt}},
         {"illegal late.dll 5 0  []"},
         true},
        {"what a listed line holds is stored clean, the lines kept", "a;b`c'.dll,1\x01\nlate.dll,\"5\";x",
         {{"CustomFiles", "a_b_c_.dll,1_\nlate.dll,_5__x"}},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Run("var.set illegal none");
        Run("var.set custom none");
        Events.Clear();
        tc::StatusPacket answer = Status(0, 0x100);
        answer.FileListText = c.list;
        program->Send(answer);
        Sync(*program);
        ExpectVariables(c.expect);
        std::vector<std::string> events;
        for (const auto& [what, value] : Events.Copy())
            if (what.starts_with("illegal ")) events.push_back(what);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(Run("var.custom"), "\"" + Path + "\"");
        EXPECT_EQ(Run("var.illegal"), c.illegalTrigger ? "\"" + Path + "\"" : "\"none\"");
    }
    EXPECT_EQ(Run("qvServer.count"), "1");
}

TEST_F(Checks, DigestsAreStoredInHexAndComparedExactly) {
    Run("qvServer.var.set OnIllegalProcessChecksum var.set badprocess %client");
    Run("qvServer.var.set OnIllegalFileChecksum var.set badfile %client");
    auto program = Connect();
    tc::Digest process{}, file{};
    for (std::uint8_t i = 0; i < 16; ++i) {
        process[i] = static_cast<std::uint8_t>(0xA0 + i);
        file[i] = static_cast<std::uint8_t>(i);
    }
    const std::string processHex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
    const std::string fileHex = "000102030405060708090a0b0c0d0e0f";
    // Written in upper case, the legal digest never equals the stored one.
    Run("qvServer.var.set LegalProcessChecksum A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    Run("qvServer.var.set LegalFileChecksum " + fileHex);
    // The first digest query goes unanswered; the command's gets the answer.
    ASSERT_TRUE(program->WaitFor([](const tc::Packet& p) { return p.Is<tc::ProcessPacket>(); }));
    program->SetDigests(process, file);
    EXPECT_EQ(Run(Path + ".checkchecksum"), "Command sent");
    ASSERT_TRUE(WaitUntil([&] { return Var("FileChecksum") == fileHex; }, 5000));
    Sync(*program);
    EXPECT_EQ(Var("ProcessChecksum"), processHex);
    EXPECT_EQ(CountLogged("Process Checksum " + processHex, MSG_CHECKSUMS), 1);
    EXPECT_EQ(CountLogged("File Checksum " + fileHex, MSG_CHECKSUMS), 1);
    EXPECT_EQ(Events.Count("process " + processHex), 1);
    EXPECT_EQ(Events.Count("file " + fileHex), 1);
    EXPECT_EQ(Run("var.badprocess"), "\"" + Path + "\"");
    EXPECT_EQ(Run("var.badfile"), "Unset variable");
}

TEST_F(Checks, CheatScanResultsAreRaisedAndLogged) {
    auto program = Connect();
    const struct {
        std::int32_t code, param, result;
    } cases[] = {{6, 9, -1}, {7, 9, -2}, {8, 3, 3}, {10, 9, -5}, {12, 9, -4}, {17, 9, -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Events.Clear();
        {
            TLockHold hold(GlobalCommandLock());
            GetqvServer()->GetClient(0)->Variables()->SetVarBoolean("GameActive", true);
        }
        const std::string text = "scan " + std::to_string(c.code);
        program->Send(tc::MessagePacket{c.code, c.param, text});
        Sync(*program);
        EXPECT_EQ(Events.Copy(), (std::vector<std::pair<std::string, int>>{{"cheatscan", c.result}}));
        EXPECT_EQ(CountLogged(text, MSG_CLIENT_EVENT), 1);
        EXPECT_EQ(Var("GameActive"), c.code == 12 ? "False" : "True");
    }
}

}  // namespace
}  // namespace korvex
