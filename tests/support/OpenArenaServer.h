// A real Quake 3 engine server (Debian's openarena-server) on 127.0.0.1 for
// the tests: started in its own temporary home on a free port, ready once it
// answers, stopped by its pid. The engine limits rcon to about ten requests a
// second per address; keep a server's tests within that.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace korvex::testsupport {

class OpenArenaServer {
public:
    static constexpr const char* kProgram = "/usr/games/openarena-server";
    static bool Installed();

    // Raises std::runtime_error (with the server's log) when it does not come up.
    // `settings` are set (name, value) before the map loads.
    explicit OpenArenaServer(std::string password, std::vector<std::pair<std::string, std::string>> settings = {});
    ~OpenArenaServer();
    OpenArenaServer(const OpenArenaServer&) = delete;
    OpenArenaServer& operator=(const OpenArenaServer&) = delete;

    int Port() const { return FPort; }
    const std::string& Password() const { return FPassword; }
    std::string Log() const;

private:
    bool Start(int port);
    bool WaitUntilAnswering(int timeoutMs);
    void Stop();

    std::string FPassword;
    std::vector<std::pair<std::string, std::string>> FSettings;
    std::string FHome;
    int FPort = 0;
    pid_t FPid = -1;
};

}  // namespace korvex::testsupport
