#include "game/RconServer.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "base/Exceptions.h"
#include "core/Masking.h"
#include "core/StringFunctions.h"
#include "core/Writer.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "platform/TcpServer.h"
#include "platform/UdpServer.h"

namespace korvex {

namespace {

constexpr double kMsPerDay = 86400000.0;
constexpr std::uint32_t kChallengeIdRange = 1000000000;

// A uniform number below kChallengeIdRange from the kernel: ids keep forged
// senders out, so they must not be guessable from earlier ones.
std::uint32_t RandomChallengeNumber() {
    // The largest multiple of the range below 2^32; draws above it would skew.
    constexpr std::uint32_t kCeiling = (0xFFFFFFFFu / kChallengeIdRange) * kChallengeIdRange;
    // Drawn from the kernel a batch at a time: one system call per 64 ids,
    // not per challenge answered. Each thread keeps its own batch.
    thread_local std::uint32_t batch[64];
    thread_local std::size_t left = 0;
    std::uint32_t value;
    do {
        if (left == 0) {
            platform::SecureRandomBytes(batch, sizeof batch);
            left = std::size(batch);
        }
        value = batch[--left];
        batch[left] = 0;  // a used draw does not stay behind
    } while (value >= kCeiling);
    return value % kChallengeIdRange;
}

// The number of an id NewChallenge could have made (decimal, no leading
// zero); none for any other text, which names no challenge.
std::optional<std::uint32_t> ChallengeNumber(std::string_view id) {
    if (id.empty() || id.size() > 9 || (id.size() > 1 && id[0] == '0')) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : id) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

}  // namespace

// ---------------------------------------------------------------- TRconServer

thread_local TRconServer::TRequestScope* TRconServer::FCurrentRequest = nullptr;

TRconServer::TRequestScope::TRequestScope() : FOuter(FCurrentRequest) { FCurrentRequest = this; }

TRconServer::TRequestScope::~TRequestScope() {
    FCurrentRequest = FOuter;
    if (!FAction) return;
    try {
        FAction();
    } catch (...) {
        // AfterReply's contract: the action catches and reports its own errors.
    }
}

TRconServer::TRconServer(int ListenPort, const std::string& BindHost)
    : FListenPort(ListenPort), FBindHost(BindHost) {}

TRconServer::~TRconServer() = default;

void TRconServer::SetOnRemoteCommand(TOnRemoteCommand handler) {
    TLockHold hold(FLock);
    FOnRemoteCommand = std::move(handler);
}

void TRconServer::RunRemoteCommand(const std::string& Password, const std::string& Command,
                                   const std::string& PeerIp, int PeerPort, std::string& Reply) {
    TOnRemoteCommand handler;
    {
        TLockHold hold(FLock);
        handler = FOnRemoteCommand;
    }
    Reply.clear();
    if (handler) handler(*this, Password, Command, PeerIp, PeerPort, Reply);
}

bool TRconServer::AfterReply(std::function<void()> action) {
    if (!FCurrentRequest) return false;
    if (FCurrentRequest->FAction) {
        FCurrentRequest->FAction = [first = std::move(FCurrentRequest->FAction), second = std::move(action)] {
            first();
            second();
        };
    } else {
        FCurrentRequest->FAction = std::move(action);
    }
    return true;
}

void TRconServer::CountHandlerError(const std::string& reason, const std::string& password) {
    ++FHandlerErrors;
    // A peer that keeps failing must not write a line per request.
    if (FFailing.exchange(true)) return;
    // Standard output, as the rcon writers tell theirs: a port thread must not
    // wait for the global lock the log needs (the port may be stopping under it).
    WriteStdOutLine(ClassName() + " on port " + std::to_string(BoundPort()) +
                    ": request failed: " + MaskedReason(reason, password));
}

// ---------------------------------------------------------------- TChallenge

TChallenge::TChallenge(std::string id, std::string peerIp, int peerPort, std::uint64_t createdMs)
    : FId(std::move(id)), FCreatedMs(createdMs), FPeerIp(std::move(peerIp)), FPeerPort(peerPort) {}

TChallenge::TChallenge() : TChallenge({}, {}, 0, platform::MonotonicMs()) {}

std::string TChallenge::PeerIp() const {
    std::lock_guard<std::mutex> lock(FDataMutex);
    return FPeerIp;
}

int TChallenge::PeerPort() const {
    std::lock_guard<std::mutex> lock(FDataMutex);
    return FPeerPort;
}

void TChallenge::SetPeerIp(const std::string& peerIp) {
    std::lock_guard<std::mutex> lock(FDataMutex);
    FPeerIp = peerIp;
}

void TChallenge::SetPeerPort(int peerPort) {
    std::lock_guard<std::mutex> lock(FDataMutex);
    FPeerPort = peerPort;
}

std::string TChallenge::Data() const {
    std::lock_guard<std::mutex> lock(FDataMutex);
    return FData;
}

void TChallenge::SetData(const std::string& data) {
    std::lock_guard<std::mutex> lock(FDataMutex);
    FData = data;
}

double TChallenge::ChallengeAge() const {
    const std::uint64_t now = platform::MonotonicMs();
    return now > FCreatedMs ? static_cast<double>(now - FCreatedMs) / kMsPerDay : 0.0;
}

// ---------------------------------------------------------------- TUdpRconServer

TUdpRconServer::TChallengeIndex::TChallengeIndex() : FSlots(kSlots) {}

std::size_t TUdpRconServer::TChallengeIndex::Home(std::uint32_t number) {
    // Fibonacci hashing: the top bits of the product spread any run of numbers.
    constexpr unsigned kBits = std::countr_zero(kSlots);
    return static_cast<std::uint32_t>(number * 2654435769u) >> (32 - kBits);
}

std::size_t TUdpRconServer::TChallengeIndex::Slot(std::uint32_t number) const {
    std::size_t i = Home(number);
    while (FSlots[i].Number != kEmpty && FSlots[i].Number != number) i = (i + 1) & (kSlots - 1);
    return i;
}

TUdpRconServer::TChallengeList::iterator* TUdpRconServer::TChallengeIndex::Find(std::uint32_t number) {
    TSlot& slot = FSlots[Slot(number)];
    return slot.Number == number ? &slot.Place : nullptr;
}

void TUdpRconServer::TChallengeIndex::Insert(std::uint32_t number, TChallengeList::iterator place) {
    FSlots[Slot(number)] = {number, place};
}

void TUdpRconServer::TChallengeIndex::Erase(std::uint32_t number) {
    std::size_t hole = Slot(number);
    if (FSlots[hole].Number != number) return;
    // Moves back every later entry of the run that the hole would cut off
    // from its home slot, so no look-up stops short of it.
    for (std::size_t next = (hole + 1) & (kSlots - 1); FSlots[next].Number != kEmpty;
         next = (next + 1) & (kSlots - 1)) {
        const std::size_t home = Home(FSlots[next].Number);
        const bool staysReachable = hole <= next ? hole < home && home <= next : hole < home || home <= next;
        if (staysReachable) continue;
        FSlots[hole] = FSlots[next];
        hole = next;
    }
    FSlots[hole].Number = kEmpty;
}

TUdpRconServer::TUdpRconServer(int ListenPort, const std::string& BindHost)
    : TRconServer(ListenPort, BindHost), FServer(std::make_unique<platform::UdpServer>(BindHost, ListenPort)) {}

TUdpRconServer::~TUdpRconServer() { Stop(); }

void TUdpRconServer::Stop() {
    FStopping = true;
    // Outside the port lock: the listener may be inside a challenge operation.
    FServer->StopListening();
    TLockHold hold(PortLock());
    FServer->SetActive(false);
}

void TUdpRconServer::SetEnabled(bool value) {
    if (!value) {
        Stop();
        return;
    }
    TLockHold hold(PortLock());
    FStopping = false;
    FServer->SetActive(true);
    FServer->StartListening([this](const platform::UdpDatagram& d) { HandleDatagram(d); }, kMaxDatagram);
}

bool TUdpRconServer::GetEnabled() {
    TLockHold hold(PortLock());
    return FServer->Active();
}

int TUdpRconServer::BoundPort() { return FServer->BoundPort(); }

void TUdpRconServer::HandleDatagram(const platform::UdpDatagram&) {}

void TUdpRconServer::SendTo(const std::string& data, const sockaddr_in& peer) { FServer->SendTo(data, peer); }

std::uint64_t TUdpRconServer::ClockMs() { return platform::MonotonicMs(); }

void TUdpRconServer::PurgeLocked(std::uint64_t now) {
    // Oldest first, so the first young one ends the purge.
    while (!FChallenges.empty() && now - FChallenges.front().Challenge->CreatedMs() > kChallengeLifetimeMs)
        DropOldest();
}

std::shared_ptr<TChallenge> TUdpRconServer::NewChallenge(const std::string& PeerIp, int PeerPort) {
    std::shared_ptr<TChallenge> dropped;
    return NewChallenge(PeerIp, PeerPort, dropped);
}

std::shared_ptr<TChallenge> TUdpRconServer::NewChallenge(const std::string& PeerIp, int PeerPort,
                                                         std::shared_ptr<TChallenge>& dropped) {
    TLockHold hold(PortLock());
    const std::uint64_t now = ClockMs();
    if (++FRequests > kPurgeEvery) {
        PurgeLocked(now);
        FRequests = 0;
    }
    std::uint32_t number;
    do {
        number = RandomChallengeNumber();
    } while (FChallengeIds.Find(number));
    // A flood of requests costs a challenge, never unbounded memory: the
    // oldest of the sender that holds most, while it holds its share.
    if (FChallenges.size() >= kMaxChallenges) {
        auto most = FChallengesOf.find(PeerIp);
        if (most == FChallengesOf.end() || most->second.size() < kChallengeShare)
            most = std::max_element(FChallengesOf.begin(), FChallengesOf.end(),
                                    [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
        const bool flooder = most != FChallengesOf.end() && most->second.size() >= kChallengeShare;
        dropped = flooder ? Unlist(*FChallengeIds.Find(most->second.front())) : DropOldest();
    }
    auto challenge = std::make_shared<TChallenge>(std::to_string(number), PeerIp, PeerPort, now);
    FChallenges.push_back({number, PeerIp, challenge});
    FChallengeIds.Insert(number, std::prev(FChallenges.end()));
    FChallengesOf[PeerIp].push_back(number);
    return challenge;
}

std::shared_ptr<TChallenge> TUdpRconServer::DropOldest() { return Unlist(FChallenges.begin()); }

std::shared_ptr<TChallenge> TUdpRconServer::Unlist(TChallengeList::iterator place) {
    std::shared_ptr<TChallenge> challenge = std::move(place->Challenge);
    const auto of = FChallengesOf.find(place->PeerIp);
    if (of != FChallengesOf.end()) {
        // Mostly its oldest: the front.
        std::deque<std::uint32_t>& numbers = of->second;
        const auto listed = std::find(numbers.begin(), numbers.end(), place->Number);
        if (listed != numbers.end()) numbers.erase(listed);
        if (numbers.empty()) FChallengesOf.erase(of);
    }
    FChallengeIds.Erase(place->Number);
    FChallenges.erase(place);
    return challenge;
}

std::shared_ptr<TChallenge> TUdpRconServer::FindChallenge(const std::string& Id) {
    const auto number = ChallengeNumber(Id);
    if (!number) return nullptr;
    TLockHold hold(PortLock());
    auto* place = FChallengeIds.Find(*number);
    return place ? (*place)->Challenge : nullptr;
}

std::shared_ptr<TChallenge> TUdpRconServer::CheckChallenge(const std::string& Id, const std::string& PeerIp,
                                                          int PeerPort) {
    auto challenge = FindChallenge(Id);
    if (!challenge || challenge->PeerIp() != PeerIp || challenge->PeerPort() != PeerPort) return nullptr;
    return challenge;
}

void TUdpRconServer::RemoveChallenge(const std::string& Id) {
    const auto number = ChallengeNumber(Id);
    if (!number) return;
    std::shared_ptr<TChallenge> removed;  // freed outside the lock
    TLockHold hold(PortLock());
    auto* place = FChallengeIds.Find(*number);
    if (!place) return;
    removed = Unlist(*place);
}

void TUdpRconServer::PurgeChallenges() {
    TLockHold hold(PortLock());
    PurgeLocked(ClockMs());
}

int TUdpRconServer::ChallengeCount() {
    TLockHold hold(PortLock());
    return static_cast<int>(FChallenges.size());
}

// ---------------------------------------------------------------- TGorvinServer

TGorvinServer::TGorvinServer(int ListenPort, const std::string& BindHost) : TUdpRconServer(ListenPort, BindHost) {
    // Here, not in the base: the listener calls HandleDatagram of the whole object.
    SetEnabled(true);
}

TGorvinServer::~TGorvinServer() { Stop(); }

void TGorvinServer::HandleDatagram(const platform::UdpDatagram& datagram) {
    TRequestScope request;
    std::string password;
    try {
        const rcon::THalfLifeRequest decoded = rcon::DecodeHalfLifeRequest(datagram.Data);
        password = decoded.Password;
        if (decoded.Kind == rcon::THalfLifeRequestKind::Challenge)
            AnswerChallenge(datagram);
        else if (decoded.Kind == rcon::THalfLifeRequestKind::Command)
            RunCommand(datagram, decoded);
    } catch (const std::exception& e) {
        // The handler's or the socket's error ends this datagram only.
        CountHandlerError(ExceptionMessage(e), password);
    }
}

void TGorvinServer::AnswerChallenge(const platform::UdpDatagram& datagram) {
    // The challenge a full list drops is freed once the answer is out.
    std::shared_ptr<TChallenge> dropped;
    auto challenge = NewChallenge(datagram.PeerIp(), datagram.PeerPort(), dropped);
    SendTo(rcon::EncodeChallengeAnswer(challenge->Id()), datagram.Peer);
    RequestServed();
}

void TGorvinServer::RunCommand(const platform::UdpDatagram& datagram, const rcon::THalfLifeRequest& request) {
    auto challenge = CheckChallenge(request.Challenge, datagram.PeerIp(), datagram.PeerPort());
    if (!challenge) return;
    std::string reply;
    RunRemoteCommand(request.Password, request.Command, datagram.PeerIp(), datagram.PeerPort(), reply);
    challenge->SetData(reply);
    if (Stopping()) return;
    bool first = true;
    for (const std::string& piece : rcon::EncodeHalfLifeReply(reply)) {
        if (!first) platform::SleepMs(kReplyPauseMs);
        first = false;
        try {
            SendTo(piece, datagram.Peer);
        } catch (const ESocketError& e) {
            // The challenge stays until a purge: the client may ask again.
            CountHandlerError(e.Message, request.Password);
            return;
        }
    }
    RequestServed();
    RemoveChallenge(challenge->Id());
}

// ---------------------------------------------------------------- TDastriServer

TDastriServer::TDastriServer(int ListenPort, const std::string& BindHost) : TRconServer(ListenPort, BindHost) {
    FServer = std::make_unique<platform::TcpServer>(
        BindHost, ListenPort,
        platform::TcpServer::Handlers{[this](platform::TcpConnection& c) { Connected(c); },
                                      [this](platform::TcpConnection& c) { Execute(c); },
                                      [count = FCount](platform::TcpConnection& c) { Disconnected(*count, c); }});
    SetEnabled(true);
}

TDastriServer::~TDastriServer() { Stop(); }

void TDastriServer::SetLimits(const TLimits& limits) {
    TLockHold hold(PortLock());
    FLimits = limits;
}

TDastriServer::TLimits TDastriServer::Limits() {
    TLockHold hold(PortLock());
    return FLimits;
}

void TDastriServer::SetPeerCheck(TPeerCheck check) {
    TLockHold hold(PortLock());
    FPeerCheck = std::move(check);
}

void TDastriServer::SetNotice(TNotice notice) {
    TLockHold hold(PortLock());
    FNotice = std::move(notice);
}

void TDastriServer::Tell(const std::string& line) {
    TNotice notice;
    {
        TLockHold hold(PortLock());
        notice = FNotice;
    }
    if (notice)
        notice(line);
    else
        WriteStdOutLine(ClassName() + " on port " + std::to_string(BoundPort()) + ": " + line);
}

void TDastriServer::Stop() {
    {
        TLockHold hold(PortLock());
        FStopping = true;
        FServer->StopListening();
        FServer->DisconnectAll();
    }
    // Woken threads only finish a send or give up their wait for the global
    // command lock; the calling thread is not waited for.
    FServer->JoinConnections();
}

void TDastriServer::SetEnabled(bool value) {
    if (!value) {
        Stop();
        return;
    }
    TLockHold hold(PortLock());
    FStopping = false;
    FServer->SetActive(true);
}

bool TDastriServer::GetEnabled() {
    TLockHold hold(PortLock());
    return FServer->Active();
}

int TDastriServer::BoundPort() { return FServer->BoundPort(); }

std::optional<rcon::TSourcePacket> TDastriServer::ReadPacket(platform::TcpConnection& connection, int timeoutMs) {
    const std::uint64_t deadline = platform::MonotonicMs() + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
    return rcon::ReadSourceRequest([&](std::size_t n) {
        const std::uint64_t now = platform::MonotonicMs();
        return connection.ReadExact(n, now >= deadline ? 0 : static_cast<int>(deadline - now));
    });
}

void TDastriServer::Connected(platform::TcpConnection& connection) {
    // Counted here and in Disconnected, which runs for every connection.
    const int open = ++FCount->Open;
    TLimits limits;
    TPeerCheck check;
    {
        TLockHold hold(PortLock());
        limits = FLimits;
        check = FPeerCheck;
    }
    // A connection left without a state is closed by Execute, unanswered.
    if (open > limits.MaxConnections) {
        if (FCount->TurnedAway++ == 0)
            Tell("Connection from " + connection.PeerIp() + " refused: " + std::to_string(limits.MaxConnections) +
                 " connections are open");
        return;
    }
    if (check && !check(connection.PeerIp())) return;
    bool refused = false, tell = false;
    {
        std::lock_guard<std::mutex> lock(FCount->AddressMutex);
        TCount::TFromAddress& from = FCount->ByAddress[connection.PeerIp()];
        refused = from.Open >= limits.MaxPerAddress;
        if (refused) {
            // Told once until the address is served again.
            tell = !std::exchange(from.Told, true);
        } else {
            ++from.Open;
            from.Told = false;
        }
    }
    if (tell)
        Tell("Connection from " + connection.PeerIp() + " refused: " + std::to_string(limits.MaxPerAddress) +
             " connections from it are open");
    if (refused) return;
    if (const int away = FCount->TurnedAway.exchange(0))
        Tell("Taking connections again after " + std::to_string(away) + " refused");
    auto state = std::make_unique<TDastriServerConnection>();
    connection.Tag = state->Handle();
    state.release();  // freed by Disconnected, on this connection's thread
}

void TDastriServer::Disconnected(TCount& count, platform::TcpConnection& connection) {
    if (auto* state = TObject::ResolveAs<TDastriServerConnection>(connection.Tag.exchange(0))) {
        delete state;
        std::lock_guard<std::mutex> lock(count.AddressMutex);
        const auto it = count.ByAddress.find(connection.PeerIp());
        if (it != count.ByAddress.end() && --it->second.Open <= 0) count.ByAddress.erase(it);
    }
    --count.Open;
}

void TDastriServer::Execute(platform::TcpConnection& connection) {
    TRequestScope request;
    auto* state = TObject::ResolveAs<TDastriServerConnection>(connection.Tag.load());
    if (!state) {
        connection.Disconnect();
        return;
    }
    try {
        const TLimits limits = Limits();
        auto packet = ReadPacket(connection, state->Authenticated ? limits.IdleTimeoutMs : limits.LoginTimeoutMs);
        if (!packet) {
            // Out of step with the stream: whatever follows is not a packet.
            connection.Disconnect();
            return;
        }
        if (packet->Type == rcon::kSourceAuth) {
            state->Password = packet->Body;
            state->Authenticated = true;
            connection.Write(rcon::EncodeSourcePacket(packet->Id, rcon::kSourceAuthAnswer, {}));
            RequestServed();
        } else if (packet->Type == rcon::kSourceExec) {
            std::string reply;
            RunRemoteCommand(state->Password, TrimWSQuoteStr(packet->Body), connection.PeerIp(),
                             connection.PeerPort(), reply);
            if (Stopping()) {
                connection.Disconnect();
                return;
            }
            connection.Write(rcon::EncodeSourcePacket(packet->Id, rcon::kSourceOutput, reply));
            RequestServed();
        }
    } catch (const EConnectionClosed&) {
        // The peer went away: the connection ends as it should.
        connection.Disconnect();
    } catch (const EReadTimeout&) {
        // Silent past its time-out: the peer holds the connection for nothing.
        connection.Disconnect();
    } catch (const std::exception& e) {
        CountHandlerError(ExceptionMessage(e), state->Password);
        connection.Disconnect();
    }
}

}  // namespace korvex
