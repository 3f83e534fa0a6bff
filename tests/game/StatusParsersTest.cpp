// The status parsers over reply texts: header values, which lines become
// players, and every field of a player record.
#include "game/StatusParsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/GameTypes.h"
#include "tests/support/StatusReplies.h"

namespace korvex {
namespace {

// A column the layout may lack: "-" when it did not set it.
std::string Optional(const std::optional<std::int32_t>& value) { return value ? std::to_string(*value) : "-"; }

// One player record as a line, so a table row shows what was parsed.
std::string Render(TStatusDialect dialect, const TStatusPlayer& p) {
    long seconds = std::lround(p.Time * 86400.0);
    switch (dialect) {
        case TStatusDialect::HalfLife:
            return p.Name + "|uid " + std::to_string(p.UserId) + "|" + p.UniqueId + "|score " + std::to_string(p.Score) +
                   "|ping " + std::to_string(p.Ping) + "|loss " + std::to_string(p.Loss) + "|" +
                   std::to_string(seconds) + "s|" + p.IP + "|" + p.Port;
        case TStatusDialect::Source:
            return p.Name + "|uid " + std::to_string(p.UserId) + "|" + p.UniqueId + "|ping " + std::to_string(p.Ping) +
                   "|loss " + std::to_string(p.Loss) + "|" + std::to_string(seconds) + "s|" + p.State + "|" + p.IP +
                   "|" + p.Port;
        case TStatusDialect::Quake:
            return "[" + p.Name + "]|#" + std::to_string(p.Index) + "|score " + std::to_string(p.Score) + "|ping " +
                   std::to_string(p.Ping) + "|guid " + p.Guid + "|last " + Optional(p.LastMsg) + "|" + p.IP + "|" +
                   p.Port + "|qport " + Optional(p.QPort) + "|rate " + std::to_string(p.Rate);
    }
    return {};
}

struct ParseCase {
    const char* Name;
    TStatusDialect Dialect;
    std::string Reply;
    // "name|address|version|map|players" of the header values.
    std::string Header;
    std::vector<std::string> Players;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.Name; }

const std::string kHalfLifeHeader =
    "hostname:  My Server\n"
    "version :  48/1.1.2.2/Stdio 2.0 secure\n"
    "tcp/ip  :  1.2.3.4:27015\n"
    "map     :  De_Dust2 at: 0 x, 0 y, 0 z\n"
    "players :  2 active (16 max)\n"
    "\n"
    "#      name userid uniqueid frag time ping loss adr\n";
const std::string kHalfLifeHeaderValues =
    "my server|1.2.3.4:27015|48/1.1.2.2/stdio 2.0 secure|de_dust2|2 active (16 max)";

const std::string kSourceHeader =
    "hostname: Src\n"
    "version : 1.0.0.34/7 3325 secure\n"
    "build   : 4044 secure\n"
    "udp/ip  :  5.6.7.8:27015\n"
    "map     : cs_office at: 0 x, 0 y, 0 z\n"
    "players : 1 (16 max)\n"
    "# userid name uniqueid connected ping loss state adr\n";
const std::string kSourceHeaderValues = "src|5.6.7.8:27015|4044 secure|cs_office|1 (16 max)";

const std::string kQuakeHeader =
    "map: Oa_DM1 Remix\n"
    "num score ping name            lastmsg address               qport rate\n"
    "--- ----- ---- --------------- ------- --------------------- ----- -----\n";

const std::string kSixColumnsHeader =
    "map: oa_dm1\n"
    "cl score ping name            address                                 rate \n"
    "-- ----- ---- --------------- --------------------------------------- -----\n";

std::vector<ParseCase> Cases() {
    using D = TStatusDialect;
    return {
        {"HalfLifeSlotWithAndWithoutABlank", D::HalfLife,
         kHalfLifeHeader + "# 1 \"Ann Lee\" 12 STEAM_0:1:77 5 10:23 45 0 10.0.0.1:27005\n"
                           "#2 \"BOB\" 13 VALVE_ID_LAN -1 1:02:03 50 3 10.0.0.2:27006\n"
                           "2 users\n",
         kHalfLifeHeaderValues,
         {"Ann Lee|uid 12|steam_0:1:77|score 5|ping 45|loss 0|623s|10.0.0.1|27005",
          "BOB|uid 13|valve_id_lan|score -1|ping 50|loss 3|3723s|10.0.0.2|27006"}},
        {"HalfLifeLineWithABadNumberIsLeftOut", D::HalfLife,
         kHalfLifeHeader + "# 1 \"a\" 12 STEAM_0:1:1 x 10:23 45 0 10.0.0.1:27005\n"
                           "# 2 \"b\" 13 STEAM_0:1:2 1 10:23 45 0 10.0.0.2:27005\n"
                           "# 3 \"c\" 14 STEAM_0:1:3 1 10 45 0 10.0.0.3:27005\n"
                           "# x \"d\" 15 STEAM_0:1:4 1 10:23 45 0 10.0.0.4:27005\n"
                           "# 5 \"e\" 16 STEAM_0:1:5 1 10:2x 45 0 10.0.0.5:27005\n"
                           "# 6 \"f\" 17 STEAM_0:1:6 1 10:23 45 0 loopback\n",
         kHalfLifeHeaderValues, {"b|uid 13|steam_0:1:2|score 1|ping 45|loss 0|623s|10.0.0.2|27005"}},
        {"HalfLifeOnlyNineOrTenWords", D::HalfLife,
         kHalfLifeHeader + "# 1 \"a\" extra 12 STEAM_0:1:1 1 10:23 45 0 10.0.0.1:27005\n"
                           "\"a\" 12 STEAM_0:1:1 1 10:23 45 0 10.0.0.1:27005\n",
         kHalfLifeHeaderValues, {}},
        {"HalfLifeHeaderWordsAfterTheFirstHashAreNoHeaders", D::HalfLife,
         "players : 1\n#\nhostname: late one\nmap     : late\nx\ny\nz\n", "||||1", {}},
        {"HalfLifeHeaderLinesBeforeTheHashAreNoPlayers", D::HalfLife,
         "a\nb\nc\nd\ne\nf\n1 \"a\" 12 STEAM_0:1:1 1 10:23 45 0 10.0.0.1:27005\n", "||||", {}},
        {"HalfLifeShortHeaderLineGivesAnEmptyValue", D::HalfLife, "hostname\nmap:\nc\nd\ne\nf\ng\n", "||||", {}},
        {"SourceBuildWinsAndStateIsKept", D::Source,
         kSourceHeader + "#  2 \"Ann\" STEAM_0:0:3 05:12 50 1 Active 10.0.0.9:27005\n"
                         "#  3 \"Bot\" BOT active\n"
                         "# 4 5 \"Cy\" STEAM_0:0:4 05:12 50 1 active 10.0.0.8:27005\n",
         kSourceHeaderValues, {"Ann|uid 2|steam_0:0:3|ping 50|loss 1|312s|active|10.0.0.9|27005"}},
        {"QuakeNameWithBlanksIsCutByWordPlaces", D::Quake,
         kQuakeHeader + "  0     5   50 Big  Bad Wolf^7       0 127.0.0.1:27960       12345 25000\n"
                        "  1     5   50 5 50                  7 127.0.0.2:27960         111  3000\n"
                        "  2    -3    0 Solo                  9 127.0.0.3:27960         222  5000\n",
         "|||oa_dm1 remix|",
         {"[Big  Bad Wolf^7]|#0|score 5|ping 50|guid |last 0|127.0.0.1|27960|qport 12345|rate 25000",
          "[5 50]|#1|score 5|ping 50|guid |last 7|127.0.0.2|27960|qport 111|rate 3000",
          "[Solo]|#2|score -3|ping 0|guid |last 9|127.0.0.3|27960|qport 222|rate 5000"}},
        {"QuakeConnectingAndBotLinesAreLeftOut", D::Quake,
         kQuakeHeader + "  0     0 CNCT Newcomer              0 127.0.0.1:27960       12345 25000\n"
                        "  1     0    0 Bot                   0 bot                       0 25000\n"
                        "  2     0    0 Ok                    0 127.0.0.1:1               1     1\n",
         "|||oa_dm1 remix|", {"[Ok]|#2|score 0|ping 0|guid |last 0|127.0.0.1|1|qport 1|rate 1"}},
        {"QuakeGuidLayout", D::Quake,
         "map: mp_carentan\n"
         "num score ping guid                             name            lastmsg address               qport rate\n"
         "--- ----- ---- -------------------------------- --------------- ------- --------------------- ----- -----\n"
         "  3    10   99 ABCDEF0123456789ABCDEF0123456789 Cap'n \"Q\"         50 192.168.1.5:28960     4321 5000\n"
         "  4     0   30 0 Lone 0 192.168.1.6:28960 1 2\n",
         "|||mp_carentan|",
         {"[Cap'n \"Q\"]|#3|score 10|ping 99|guid abcdef0123456789abcdef0123456789|last 50|192.168.1.5|28960|"
          "qport 4321|rate 5000",
          "[Lone]|#4|score 0|ping 30|guid 0|last 0|192.168.1.6|28960|qport 1|rate 2"}},
        {"QuakeSixColumnsAsOpenArenaPrintsThem", D::Quake,
         kSixColumnsHeader +
             " 0     0    0 RealPlayer      ^7127.0.0.1                               25000\n"
             " 1     7   48 Big  Bad Wolf   ^7192.168.1.5:27960                       25000\n"
             " 2     0    0 Sarge           ^7bot                                     16384\n"
             " 3    -2  999 ^1Red^7Name       ^3192.168.1.6^7:27961                      8000\n"
             " 4     0 CNCT Joining         ^7127.0.0.1                               25000\n"
             " 5     0    0 ^7127.0.0.1 25000\n"
             " 6     0    0 Nowhere         ^7                                        25000\n"
             " 7     0    0 NoPort          ^7127.0.0.2:                              25000\n"
             " 8     0    0 5 50            ^7127.0.0.3                                  1\n",
         "|||oa_dm1|",
         {"[RealPlayer]|#0|score 0|ping 0|guid |last -|127.0.0.1||qport -|rate 25000",
          "[Big  Bad Wolf]|#1|score 7|ping 48|guid |last -|192.168.1.5|27960|qport -|rate 25000",
          "[^1Red^7Name]|#3|score -2|ping 999|guid |last -|192.168.1.6|27961|qport -|rate 8000",
          "[5 50]|#8|score 0|ping 0|guid |last -|127.0.0.3||qport -|rate 1"}},
        {"QuakeSixColumnRowsNeedTheirHeader", D::Quake,
         kQuakeHeader + " 0     0    0 RealPlayer      ^7127.0.0.1                               25000\n"
                        " 1     0    0 Four Word Name  ^7127.0.0.1:27960                         25000\n",
         "|||oa_dm1 remix|", {}},
        {"QuakeShortLineIsNoPlayer", D::Quake, "map: x\n0 5 50 a 0 127.0.0.1:1 1\nz\n", "|||x|", {}},
        {"QuakeQuotesProtectALineFeed", D::Quake,
         "map: x\n  0 1 2 \"two\nlines\" 0 127.0.0.1:5 6 7\nz\n", "|||x|",
         {"[\"two\nlines\"]|#0|score 1|ping 2|guid |last 0|127.0.0.1|5|qport 6|rate 7"}},
    };
}

class StatusParserTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StatusParserTable, ParsesTheReply) {
    const ParseCase& c = GetParam();
    TStatusReply parsed = ParseStatusReply(StatusParser(c.Dialect), c.Reply);
    ASSERT_FALSE(parsed.TooFewLines());
    EXPECT_EQ(parsed.ServerName + "|" + parsed.PublicAddress + "|" + parsed.Version + "|" + parsed.Map + "|" +
                  parsed.PlayersString,
              c.Header);
    std::vector<std::string> players;
    for (const auto& p : parsed.Players) players.push_back(Render(c.Dialect, p));
    EXPECT_EQ(players, c.Players);
}

INSTANTIATE_TEST_SUITE_P(Replies, StatusParserTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(StatusParserFrame, TooFewLinesLeaveEverythingOut) {
    struct Case {
        TStatusDialect Dialect;
        std::string Reply;
        std::string Text;
    };
    const std::string sixLines = "hostname: a\n\nb\nc\nd\ne\n# 1 \"a\" 12 STEAM_0:1:1 1 10:23 45 0 10.0.0.1:27005\n";
    const Case cases[] = {
        {TStatusDialect::HalfLife, sixLines,
         "Status error, got back too few lines 6, atleast 7 was expected \"" + sixLines + "\""},
        {TStatusDialect::Source, "a\nb\nc\nd\ne", "Status error, got back too few lines 5, atleast 6 was expected \"a\nb\nc\nd\ne\""},
        {TStatusDialect::Quake, "map: x\n\n\n  0 1 2 n 0 1.2.3.4:5 6 7\n",
         "Status error, got back too few lines 2, atleast 3 was expected \"map: x\n\n\n  0 1 2 n 0 1.2.3.4:5 6 7\n\""},
        {TStatusDialect::Quake, "", "Status error, got back too few lines 0, atleast 3 was expected \"\""},
    };
    for (const auto& c : cases) {
        TStatusReply parsed = ParseStatusReply(StatusParser(c.Dialect), c.Reply);
        EXPECT_TRUE(parsed.TooFewLines()) << c.Reply;
        EXPECT_TRUE(parsed.Players.empty() && parsed.Map.empty() && parsed.ServerName.empty()) << c.Reply;
        EXPECT_EQ(TooFewLinesText(parsed, c.Reply), c.Text);
    }
}

TEST(StatusParserFrame, GameTypesPickTheirParser) {
    const std::pair<int, const char*> cases[] = {
        {GT_HL, "Half-Life"}, {GT_HL2, "Source"},      {GT_MOHAA, "Quake engine"}, {GT_ET, "Quake engine"},
        {GT_COD, "Quake engine"}, {GT_Q3, "Quake engine"}, {GT_RTCW, "Quake engine"}, {GT_BF, nullptr},
        {GT_UNKNOWN, nullptr}, {GT_CSS, nullptr},
    };
    for (auto [gameType, name] : cases) {
        const TStatusParser* parser = StatusParserFor(gameType);
        if (!name) {
            EXPECT_EQ(parser, nullptr) << gameType;
        } else {
            ASSERT_NE(parser, nullptr) << gameType;
            EXPECT_STREQ(parser->Name, name);
        }
    }
}

TEST(StatusParserFrame, CannedRepliesGiveEveryPlayer) {
    using testsupport::QuakeLayout;
    struct Case {
        TStatusDialect Dialect;
        std::string Reply;
        std::string Suffix;  // the colour code the layout prints after a name
    };
    const Case cases[] = {
        {TStatusDialect::HalfLife, testsupport::HalfLifeStatusText(64), ""},
        {TStatusDialect::Source, testsupport::SourceStatusText(64), ""},
        {TStatusDialect::Quake, testsupport::QuakeStatusText(64), "^7"},
        {TStatusDialect::Quake, testsupport::QuakeStatusText(64, QuakeLayout::Guid), "^7"},
        {TStatusDialect::Quake, testsupport::QuakeStatusText(64, QuakeLayout::SixColumns), ""},
    };
    for (const auto& c : cases) {
        TStatusReply parsed = ParseStatusReply(StatusParser(c.Dialect), c.Reply);
        ASSERT_EQ(parsed.Players.size(), 64u) << c.Reply;
        EXPECT_EQ(parsed.Players[63].IP, "10.0.0.64");
        EXPECT_EQ(parsed.Players[63].Name, testsupport::CannedPlayerName(64) + c.Suffix);
    }
}

TEST(StatusParserHelpers, SanitisedNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain Name", "plain Name"},
        {std::string("a\0b\"c'd;e`f\xB4g", 13), "a_b_c_d_e_f_g"},
        {"\xB3\xB5 ok", "\xB3\xB5 ok"},
        {"cr\rlf\ntab\tesc\x1b del\x7f", "cr_lf_tab_esc_ del_"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SanitisedPlayerName(in), out);
}

TEST(StatusParserHelpers, ConnectedTimes) {
    const struct {
        const char* Text;
        bool Ok;
        long Seconds;
    } cases[] = {
        {"10:23", true, 623}, {"1:02:03", true, 3723}, {"9:1:02:03", true, 3723}, {"0:00", true, 0},
        {"25:00:00", true, 90000}, {"5", false, 0}, {"a:05", false, 0}, {"1:x:05", false, 0}, {"", false, 0},
    };
    for (const auto& c : cases) {
        TDateTime value = -1;
        EXPECT_EQ(ParseConnectedTime(c.Text, value), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(std::lround(value * 86400.0), c.Seconds) << c.Text;
        }
    }
}

}  // namespace
}  // namespace korvex
