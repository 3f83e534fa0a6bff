#include "game/Rcon.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "game/RconProtocol.h"

#include "platform/Clock.h"
#include "platform/Random.h"
#include "platform/TcpClient.h"
#include "platform/UdpClient.h"

namespace korvex {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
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

void TRcon::StartExchange() {
    // A deadline of 0 or less: none (the waits alone bound the exchange).
    FDeadline = FOptions.ExchangeDeadlineMs > 0
                    ? platform::MonotonicMs() + static_cast<std::uint64_t>(FOptions.ExchangeDeadlineMs)
                    : 0;
    FBytesTaken = 0;
    FCutReason.clear();
}

int TRcon::BoundedWait(int ms) const {
    if (FDeadline == 0) return ms;
    const std::uint64_t now = platform::MonotonicMs();
    const std::uint64_t left = now >= FDeadline ? 0 : FDeadline - now;
    return static_cast<int>(std::min<std::uint64_t>(left, ms < 0 ? 0 : static_cast<std::uint64_t>(ms)));
}

void TRcon::NoteCut(std::string reason) {
    if (FCutReason.empty()) FCutReason = std::move(reason);
}

std::string TRcon::DeadlineText() const {
    return "the exchange reached its deadline of " + std::to_string(FOptions.ExchangeDeadlineMs) + " ms";
}

std::string TRcon::ByteCapText() const {
    return "the answer passed " + std::to_string(FOptions.MaxAnswerBytes) + " bytes";
}

std::optional<std::string> TRcon::Receive(int ms) {
    if (!FUdp) return std::nullopt;
    const int wait = BoundedWait(ms);
    const bool shortened = wait < ms;
    const auto deadline = platform::MonotonicMs() + static_cast<std::uint64_t>(wait < 0 ? 0 : wait);
    std::optional<std::string> datagram;
    if (!FOptions.Stop) {
        datagram = FUdp->Receive(wait, RCON_RECEIVE_BUFFER);
    } else {
        for (;;) {
            if (Stopped()) return std::nullopt;
            const std::uint64_t now = platform::MonotonicMs();
            const int slice =
                now >= deadline ? 0 : static_cast<int>(std::min<std::uint64_t>(deadline - now, kRconStopPollMs));
            datagram = FUdp->Receive(slice, RCON_RECEIVE_BUFFER);
            if (datagram || platform::MonotonicMs() >= deadline) break;
        }
    }
    // A peer still sending when the time is up loses the rest of its answer.
    if (!datagram && shortened) NoteCut(DeadlineText());
    return datagram;
}

std::optional<std::string> TRcon::WaitDatagram(int ms) {
    if (FBytesTaken > FOptions.MaxAnswerBytes) return std::nullopt;
    auto datagram = Receive(ms);
    if (!datagram) return datagram;
    FBytesTaken += datagram->size();
    if (FBytesTaken > FOptions.MaxAnswerBytes) {
        NoteCut(ByteCapText());
        return std::nullopt;
    }
    return datagram;
}

void TRcon::Drain() {
    for (int n = 0; n < FOptions.MaxDatagrams; ++n) {
        if (!Receive(1)) return;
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
    rcon::TResultDatagram first = rcon::DecodeResultDatagram(First);
    switch (first.Part) {
        case rcon::TResultPart::OutOfBand:
        case rcon::TResultPart::SplitPart: Response = std::move(first.Payload); break;
        case rcon::TResultPart::SplitFirstShort:
        case rcon::TResultPart::SplitFirstBad:
        case rcon::TResultPart::SplitTooShort:
            Response = "Rcon starts with split packet (?) that has unknown id";
            return TCollect::Failed;
        case rcon::TResultPart::OtherHeader:
            Response =
                "On rcon result packet header ffffffff was expected, but " + Hex8(first.Header) + " was received";
            return TCollect::Failed;
    }
    Result = true;

    for (int n = 1; n < FOptions.MaxDatagrams; ++n) {
        auto next = WaitDatagram(FOptions.ReplyWaitMs);
        if (!next || next->size() <= rcon::kOutOfBandPayload) break;
        rcon::TResultDatagram d = rcon::DecodeResultDatagram(*next);
        // A first part too short for a payload ends the whole exchange at once.
        if (d.Part == rcon::TResultPart::SplitFirstShort) return TCollect::Finished;
        if (d.Part != rcon::TResultPart::OutOfBand && d.Part != rcon::TResultPart::SplitPart) break;
        Response += d.Payload;
        if (d.Part == rcon::TResultPart::OutOfBand && LineFeedAfterFollowUp) Response += '\n';
    }
    return TCollect::Collected;
}

bool TRcon::ResultExchange(const std::string& Datagram, bool MohaaReply, std::string& Response) {
    bool Result = false;
    StartExchange();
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
    StartExchange();
    try {
        Drain();
        SendDatagram(rcon::EncodeQuakeCommand(Password, Cmd), Response);
        platform::SleepMs(60);
        Response.clear();
        for (int n = 0; n < FOptions.MaxDatagrams; ++n) {
            auto d = WaitDatagram(FOptions.ReplyWaitMs);
            if (!d) break;
            if (auto text = rcon::DecodeQuakePrint(*d)) Response += *text;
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
    bool Result = false;
    StartExchange();
    try {
        Drain();
        platform::SleepMs(30);
        SendDatagram(rcon::EncodeChallengeRequest(), Response);

        std::string challenge;
        for (int n = 0;; ++n) {
            auto d = n < FOptions.MaxDatagrams ? WaitDatagram(FOptions.ReplyWaitMs) : std::nullopt;
            if (!d) return false;
            if (auto answer = rcon::DecodeChallenge(*d)) {
                challenge = std::move(*answer);
                break;
            }
            const std::size_t shown =
                d->size() <= rcon::kChallengePrefixSize + rcon::kChallengeTrailerSize ? d->size()
                                                                                       : rcon::kChallengePrefixSize;
            Response = "Challenge expected " + d->substr(0, shown) + " received";
        }

        platform::SleepMs(60);
        SendDatagram(rcon::EncodeHalfLifeCommand(challenge, Password, Cmd), Response);

        auto first = WaitDatagram(FOptions.ReplyWaitMs);
        if (!first || first->size() < rcon::kOutOfBandPayload) return false;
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
    return ResultExchange(rcon::EncodeMohaaCommand(Password, Cmd), true, Response);
}

TBFRCON::TBFRCON(const std::string& Server, int Port, const TRconOptions& Options) : TRcon(Server, Port, Options) {}

bool TBFRCON::SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) {
    return ResultExchange(rcon::EncodeBattlefieldCommand(Password, Cmd), false, Response);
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

TDastri::TDastri(const std::string& Server, int Port, const TRconOptions& Options)
    : TRcon(Options), FTcp(std::make_unique<platform::TcpClient>()) {
    FTcp->Connect(Server, Port, FOptions.ConnectTimeoutMs);
    FTcp->SetReadTimeout(FOptions.ReadTimeoutMs);
}

TDastri::~TDastri() {
    try {
        FTcp->Disconnect();
    } catch (...) {
        // The socket is closed either way, and the clients leave reporting to
        // their callers: nothing to add here.
    }
}

void TDastri::BoundSocketWait() {
    int wait = FOptions.ReadTimeoutMs;
    if (FDeadline != 0) {
        const int left = BoundedWait(std::numeric_limits<int>::max());
        if (left <= 0) {
            NoteCut(DeadlineText());
            throw ERconAnswerCut("The Source server's answer was cut: " + FCutReason);
        }
        if (wait < 0 || left < wait) wait = left;
    }
    FTcp->SetReadTimeout(wait);
}

void TDastri::WritePacket(std::int32_t Id, std::int32_t Type, const std::string& Body) {
    BoundSocketWait();
    FTcp->Write(rcon::EncodeSourcePacket(Id, Type, Body));
}

std::string TDastri::ReadBounded(std::size_t count) {
    if (Stopped()) throw ESocketError("The exchange was stopped");
    if (FBytesTaken + count > FOptions.MaxAnswerBytes) {
        NoteCut(ByteCapText());
        throw ERconAnswerCut("The Source server's answer was cut: " + FCutReason);
    }
    BoundSocketWait();
    try {
        std::string bytes = FTcp->ReadExact(count);
        FBytesTaken += count;
        return bytes;
    } catch (const EReadTimeout&) {
        if (BoundedWait(1) > 0) throw;  // the server's silence, not our deadline
        NoteCut(DeadlineText());
        throw ERconAnswerCut("The Source server's answer was cut: " + FCutReason);
    }
}

rcon::TSourcePacket TDastri::ReadPacket(bool last) {
    auto read = [this](std::size_t count) { return ReadBounded(count); };
    std::size_t dropped = 0;
    rcon::TSourcePacket packet = rcon::ReadSourcePacketHead(read, FOptions.PacketSizeLimit, dropped);
    try {
        rcon::DropSourceBytes(read, dropped);
    } catch (const ERconAnswerCut&) {
        if (!last) throw;
        // The answer keeps what was read; the rest of it stays unread, so
        // the connection is out of step with the server and is closed.
        FTcp->Disconnect();
    }
    return packet;
}

bool TDastri::SendRCon(const std::string& Cmd, const std::string& Password, std::string& Response) {
    Response.clear();
    StartExchange();
    const std::int32_t id = platform::Random(500000) + 5;
    WritePacket(id, rcon::kSourceAuth, Password);

    // Servers send an empty output packet ahead of the authentication answer.
    rcon::TSourcePacket auth = ReadPacket();
    for (int skipped = 1; auth.Type != rcon::kSourceAuthAnswer; ++skipped) {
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

    WritePacket(id, rcon::kSourceExec, Cmd);
    rcon::TSourcePacket output = ReadPacket(/*last=*/true);
    if (output.Id == -1) {
        Response = "Bad rconpassword. " + output.Body;
        return false;
    }
    if (output.Type != rcon::kSourceOutput) {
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
