// Game-type codes: every game server, rcon writer and client session names its
// game by one of these. Operators write the game as free text.
#pragma once

#include <string>

namespace korvex {

constexpr int GT_UNKNOWN = 0;
constexpr int GT_HL = 1;
constexpr int GT_MOHAA = 2;
constexpr int GT_BF = 3;
constexpr int GT_ET = 4;
constexpr int GT_COD = 5;
constexpr int GT_Q3 = 6;
constexpr int GT_HL2 = 7;
constexpr int GT_CSS = 8;   // script constant only; no game name maps to it
constexpr int GT_RTCW = 10;  // no script constant

// The code of a game's name; unknown text gives GT_UNKNOWN. Never fails.
int GameTypeValue(const std::string& name);
// The display name of a code; "Unknown" for every code without one.
std::string GameTypeString(int gameType);
// Whether a game server can build an rcon client for the code.
bool SupportedGameType(int gameType);

}  // namespace korvex
