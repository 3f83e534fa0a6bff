#include "game/ReaderGorvin.h"

#include "base/Exceptions.h"
#include "core/Enviroment.h"
#include "core/Masking.h"
#include "core/ReaderNet.h"
#include "core/StringFunctions.h"
#include "core/Writer.h"
#include "game/RconServer.h"
#include "platform/ThreadTracker.h"

namespace korvex {

// One rcon command being served on this thread: what the template's hooks
// need of it, and the answer the input writes back.
struct TReaderGorvin::TRequest {
    TReaderGorvin* Input;
    std::string Password;  // the client's
    std::string PeerIp;
    std::string Command;
    std::string Reply;
    TRequest* Outer;
};

namespace {

// LoggedLine's text: the address in front is masked around, not through.
// Clients that end a command with a line feed (Half-Life's) leave no empty
// line in a log.
std::string LoggedText(const std::string& peerIp, const std::string& line) {
    return peerIp + " " + MaskPasswords(Trim(line));
}

// Frees an input that closed itself from its own port, once the reply is out.
void FreeClosedInput(THandle input) {
    try {
        TLockHold hold(GlobalCommandLock());
        delete TObject::ResolveAs<TReaderGorvin>(input);
    } catch (const std::exception& e) {
        LogError(e);
    }
}

}  // namespace

thread_local TReaderGorvin::TRequest* TReaderGorvin::FServing = nullptr;

TReaderGorvin::TReaderGorvin(TPortKind kind, int port, const std::string& bindHost)
    : TReader(false, false), FKind(kind), FPort(port), FBindHost(bindHost) {
    CreateAccessList();
    if (kind == TPortKind::Gorvin) {
        FRconPort = std::make_unique<TGorvinServer>(port, bindHost);
    } else {
        auto source = std::make_unique<TDastriServer>(port, bindHost);
        // As the TCP input does: a refused peer is closed before it is read,
        // so it never sees an authentication answer.
        source->SetPeerCheck([this](const std::string& peerIp) {
            return !FClosing && PeerAllowed(*this, peerIp, "Connection from " + peerIp + " denied by IP address restriction");
        });
        source->SetNotice([this](const std::string& line) { Log().Writeln(line, MSG_GENERAL); });
        FRconPort = std::move(source);
    }
    FRconPort->SetOnRemoteCommand([this](TRconServer&, const std::string& password, const std::string& command,
                                         const std::string& peerIp, int peerPort, std::string& reply) {
        HandleCommand(password, command, peerIp, peerPort, reply);
    });
}

TReaderGorvin::~TReaderGorvin() {
    FClosing = true;
    try {
        FRconPort.reset();
    } catch (const std::exception& e) {
        LogError(e);
    }
}

void TReaderGorvin::ReadRaw(std::string& line) { line.clear(); }

void TReaderGorvin::WriteRaw(const std::string& line) {
    TRequest* request = CurrentRequest();
    if (!request) return;
    if (!request->Reply.empty()) request->Reply += SeparatorChar;
    request->Reply += line;
}

const char* TReaderGorvin::KindWord() const { return FKind == TPortKind::Gorvin ? "gorvin" : "dastri"; }

// "Gorvin" for both kinds.
std::string TReaderGorvin::Info() { return ListenInfo("Gorvin", FPort, FBindHost); }

std::string TReaderGorvin::Settings() {
    return CreationLine(AddPrefix(), KindWord(), FPort, FBindHost) + BaseSettings();
}

void TReaderGorvin::Close(std::string& message) {
    message = "Closed";
    if (CurrentRequest()) {
        // Our own port's thread is inside this command: the port is freed
        // (and its threads waited for) only once the reply has gone out.
        if (FClosing.exchange(true)) return;
        LeaveList();
        const THandle self = Handle();
        if (!TRconServer::AfterReply([self] { FreeClosedInput(self); }))
            platform::StartTrackedThread([self] { FreeClosedInput(self); });
        return;
    }
    delete this;
}

void TReaderGorvin::CloseQuietly() {
    std::string dropped;
    Close(dropped);
}

TReaderGorvin::TRequest* TReaderGorvin::CurrentRequest() {
    for (TRequest* r = FServing; r; r = r->Outer)
        if (r->Input == this) return r;
    return nullptr;
}

void TReaderGorvin::HandleCommand(const std::string& password, const std::string& command,
                                  const std::string& peerIp, int, std::string& reply) {
    reply.clear();
    if (!PeerAllowed(*this, peerIp, [&] {
            return "Command " + PrintableText(MaskPasswords(command)) + " from " + peerIp +
                   " denied by IP address restriction";
        }))
        return;
    if (command.empty()) return;
    TRequest request{this, password, peerIp, command, {}, FServing};
    FServing = &request;
    struct TRestore {
        TRequest& R;
        ~TRestore() { FServing = R.Outer; }
    } restore{request};
    RunLine(command);
    reply = std::move(request.Reply);
}

bool TReaderGorvin::EnterCommandLock() { return EnterCommandLockUnless(FClosing); }

std::string TReaderGorvin::LoggedLine(const std::string& line, const std::string&) {
    // The password came apart from the line.
    TRequest* request = CurrentRequest();
    return request ? LoggedText(request->PeerIp, line) : MaskPasswords(Trim(line));
}


bool TReaderGorvin::PasswordAccepts(std::string&, const std::string& password) {
    TRequest* request = CurrentRequest();
    return request && InsensitiveCompare(request->Password, password);
}

std::string TReaderGorvin::PeerAddress() {
    TRequest* request = CurrentRequest();
    return request ? request->PeerIp : std::string();
}

// ---------------------------------------------------------------- registration

void RegisterRconInputs() {
    const auto factory = [](TReaderGorvin::TPortKind kind) {
        return [kind](int port, const std::string& bindHost) -> std::unique_ptr<TReader> {
            return std::make_unique<TReaderGorvin>(kind, port, bindHost);
        };
    };
    RegisterReaderKind(PortReaderKind("gorvin", "TReaderGorvin",
                                      {"add <name> gorvin <port> [ip]", "Add half-life rcon port listener", 40},
                                      factory(TReaderGorvin::TPortKind::Gorvin),
                                      {{"allrcon", {"allRcon", "Return all rcon inputs", 70}, "rcon"},
                                       {"allgorvin", {"allGorvin", "Return all half-life rcon inputs", 80}, "gorvin"}}));
    RegisterReaderKind(PortReaderKind("dastri", "TReaderGorvin",
                                      {"add <name> dastri <port> [ip]", "Add half-life 2 rcon port listener", 50},
                                      factory(TReaderGorvin::TPortKind::Dastri)));
    RegisterReaderClass("rcon", [](const TReader& r) { return dynamic_cast<const TReaderGorvin*>(&r) != nullptr; });
    RegisterReaderClass("gorvin", [](const TReader& r) {
        auto* input = dynamic_cast<const TReaderGorvin*>(&r);
        return input && input->Kind() == TReaderGorvin::TPortKind::Gorvin;
    });
}

}  // namespace korvex
