// A Half-Life server's challenge rcon: "challenge rcon" is answered with a
// challenge, "rcon <challenge> "<password>" <command>" with the command's
// output. Requests that break the format are noted, not answered.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/FakeUdpServer.h"

namespace korvex::testsupport {

class FakeHalfLifeServer {
public:
    struct Behaviour {
        std::string Password = "secret";
        std::string Challenge = "4021578394";
        // Sent for each challenge request; unset: the challenge datagram.
        std::optional<Datagrams> ChallengeAnswer;
        // Sent for a command with the right challenge and password; unset:
        // one print datagram "ran <command>".
        std::function<Datagrams(const std::string& command)> CommandAnswer;
    };

    FakeHalfLifeServer();
    explicit FakeHalfLifeServer(Behaviour behaviour);

    int Port() const { return FServer.Port(); }
    std::vector<std::string> Requests() const { return FServer.Requests(); }
    // Commands that came with the right challenge and password.
    std::vector<std::string> Commands() const;
    // Requests that do not follow the protocol.
    std::vector<std::string> Malformed() const;
    // From now on "status" is answered with this text (unless CommandAnswer
    // answers): StatusAnswer of it.
    void SetStatusReply(std::string text) {
        std::lock_guard<std::mutex> lock(FMutex);
        FStatusReply = std::move(text);
    }

    // FF FF FF FF "challenge rcon " challenge LF NUL
    static std::string ChallengeDatagram(const std::string& challenge);
    // FF FF FF FF 'l' text NUL
    static std::string Print(const std::string& text);
    // One part of a split reply: FE FF FF FF, the reply id, index and count in
    // one byte, then the part's bytes (the first part's start with FF FF FF FF 'l').
    static std::string SplitPart(std::int32_t replyId, int index, int count, const std::string& bytes);
    // A status reply as a server sends it: Print of the text, then a datagram
    // of 5 bytes or fewer, which ends the client's wait for more.
    static Datagrams StatusAnswer(const std::string& text);

private:
    Datagrams Handle(const std::string& request);

    Behaviour FBehaviour;
    mutable std::mutex FMutex;
    std::vector<std::string> FCommands;
    std::vector<std::string> FMalformed;
    std::string FStatusReply;
    FakeUdpServer FServer;  // last: its thread may call Handle at once
};

}  // namespace korvex::testsupport
