// A Quake-engine server's rcon (Quake 3, Enemy Territory, Call of Duty):
// FF FF FF FF "rcon <password> <command>" NUL, answered by FF FF FF FF "print" LF
// text. For the cases a real server cannot be made to show: odd datagrams,
// silence, floods. Requests that break the format are noted, not answered.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FakeUdpServer.h"

namespace korvex::testsupport {

class FakeQuakeServer {
public:
    struct Behaviour {
        std::string Password = "secret";
        // Sent for a command with the right password; unset: one print datagram
        // "ran <command>".
        std::function<Datagrams(const std::string& command)> CommandAnswer;
    };

    FakeQuakeServer();
    explicit FakeQuakeServer(Behaviour behaviour);

    int Port() const { return FServer.Port(); }
    std::vector<std::string> Requests() const { return FServer.Requests(); }
    std::vector<std::string> Commands() const;
    std::vector<std::string> Malformed() const;
    // From now on "status" is answered with this text (unless CommandAnswer
    // answers): one Print of it.
    void SetStatusReply(std::string text) {
        std::lock_guard<std::mutex> lock(FMutex);
        FStatusReply = std::move(text);
    }
    void SendToLastPeer(const std::string& data) { FServer.SendToLastPeer(data); }

    // FF FF FF FF "print" LF text
    static std::string Print(const std::string& text);

private:
    Datagrams Handle(const std::string& request);

    Behaviour FBehaviour;
    mutable std::mutex FMutex;
    std::vector<std::string> FCommands;
    std::vector<std::string> FMalformed;
    std::string FStatusReply;
    FakeUdpServer FServer;
};

}  // namespace korvex::testsupport
