// Process and file checks, apart from any client: the queries the daemon
// sends, and what a client's answers say (a connected client's own part of
// the checks is qvClientChecks.cpp).
//
// A status answer (TStatusPacket) carries a Mask and Flags. A bit of kind M
// counts only when it is set in the Mask and takes its value from Flags; a
// bit of kind F acts when it is set in Flags:
//
//   bit   value    kind  meaning
//    0    0x1      M     the game runs
//    1    0x2      M     the game window is active
//    2    0x4      F     ClientText is the client's game id
//    3    0x8      M     A3D is running
//    4    0x10     M     WINE mode
//    5    0x20     M     Windows 9x
//    6    0x40     F     GameType is the game-type code
//    7    0x80     F     the process list is present
//    8    0x100    F     FileListText is the custom-file list
//    9    0x200    M     the connection tracker is available
//   11    0x800    F     ConnectionText is the tracker's line
//   12    0x1000   F     the flags mark
//   14    0x4000   F     ConnectionText is the game's player name (without 11)
//   16    0x10000  F     ClientText is the Steam ids (without 2)
//
// A tracker line is five blank-separated items: server, public address, local
// address, user id, the client's time in seconds. A file list is one file per
// line, fields separated by commas: name, size, packed file date-time,
// checksum, wave length (a line may stop after any field).
//
// Pure functions over packet bodies; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/qvClientPackets.h"
#include "core/StringFunctions.h"
#include "platform/DateTime.h"

namespace korvex {

// Status query masks (the initial, Steam-id and flags-mark queries are
// qvClient's).
namespace qvQuery {
inline constexpr std::int32_t A3D = 0x100B;
inline constexpr std::int32_t Processes = 0x1081;
inline constexpr std::int32_t ProcessesFull = 0x1481;
inline constexpr std::int32_t CustomSounds = 0x1101;
inline constexpr std::int32_t ProcessChecksum = 0x1007;
}  // namespace qvQuery

// Status bits a client's answer carries.
namespace qvStatus {
inline constexpr std::int32_t GameRunning = 0x1;
inline constexpr std::int32_t GameActive = 0x2;
inline constexpr std::int32_t ClientId = 0x4;
inline constexpr std::int32_t A3D = 0x8;
inline constexpr std::int32_t Wine = 0x10;
inline constexpr std::int32_t W9x = 0x20;
inline constexpr std::int32_t GameType = 0x40;
inline constexpr std::int32_t Processes = 0x80;
inline constexpr std::int32_t FileList = 0x100;
inline constexpr std::int32_t ConnTrackerAvailable = 0x200;
inline constexpr std::int32_t ConnTracker = 0x800;
inline constexpr std::int32_t FlagsMark = 0x1000;
inline constexpr std::int32_t PlayerName = 0x4000;
inline constexpr std::int32_t SteamIDs = 0x10000;
}  // namespace qvStatus

// The digest query's default ranges.
inline constexpr std::int32_t DefaultChecksumStart = 400;
inline constexpr std::int32_t DefaultChecksumStop = 65500;

// The query packets.
std::unique_ptr<TStatusPacket> MakeStatusQuery(std::int32_t mask, const std::string& fileListText = {},
                                               std::int32_t gameType = 0);
std::unique_ptr<TProcessPacket> MakeChecksumQuery(std::int32_t fileStart, std::int32_t fileStop,
                                                  std::int32_t processStart, std::int32_t processStop);
// Options 4 for a full scan, 0 for a fast one.
std::unique_ptr<TSearchPacket> MakeCheatScan(const TStringArray& searchFor, bool fastScan);

// One connection-tracker line.
// The texts of the tracker line and of a status answer arrive cleaned
// (`CleanOutsideText`): they become client variables.
struct TConnTrackerLine {
    std::string Server, PublicAddress, LocalAddress, UserId, Time;
    // The time as a date-time (seconds / 86400); none when it is no 64-bit
    // decimal number or falls outside the years 1 to 9999.
    std::optional<platform::TDateTime> ClientTime;
};
// Exactly five items, else none.
std::optional<TConnTrackerLine> ParseConnTrackerLine(const std::string& text);

// What one status answer says, bit by bit.
struct TStatusAnswer {
    std::optional<bool> GameRunning, GameActive, A3D, Wine, W9x, ConnTrackerAvailable;
    std::optional<std::string> ClientId;  // a non-empty ClientText
    std::optional<std::int32_t> GameType;
    bool HasProcesses = false;
    std::optional<std::string> FileList;
    // F bit 11, whatever the line holds; Tracker only with five items.
    bool HasTrackerBit = false;
    std::optional<TConnTrackerLine> Tracker;
    std::optional<std::string> PlayerName;  // the first item, trimmed
    std::optional<std::string> SteamIDs;
    bool FlagsMark = false;
};
TStatusAnswer ReadStatusAnswer(const TStatusPacket& packet);

// One line of a file list, as split.
struct TListedFile {
    std::string Line;          // the line (lower case, no carriage returns)
    TStringArray Fields;       // at least one
    std::string Name;          // the first field, trimmed and unquoted
};
struct TFileList {
    std::string Text;          // the whole list, lower case, no carriage returns
    std::vector<TListedFile> Files;
};
TFileList ParseFileList(const std::string& text);

// A listed file against its entry in the illegal-file table.
struct TFileVerdict {
    bool Illegal = false;
    std::int32_t Size = 0;  // the listed size (0 when absent or not a number)
};
TFileVerdict JudgeListedFile(const TListedFile& file, std::int32_t allowedSize, const std::string& allowedChecksum);

// A packed file date-and-time (date in the high word, time in the low word,
// seconds in steps of two) given as decimal text; none when it is not a
// number or no real date and time.
std::optional<platform::TDateTime> PackedFileTime(const std::string& text);

// The result a cheat-scan message code reports (code 8: its Param); none for
// the other codes.
std::optional<std::int32_t> CheatScanResult(std::int32_t code, std::int32_t param);

}  // namespace korvex
