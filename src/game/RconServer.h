// Emulated rcon ports: the daemon listens like a game server so that rcon
// clients of these games can talk to it. TGorvinServer answers Half-Life's
// challenge rcon over UDP, TDastriServer Source rcon over TCP (wire formats in
// game/RconProtocol.h). A port executes nothing: it hands the password, the
// command and the sender to its OnRemoteCommand handler and sends back the
// reply the handler fills in. Checking the password is the handler's task;
// the UDP port checks only its challenges.
//
// Threads and locks:
// - Requests are handled on the port's threads: the UDP port's one listener
//   thread (one datagram at a time), one thread per Source connection. The
//   handler runs there with no lock of the port held; it takes the global
//   command lock itself, by the abortable enter, giving up once Stopping()
//   (or its own closing flag) is set.
// - The port lock guards the listener's state and the challenge list; no
//   thread waits for the global command lock, a socket or another thread
//   while holding it.
// - SetEnabled(false) and the destructor (both run under the global command
//   lock, from commands and scripts) set Stopping(), wake every port thread
//   and wait for them outside the port lock: a woken thread only finishes
//   the send in progress and gives up its wait for the global lock. A port
//   thread never waits for itself.
// - A handler that frees its own port (an input closed by a command that came
//   in on that port) defers that with AfterReply: the port runs the action on
//   the same thread once the reply has gone out, and touches nothing of
//   itself afterwards.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/CritSection.h"
#include "base/TObject.h"
#include "game/RconProtocol.h"

namespace korvex {

namespace platform {
class TcpConnection;
class TcpServer;
class UdpServer;
struct UdpDatagram;
}  // namespace platform

class TRconServer;

// Called with the port, the password (lower-cased by the UDP port), the
// command, the sender's address and port, and the reply to fill in.
using TOnRemoteCommand = std::function<void(TRconServer& Sender, const std::string& Password,
                                            const std::string& Command, const std::string& PeerIp, int PeerPort,
                                            std::string& Reply)>;

class TRconServer : public TObject {
public:
    TRconServer(int ListenPort, const std::string& BindHost);
    ~TRconServer() override;
    std::string ClassName() const override { return "TRconServer"; }

    // Switches the listener on (raising ESocketError when the port cannot be
    // bound) or off; GetEnabled reads its state. Both under the port lock.
    virtual void SetEnabled(bool value) = 0;
    virtual bool GetEnabled() = 0;

    int ListenPort() const { return FListenPort; }
    const std::string& BindHost() const { return FBindHost; }
    // The port actually bound (differs from ListenPort when that is 0); 0
    // while disabled.
    virtual int BoundPort() = 0;

    void SetOnRemoteCommand(TOnRemoteCommand handler);
    // Calls the handler (read under the port lock, called without it); the
    // reply stays empty without one.
    void RunRemoteCommand(const std::string& Password, const std::string& Command, const std::string& PeerIp,
                          int PeerPort, std::string& Reply);

    // Set from the moment the port is being disabled or freed.
    const std::atomic<bool>& Stopping() const { return FStopping; }
    // Requests that ended because their handler raised.
    int HandlerErrors() const { return FHandlerErrors.load(); }

    // For a handler: runs `action` on this thread once the reply of the
    // request it serves has gone out (the action must catch what it raises).
    // False, and nothing kept, outside a request of a port.
    static bool AfterReply(std::function<void()> action);

protected:
    // One request on a port thread: collects what AfterReply asks and runs it
    // when the scope ends, after the reply was sent.
    class TRequestScope {
    public:
        TRequestScope();
        ~TRequestScope();
        TRequestScope(const TRequestScope&) = delete;
        TRequestScope& operator=(const TRequestScope&) = delete;

    private:
        friend class TRconServer;
        TRequestScope* FOuter;
        std::function<void()> FAction;
    };

    TCriticalSection& PortLock() { return FLock; }
    // A request that ended because it raised: counted, and the first failure
    // of a streak is told on standard output (the reason without the
    // request's password). RequestServed ends the streak.
    void CountHandlerError(const std::string& reason, const std::string& password);
    void RequestServed() { FFailing = false; }

    std::atomic<bool> FStopping{false};

private:
    // The request the calling thread serves, if any.
    static thread_local TRequestScope* FCurrentRequest;

    int FListenPort;
    std::string FBindHost;
    TCriticalSection FLock;
    TOnRemoteCommand FOnRemoteCommand;  // under FLock
    std::atomic<int> FHandlerErrors{0};
    std::atomic<bool> FFailing{false};
};

// One challenge handed to a Half-Life rcon client: it serves one command from
// the address that asked for it.
class TChallenge : public TObject {
public:
    // createdMs: the port's clock (steady, in milliseconds) at creation.
    TChallenge(std::string id, std::string peerIp, int peerPort, std::uint64_t createdMs);
    // A challenge of no port (scripts make these): no id, no peer, created now.
    TChallenge();
    std::string ClassName() const override { return "TChallenge"; }

