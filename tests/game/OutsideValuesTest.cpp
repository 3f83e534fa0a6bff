// Hostile values in a game server's status reply: what the server calls
// itself or its players is stored clean, so neither "save" and "load" nor a
// trigger's back-quoted read turns it into a command.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "GameFixtures.h"
#include "game/GameClient.h"
#include "game/StatusParsers.h"
#include "tests/support/FakeHalfLifeServer.h"

namespace korvex {
namespace {

using testing::GameServerFixture;
using testsupport::FakeHalfLifeServer;

class OutsideValues : public GameServerFixture {
protected:
    // Loads saved settings into a fresh list, one line at a time.
    void Reload(const std::string& saved) {
        FreeGlobalGameServerList();
        CreateGlobalGameServerList();
        List = GetGameServerList();
        for (const auto& line : SplitLines(saved)) Run(line);
    }
    bool Pwned() { return Run("var pwned") != "Unset variable pwned"; }
};

const std::string kHalfLifeRest =
    "version :  48/1.1.2.2/Stdio secure\n"
    "tcp/ip  :  1.2.3.4:27015\n"
    "map     :  de_dust2 at: 0 x, 0 y, 0 z\n"
    "players :  0 active (16 max)\n"
    "#      name userid uniqueid frag time ping loss adr\n"
    "0 users\n";

TEST_F(OutsideValues, AHostnameIsSavedAsOneCommandAndLoadsBackClean) {
    const struct {
        const char* Name;
        std::string Hostname;  // as the header line carries it
        std::string Stored;    // lower-cased and cleaned
    } cases[] = {
        {"QuotesAndSemicolons", "evil\";var.set pwned yes;\"", "evil__var.set pwned yes__"},
        {"CarriageReturns", "evil\rinput.add bd tcp 27888 127.0.0.1\rinput.bd.enable",
         "evil_input.add bd tcp 27888 127.0.0.1_input.bd.enable"},
        {"LineFeedInsideQuotes", "\"a\nvar.set pwned yes\"", "_a_var.set pwned yes_"},
        {"BackQuotes", "a`var.set pwned yes'b", "a_var.set pwned yes_b"},
        {"NulAndTab", std::string("a\0b\tc", 5), "a_b_c"},
    };
    FakeHalfLifeServer hl;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        AddServer("s1", "hl", hl.Port());
        hl.SetStatusReply("hostname:  " + c.Hostname + "\n" + kHalfLifeRest);
        ASSERT_EQ(Run("gs.s1.status"), "done.");
        EXPECT_EQ(List->FindByName("s1")->Variables()->GetPair(GS_SERVERNAME), c.Stored);

        const std::string saved = RemoveEmptyLines(List->Settings());
        Reload(saved);
        EXPECT_FALSE(Pwned());
        ASSERT_NE(List->FindByName("s1"), nullptr);
        EXPECT_EQ(List->FindByName("s1")->Variables()->GetPair(GS_SERVERNAME), c.Stored);
        EXPECT_EQ(RemoveEmptyLines(List->Settings()), saved);
        Run("gs.s1.destroy");
    }
}

TEST_F(OutsideValues, APlayersValuesAreReadBackByATriggerAsOneWord) {
    const std::string hostile = "id\";var.set pwned yes;\"";
    const std::string clean = "id__var.set pwned yes__";
    const struct {
        const char* Name;
        const char* GameType;
        std::string Reply;
        const char* Variable;
    } cases[] = {
        {"HalfLifeUniqueId", "hl",
         "hostname: h\nversion : v\ntcp/ip  : 1.2.3.4:1\nmap     : m\nplayers : 1\n"
         "#      name userid uniqueid frag time ping loss adr\n"
         "# 1 \"Ann\" 12 " + hostile + " 5 10:23 45 0 10.0.0.1:27005\n",
         "UniqueId"},
        {"SourceState", "hl2",
         "hostname: h\nversion : v\nudp/ip  : 1.2.3.4:1\nmap     : m\nplayers : 1\n"
         "# userid name uniqueid connected ping loss state adr\n"
         "#  2 \"Ann\" STEAM_0:0:3 05:12 50 1 " + hostile + " 10.0.0.9:27005\n",
         "State"},
        {"QuakeGuid", "cod",
         "map: m\n"
         "num score ping guid name lastmsg address qport rate\n"
         "--- ----- ---- ---- ---- ------- ------- ----- ----\n"
         "  3 10 99 " + hostile + " Ann 50 192.168.1.5:28960 4321 5000\n",
         "UniqueId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TGameServer* server = AddServer("s1", c.GameType, 27960);
        ASSERT_EQ(Handle("s1", true, c.Reply), "done.");
        ASSERT_EQ(server->GetPlayerList().size(), 1u);
        TGameClient* player = server->GetPlayerList()[0];
        EXPECT_EQ(player->Variables()->GetPair(c.Variable), clean);
        player->RunTrigger(std::string("var.set got `%player.var.") + c.Variable + "'");
        EXPECT_FALSE(Pwned());
        EXPECT_EQ(Run("var.got.noquotes"), clean);
        Run("gs.s1.destroy");
    }
}

// A Half-Life reply that lists these players (name, user id), all at 10.0.0.1.
std::string HalfLifeReply(const std::vector<std::pair<std::string, int>>& players) {
    std::string reply = "hostname: h\n" + kHalfLifeRest;
    for (const auto& [name, userId] : players)
        reply += "# 1 \"" + name + "\" " + std::to_string(userId) + " STEAM_0:1:" + std::to_string(userId) +
                 " 5 10:23 45 0 10.0.0.1:27005\n";
    return reply;
}

// Players named after the server's commands, its settings or an id take a
// suffix, so the server's own words and the players' paths mean what they
// say; the names as sent stay with the players.
TEST_F(OutsideValues, PlayersNamedLikeTheServersWordsTakeASuffix) {
    TGameServer* server = AddServer("s1", "hl", 27960);
    const std::vector<std::pair<std::string, int>> players = {
        {"disable", 11}, {"[1]", 12},      {"var", 13}, {"RconPassword", 14}, {"status", 15},
        {"onstatus", 16}, {"AuthLevel", 18}, {"Ann", 17}};
    ASSERT_EQ(Handle("s1", true, HalfLifeReply(players)), "done.");
    EXPECT_EQ(Run("gs.s1.list"), "[1] disable2\n[2] [1]2\n[3] var2\n[4] RconPassword2\n[5] status2\n[6] onstatus2\n"
                                 "[7] AuthLevel2\n[8] Ann\n");
    for (TGameClient* player : server->GetPlayerList()) {
        EXPECT_EQ(player->Variables()->GetPair(GC_NAME), player->Name());
        EXPECT_EQ(SanitisedPlayerName(player->RealName) + (player->Name() == "Ann" ? "" : "2"), player->Name());
    }
    EXPECT_EQ(Run("gs.s1.[1].self"), "gameserver.s1.[1]");
    EXPECT_EQ(Run("gs.s1.[1].userid"), "\"11\"");
    EXPECT_EQ(Run("gs.s1.var.set x 1"), "variable \"x\" set as \"1\"");
    EXPECT_EQ(Run("gs.s1.rconpassword"), "\"secret\"");
    EXPECT_EQ(Run("gs.s1.authlevel 5"), "variable \"authlevel\" set as \"5\"");
    EXPECT_EQ(Run("gs.s1.disable"), "disabled");
    EXPECT_FALSE(server->Enabled());
    EXPECT_EQ(Run("gs.s1.enable"), "enabled");

    // A later pass keeps the names; a player that takes a reserved name is
    // mended as a new one is.
    ASSERT_EQ(Handle("s1", true, HalfLifeReply({{"disable", 11}, {"[1]", 12}, {"help", 17}})), "done.");
    EXPECT_EQ(Run("gs.s1.list"), "[1] disable2\n[2] [1]2\n[8] help2\n");
    EXPECT_EQ(server->FindByID(8)->RealName, "help");
}

// Every unauthenticated player's trigger kicks that player, whatever the
// others are called: a player named like another's id does not take its place.
TEST_F(OutsideValues, AnUnauthedTriggerKicksItsOwnPlayer) {
    FakeHalfLifeServer hl;
    AddServer("s1", "hl", hl.Port());
    hl.SetStatusReply(HalfLifeReply({{"[2]", 12}, {"Victim", 13}}));
    Run("gs.s1.var.set OnPlayerUnauthed %player.kick");
    ASSERT_EQ(Run("gs.s1.status"), "done.");
    std::vector<std::string> kicks;
    for (const std::string& command : hl.Commands())
        if (command.rfind("kick", 0) == 0) kicks.push_back(command);
    EXPECT_EQ(kicks, (std::vector<std::string>{"kick # 12 ", "kick # 13 "}));
}

}  // namespace
}  // namespace korvex
