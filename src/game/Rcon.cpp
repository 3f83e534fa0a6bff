#include "game/Rcon.h"

#include <algorithm>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/Random.h"
#include "platform/TcpClient.h"
#include "platform/UdpClient.h"

namespace korvex {

namespace {

// Every datagram of these protocols starts with this header; FE FF FF FF
// marks one part of a split reply.
const std::string kOutOfBand("\xFF\xFF\xFF\xFF", 4);
constexpr std::int32_t kHeaderOutOfBand = -1;
constexpr std::int32_t kHeaderSplit = -2;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Bytes from k to the end; nothing when the datagram is shorter.
std::string PayloadFrom(const std::string& datagram, std::size_t k) {
    return k < datagram.size() ? datagram.substr(k) : std::string();
}

// Little-endian 32 bits from byte 0; missing bytes count as zero.
std::uint32_t Le32(const std::string& bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return value;
}

// A datagram of fewer than four bytes has no valid header; 0 is neither
// of the two headers the exchanges accept.
std::int32_t HeaderOf(const std::string& datagram) {
    return datagram.size() < 4 ? 0 : static_cast<std::int32_t>(Le32(datagram));
}

std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The index of one part of a split reply: the high four bits of byte 8.
int PartIndex(const std::string& datagram) {
    return datagram.size() > 8 ? static_cast<unsigned char>(datagram[8]) >> 4 : 0;
}

// The first part of a split reply repeats the out-of-band header in bytes 9 to 12.
bool CarriesInnerHeader(const std::string& datagram) {
    return datagram.size() >= 13 && datagram.compare(9, 4, kOutOfBand) == 0;
}

std::string Le32Bytes(std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// TRcon

TRcon::TRcon(const std::string& Server, int Port, const TRconOptions& Options)
    : FOptions(Options), FUdp(std::make_unique<platform::UdpClient>(Server, Port)) {}

TRcon::TRcon(const TRconOptions& Options) : FOptions(Options) {}

TRcon::~TRcon() = default;

bool TRcon::SendRCon(const std::string&, const std::string&, std::string&) { return false; }

std::string TRcon::GameTag() const { throw EAbstractError("Abstract Error"); }

std::optional<std::string> TRcon::WaitDatagram(int ms) {
    if (!FUdp) return std::nullopt;
    return FUdp->Receive(ms, RCON_RECEIVE_BUFFER);
}

void TRcon::Drain() {
    for (int n = 0; n < FOptions.MaxDatagrams; ++n) {
        if (!WaitDatagram(1)) return;
    }
}

void TRcon::SendDatagram(const std::string& Data, std::string& Response) {
    if (!FUdp) throw ESocketError("No UDP socket");
    try {
        FUdp->Send(Data);
    } catch (const platform::ENotAllBytesSent& e) {
        Response = e.ClassName() + " " + e.Message;
    }
}

void TRcon::ReportError(const std::exception& e, std::string& Response) {
    Response = ExceptionClassName(e) + ": " + ExceptionMessage(e);
}

TRcon::TCollect TRcon::CollectResult(const std::string& First, bool LineFeedAfterFollowUp, bool& Result,
                                     std::string& Response) {
    const std::int32_t header = HeaderOf(First);
    if (header == kHeaderOutOfBand) {
        Response = PayloadFrom(First, 5);  // byte 4 is the packet kind
    } else if (header == kHeaderSplit) {
        if (PartIndex(First) != 0) {
            Response = PayloadFrom(First, 9);
        } else if (First.size() >= 14 && CarriesInnerHeader(First)) {
            Response = PayloadFrom(First, 14);
        } else {
            Response = "Rcon starts with split packet (?) that has unknown id";
            return TCollect::Failed;
        }
    } else {
        Response = "On rcon result packet header ffffffff was expected, but " + Hex8(Le32(First)) + " was received";
        return TCollect::Failed;
    }
    Result = true;

    for (int n = 1; n < FOptions.MaxDatagrams; ++n) {
        auto next = WaitDatagram(FOptions.ReplyWaitMs);
        if (!next || next->size() <= 5) break;
        const std::string& d = *next;
        const std::int32_t h = HeaderOf(d);
        if (h == kHeaderOutOfBand) {
            Response += PayloadFrom(d, 5);
            if (LineFeedAfterFollowUp) Response += '\n';
        } else if (h == kHeaderSplit) {
            if (d.size() < 9) break;
            if (PartIndex(d) != 0) {
                Response += PayloadFrom(d, 9);
            } else {
                if (!CarriesInnerHeader(d)) break;
                if (d.size() < 14) return TCollect::Finished;
                Response += PayloadFrom(d, 14);
            }
        } else {
            break;
        }
    }
    return TCollect::Collected;
}

bool TRcon::ResultExchange(const std::string& Datagram, bool MohaaReply, std::string& Response) {
    bool Result = false;
    try {
        Drain();
        SendDatagram(Datagram, Response);
        platform::SleepMs(60);
        auto first = WaitDatagram(FOptions.ReplyWaitMs);
        if (!first) return false;
        switch (CollectResult(*first, false, Result, Response)) {
            case TCollect::Failed: return false;
            case TCollect::Finished: return true;
            case TCollect::Collected: break;
        }
        if (MohaaReply) {
            if (StartsWith(Response, "print\n")) Response.erase(0, 6);
            if (FOptions.CheckBadPassword && StartsWith(Response, "Bad rconpassword.")) Result = false;
        }
    } catch (const std::exception& e) {
        ReportError(e, Response);
        if (FOptions.ErrorGivesFalse) Result = false;
    }
    return Result;
}

bool TRcon::QuakeExchange(const std::string& Cmd, const std::string& Password, std::string& Response) {
    static const std::string kPrint = kOutOfBand + "print\n";
    try {
        Drain();
        std::string datagram = kOutOfBand + "rcon " + Password + " " + Cmd;
        datagram += '\0';
        SendDatagram(datagram, Response);
        platform::SleepMs(60);
        Response.clear();
        for (int n = 0; n < FOptions.MaxDatagrams; ++n) {
            auto d = WaitDatagram(FOptions.ReplyWaitMs);
            if (!d) break;
            if (d->size() > kPrint.size() && StartsWith(*d, kPrint)) Response.append(*d, kPrint.size());
        }
        return !(FOptions.CheckBadPassword && StartsWith(Response, "Bad rconpassword."));
    } catch (const std::exception& e) {
        ReportError(e, Response);
        return false;
    }
}

// ---------------------------------------------------------------------------
// Half-Life

TRconOptions TGorvin::DefaultOptions() {
    TRconOptions options;
    options.ReplyWaitMs = 3500;
    return options;
}

TGorvin::TGorvin(const std::string& Server, int Port, const TRconOptions& Options) : TRcon(Server, Port, Options) {}

bool TGorvin::SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) {
    static const std::string kChallengePrefix = kOutOfBand + "challenge rcon ";
    bool Result = false;
    try {
        Drain();
        platform::SleepMs(30);
        SendDatagram(kOutOfBand + "challenge rcon\n", Response);

        // The challenge is what follows the prefix, less the line feed and NUL
        // that end the datagram.
        std::string challenge;
        for (int n = 0;; ++n) {
            auto d = n < FOptions.MaxDatagrams ? WaitDatagram(FOptions.ReplyWaitMs) : std::nullopt;
            if (!d) return false;
            if (d->size() > 21 && StartsWith(*d, kChallengePrefix)) {
                challenge = d->substr(19, d->size() - 21);
                break;
            }
            Response = "Challenge expected " + d->substr(0, d->size() <= 21 ? d->size() : 19) + " received";
        }

        std::string command = kOutOfBand + "rcon " + challenge + " \"" + Password + "\" " + Cmd;
        platform::SleepMs(60);
        SendDatagram(command, Response);

        auto first = WaitDatagram(FOptions.ReplyWaitMs);
        if (!first || first->size() < 5) return false;
        switch (CollectResult(*first, FOptions.FollowUpLineFeed, Result, Response)) {
            case TCollect::Failed: return false;
            case TCollect::Finished: return true;
            case TCollect::Collected: break;
        }
        if (FOptions.CheckBadPassword && StartsWith(Response, "Bad rcon_password.")) Result = false;
    } catch (const std::exception& e) {
        ReportError(e, Response);
        if (FOptions.ErrorGivesFalse) Result = false;
    }
    return Result;
}

// ---------------------------------------------------------------------------
// MOHAA and Battlefield

TMOHAARcon::TMOHAARcon(const std::string& Server, int Port, const TRconOptions& Options)
    : TRcon(Server, Port, Options) {}

bool TMOHAARcon::SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) {
    std::string datagram = kOutOfBand + "\x02" + "rcon \"" + Password + "\" " + Cmd + " ";
    datagram += '\0';
    return ResultExchange(datagram, true, Response);
}

TBFRCON::TBFRCON(const std::string& Server, int Port, const TRconOptions& Options) : TRcon(Server, Port, Options) {}

bool TBFRCON::SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) {
    std::string datagram = kOutOfBand + "\x02" + "rcon \"" + Password + "\" " + Cmd;
    datagram += '\0';
    return ResultExchange(datagram, false, Response);
}

