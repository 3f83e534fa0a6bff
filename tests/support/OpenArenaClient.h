// Debian's OpenArena client (/usr/games/openarena) as a real player for the
// tests: on a virtual X display of its own (xvfb-run, software GL), without
// sound or master servers, in a temporary home, connecting under a fixed name
// to a server on 127.0.0.1. Its console is its standard output, kept in a
// file; console commands go to it through its standard input.
//
// The client, xvfb-run and Xvfb form a process group of their own. Stopping
// asks the client to "quit" (xvfb-run then stops its Xvfb), waits a bounded
// time for the group to end and kills what is left of it. If the test dies
// first, xvfb-run and the client die with it and Xvfb ends once its only
// client is gone.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvex::testsupport {

class OpenArenaClient {
public:
    static constexpr const char* kProgram = "/usr/games/openarena";
    // "" when the client and its display can run here, else what is missing.
    static std::string Missing();

    // Starts the client; raises std::runtime_error when it cannot be started.
    OpenArenaClient(const std::string& name, int serverPort);
    ~OpenArenaClient();
    OpenArenaClient(const OpenArenaClient&) = delete;
    OpenArenaClient& operator=(const OpenArenaClient&) = delete;

    // One line typed into the client's console ("name Someone", "quit").
    void Command(const std::string& line);
    // What the client printed so far (Xvfb's own messages are in XvfbLog).
    std::string Console() const;
    std::string XvfbLog() const;
    bool WaitForConsole(const std::string& text, int timeoutMs) const;

    void Stop();

private:
    std::string FHome;
    pid_t FPid = -1;  // xvfb-run, leader of the group
    int FInput = -1;
};

}  // namespace korvex::testsupport
