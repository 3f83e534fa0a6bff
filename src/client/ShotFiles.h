// Names and files of saved screenshots, apart from any client.
//
// A shot's file name comes from an operator's template ("shots/%name_%index.jpg")
// filled with facts about the client, its player and game server, most of which
// the client program or the game server chose. So every value is cleaned before
// it goes in: no value can add a path delimiter, start a component with ".",
// or bring a control character, and a finished path with a ".." component is
// refused. Whatever the values, a shot stays inside its template's folder.
//
// The trigger "OnShotDownloaded" gets facts of its own; its values are cleaned
// for the command line they land in (no quotes, ";", back-quote or line break).
//
// Pure functions, except WriteShotFile and ShotFileExists (the file system).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/Triggers.h"
#include "platform/DateTime.h"

namespace korvex {

class TScreenShot;

// A leading "." and every one of " # ' * / : ; < > ? [ \ ] ^ | become "_".
std::string CleanFileName(const std::string& text);
// A leading "." and every one of " # ' * ; < > ? [ ] ^ | become "_"; path
// delimiters and the colon stay.
std::string CleanFilePath(const std::string& text);
// For values that fill part of a name: path delimiters and a leading "."
// become "_", the colon stays.
std::string CleanNameValue(const std::string& text);
// All three also turn NUL and every other control character into "_".

// Whether a "/"-separated path has a ".." component.
bool HasParentComponent(const std::string& path);

// What a shot's file name is made of, as the client gathered it.
struct TShotNameFacts {
    std::string PlayerName;      // %name
    std::string GameServerName;  // %gameservername
    std::string ClientIP;        // %ip
    std::string ClientVersion;   // %clientversion
    std::int32_t ClientPort = 0; // %port
    std::string ServerIP;        // %gameserverip
    std::string ServerAddress;   // %gameserveraddr
    std::string ServerPort;      // %gameserverport
    std::string GameType;        // %gametype
    std::string UniqueId;        // %uniqueid ("Unknown" when empty)
    platform::TDateTime Now = 0; // %date, %time
};

// The template trimmed (TrimWSQuoteStr) with every placeholder but "%index"
// filled by its cleaned value, each without regard to case, in one pass (a
// value that holds a placeholder stays text).
std::string FillShotFileName(const std::string& fileName, const TShotNameFacts& facts);

// A filled name made a path of ours: delimiters fixed, CleanFilePath.
std::string ShotFilePath(const std::string& filled);

struct TShotFileName {
    std::string Path;   // the final path
    bool Safe = false;  // false when it has a ".." component
};

// The final name of a save. With "%index" (exact case) in the template, the
// save counter is tried from its value up until `exists` says the finished
// path is free; the counter keeps that value.
TShotFileName ShotFileName(const std::string& fileName, const TShotNameFacts& facts, std::int32_t& saveCounter,
                           const std::function<bool(const std::string&)>& exists);

// Something (even a dangling link) by that name.
bool ShotFileExists(const std::string& path);

// Creates the folder of `name` with its parents, makes it writable for its
// owner and writes the shot into the file. Answers the path when saved (and
// sets `saved`), else the failure text:
//   Bad shot file name "<F>"
//   Failed to create directory <D>
//   Cannot create directory <D> <system message>          (a file system error)
//   Failed to write shot "<F>" in "<D>" <class> <message> (any other)
std::string WriteShotFile(const TScreenShot& shot, const TShotFileName& name, bool& saved);

// What the trigger "OnShotDownloaded" is filled with.
struct TShotDownloadedFacts {
    std::int32_t Rate = 0;       // %rate (as ByteStr)
    std::string HostName;        // %hostname
    std::string ClientVersion;   // %clientversion
    std::string UniqueId;        // %uniqueid
    std::string PlayerName;      // %playername
    std::int32_t GameType = 0;   // %gametype (the code)
    std::string ServerName;      // %servername
    std::string GameServer;      // %gameserver (a path, or "null")
    std::string IP;              // %ip
};

// ` ' " ; CR LF NUL / \ become "-".
std::string CleanTriggerValue(const std::string& text);

// The trigger's own placeholders. "%gameserver" is not filled where it begins
// one of the save name's placeholders (%gameservername, ...ip, ...addr,
// ...port), so a "shot save" in the trigger still gets those. The client runs
// the trigger with these and its own in one table (core/Triggers.h).
TPlaceholders ShotDownloadedPlaceholders(const TScreenShot& shot, const TShotDownloadedFacts& facts);
// The trigger text with only those filled.
std::string FillShotDownloaded(const std::string& text, const TScreenShot& shot, const TShotDownloadedFacts& facts);

}  // namespace korvex
