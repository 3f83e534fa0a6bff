// Status passes without a network: reply texts, as an exchange hands them
// over, through HandleStatusResult into the server's variables and players.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "GameFixtures.h"
#include "game/GameClient.h"

namespace korvex {
namespace {

using testing::GameServerFixture;

// Every player as "[id] name" and its variables, in list order.
// What the parse gave each player; the matching pass after it adds
// "Authenticated" and "AuthValue" (tests/game/MatchingTest.cpp).
std::vector<std::string> Players(TGameServer& server) {
    std::vector<std::string> out;
    for (TGameClient* player : server.GetPlayerList()) {
        std::string line = "[" + std::to_string(player->Id()) + "] " + player->Name();
        for (const auto& pair : player->Variables()->GetSnapShot())
            if (pair.Name != GC_AUTHED && pair.Name != GC_AUTHVALUE) line += " " + pair.Name + "=" + pair.Value;
        out.push_back(line);
    }
    return out;
}

std::string Header(TGameServer& server) {
    TStringArray values;
    for (const std::string* name : {&GS_SERVERNAME, &GS_PUBLICADDRESS, &GS_VERSION, &GS_MAP, &GS_PLAYERSSTRING})
        values.push_back(server.Variables()->GetPair(*name));
    return Implode(values, "|");
}

const std::string kHalfLifeTop =
    "hostname:  My Server\n"
    "version :  48/1.1.2.2/Stdio secure\n"
    "tcp/ip  :  1.2.3.4:27015\n"
    "map     :  De_Dust2 at: 0 x, 0 y, 0 z\n"
    "players :  2 active (16 max)\n"
    "#      name userid uniqueid frag time ping loss adr\n";
const std::string kAnn = "# 1 \"Ann\" 12 STEAM_0:1:77 5 10:23 45 0 10.0.0.1:27005\n";
const std::string kBob = "# 2 \"B;ob\" 13 VALVE_ID_LAN 1 1:02:03 50 3 10.0.0.2:27006\n";
const std::string kHalfLifeHeader = "my server|1.2.3.4:27015|48/1.1.2.2/stdio secure|de_dust2|2 active (16 max)";
const std::string kAnnPlayer =
    "[1] Ann IP=10.0.0.1 Loss=0 Name=Ann Online=True Ping=45 Port=27005 Score=5 Time=00:10:23 "
    "UniqueId=steam_0:1:77 UserId=12";
const std::string kBobPlayer =
    "[2] B_ob IP=10.0.0.2 Loss=3 Name=B_ob Online=True Ping=50 Port=27006 Score=1 Time=01:02:03 UserId=13";

const std::string kQuakeTop =
    "map: q3DM17\n"
    "num score ping name            lastmsg address               qport rate\n"
    "--- ----- ---- --------------- ------- --------------------- ----- -----\n";
const std::string kDups =
    "  0     5   50 Dup                   0 127.0.0.1:27960       111 25000\n"
    "  1     6   60 Dup                   0 127.0.0.2:27960       222 25000\n";
const std::string kWolf = "  2     7   70 Big Bad Wolf          9 127.0.0.3:27960       333 25000\n";

struct PassCase {
    const char* Name;
    const char* GameType;
    std::vector<std::pair<bool, std::string>> Passes;  // exchange result and reply, in order
    std::string Text;                                  // of the last pass
    std::vector<std::string> Players;
    std::string Header;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.Name; }

std::vector<PassCase> Cases() {
    return {
        {"HalfLifeFillsPlayersAndHeader", "hl", {{true, kHalfLifeTop + kAnn + kBob + "2 users\n"}}, "done.",
         {kAnnPlayer, kBobPlayer}, kHalfLifeHeader},
        {"APlayerThatIsNoLongerListedIsRemoved", "hl",
         {{true, kHalfLifeTop + kAnn + kBob}, {true, kHalfLifeTop + kBob}}, "done.", {kBobPlayer}, kHalfLifeHeader},
        {"TooFewLinesChangeNothing", "hl", {{true, kHalfLifeTop + kAnn + kBob}, {true, "a\nb\nc\nd\ne\nf"}},
         "Status error, got back too few lines 6, atleast 7 was expected \"a\nb\nc\nd\ne\nf\"", {kAnnPlayer, kBobPlayer},
         kHalfLifeHeader},
        {"ALineWithABadNumberMakesNoPlayer", "hl",
         {{true, kHalfLifeTop + kAnn + "# 2 \"Cy\" 14 STEAM_0:1:9 x 1:02:03 50 3 10.0.0.3:27006\n"}}, "done.",
         {kAnnPlayer}, kHalfLifeHeader},
        {"ABanOnTheFirstLine", "hl", {{true, "\nYou have been banned from this server.\n"}},
         "You have been banned from s1", {}, "||||"},
        {"ABanWinsOverARefusedPassword", "hl", {{false, "You have been banned. Bad rcon_password.\n"}},
         "You have been banned from s1", {}, "||||"},
        {"PlayersNamedLikeRefusalsArePlayers", "hl",
         {{true, kHalfLifeTop + "# 1 \"you have been kicked\" 12 STEAM_0:1:77 5 10:23 45 0 10.0.0.1:27005\n" +
                     "# 2 \"Bad rcon_password\" 13 STEAM_0:1:78 5 10:23 45 0 10.0.0.2:27005\n"}},
         "done.",
         {"[1] you have been kicked IP=10.0.0.1 Loss=0 Name=you have been kicked Online=True Ping=45 Port=27005 "
          "Score=5 Time=00:10:23 UniqueId=steam_0:1:77 UserId=12",
          "[2] Bad rcon_password IP=10.0.0.2 Loss=0 Name=Bad rcon_password Online=True Ping=45 Port=27005 Score=5 "
          "Time=00:10:23 UniqueId=steam_0:1:78 UserId=13"},
         kHalfLifeHeader},
        {"ARefusedPasswordInASuccessfulExchange", "hl", {{true, "Bad rcon_password.\n"}}, "Wrong password on s1", {},
         "||||"},
        {"AFailedExchangeAnswersItsText", "hl", {{false, "Server IP not specified, use .IP variable"}},
         "Server IP not specified, use .IP variable", {}, "||||"},
        {"AFailureWithPasswordBelowItsFirstLine", "q3", {{false, "no answer\nread the password notes"}},
         "no answer\nread the password notes", {}, "||||"},
        {"AGameWithoutAParser", "bf", {{true, kQuakeTop + kWolf}}, "Unsupported game type", {}, "||||"},
        {"SourceKeepsTheStateAndNoScore", "hl2",
         {{true,
           "hostname: Src\nversion : 1.0.0.34/7 3325 secure\nbuild   : 4044\nudp/ip  :  5.6.7.8:27015\n"
           "map     : cs_office at: 0 x\nplayers : 1 (16 max)\n"
           "# userid name uniqueid connected ping loss state adr\n"
           "#  2 \"Ann\" STEAM_0:0:3 05:12 50 1 active 10.0.0.9:27005\n"}},
         "done.",
         {"[1] Ann IP=10.0.0.9 Loss=1 Name=Ann Online=True Ping=50 Port=27005 State=active Time=00:05:12 "
          "UniqueId=steam_0:0:3 UserId=2"},
         "src|5.6.7.8:27015|4044|cs_office|1 (16 max)"},
        {"QuakePlayersOfOneNameKeepTheirLeaves", "q3", {{true, kQuakeTop + kDups + kWolf}, {true, kQuakeTop + kDups + kWolf}},
         "done.",
         {"[1] Dup Index=0 IP=127.0.0.1 LastMsg=0 Name=Dup Online=True Ping=50 Port=27960 QPort=111 Rate=25000 Score=5",
          "[2] Dup2 Index=1 IP=127.0.0.2 LastMsg=0 Name=Dup2 Online=True Ping=60 Port=27960 QPort=222 Rate=25000 Score=6",
          "[3] Big Bad Wolf Index=2 IP=127.0.0.3 LastMsg=9 Name=Big Bad Wolf Online=True Ping=70 Port=27960 QPort=333 "
          "Rate=25000 Score=7"},
         "|||q3dm17|"},
        {"QuakeGuidOfZeroSetsNoUniqueId", "cod",
         {{true,
           "map: mp_carentan\n"
           "num score ping guid                             name            lastmsg address               qport rate\n"
           "  3    10   99 ABCDEF0123456789ABCDEF0123456789 Cap         50 192.168.1.5:28960     4321 5000\n"
           "  4     0   30 0 Lone 0 192.168.1.6:28960 1 2\n"}},
         "done.",
         {"[1] Cap Index=3 IP=192.168.1.5 LastMsg=50 Name=Cap Online=True Ping=99 Port=28960 QPort=4321 Rate=5000 "
          "Score=10 UniqueId=abcdef0123456789abcdef0123456789",
          "[2] Lone Index=4 IP=192.168.1.6 LastMsg=0 Name=Lone Online=True Ping=30 Port=28960 QPort=1 Rate=2 Score=0"},
         "|||mp_carentan|"},
        {"QuakeSixColumnsSetNoQPortOrLastMsg", "q3",
         {{true,
           "map: oa_dm1\n"
           "cl score ping name            address                                 rate \n"
           "-- ----- ---- --------------- --------------------------------------- -----\n"
           " 0     0    4 RealPlayer      ^7127.0.0.1                               25000\n"
           " 1     0    0 Sarge           ^7bot                                     16384\n"
           " 2     3   40 Big Bad Wolf    ^710.0.0.7:27960                          25000\n"}},
         "done.",
         {"[1] RealPlayer Index=0 IP=127.0.0.1 Name=RealPlayer Online=True Ping=4 Port= Rate=25000 Score=0",
          "[2] Big Bad Wolf Index=2 IP=10.0.0.7 Name=Big Bad Wolf Online=True Ping=40 Port=27960 Rate=25000 Score=3"},
         "|||oa_dm1|"},
        {"MohaaReadsTheQuakeLayout", "mohaa", {{true, kQuakeTop + kWolf}}, "done.",
         {"[1] Big Bad Wolf Index=2 IP=127.0.0.3 LastMsg=9 Name=Big Bad Wolf Online=True Ping=70 Port=27960 QPort=333 "
          "Rate=25000 Score=7"},
         "|||q3dm17|"},
    };
}

class StatusPassTable : public GameServerFixture, public ::testing::WithParamInterface<PassCase> {};

TEST_P(StatusPassTable, GivesTheServerItsState) {
    const PassCase& c = GetParam();
    TGameServer* server = AddServer("s1", c.GameType, 27960);
    std::string text;
    for (const auto& [result, reply] : c.Passes) text = Handle("s1", result, reply);
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(Players(*server), c.Players);
    EXPECT_EQ(Header(*server), c.Header);
}

INSTANTIATE_TEST_SUITE_P(Replies, StatusPassTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

class StatusPass : public GameServerFixture {};

TEST_F(StatusPass, TriggersRunOnTheirOutcomeAndListDefaultsServeEveryServer) {
    AddServer("s1", "hl", 27960);
    Run("gs.var.set OnStatus var.attach seen status,");
    Run("gs.var.set OnBanned var.attach seen banned-%server,");
    Run("gs.s1.var.set OnWrongPassword var.attach seen own-wrong,");
    Run("var.set seen \"\"");
    Handle("s1", true, kHalfLifeTop + kAnn);
    Handle("s1", true, "a\nb");  // too few lines still count as a pass that ran
    Handle("s1", true, "You have been banned");
    Handle("s1", false, "Bad rcon_password.");
    Handle("s1", false, "Server IP not specified, use .IP variable");
    EXPECT_EQ(Run("var.seen.noquotes"), "status,status,banned-gameserver.s1,own-wrong,");
    EXPECT_EQ(Events.Count, 2);
    EXPECT_EQ(Events.Last, List->FindByName("s1")->Handle());
}

TEST_F(StatusPass, APassCountsOnlyWhenItHasEnoughLines) {
    TGameServer* server = AddServer("s1", "q3", 27960);
    Handle("s1", true, kQuakeTop + kWolf);
    Handle("s1", true, "map: x");
    Handle("s1", true, kQuakeTop + kWolf);
    EXPECT_EQ(server->StatusIndex(), 2);
    EXPECT_EQ(server->FindByName("Big Bad Wolf")->StatusIndex(), 2);
}

TEST_F(StatusPass, ATriggerThatFreesItsServerEndsThePass) {
    AddServer("s1", "hl", 27960);
    AddServer("s2", "hl", 27961, "");
    Run("gs.s1.var.set OnStatus gs.s1.destroy");
    EXPECT_EQ(Handle("s1", true, kHalfLifeTop + kAnn + kBob), "done.");
    EXPECT_EQ(List->FindByName("s1"), nullptr);
    EXPECT_EQ(Events.Count, 0);
    // The list's trigger, with the path of the server that runs it.
    Run("gs.var.set OnWrongPassword %server.destroy");
    EXPECT_EQ(Run("gs.s2.status"), "Wrong password on s2");
    EXPECT_EQ(List->Count(), 0);
}

TEST_F(StatusPass, TriggerErrorsGoToTheServersLog) {
    TGameServer* server = AddServer("s1", "hl", 27960);
    auto lines = testing::Record(*server->Log());
    Run("gs.s1.var.set OnStatus exit");
    Handle("s1", true, "a");
    ASSERT_EQ(lines->Texts().size(), 1u);
    EXPECT_EQ(lines->Texts()[0], "Trigger \"exit\" Error: Exception OnExecExit not set in enviroment");
}

TEST_F(StatusPass, TriggerTextsGetTheirPlaceholders) {
    TGameServer* server = AddServer("s1", "hl", 27960);
    Run("var.set seen \"\"");
    server->RunTrigger("var.set seen %SERVER/%Date/%time");
    const std::string seen = Run("var.seen.noquotes");
    EXPECT_THAT(seen, ::testing::MatchesRegex(
                          "gameserver\\.s1/[1-9][0-9]?\\.[1-9][0-9]?\\.[0-9]{4}/[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}"));
}

}  // namespace
}  // namespace korvex
