// What status answers, tracker lines, file lists and cheat-scan codes say, and
// the queries the daemon sends, apart from any client.
#include <gtest/gtest.h>

#include "client/ClientCheckCodec.h"

namespace korvex {
namespace {

struct Answer {
    Answer(std::int32_t mask, std::int32_t flags, std::string clientText = {}, std::string connectionText = {})
        : Mask(mask), Flags(flags), ClientText(std::move(clientText)), ConnectionText(std::move(connectionText)) {}
    std::int32_t Mask, Flags;
    std::string ClientText, ConnectionText;

    TStatusAnswer Read() const {
        TStatusPacket p(Mask);
        p.StatusFlags = Flags;
        p.ClientText = ClientText;
        p.ConnectionText = ConnectionText;
        p.GameType = 7;
        p.FileListText = "list";
        return ReadStatusAnswer(p);
    }
};

TEST(StatusAnswers, MBitsNeedTheMaskAndFBitsOnlyTheFlags) {
    using B = std::optional<bool>;
    const struct {
        const char* name;
        Answer packet;
        B running, active, a3d, wine, w9x, tracker;
    } cases[] = {
        {"nothing valid", {0, 0x23B}, {}, {}, {}, {}, {}, {}},
        {"valid and clear", {0x23B, 0}, false, false, false, false, false, false},
        {"valid and set", {0x23B, 0x23B}, true, true, true, true, true, true},
        {"only some valid", {0x1, 0x3}, true, {}, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TStatusAnswer a = c.packet.Read();
        EXPECT_EQ(a.GameRunning, c.running);
        EXPECT_EQ(a.GameActive, c.active);
        EXPECT_EQ(a.A3D, c.a3d);
        EXPECT_EQ(a.Wine, c.wine);
        EXPECT_EQ(a.W9x, c.w9x);
        EXPECT_EQ(a.ConnTrackerAvailable, c.tracker);
    }

    using S = std::optional<std::string>;
    const struct {
        const char* name;
        Answer packet;
        S clientId, steamIds, fileList, playerName;
        std::optional<std::int32_t> gameType;
        bool processes, flagsMark, trackerBit;
    } texts[] = {
        {"F bits in the mask only", {0x15DC4, 0, "id", "n"}, {}, {}, {}, {}, {}, false, false, false},
        {"game id and steam ids: the id wins", {0, 0x10004, "id"}, "id", {}, {}, {}, {}, false, false, false},
        {"steam ids alone", {0, 0x10000, "STEAM_0:1:2 STEAM_0:0:3"}, {}, "STEAM_0:1:2 STEAM_0:0:3", {}, {}, {},
         false, false, false},
        {"an empty game id is none", {0, 0x4, ""}, {}, {}, {}, {}, {}, false, false, false},
        {"game type, processes, files, mark", {0, 0x11C0}, {}, {}, "list", {}, 7, true, true, false},
        {"a player name, trimmed", {0, 0x4000, {}, " \"Big Al\" x"}, {}, {}, {}, "Big Al", {}, false, false,
         false},
        {"the name needs an item", {0, 0x4000, {}, "   "}, {}, {}, {}, {}, {}, false, false, false},
        {"no name beside a tracker line", {0, 0x4800, {}, "a b"}, {}, {}, {}, {}, {}, false, false, true},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.name);
        const TStatusAnswer a = c.packet.Read();
        EXPECT_EQ(a.ClientId, c.clientId);
        EXPECT_EQ(a.SteamIDs, c.steamIds);
        EXPECT_EQ(a.FileList, c.fileList);
        EXPECT_EQ(a.PlayerName, c.playerName);
        EXPECT_EQ(a.GameType, c.gameType);
        EXPECT_EQ(a.HasProcesses, c.processes);
        EXPECT_EQ(a.FlagsMark, c.flagsMark);
        EXPECT_EQ(a.HasTrackerBit, c.trackerBit);
        EXPECT_FALSE(a.Tracker && !c.trackerBit);
    }
}

TEST(StatusAnswers, TrackerLinesNeedFiveItemsAndAReadableTime) {
    const struct {
        const char* line;
        bool parsed;
        const char* server;
        const char* userId;
        std::optional<double> days;
    } cases[] = {
        {"1.2.3.4:27960 5.6.7.8:1 10.0.0.2:2 17 86400", true, "1.2.3.4:27960", "17", 1.0},
        {"s pa la u 3888000", true, "s", "u", 45.0},
        {"s pa la u -86400", true, "s", "u", -1.0},
        // Quotes group an item; the item is stored clean, its quotes as "_".
        {"\"my server\" pa la u 0", true, "_my server_", "u", 0.0},
        {"s pa la u", false, nullptr, nullptr, {}},
        {"s pa la u 1 extra", false, nullptr, nullptr, {}},
        {"s pa la u soon", true, "s", "u", {}},
        {"s pa la u 12abc", true, "s", "u", {}},
        {"s pa la u 99999999999999", true, "s", "u", {}},      // past the year 9999
        {"s pa la u -99999999999999", true, "s", "u", {}},     // before the year 1
        {"s pa la u 99999999999999999999", true, "s", "u", {}}, // past 64 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto t = ParseConnTrackerLine(c.line);
        ASSERT_EQ(t.has_value(), c.parsed);
        if (!t) continue;
        EXPECT_EQ(t->Server, c.server);
        EXPECT_EQ(t->UserId, c.userId);
        EXPECT_EQ(t->ClientTime, c.days);
    }
}

TEST(FileLists, LinesSplitIntoFieldsInLowerCase) {
    const TFileList list = ParseFileList("A.DLL,100\r\n\n\"b c.wav\",5,0,ab,3\n,,\nx.exe");
    EXPECT_EQ(list.Text, "a.dll,100\n\n\"b c.wav\",5,0,ab,3\n,,\nx.exe");
    ASSERT_EQ(list.Files.size(), 3u);
    EXPECT_EQ(list.Files[0].Name, "a.dll");
    EXPECT_EQ(list.Files[0].Fields, (TStringArray{"a.dll", "100"}));
    EXPECT_EQ(list.Files[1].Name, "b c.wav");
    EXPECT_EQ(list.Files[1].Line, "\"b c.wav\",5,0,ab,3");
    EXPECT_EQ(list.Files[1].Fields.size(), 5u);
    EXPECT_EQ(list.Files[2].Fields, (TStringArray{"x.exe"}));
    EXPECT_TRUE(ParseFileList("").Files.empty());
}

TEST(FileLists, AFileIsIllegalUnlessItsSizeAndChecksumAreAllowed) {
    const struct {
        const char* line;
        std::int32_t allowedSize;
        const char* allowedChecksum;
        bool illegal;
        std::int32_t size;
    } cases[] = {
        {"a.dll,100", 0, "", true, 100},                 // listed with neither: always reported
        {"a.dll,100,0,abc", 100, "abc", false, 100},     // both match
        {"a.dll,100", 100, "", false, 100},              // compared by its size
        {"a.dll,101", 100, "", true, 101},
        {"a.dll", 100, "", true, 0},                     // no size to match
        {"a.dll,big", 100, "", true, 0},                 // a size that is no number
        {"a.dll,big", 0, "abc", true, 0},
        {"a.dll,100,0,abd", 100, "abc", true, 100},      // the checksum differs
        {"a.dll,100,0", 100, "abc", true, 100},          // no checksum to match
        {"a.dll,7,0,abc", 0, "abc", false, 7},           // only a checksum allowed
        {"a.dll,-1,0,abc", 0, "abc", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const TFileList list = ParseFileList(c.line);
        ASSERT_EQ(list.Files.size(), 1u);
        const TFileVerdict v = JudgeListedFile(list.Files[0], c.allowedSize, c.allowedChecksum);
        EXPECT_EQ(v.Illegal, c.illegal);
        EXPECT_EQ(v.Size, c.size);
    }
}

TEST(FileLists, PackedFileTimesReadAsDateAndTime) {
    // 2004-05-06 07:08:10: date (24 << 9 | 5 << 5 | 6), time (7 << 11 | 8 << 5 | 5).
    constexpr std::uint32_t kPacked = ((24u << 9 | 5u << 5 | 6u) << 16) | (7u << 11 | 8u << 5 | 5u);
    // 2050-01-01 00:00:00 has the top bit set.
    constexpr std::uint32_t kLate = ((70u << 9 | 1u << 5 | 1u) << 16);
    const double expected = platform::EncodeDate(2004, 5, 6) + platform::EncodeTime(7, 8, 10, 0);
    const struct {
        std::string text;
        std::optional<double> time;
    } cases[] = {
        {std::to_string(kPacked), expected},
        {std::to_string(kLate), platform::EncodeDate(2050, 1, 1)},
        {std::to_string(static_cast<std::int32_t>(kLate)), platform::EncodeDate(2050, 1, 1)},
        {"0", std::nullopt},                                                       // month 0
        {std::to_string((24u << 9 | 13u << 5 | 6u) << 16), std::nullopt},          // month 13
        {std::to_string(((24u << 9 | 2u << 5 | 30u) << 16)), std::nullopt},        // 30 February
        {std::to_string(((24u << 9 | 5u << 5 | 6u) << 16) | 24u << 11), std::nullopt},  // hour 24
        {"soon", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = PackedFileTime(c.text);
        ASSERT_EQ(t.has_value(), c.time.has_value());
        if (t) {
            EXPECT_NEAR(*t, *c.time, 1e-9);
        }
    }
}

TEST(CheatScans, CodesMapToTheirResults) {
    const struct {
        std::int32_t code, param;
        std::optional<std::int32_t> result;
    } cases[] = {
        {6, 9, -1}, {7, 9, -2}, {8, 3, 3}, {8, -7, -7}, {10, 9, -5}, {12, 9, -4}, {17, 9, -3},
        {1, 9, std::nullopt}, {9, 9, std::nullopt}, {16, 9, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CheatScanResult(c.code, c.param), c.result) << c.code;
}

TEST(Queries, CarryTheirMasksAndFieldsByName) {
    const auto sounds = MakeStatusQuery(qvQuery::CustomSounds, "sound/misc");
    EXPECT_EQ(sounds->Mask, 0x1101);
    EXPECT_EQ(sounds->FileListText, "sound/misc");
    EXPECT_EQ(sounds->StatusFlags, 0);
    EXPECT_EQ(MakeStatusQuery(0x2007, {}, 67)->GameType, 67);

    const auto digests = MakeChecksumQuery(1, 2, 3, 4);
    EXPECT_EQ(digests->FileStart, 1);
    EXPECT_EQ(digests->FileStop, 2);
    EXPECT_EQ(digests->ProcessStart, 3);
    EXPECT_EQ(digests->ProcessStop, 4);

    EXPECT_EQ(MakeCheatScan({"a", "b"}, false)->Options, 4);
    const auto fast = MakeCheatScan({"a"}, true);
    EXPECT_EQ(fast->Options, 0);
    EXPECT_EQ(fast->Patterns, (TStringArray{"a"}));
    EXPECT_EQ(fast->Value1, 0);
    EXPECT_EQ(fast->Value2, 0);
}

}  // namespace
}  // namespace korvex
