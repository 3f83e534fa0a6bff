#include "game/RconWriters.h"

#include <memory>
#include <mutex>

#include "base/Exceptions.h"
#include "core/FailureReport.h"
#include "core/Masking.h"
#include "game/Rcon.h"

namespace korvex {

namespace {

// A send that the game server did not take (no answer, a refused password).
KORVEX_DECLARE_EXCEPTION(ERconNotSent, Exception)

// Keeps one rcon client for the writer's whole life; only the writer's own
// thread uses it, one exchange at a time.
class TRconClientSender : public TRconLineSender {
public:
    explicit TRconClientSender(std::unique_ptr<TRcon> client) : FClient(std::move(client)) {}
    void SendCommand(const std::string& command, const std::string& password) override {
        std::string response;
        if (FClient->SendRCon(command, password, response)) return;
        throw ERconNotSent(response.empty() ? std::string("no answer") : response);
    }

private:
    std::unique_ptr<TRcon> FClient;
};

template <class TClient>
TRconSenderFactory SenderOf() {
    return [](const std::string& host, int port) -> std::unique_ptr<TRconLineSender> {
        return std::make_unique<TRconClientSender>(std::make_unique<TClient>(host, port));
    };
}

struct TRconWriterFacts {
    const char* Kind;
    const char* ClassName;
    const char* HelpCommand;
    const char* HelpText;
    int HelpOrder;
};

// After "udp" (40) among the writer lists' kinds.
constexpr TRconWriterFacts kRconWriters[] = {
    {"gorvin", "TWriterGorvin", "add <name> gorvin <host> <port> <pwd>", "add Half-Life rcon logger", 50},
    {"velmor", "TWriterVelmor", "add <name> velmor <host> <port> <pwd>", "add Enemy-Territory rcon logger", 60},
    {"mohaarcon", "TWriterMOHAARcon", "add <name> mohaarcon <hst> <prt> <pw>", "add MOHAA rcon logger", 70},
    {"jaskel", "TWriterJaskel", "add <name> jaskel <host> <port> <pw>", "add Call of Duty rcon logger", 80},
    {"lumbra", "TWriterLumbra", "add <name> lumbra <host> <port> <pwd>", "add Quake 3 rcon logger", 90},
};

// "add <name> <kind> <host> <port> <password>": the password is parameter 4.
constexpr std::size_t kPasswordParam = 4;

// A log line as one rcon command: what would end the command or start another
// becomes a blank, as ban files write their lines.
std::string RconCommandLine(std::string line) { return rcon::OneConsoleCommand(std::move(line)); }

}  // namespace

// ---------------------------------------------------------------- TWriterRcon

// What the writer's thread needs: the client, the password of the moment
// and the failure report. The writer changes the password and label under
// Mutex; the thread reads them there and sends without it.
struct TWriterRcon::TTarget {
    std::unique_ptr<TRconLineSender> Client;
    std::mutex Mutex;
    std::string Password;
    std::string Label;
    TFailureReport Failures;  // only the thread touches it

    void Send(const std::string& line) {
        std::string password, label;
        {
            std::lock_guard<std::mutex> lock(Mutex);
            password = Password;
            label = Label;
        }
        try {
            Client->SendCommand(line, password);
        } catch (const std::exception& e) {
            Failed(label, ExceptionMessage(e), password);
            return;
        }
        if (auto told = Failures.Succeeded(label)) WriteStdOutLine(*told);
    }

