// The heartbeat: one HTTP GET that announces the daemon and the game servers
// it watches to a master list server,
//
//     <base>?name=<escaped name>&addr=<escaped address>&servers=<ip:port,ip:port,...>
//
// The request pieces are pure functions; SendHeartbeat reads the enabled game
// servers under the global command lock and then fetches the address. Its
// caller (the "heartbeat" command) holds that lock for the whole request, so
// the request is bounded as a whole, not only per read.
#pragma once

#include <string>

#include "core/StringFunctions.h"

namespace korvex {

// Wait for the connection and for each read, and for the whole request.
constexpr int HEARTBEAT_TIMEOUT_MS = 1000;
constexpr int HEARTBEAT_TOTAL_TIMEOUT_MS = 5000;
constexpr const char* HEARTBEAT_USER_AGENT = "qvServer";
// The most of a master server's answer that is kept; a larger one fails.
constexpr std::size_t HEARTBEAT_MAX_REPLY = 64 * 1024;

// Letters A-Z, a-z and digits stay, every other byte becomes "%" and two
// upper-case hex digits; `address` also keeps "." and ":".
std::string HeartbeatEscape(const std::string& text, bool address);
// "ip:port" entries of at least 3 characters, joined with ",".
std::string HeartbeatServerList(const TStringArray& entries);
// The whole address to fetch (the server list goes in as it is).
std::string HeartbeatUrl(const std::string& BaseUrl, const std::string& Name, const std::string& Address,
                         const std::string& servers);
// One GET of the address with the heartbeat's time-outs and user agent; the
// answer body. A failure (connection, time-out, HTTP status) raises EHttpError.
std::string FetchHeartbeat(const std::string& url);

// The enabled game servers of "gameserver", in list order, as "IP:Port"
// entries (read under the global command lock), then the GET; Reply is the
// answer body. A failure raises, and the "heartbeat" command answers it as
// its error.
void SendHeartbeat(const std::string& BaseUrl, const std::string& Name, const std::string& Address,
                   std::string& Reply);
// Fills the interpreter's heartbeat seam with SendHeartbeat.
void RegisterHeartbeat();

}  // namespace korvex