// ---------------------------------------------------------------------------
// Quake-engine games

TVelmor::TVelmor(const std::string& Server, int Port, const TRconOptions& Options) : TRcon(Server, Port, Options) {}

bool TVelmor::SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) {
    return QuakeExchange(Cmd, Password, Response);
}

TJaskel::TJaskel(const std::string& Server, int Port, const TRconOptions& Options) : TRcon(Server, Port, Options) {}

bool TJaskel::SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) {
    return QuakeExchange(Cmd, Password, Response);
}

// ---------------------------------------------------------------------------
// Source

namespace {
constexpr std::int32_t kSourceAuth = 3;
constexpr std::int32_t kSourceExecOrAuthAnswer = 2;
constexpr std::int32_t kSourceOutput = 0;
}  // namespace

TDastri::TDastri(const std::string& Server, int Port, const TRconOptions& Options)
    : TRcon(Options), FTcp(std::make_unique<platform::TcpClient>()) {
    FTcp->Connect(Server, Port, FOptions.ConnectTimeoutMs);
    FTcp->SetReadTimeout(FOptions.ReadTimeoutMs);
}

TDastri::~TDastri() {
    try {
        FTcp->Disconnect();
    } catch (...) {
    }
}

void TDastri::WritePacket(std::int32_t Id, std::int32_t Type, const std::string& Body) {
    const auto size = static_cast<std::int32_t>(4 + 4 + Body.size() + 1 + 0 + 1);
    std::string packet = Le32Bytes(size) + Le32Bytes(Id) + Le32Bytes(Type) + Body;
    packet.append(2, '\0');  // the body's NUL and the empty second string
    FTcp->Write(packet);
}

