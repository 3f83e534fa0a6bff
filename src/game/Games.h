// The games the daemon administers, one row each: what a game server, its
// players and the client service choose by game type comes from here.
//
// A code without a row (Battlefield, unknown games) builds no rcon client
// ("Unsupported game type"), has no status parser, kicks by the plain name
// and is listed by "allother". Rows are data and take no lock.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/CommandTable.h"
#include "core/GameTypes.h"
#include "game/Rcon.h"
#include "game/StatusParsers.h"

namespace korvex {

// How "kick" names the player in the rcon command.
enum class TKickForm {
    UserId,       // kick # <user id> <reason>
    QuotedName,   // kick "<name>", and the player is told
    ClientIndex,  // clientkick <index>, and the player is told
    PlainName,    // kick <name>
};

// The client of the game on its default options; `stop` is the owner's stop
// request (TRconOptions::Stop), none for a client nobody stops.
using TRconFactory = std::unique_ptr<TRcon> (*)(const std::string& ip, int port,
                                                std::shared_ptr<const std::atomic<bool>> stop);

template <class TClient>
std::unique_ptr<TRcon> MakeRcon(const std::string& ip, int port, std::shared_ptr<const std::atomic<bool>> stop) {
    TRconOptions options = TClient::DefaultOptions();
    options.Stop = std::move(stop);
    return std::make_unique<TClient>(ip, port, options);
}

struct TGame {
    int Code;
    // The list's selection of the game's servers; none: "allother" lists them.
    const char* Selection;
    THelp SelectionHelp;
    TRconFactory Rcon;
    TStatusDialect Status;
    TKickForm Kick;
    // The client program is asked for the players' Steam ids.
    bool SteamIds;
    // A connection tracker on the client's side counts for matching.
    bool ConnTracker;
};

inline constexpr TGame kGames[] = {
    {GT_HL, "allhl", {"allHL", "Returns all Half-life servers"}, &MakeRcon<TGorvin>, TStatusDialect::HalfLife,
     TKickForm::UserId, true, true},
    {GT_HL2, "allhl2", {"allHL2", "Returns all Half-life 2 servers"}, &MakeRcon<TDastri>, TStatusDialect::Source,
     TKickForm::QuotedName, true, true},
    {GT_ET, "allet", {"allET", "Returns all Enemy-Territory servers"}, &MakeRcon<TVelmor>, TStatusDialect::Quake,
     TKickForm::ClientIndex, false, false},
    {GT_RTCW, "allrtcw", {"allRTCW", "Returns all Return to castle wolfenstein servers"}, &MakeRcon<TVelmor>,
     TStatusDialect::Quake, TKickForm::ClientIndex, false, false},
    {GT_COD, "allcod", {"allCOD", "Returns all COD servers"}, &MakeRcon<TJaskel>, TStatusDialect::Quake,
     TKickForm::ClientIndex, false, false},
    {GT_MOHAA, "allmohaa", {"allMOHAA", "Returns all MOHAA servers"}, &MakeRcon<TMOHAARcon>, TStatusDialect::Quake,
     TKickForm::ClientIndex, false, false},
    {GT_Q3, nullptr, {}, &MakeRcon<TLumbra>, TStatusDialect::Quake, TKickForm::ClientIndex, false, false},
};

// The row of a code, or none.
constexpr const TGame* FindGame(int code) {
    for (const TGame& game : kGames)
        if (game.Code == code) return &game;
    return nullptr;
}

// The row of a code that must have one (for tables built at compile time).
constexpr const TGame& GameOf(int code) { return *FindGame(code); }

constexpr bool GameHasSteamIds(int code) {
    const TGame* game = FindGame(code);
    return game && game->SteamIds;
}

constexpr bool GameHasConnTracker(int code) {
    const TGame* game = FindGame(code);
    return game && game->ConnTracker;
}

}  // namespace korvex
