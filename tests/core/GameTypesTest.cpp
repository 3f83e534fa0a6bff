#include "core/GameTypes.h"

#include <gtest/gtest.h>

#include "core/UniqueID.h"

namespace korvex {
namespace {

TEST(GameTypeValue, NamesToCodes) {
    struct Case {
        const char* Text;
        int Code;
    };
    const Case cases[] = {
        // Every display name maps back to its own code.
        {"Half-Life", GT_HL},
        {"Half-Life 2", GT_HL2},
        {"MOHAA", GT_MOHAA},
        {"BattleField", GT_BF},
        {"Enemy Territory", GT_ET},
        {"Call of duty", GT_COD},
        {"Quake3", GT_Q3},
        {"Return to castle wolfenstein", GT_RTCW},
        {"Unknown", GT_UNKNOWN},
        // Short words, in any letter case.
        {"HL", GT_HL},
        {"Hl", GT_HL},
        {"hl", GT_HL},
        {"hl2", GT_HL2},
        {"css", GT_HL2},
        {"mohaa", GT_MOHAA},
        {"bf", GT_BF},
        {"COD", GT_COD},
        {"et", GT_ET},
        {"rtcw", GT_RTCW},
        {"q3", GT_Q3},
        // Later tests win over earlier ones.
        {"quake 3 enemy territory", GT_Q3},
        {"half-life source", GT_HL2},
        {"counter-strike source", GT_HL2},
        {"medal of honor", GT_MOHAA},
        // Words are found inside other words; short words only as the whole text.
        {"halflife", GT_HL},
        {"battlefield 1942", GT_BF},
        {"net", GT_UNKNOWN},
        {"bf2", GT_UNKNOWN},
        {" et", GT_UNKNOWN},
        {"hl ", GT_UNKNOWN},
        // No text names 8 or 9; digits alone are no game.
        {"", GT_UNKNOWN},
        {"1", GT_UNKNOWN},
        {"8", GT_UNKNOWN},
        {"GT_CSS", GT_UNKNOWN},
        {"quake", GT_UNKNOWN},
        {"HALF-LIFE 2", GT_HL2},
    };
    for (const Case& c : cases) EXPECT_EQ(GameTypeValue(c.Text), c.Code) << '"' << c.Text << '"';
}

TEST(GameTypeString, DisplayNamesAndUnknown) {
    const std::pair<int, const char*> cases[] = {
        {-1, "Unknown"},
        {0, "Unknown"},
        {1, "Half-Life"},
        {2, "MOHAA"},
        {3, "BattleField"},
        {4, "Enemy Territory"},
        {5, "Call of duty"},
        {6, "Quake3"},
        {7, "Half-Life 2"},
        {8, "Unknown"},
        {9, "Unknown"},
        {10, "Return to castle wolfenstein"},
        {11, "Unknown"},
        {1000, "Unknown"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(GameTypeString(code), name) << code;
}

TEST(SupportedGameType, ExactlyTheGamesWithAnRconClient) {
    for (int code = -2; code <= 20; ++code) {
        bool expected = code == 1 || code == 2 || code == 4 || code == 5 || code == 6 || code == 7 || code == 10;
        EXPECT_EQ(SupportedGameType(code), expected) << code;
    }
}

TEST(IsValidUniqueId, RejectsLanAndPlaceholderIds) {
    const std::pair<const char*, bool> cases[] = {
        {"4294967295", false}, {"VALVE_ID_LAN", false}, {"valve_id_lan", false}, {"STEAM_ID_LAN", false},
        {"Steam_Id_Lan", false}, {"0", false},       {"", true},                {"00", true},
        {"STEAM_0:1:234", true}, {"42949672950", true}, {" 0", true},           {"STEAM_ID_LAN ", true},
    };
    for (const auto& [id, valid] : cases) EXPECT_EQ(IsValidUniqueId(id), valid) << '"' << id << '"';
}

}  // namespace
}  // namespace korvex