    const std::string& Id() const { return FId; }
    std::string PeerIp() const;
    int PeerPort() const;
    void SetPeerIp(const std::string& peerIp);
    void SetPeerPort(int peerPort);
    // The reply of the command run with this challenge.
    std::string Data() const;
    void SetData(const std::string& data);
    // Now minus the creation time, in days (as date-times count).
    double ChallengeAge() const;
    std::uint64_t CreatedMs() const { return FCreatedMs; }

private:
    std::string FId;
    std::uint64_t FCreatedMs;
    // Guards the data and the peer, which a script may change while a port
    // thread compares them.
    mutable std::mutex FDataMutex;
    std::string FPeerIp;
    int FPeerPort;
    std::string FData;
};

class TUdpRconServer : public TRconServer {
public:
    // The listener is created here and switched on by the concrete port.
    TUdpRconServer(int ListenPort, const std::string& BindHost);
    ~TUdpRconServer() override;
    std::string ClassName() const override { return "TUdpRconServer"; }

    void SetEnabled(bool value) override;
    bool GetEnabled() override;
    int BoundPort() override;
    // Once per received datagram (at most 4096 bytes), on the listener thread.
    virtual void HandleDatagram(const platform::UdpDatagram& datagram);

    // The challenge list, each under the port lock. Challenges are shared:
    // one a caller holds stays valid after it leaves the list.
    //
    // Counts the request; every eleventh removes the challenges older than
    // 60 s. Then adds a challenge for the sender with a fresh random id (0 to
    // 999999999, from the kernel's random source, unique in the list) and
    // answers it. The list keeps at most kMaxChallenges: a full list drops
    // the oldest challenge of the sender holding most (the asking sender's
    // own oldest when it holds kChallengeShare), the oldest of all when none
    // holds that share; so one peer's flood of requests never takes
    // another's challenge before its command comes.
    std::shared_ptr<TChallenge> NewChallenge(const std::string& PeerIp, int PeerPort);
    // The same, handing the challenge it dropped to make room (if any) to the
    // caller, who lets it go after answering.
    std::shared_ptr<TChallenge> NewChallenge(const std::string& PeerIp, int PeerPort,
                                             std::shared_ptr<TChallenge>& dropped);
    std::shared_ptr<TChallenge> FindChallenge(const std::string& Id);
    // The challenge of that id when it was handed to exactly that address.
    std::shared_ptr<TChallenge> CheckChallenge(const std::string& Id, const std::string& PeerIp, int PeerPort);
    void RemoveChallenge(const std::string& Id);
    // Removes the challenges older than kChallengeLifetimeMs.
    void PurgeChallenges();
    int ChallengeCount();

    static constexpr std::size_t kMaxDatagram = 4096;
    static constexpr std::size_t kMaxChallenges = 1024;
    static constexpr std::size_t kChallengeShare = 16;
    static constexpr std::uint64_t kChallengeLifetimeMs = 60000;
    static constexpr int kPurgeEvery = 10;  // requests between purges

protected:
    // Switches the listener off and waits for its thread (not for the
    // calling thread). Every concrete port calls it first in its destructor,
    // before its own part is gone.
    void Stop();
    void SendTo(const std::string& data, const sockaddr_in& peer);
    // The clock challenges are aged on (the steady clock; tests age them).
    virtual std::uint64_t ClockMs();

private:
    // A listed challenge with the number its id spells, so that dropping the
    // oldest does not read the challenge itself.
    struct TListed {
        std::uint32_t Number;
        std::string PeerIp;  // as it was asked for
        std::shared_ptr<TChallenge> Challenge;
    };
    using TChallengeList = std::list<TListed>;

    // Finds a listed challenge's place by the number its id spells: open
    // addressing over twice kMaxChallenges slots, so a look-up reads a slot
    // or two of one array where a node map follows pointers into the heap.
    class TChallengeIndex {
    public:
        TChallengeIndex();
        // Nothing when the number is not listed.
        TChallengeList::iterator* Find(std::uint32_t number);
        // The number must not be listed yet.
        void Insert(std::uint32_t number, TChallengeList::iterator place);
        void Erase(std::uint32_t number);

    private:
        static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;  // never an id's number
        static constexpr std::size_t kSlots = 2 * kMaxChallenges;
        static_assert((kSlots & (kSlots - 1)) == 0, "a power of two");
        struct TSlot {
            std::uint32_t Number = kEmpty;
            TChallengeList::iterator Place;
        };
        static std::size_t Home(std::uint32_t number);
        std::size_t Slot(std::uint32_t number) const;  // its slot, or an empty one
        std::vector<TSlot> FSlots;
    };

