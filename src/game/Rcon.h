// Rcon clients: one class per game protocol that sends one remote-console
// command to a game server and collects its answer. Game servers build one per
// command or status poll, rcon writers keep one, scripts create the UDP ones
// and the rcon tools run one per call. The bytes on the wire are built and
// taken apart by game/RconProtocol.h; these classes hold the exchanges.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/Exceptions.h"
#include "base/TObject.h"
#include "game/RconProtocol.h"

namespace korvex {

namespace platform {
class UdpClient;
class TcpClient;
}  // namespace platform

// A call of an operation that the class leaves to its subclasses.
KORVEX_DECLARE_EXCEPTION(EAbstractError, Exception)
// A Source exchange that reached its deadline or its byte cap before the
// answer it waited for was whole.
KORVEX_DECLARE_EXCEPTION(ERconAnswerCut, ESocketError)

// A longer datagram is cut to this many bytes.
constexpr std::size_t RCON_RECEIVE_BUFFER = 4096;
// The largest Source packet (size field) taken as it is.
constexpr std::int32_t SOURCE_PACKET_LIMIT = 82020;

// What the users of this unit tune: the daemon takes each class's
// DefaultOptions(), the tools change the few things they do differently.
struct TRconOptions {
    // Wait for each reply datagram (the Half-Life challenge too).
    int ReplyWaitMs = 1000;
    // Half-Life: a line feed after the payload of every follow-up datagram.
    bool FollowUpLineFeed = true;
    // A reply that begins with the game's bad-password text gives false.
    bool CheckBadPassword = true;
    // An error inside the exchange gives false even after a result datagram
    // was accepted (else the result stands as it was at that moment).
    bool ErrorGivesFalse = false;
    // Source: connect and read time-outs, and the largest packet kept.
    int ConnectTimeoutMs = 3500;
    int ReadTimeoutMs = 3500;
    std::int32_t PacketSizeLimit = SOURCE_PACKET_LIMIT;
    // Guard against a peer that never stops sending: a loop that takes
    // datagrams (or skips Source packets) stops after this many, as though
    // the next wait had yielded nothing.
    int MaxDatagrams = 1024;
    // One exchange (a SendRCon) ends by this time and takes at most this many
    // bytes of answer, however the peer paces or sizes what it sends: past
    // either a UDP wait yields nothing, as silence would, and a Source read
    // raises ERconAnswerCut (the body of an output packet read so far is
    // kept as the answer). The cap lets 1,024 datagrams of the largest size
    // through, so the datagram rule above still decides for honest servers.
    int ExchangeDeadlineMs = 10000;
    std::size_t MaxAnswerBytes = 1024 * RCON_RECEIVE_BUFFER;
    // The owner's stop request (a game server being freed, shutdown): once
    // set, a wait for a datagram ends within kRconStopPollMs as though nothing
    // came, and a Source exchange raises before its next packet.
    std::shared_ptr<const std::atomic<bool>> Stop;
};

// How often a wait looks at the stop request.
constexpr int kRconStopPollMs = 50;

class TRcon : public TObject {
public:
    // Opens the UDP socket at once, its peer set to Server:Port. Raises
    // ESocketError for a host that does not resolve or a bad port.
    TRcon(const std::string& Server, int Port, const TRconOptions& Options = {});
    ~TRcon() override;

    // The exchange. The base class sends nothing and answers false.
    virtual bool SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response);
    // The game's short tag ("HL", "Q3", ...). The base class raises EAbstractError.
    virtual std::string GameTag() const;

    std::string ClassName() const override { return "TRcon"; }
    const TRconOptions& Options() const { return FOptions; }
    // True once the owner asked this client to stop.
    bool Stopped() const { return FOptions.Stop && FOptions.Stop->load(); }
    // Why the last exchange's answer may be cut short (it reached its
    // deadline or its byte cap); empty when it was not.
    const std::string& CutReason() const { return FCutReason; }

protected:
    // For the TCP client, which has no UDP socket.
    explicit TRcon(const TRconOptions& Options);

    // The first step of every exchange: its deadline and byte cap start.
    void StartExchange();
    // ms, or what is left of the exchange's deadline when that is less.
    int BoundedWait(int ms) const;
    void NoteCut(std::string reason);
    std::string DeadlineText() const;
    std::string ByteCapText() const;

    // Waits up to ms for one datagram (at most RCON_RECEIVE_BUFFER bytes),
    // within the exchange's deadline; the bytes count against its cap.
    virtual std::optional<std::string> WaitDatagram(int ms);
    // Discards every datagram already waiting.
    void Drain();
    // Sends one datagram; one that leaves only in part leaves its error in
    // Response and the exchange goes on.
    void SendDatagram(const std::string& Data, std::string& Response);

