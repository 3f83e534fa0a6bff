// Status parsers: a game server's rcon "status" reply turned into plain
// records (header values and one record per player line), without touching
// the tree. The game server applies a record to its variables and players.
//
// Three dialects share one frame:
//
//   Half-Life (game 1), at least 7 lines        Source (game 7), at least 6 lines
//     hostname:  My Server                         hostname: My Server
//     version :  48/1.1.2.2/Stdio 2.0 secure       version : 1.0.0.34/7 3325 secure
//     tcp/ip  :  1.2.3.4:27015                     udp/ip  :  1.2.3.4:27015
//     map     :  de_dust2 at: 0 x, 0 y, 0 z        map     : de_dust at: 0 x, 0 y, 0 z
//     players :  1 active (16 max)                 players : 1 (16 max)
//     #      name userid uniqueid frag time ...    # userid name uniqueid connected ping loss state adr
//     # 1 "Ann" 12 STEAM_0:1:2 5 10:23 45 0 a:p    #  2 "Ann" STEAM_0:0:3 05:12 50 0 active a:p
//     1 users
//
//   Quake engine (games 2, 4, 5, 6, 10), at least 3 lines
//     map: q3dm17
//     num score ping name            lastmsg address               qport rate
//     --- ----- ---- --------------- ------- --------------------- ----- -----
//       0     5   50 Big Bad Wolf          0 127.0.0.1:27960       12345 25000
//   or, with a guid column, "num score ping guid name lastmsg address qport rate";
//   or, as ioquake3 prints it today, six columns:
//     cl score ping name            address                                 rate
//     -- ----- ---- --------------- --------------------------------------- -----
//      0     0    0 Real Player     ^7127.0.0.1                               25000
//      1     0    0 Sarge           ^7bot                                     16384
//   where the address carries a colour code, has no port for some clients
//   (the row is kept, the port empty) and is "bot" for a bot (no player).
//   A header line beginning "num score ping guid" or "cl score ping name"
//   switches to its layout for the lines after it.
//
// Lines are the reply split at line feeds outside double quotes, empty ones
// dropped; every line is read lower-cased, so header values arrive in lower
// case. Player words are taken by position from the end and the start of the
// line; a line whose numbers do not all convert, or whose address does not
// split into IP and port (six columns: one that is empty, "bot", or has a
// colon and does not split), is no player line and is left out whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/StringFunctions.h"
#include "platform/DateTime.h"

namespace korvex {

using platform::TDateTime;

// One player line. Numbers are converted before the record exists, so a
// record is always complete.
struct TStatusPlayer {
    // Half-Life and Source: trimmed, double quotes removed. Quake engine: the
    // whole name as received, inner blanks kept (quotes too).
    std::string Name;
    std::string IP;
    std::string Port;
    std::int32_t Ping = 0;

    // Half-Life and Source.
    std::int32_t UserId = 0;
    std::string UniqueId;  // lower case
    std::int32_t Loss = 0;
    TDateTime Time = 0;    // connected time as a fraction of a day

    // Half-Life (frags) and Quake engine.
    std::int32_t Score = 0;

    // Source.
    std::string State;

    // Quake engine; the six-column layout has no qport and no lastmsg.
    std::int32_t Index = 0;  // client number, used by kicks
    std::optional<std::int32_t> QPort;
    std::int32_t Rate = 0;
    std::optional<std::int32_t> LastMsg;
    std::string Guid;        // lower case; empty without the guid column
};

// Header values and the players' unique ids, guids, states and addresses
// arrive cleaned (`CleanOutsideText`); players' names as sent.
struct TStatusReply {
    int LineCount = 0;
    int MinimumLines = 0;
    // Values the reply did not carry stay empty.
    std::string ServerName;
    std::string PublicAddress;
    std::string Version;
    std::string Map;
    std::string PlayersString;
    std::vector<TStatusPlayer> Players;

    // Such a reply changes nothing: no variable, no player, no pass number.
    bool TooFewLines() const { return LineCount < MinimumLines; }
};

enum class TStatusDialect { HalfLife, Source, Quake };

struct TStatusParser {
    TStatusDialect Dialect;
    const char* Name;
    int MinimumLines;
    // The walk over the lines of a reply that has enough of them.
    void (*Walk)(const TStringArray& lines, TStatusReply& out);
    // Whether the players of this dialect are found again by user id (else
    // by name).
    bool KeyedByUserId;
};

// The parser of a game type; none for a game without one (Battlefield,
// unknown games).
const TStatusParser* StatusParserFor(int gameType);
const TStatusParser& StatusParser(TStatusDialect dialect);

// The frame: lines, the minimum, then the dialect's walk (skipped when there
// are too few lines).
TStatusReply ParseStatusReply(const TStatusParser& parser, const std::string& reply);

// "Status error, got back too few lines N, atleast M was expected " and the
// whole reply in double quotes.
std::string TooFewLinesText(const TStatusReply& parsed, const std::string& reply);

// A name cleaned as every outside value is (`CleanOutsideText`): what a
// player's leaf is named, so that a name can never end a quoted word or a
// command when it is typed back into a path. A client's name is cleaned
// alike, so the two still compare.
std::string SanitisedPlayerName(const std::string& name);

// A connected time "h:m:s" or "m:s" as a fraction of a day; false when a part
// is no integer or there are fewer than two parts.
bool ParseConnectedTime(const std::string& text, TDateTime& value);

}  // namespace korvex