    void PurgeLocked(std::uint64_t now);
    // Takes the oldest out of the list and answers it.
    std::shared_ptr<TChallenge> DropOldest();
    // Takes the listed challenge out, its sender's count too, and answers it.
    std::shared_ptr<TChallenge> Unlist(TChallengeList::iterator place);

    std::unique_ptr<platform::UdpServer> FServer;
    // Oldest first; both under the port lock.
    TChallengeList FChallenges;
    TChallengeIndex FChallengeIds;
    // Each sender's listed challenges, oldest first (under the port lock).
    std::unordered_map<std::string, std::deque<std::uint32_t>> FChallengesOf;
    int FRequests = 0;
};

// The Half-Life port: listens from its creation on.
class TGorvinServer : public TUdpRconServer {
public:
    TGorvinServer(int ListenPort, const std::string& BindHost);
    ~TGorvinServer() override;
    std::string ClassName() const override { return "TGorvinServer"; }

    void HandleDatagram(const platform::UdpDatagram& datagram) override;

    // Pause between the datagrams of one reply.
    static constexpr int kReplyPauseMs = 10;

private:
    void AnswerChallenge(const platform::UdpDatagram& datagram);
    void RunCommand(const platform::UdpDatagram& datagram, const rcon::THalfLifeRequest& request);
};

// The state of one Source connection: the password of its last authenticate
// packet, and whether one came.
class TDastriServerConnection : public TObject {
public:
    std::string ClassName() const override { return "TDastriServerConnection"; }
    std::string Password;
    bool Authenticated = false;
};

// The Source port: listens from its creation on; one thread per connection.
//
// No peer keeps a connection, and its thread, for nothing: the owner's peer
// check (its access list) is asked before anything is read, and a refused
// peer is closed unanswered; at most MaxConnections are served at once, one
// more being closed at once, and at most MaxPerAddress of them come from one
// address (any password authenticates, so one peer must not take every
// place from the others); a connection must send its first authenticate
// packet within LoginTimeoutMs and then each packet within IdleTimeoutMs of
// the previous one (a packet that is not whole by then counts as silence),
// else it is closed.
class TDastriServer : public TRconServer {
public:
    struct TLimits {
        int MaxConnections = 32;
        int MaxPerAddress = 8;
        int LoginTimeoutMs = 10000;
        int IdleTimeoutMs = 300000;
    };
    // Whether a peer may connect; false closes its connection unanswered.
    // Called on the connection's thread, with no lock of the port held.
    using TPeerCheck = std::function<bool(const std::string& PeerIp)>;
    // Where the port tells what it decided on its own (peers turned away at
    // its cap); standard output without one. Called on connection threads.
    using TNotice = std::function<void(const std::string& line)>;

    TDastriServer(int ListenPort, const std::string& BindHost);
    ~TDastriServer() override;
    std::string ClassName() const override { return "TDastriServer"; }

    void SetEnabled(bool value) override;
    bool GetEnabled() override;
    int BoundPort() override;

    // Set before peers come (at creation, or in tests); they apply to the
    // connections that come after.
    void SetLimits(const TLimits& limits);
    TLimits Limits();
    void SetPeerCheck(TPeerCheck check);
    void SetNotice(TNotice notice);
    // Connections being served, those being turned away included.
    int ConnectionCount() const { return FCount->Open.load(); }

    // One request packet, whole within timeoutMs; nothing for a size field
    // under 10 or over 82020 (the connection is then closed). Raises
    // EReadTimeout when the time runs out.
    std::optional<rcon::TSourcePacket> ReadPacket(platform::TcpConnection& connection, int timeoutMs);

private:
    // What the connection threads count, kept apart from the port: a
    // connection whose handler freed the port still ends on its thread.
    struct TCount {
        std::atomic<int> Open{0};
        // Peers turned away at the cap since the last one served.
        std::atomic<int> TurnedAway{0};
        // The connections served from each address (those with a state),
        // and whether its refusal at its share was told.
        struct TFromAddress {
            int Open = 0;
            bool Told = false;
        };
        std::mutex AddressMutex;
        std::map<std::string, TFromAddress> ByAddress;
    };

    void Connected(platform::TcpConnection& connection);
    void Execute(platform::TcpConnection& connection);
    static void Disconnected(TCount& count, platform::TcpConnection& connection);
    void Stop();
    void Tell(const std::string& line);

    std::shared_ptr<TCount> FCount = std::make_shared<TCount>();
    std::unique_ptr<platform::TcpServer> FServer;
    // Under the port lock.
    TLimits FLimits;
    TPeerCheck FPeerCheck;
    TNotice FNotice;
};

}  // namespace korvex
