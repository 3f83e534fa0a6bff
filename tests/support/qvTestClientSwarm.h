// Many client-program connections to a daemon on 127.0.0.1, driven by one
// thread without blocking (epoll): each connection sends its version word,
// reads the answer and the handshake block, then reads frames, answering every
// ping as the client program does. For load tests and the client bench.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex::testclient {

class TestClientSwarm {
public:
    struct Options {
        std::uint16_t Port = 0;
        std::int32_t Version = 20;
        std::string HandshakeKey;  // empty: the shared default key
        // Source addresses in 127.0.0.0/8, used in turn; empty: 127.0.0.1.
        std::vector<std::string> SourceIps;
        bool EchoPings = true;
    };

    struct Stats {
        std::size_t Opened = 0;
        std::size_t Accepted = 0;  // handshake done, keys set up
        std::size_t Refused = 0;   // another answer than our version
        std::size_t Closed = 0;    // by the daemon or by an error, after opening
        std::size_t Failed = 0;    // socket or protocol errors (also counted in Closed)
        std::size_t Packets = 0;
        std::size_t PingsEchoed = 0;
        // Milliseconds of the steady clock: the first open, the last accept.
        std::uint64_t FirstOpenMs = 0;
        std::uint64_t LastAcceptMs = 0;
        std::string LastError;
    };

    explicit TestClientSwarm(Options options);
    ~TestClientSwarm();
    TestClientSwarm(const TestClientSwarm&) = delete;
    TestClientSwarm& operator=(const TestClientSwarm&) = delete;

    // Starts n more connections; they progress while Pump runs.
    void Open(std::size_t n);
    // Runs the event loop for up to ms, returning early once `until` holds.
    void Pump(int ms, const std::function<bool()>& until = {});
    // Connections still open (handshaking or in session).
    std::size_t OpenCount() const;
    const Stats& GetStats() const { return stats_; }
    void CloseAll();

    // Raises this process's soft descriptor limit to the hard one, so that a
    // swarm of a thousand fits; answers the limit now in force.
    static std::size_t RaiseDescriptorLimit();

private:
    struct Client;
    void Handle(Client& c, std::uint32_t events);
    void ReadFrom(Client& c);
    void Process(Client& c);
    void Flush(Client& c);
    void Finish(Client& c, bool failed, const std::string& why);
    void Watch(Client& c);

    Options options_;
    std::string key_;
    int epoll_ = -1;
    std::vector<std::unique_ptr<Client>> clients_;
    std::size_t nextSource_ = 0;
    Stats stats_;
};

}  // namespace korvex::testclient