    // The line is lost for this writer; the next one is tried again. A game
    // server that is down must not double every log line: the report tells
    // the streak's start, a count a minute and its end. Standard output, not
    // a log: this writer may be in the very list that would carry the line.
    void Failed(const std::string& label, const std::string& reason, const std::string& password) {
        const std::string masked = MaskedReason(reason, password);
        if (auto told = Failures.Failed(label + ": line not sent: " + masked, label, masked)) WriteStdOutLine(*told);
    }
};

TWriterRcon::TWriterRcon(const std::string& kind, const std::string& host, int port, const std::string& password,
                         std::unique_ptr<TRconLineSender> client, std::string className)
    : FKind(kind), FHost(host), FPort(port), FPassword(password), FClassName(std::move(className)) {
    if (!client) return;
    FTarget = std::make_shared<TTarget>();
    FTarget->Client = std::move(client);
    FTarget->Password = FPassword;
    FTarget->Label = Label();
    FQueue = std::make_unique<TDeliveryQueue<std::string>>(
        [target = FTarget](std::string& line) { target->Send(line); }, Label());
}

TWriterRcon::~TWriterRcon() = default;

struct TWriterRcon::TTable {
    static constexpr TCommand<TWriterRcon> Rows[] = {
        {.Words = "password", .Reach = TReach::Single, .Count = AtMost(1, "Too many parameters"),
         .Help = {"Password <new password>", "Var: Password"}, .Run = &TWriterRcon::CmdPassword},
        {.Words = "host", .Reach = TReach::Single, .Count = AtMost(1, "Too many parameters"),
         .Help = {"Host", "Get Host"}, .Run = &TWriterRcon::CmdHost},
        {.Words = "port", .Reach = TReach::Single, .Count = AtMost(1, "Too many parameters"),
         .Help = {"Port", "Get Port"}, .Run = &TWriterRcon::CmdPort},
    };
    static_assert(WellFormed(Rows));
};

std::string TWriterRcon::Help() { return TWriter::Help() + HelpOf(*this, TTable::Rows) + "\n"; }

std::string TWriterRcon::Label() const { return "Rcon writer " + Path() + " to " + FHost + ":" + std::to_string(FPort); }

void TWriterRcon::WriteRaw(const std::string& line, int) {
    if (!FQueue) return;
    // The path changes with a rename or a move to a list; the lines tell the one of their time.
    const std::string label = Label();
    {
        std::lock_guard<std::mutex> lock(FTarget->Mutex);
        if (FTarget->Label != label) FTarget->Label = label;
    }
    FQueue->SetLabel(label);
    FQueue->Push(RconCommandLine(line));
}

bool TWriterRcon::WaitSent(std::uint32_t timeoutMs) { return !FQueue || FQueue->WaitIdle(timeoutMs); }

std::uint64_t TWriterRcon::DroppedLines() const { return FQueue ? FQueue->Dropped() : 0; }

std::string TWriterRcon::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    return TWriter::Run(Cmd, Params, ParamStr);
}

std::string TWriterRcon::CmdPassword(const TCall& call) {
    TListHold hold(*this);
    if (call.Params.size() == 1) {
        FPassword = call.Params[0];
        if (FTarget) {
            std::lock_guard<std::mutex> lock(FTarget->Mutex);
            FTarget->Password = FPassword;
        }
        return "Password set";
    }
    return FPassword.empty() ? "No password set" : "Password is set";
}

std::string TWriterRcon::CmdHost(const TCall&) { return FHost; }

std::string TWriterRcon::CmdPort(const TCall&) { return std::to_string(FPort); }

std::string TWriterRcon::Settings() {
    return AddPrefix() + " " + FKind + " " + FHost + " " + std::to_string(FPort) + " " + FPassword + "\n" +
           BaseSettings();
}

std::string TWriterRcon::Info() { return "Rcon writer to " + FHost + ":" + std::to_string(FPort); }

// ---------------------------------------------------------------- registration

void RegisterRconWriterKind(const std::string& kind, TRconSenderFactory factory) {
    const std::string word = LowerCaseAscii(kind);
    TWriterKind record;
    record.Kind = word;
    record.ClassName = "TWriterRcon";
    record.MinParams = record.MaxParams = 5;
    record.Passwords = {{kPasswordParam, {}}};
    for (const auto& facts : kRconWriters) {
        if (word != facts.Kind) continue;
        record.ClassName = facts.ClassName;
        record.Help = {facts.HelpCommand, facts.HelpText, facts.HelpOrder};
    }
    if (factory) {
        record.Factory = [word, className = record.ClassName, factory](const TStringArray& p) -> std::unique_ptr<TWriter> {
            const std::string& host = p[2];
            const int port = StrToInt(p[3]);
            return std::make_unique<TWriterRcon>(word, host, port, p[kPasswordParam], factory(host, port), className);
        };
    }
    RegisterWriterKind(std::move(record));
}

void RegisterRconWriters() {
    RegisterRconWriterKind("gorvin", SenderOf<TGorvin>());
    RegisterRconWriterKind("velmor", SenderOf<TVelmor>());
    RegisterRconWriterKind("mohaarcon", SenderOf<TMOHAARcon>());
    RegisterRconWriterKind("jaskel", SenderOf<TJaskel>());
    RegisterRconWriterKind("lumbra", SenderOf<TLumbra>());
}

}  // namespace korvex
