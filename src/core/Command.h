// The command interpreter: every command line of the daemon, from any input,
// timer, trigger or script, runs through Execute. It splits the line, handles
// the built-in keywords, routes dotted paths to the roots and falls back to
// aliases and game-server names.
//
// The roots are reached through a table that each subsystem fills at start-up
// (RegisterRoot), so this unit knows nothing of game servers, the client
// service, timers or scripts.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/StringFunctions.h"

namespace korvex {

class TEnviroment;
class TObjectLeaf;

// Executes one command line in the environment of its source (none for a
// command without a source). Holds the global command lock for the whole call;
// errors pass to the caller.
std::string Execute(const std::string& Command, TEnviroment* Enviroment);
// Replaces nested commands (a back-quote opens one, an apostrophe closes it)
// by their answers, then runs Execute.
std::string ExecuteWithSubstitution(const std::string& Command, TEnviroment* Enviroment);
// The top-level help table.
std::string Help();
// The whole configuration as a command script (the settings-file format).
std::string Settings();

void LockCommands();
void UnlockCommands();

// Set by "shutdown"/"reboot" (through RequestTerminate); nothing clears it.
std::atomic<bool>& TerminateRequested();
// Sets the flag and wakes whoever waits for it (the main loop).
void RequestTerminate();

// Execute calls nested deeper than this on one thread raise ERecursionLimit:
// aliases, files and triggers that run themselves must not overflow the stack.
inline constexpr int kMaxCommandDepth = 64;

// Where a root's keywords are tested among the interpreter's own keywords.
enum class TRootKeyword : int {
    Alias = 4,
    LocalAlias = 5,
    Var = 6,
    GameServer = 7,
    FtpUpload = 12,
    Script = 13,
    Log = 14,
    Timer = 15,
    Input = 16,
    qvServer = 17,
};

// The sections of the settings dump, in the order they are written.
enum class TSettingsSection : int {
    None = 0,
    Alias,
    GlobalVariables,
    MainLogger,
    Input,
    qvServer,
    GameServer,
    Timer,
    FtpUploaders,
    Scripts,
};

using TRootRun = std::function<std::string(const TStringArray& Cmd, const TStringArray& Params,
                                            const std::string& ParamStr, TEnviroment* Enviroment)>;

struct TCommandRoot {
    std::string Name;                                // unique key of the entry ("alias")
    TStringArray Keywords;                           // words that reach the root ("gameserver", "gs")
    TRootKeyword Order = TRootKeyword::Alias;
    std::function<bool(TEnviroment*)> Available;     // optional: whether the keywords apply here
    TRootRun Run;                                    // gets the path without its first word
    TSettingsSection Section = TSettingsSection::None;
    std::function<std::string()> Settings;           // optional
    // Optional: a child reached by its bare name when nothing else matched
    // (game servers: "s1.status").
    std::function<TObjectLeaf*(const std::string&)> FindByName;
};

// Adds or replaces (by Name) a root; UnregisterRoot removes it. Both take the
// global command lock.
void RegisterRoot(TCommandRoot root);
void UnregisterRoot(const std::string& name);
bool HasRoot(const std::string& name);

// Seams filled by later units. Without a file loader "load" and
// "settings.load" raise EInvalidOperation; without a heartbeat sender
// "heartbeat" does.
struct TFileLoader {
    // Runs every line of the file at once and answers the collected text.
    std::function<std::string(const std::string& fileName)> Blocking;
    // Creates a background file input named after the file, adds it to the
    // input list and starts its thread.
    std::function<void(const std::string& fileName)> Background;
};
void SetFileLoader(TFileLoader loader);
std::string LoadSettingsFile(const std::string& fileName);
// Answers "Loading file " and the file name.
std::string LoadSettingsFileInBackground(const std::string& fileName);

using THeartbeatSender =
    std::function<std::string(const std::string& baseAddress, const std::string& publicName, const std::string& publicAddress)>;
void SetHeartbeatSender(THeartbeatSender sender);

// The interpreter's tokenizer, which the password masker splits with too, so
// that the two never disagree on where a word begins: the commands of a line
// lie between ";" outside double quotes, the words of a command between
// blanks outside double quotes (empty pieces dropped), and the path of a
// command word, its blanks and double quotes removed, between points.
std::vector<TSpan> CommandPieces(const std::string& line);
std::vector<TSpan> CommandWords(const std::string& command);
TStringArray CommandPath(const std::string& word);

// The value text of a "set"-like command: the raw text after the name when
// ParamStr has a blank that is not its first character, else the parameters
// after the first joined by blanks; trimmed, every double quote removed.
std::string ValueTextOf(const TStringArray& Params, const std::string& ParamStr);

// Closes the standard-input input when "shutdown" runs.
void SetConsoleCloser(std::function<void()> closer);

}  // namespace korvex
