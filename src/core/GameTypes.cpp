#include "core/GameTypes.h"

#include <array>
#include <string_view>

namespace korvex {
namespace {

std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A name matches a rule when it is the rule's short word, or contains every one
// of its words anywhere (also inside other words).
struct TGameRule {
    std::string_view Equals;
    std::array<std::string_view, 3> Contains;  // unused slots stay empty
    int Code;
};

// Every rule that holds sets the result, so later rules win: "half-life 2"
// first holds as Half-Life and then as Half-Life 2.
const TGameRule kGameRules[] = {
    {"hl", {"half", "life"}, GT_HL},
    {"hl2", {"half", "life", "2"}, GT_HL2},
    {"css", {"c", "s", "source"}, GT_HL2},
    {"mohaa", {"medal"}, GT_MOHAA},
    {"bf", {"battle", "field"}, GT_BF},
    {"cod", {"call", "duty"}, GT_COD},
    {"et", {"enemy", "territory"}, GT_ET},
    {"rtcw", {"castle", "wolfenstein"}, GT_RTCW},
    {"q3", {"quake", "3"}, GT_Q3},
};

bool Holds(const TGameRule& rule, std::string_view text) {
    if (text == rule.Equals) return true;
    for (std::string_view word : rule.Contains)
        if (!word.empty() && text.find(word) == std::string_view::npos) return false;
    return true;
}

struct TGameName {
    int Code;
    const char* Name;
    bool Supported;
};

const TGameName kGameNames[] = {
    {GT_HL, "Half-Life", true},
    {GT_MOHAA, "MOHAA", true},
    {GT_BF, "BattleField", false},
    {GT_ET, "Enemy Territory", true},
    {GT_COD, "Call of duty", true},
    {GT_Q3, "Quake3", true},
    {GT_HL2, "Half-Life 2", true},
    {GT_RTCW, "Return to castle wolfenstein", true},
};

const TGameName* FindGame(int gameType) {
    for (const TGameName& game : kGameNames)
        if (game.Code == gameType) return &game;
    return nullptr;
}

}  // namespace

int GameTypeValue(const std::string& name) {
    std::string text = AsciiLower(name);
    int result = GT_UNKNOWN;
    for (const TGameRule& rule : kGameRules)
        if (Holds(rule, text)) result = rule.Code;
    return result;
}

std::string GameTypeString(int gameType) {
    const TGameName* game = FindGame(gameType);
    return game ? game->Name : "Unknown";
}

bool SupportedGameType(int gameType) {
    const TGameName* game = FindGame(gameType);
    return game && game->Supported;
}

}  // namespace korvex