TDastri::TPacket TDastri::ReadPacket() {
    TPacket packet;
    packet.Size = static_cast<std::int32_t>(Le32(FTcp->ReadExact(4)));
    packet.Id = static_cast<std::int32_t>(Le32(FTcp->ReadExact(4)));
    packet.Type = static_cast<std::int32_t>(Le32(FTcp->ReadExact(4)));
    const std::int32_t kept = std::min(packet.Size, FOptions.PacketSizeLimit);
    if (kept > 8) {
        std::string rest = FTcp->ReadExact(static_cast<std::size_t>(kept - 8));
        auto nul = rest.find('\0');
        if (nul != std::string::npos) packet.Body = rest.substr(0, nul);
    }
    // The bytes past the limit still belong to this packet: drop them, or the
    // next read would take them for a header.
    if (packet.Size > kept) FTcp->Skip(static_cast<std::size_t>(packet.Size) - static_cast<std::size_t>(kept));
    return packet;
}

bool TDastri::SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) {
    Response.clear();
    const std::int32_t id = platform::Random(500000) + 5;
    WritePacket(id, kSourceAuth, Password);

    // Servers send an empty output packet ahead of the authentication answer.
    TPacket auth = ReadPacket();
    for (int skipped = 1; auth.Type != kSourceExecOrAuthAnswer; ++skipped) {
        if (skipped >= FOptions.MaxDatagrams) {
            throw ESocketError("The Source server sent " + std::to_string(skipped) +
                               " packets and no authentication answer");
        }
        auth = ReadPacket();
    }
    if (auth.Id == -1) {
        Response = "Bad rconpassword.";
        return false;
    }
    if (auth.Id != id) {
        Response = "Bad auth id response.";
        return false;
    }

    WritePacket(id, kSourceExecOrAuthAnswer, Cmd);
    TPacket output = ReadPacket();
    if (output.Id == -1) {
        Response = "Bad rconpassword. " + output.Body;
        return false;
    }
    if (output.Type != kSourceOutput) {
        Response = "Unexpected exec response " + output.Body;
        return false;
    }
    if (output.Id != id) {
        Response = "Bad auth id response.";
        return false;
    }
    Response = output.Body;
    return true;
}

}  // namespace korvex