    enum class TCollect { Failed, Collected, Finished };
    // The result datagram rule: the first datagram replaces Response (or an
    // error text, Failed), follow-ups are appended. Finished: the exchange
    // ends at once with true, skipping its final tests.
    TCollect CollectResult(const std::string& First, bool LineFeedAfterFollowUp, bool& Result, std::string& Response);

    // MOHAA and Battlefield: send, collect, then the final steps when asked.
    bool ResultExchange(const std::string& Datagram, bool MohaaReply, std::string& Response);
    // Quake-engine games.
    bool QuakeExchange(const std::string& Cmd, const std::string& Password, std::string& Response);

    // Response after an error caught inside a UDP exchange.
    static void ReportError(const std::exception& e, std::string& Response);

    TRconOptions FOptions;
    std::unique_ptr<platform::UdpClient> FUdp;
    // The exchange in progress: when it ends (steady ms, 0 before the first)
    // and the bytes it took.
    std::uint64_t FDeadline = 0;
    std::size_t FBytesTaken = 0;
    std::string FCutReason;

private:
    // A wait for one datagram that stops early on the owner's request and at
    // the deadline; nothing is counted against the cap.
    std::optional<std::string> Receive(int ms);
};

// Half-Life: challenge rcon over UDP.
class TGorvin : public TRcon {
public:
    static TRconOptions DefaultOptions();
    TGorvin(const std::string& Server, int Port, const TRconOptions& Options = DefaultOptions());
    bool SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) override;
    std::string GameTag() const override { return "HL"; }
    std::string ClassName() const override { return "TGorvin"; }
};

class TMOHAARcon : public TRcon {
public:
    static TRconOptions DefaultOptions() { return {}; }
    TMOHAARcon(const std::string& Server, int Port, const TRconOptions& Options = DefaultOptions());
    bool SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) override;
    std::string GameTag() const override { return "MOHAA"; }
    std::string ClassName() const override { return "TMOHAARcon"; }
};

// Battlefield. No game server builds it; scripts may.
class TBFRCON : public TRcon {
public:
    static TRconOptions DefaultOptions() { return {}; }
    TBFRCON(const std::string& Server, int Port, const TRconOptions& Options = DefaultOptions());
    bool SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) override;
    std::string GameTag() const override { return "BF"; }
    std::string ClassName() const override { return "TBFRCON"; }
};

// Enemy Territory and Return to Castle Wolfenstein.
class TVelmor : public TRcon {
public:
    static TRconOptions DefaultOptions() { return {}; }
    TVelmor(const std::string& Server, int Port, const TRconOptions& Options = DefaultOptions());
    bool SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) override;
    std::string GameTag() const override { return "ET"; }
    std::string ClassName() const override { return "TVelmor"; }
};

// Quake 3: the exchange of Enemy Territory.
class TLumbra : public TVelmor {
public:
    using TVelmor::TVelmor;
    std::string GameTag() const override { return "Q3"; }
    std::string ClassName() const override { return "TLumbra"; }
};

// Call of Duty.
class TJaskel : public TRcon {
public:
    static TRconOptions DefaultOptions() { return {}; }
    TJaskel(const std::string& Server, int Port, const TRconOptions& Options = DefaultOptions());
    bool SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) override;
    std::string GameTag() const override { return "COD"; }
    std::string ClassName() const override { return "TJaskel"; }
};

// Half-Life 2 / Source: rcon over one TCP connection, opened by the
// constructor (a refused or timed-out connection raises ESocketError). Errors
// of the exchange (EReadTimeout, EConnectionClosed, ...) reach the caller.
class TDastri : public TRcon {
public:
    static TRconOptions DefaultOptions() { return {}; }
    TDastri(const std::string& Server, int Port, const TRconOptions& Options = DefaultOptions());
    ~TDastri() override;
    bool SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) override;
    std::string GameTag() const override { return "HL2"; }
    std::string ClassName() const override { return "TDastri"; }

private:
    void WritePacket(std::int32_t Id, std::int32_t Type, const std::string& Body);
    // `last`: the packet that ends the exchange, whose body read so far is
    // its answer when the deadline or the cap cuts the rest of it.
    rcon::TSourcePacket ReadPacket(bool last = false);
    // Exactly count bytes within the exchange's deadline and cap.
    std::string ReadBounded(std::size_t count);
    // The socket's wait for the next read or write: the read time-out, or
    // what is left of the deadline when that is shorter.
    void BoundSocketWait();

    std::unique_ptr<platform::TcpClient> FTcp;
};

}  // namespace korvex
