// A Source (Half-Life 2) rcon server over TCP on 127.0.0.1 and a free port.
// Packets: size, id, type (32-bit little-endian), body NUL, second string NUL.
// Authenticate (3) is answered, like a real server, by an empty output packet
// and an authentication answer (2) carrying the id, or -1 for a wrong
// password; execute (2) by one output packet (0). Connections are served one
// after the other.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvex::testsupport {

class FakeSourceServer {
public:
    struct Packet {
        std::int32_t Size = 0;
        std::int32_t Id = 0;
        std::int32_t Type = 0;
        std::string Body;
        std::string Second;
    };
    struct Behaviour {
        std::string Password = "secret";
        // Bytes sent for an authenticate request; unset: as a real server.
        std::function<std::vector<std::string>(std::int32_t id, bool passwordOk)> AuthAnswer;
        // Bytes sent for an execute request; unset: output "ran <command>".
        std::function<std::vector<std::string>(std::int32_t id, const std::string& command)> ExecAnswer;
        // Read requests and never answer.
        bool Silent = false;
        // Close the connection when the first request arrives.
        bool CloseOnRequest = false;
        // A server that keeps sending: after its answer to the first
        // authenticate (AfterAuth) or execute request, Piece again and again,
        // DelayMs apart, until the client goes or the fake stops (an answer
        // whose size field promised more than it holds, say).
        struct Drip {
            std::string Piece;
            int DelayMs = 0;
            bool AfterAuth = false;
        } Drip;
    };

    FakeSourceServer();
    explicit FakeSourceServer(Behaviour behaviour);
    ~FakeSourceServer();
    FakeSourceServer(const FakeSourceServer&) = delete;
    FakeSourceServer& operator=(const FakeSourceServer&) = delete;

    int Port() const { return FPort; }
    std::vector<Packet> Received() const;
    std::vector<std::string> Malformed() const;
    int Connections() const;
    // From now on "status" is answered with this text (unless ExecAnswer
    // answers): one output packet with it.
    void SetStatusReply(std::string text) {
        std::lock_guard<std::mutex> lock(FMutex);
        FStatusReply = std::move(text);
    }

    // A packet with its size field computed.
    static std::string Encode(std::int32_t id, std::int32_t type, const std::string& body, const std::string& second = "");
    // A packet whose size field says size, followed by exactly the bytes given
    // after id and type.
    static std::string EncodeRaw(std::int32_t size, std::int32_t id, std::int32_t type, const std::string& rest);

private:
    void Loop();
    std::string StatusReply() const {
        std::lock_guard<std::mutex> lock(FMutex);
        return FStatusReply;
    }
    void Serve(int connection);
    // False once the client has gone or the fake is stopping.
    bool SendOrStop(int connection, const std::string& data);
    void DripUntilGone(int connection);
    bool ReadAll(int connection, std::string& out, std::size_t count);

    Behaviour FBehaviour;
    int FListener = -1;
    int FWake[2] = {-1, -1};
    int FPort = 0;
    mutable std::mutex FMutex;
    std::vector<Packet> FReceived;
    std::vector<std::string> FMalformed;
    std::string FStatusReply;
    int FConnections = 0;
    std::thread FThread;
};

}  // namespace korvex::testsupport
