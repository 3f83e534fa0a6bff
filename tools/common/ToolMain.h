// The main block shared by the rcon tools: each tool names its game, its usage
// line and how it builds its client; this runs the rest.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "game/Rcon.h"

namespace korvex::tools {

inline const char* const kUsageRcon = "Usage: rcon <server address> <server port> <rcon password> <command>";
inline const char* const kUsageRcontool = "Usage: rcontool <server address> <server port> <rcon password> <command>";

using TClientFactory = std::function<std::unique_ptr<TRcon>(const std::string& Host, int Port)>;

struct TToolDescription {
    std::string Title;  // the game, as the banner names it
    std::string Usage;
    TClientFactory CreateClient;
    bool SeedRandom = false;  // the Source request id comes from the generator
};

// "<Title> rcontool by <credit>"
std::string Banner(const std::string& Title);

// Writes text and a line feed to standard output, bytes as they are.
void PrintLine(const std::string& Text);

// The port argument as a decimal integer; raises EConvertError otherwise.
int ParsePort(const std::string& Text);

// Runs body; an error that escapes it is reported the way the run-time library
// reports an unhandled one (class name and message, on standard error) and
// gives exit code 1.
int GuardMain(const std::function<int()>& body);

// The one-shot tools: banner, four arguments (address, port, password,
// command), one exchange, the reply or "failed " and the reply.
int RunOneShot(const TToolDescription& Tool, int argc, char** argv);

}  // namespace korvex::tools
