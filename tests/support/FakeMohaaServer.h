// A MOHAA (or Battlefield) server's rcon: FF FF FF FF 02 "rcon "<password>" <command>"
// then, for MOHAA, a blank, and a NUL. Answers are FF FF FF FF 01 "print" LF text.
// Requests that break the format are noted, not answered.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FakeUdpServer.h"

namespace korvex::testsupport {

class FakeMohaaServer {
public:
    enum class Dialect { Mohaa, Battlefield };
    struct Behaviour {
        Dialect Kind = Dialect::Mohaa;
        std::string Password = "secret";
        // Sent for a command with the right password; unset: one print datagram
        // "ran <command>".
        std::function<Datagrams(const std::string& command)> CommandAnswer;
    };

    FakeMohaaServer();
    explicit FakeMohaaServer(Behaviour behaviour);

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

    // FF FF FF FF 01 "print" LF text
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
