#include "client/qvClient.h"

#include <array>
#include <charconv>

#include "base/CritSection.h"
#include "client/qvClientConnection.h"
#include "client/qvClientPackets.h"
#include "client/qvServer.h"
#include "core/Command.h"
#include "core/GameTypes.h"
#include "core/Guards.h"
#include "core/ScriptEvents.h"
#include "core/ThreadTimer.h"
#include "core/UniqueID.h"
#include "core/Writer.h"
#include "game/GameServer.h"
#include "game/Games.h"
#include "kez/Cipher.h"
#include "kez/CipherConstants.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Random.h"

namespace korvex {

namespace {

constexpr std::uint32_t kFlagsMarkBit = 0x80000;
constexpr std::int32_t kFlagsMarkRange = 524288000;
// A marked client is asked again after this long, and counts as too slow
// after the second limit (seconds, with up to kMarkJitter added).
constexpr double kMarkQuerySeconds = 1020;
constexpr double kMarkLimitSeconds = 1200;
constexpr std::int32_t kMarkJitter = 180;

constexpr std::int32_t kPingLowest = 2000000;
constexpr std::int32_t kPingRange = 5000000;
constexpr std::int32_t kSecondsPerDay = 86400;

// One step of a client's destruction: a failure is told and the next runs.
template <class TStep>
void DestructionStep(const char* what, TStep step) {
    try {
        step();
    } catch (const std::exception& e) {
        WriteStdOutLine(std::string(what) + ExceptionMessage(e));
    } catch (...) {
        WriteStdOutLine(std::string(what) + "unknown error");
    }
}


// A number of seconds as timer milliseconds: at least one second, and never
// past what the timer's 32-bit interval holds.
std::int32_t IntervalMs(std::int32_t seconds) {
    constexpr std::int32_t most = INT32_MAX / 1000;
    return (seconds < 1 ? 1 : seconds > most ? most : seconds) * 1000;
}

}  // namespace

// ---------------------------------------------------------------- TqvClientVariables

std::string TqvClientVariables::IsVariableAllowed(const std::string& name, const std::string&) {
    return "Variable " + name + " is read-only";
}

bool TqvClientVariables::IsVariableListed(const std::string& name) { return SettingListed(kSessionVariables, name); }

void TqvClientVariables::SetPair(const std::string& Name, const std::string& Value) {
    if (InsensitiveCompare(Name, session_var::UniqueId) && !IsValidUniqueId(Value)) {
        RemovePair(Name);
        return;
    }
    TVariable::SetPair(Name, Value);
}

// ---------------------------------------------------------------- TqvClient

struct TqvClient::TTable {
    static constexpr TCommand<TqvClient> Rows[] = {
        {.Words = "info", .Count = AtLeast(4, "bad param count"),
         .Help = {"Info <line> <url> <hint> <msg>", "Set Info line on client"}, .Run = &TqvClient::CmdInfo},
        {.Words = "title topic", .Help = {"Title <new title>", "Set client title"}, .Run = &TqvClient::CmdTitle},
        {.Words = "connection", .Help = {"Connection", "Return connection to this client"},
         .Run = &TqvClient::CmdConnection},
        {.Words = "shot screenshot qv takeshot", .Help = {"ScreenShot", "Capture a screen shot on this client"},
         .Run = &TqvClient::CmdShot},
        {.Words = "regulatedshot", .Count = AtLeast(1, "Shots-per-hour parameter required"),
         .Help = {"RegulatedShot <shots-per-hour>", "Take a screen shot if necessary"},
         .Run = &TqvClient::CmdRegulatedShot},
        {.Words = "disconnect", .Reach = TReach::Single, .Help = {"Disconnect", "Controlled connection disconnect"},
         .Run = &TqvClient::CmdDisconnect},
        {.Words = "downloadclient", .Help = {"DownloadClient", "Request client to download correct version"},
         .Run = &TqvClient::CmdDownloadClient},
        {.Words = "checka3d", .Help = {"CheckA3D", "Check A3D"}, .Run = &TqvClient::CmdCheckA3D},
        {.Words = "checkcustomfiles", .Count = Exactly(1, "Subdirectory required"),
         .Help = {"CheckCustomFiles <directory>", "Check custom files (like custom sounds)"},
         .Run = &TqvClient::CmdCheckCustomFiles},
        {.Words = "checkchecksum", .Help = {"checkchecksum", "Get client checksums"},
         .Run = &TqvClient::CmdCheckChecksum},
        {.Words = "banner", .Count = Between(1, 2, "bad param count", "bad param count"),
         .Help = {"Banner <filename> [URL]", "Send banner to client"}, .Run = &TqvClient::CmdBanner},
        {.Words = "bannerurl", .Help = {"BannerUrl <URL>", "Send banner link to client"},
         .Run = &TqvClient::CmdBannerUrl},
        {.Words = "player", .Help = {"Player", "Return Player on game server"}, .HelpWhen = &TqvClient::IsAuthed,
         .Run = &TqvClient::CmdPlayer},
        {.Words = "write", .Run = &TqvClient::CmdWrite},
        // The client goes when its connection has ended, never from its own command.
        {.Words = "destroy close", .Reach = TReach::Single, .Run = &TqvClient::CmdDestroy},
    };
    static_assert(WellFormed(Rows));
};

TqvClient::TqvClient(TReaderQVClient& connection)
    : TClientSession(false, VariableClassOf<TqvClientVariables>()), FConnection(connection.Handle()) {
    CanDestroy = true;
    // Renamed after its player: a name from outside.
    NamedFromOutside = true;
    FFlagsMark = static_cast<std::uint32_t>(platform::Random(kFlagsMarkRange)) & ~kFlagsMarkBit;
    SetName(connection.Info());
    TVariable& vars = *Variables();
    vars.SetPair("IP", connection.PeerIP());
    vars.SetVarInteger("Port", connection.PeerPort());
    vars.SetPair("ServerIP", connection.LocalIP());
    vars.SetVarInteger("ServerPort", connection.LocalPort());
    vars.SetVarDateTime("TimeConnected", platform::Now());
    vars.SetVarInteger("Version", connection.ClientVersion());
    FPinger = std::make_unique<TPinger>(IntervalMs(ConfigInteger(client_setting::PingInterval)),
                                        TPinger::THandlers{[this] { return PingTick(); },
                                                           [this] { return PingOutstanding(); },
                                                           [this](std::int64_t age, std::int64_t limit) {
                                                               PingPastLimit(age, limit);
                                                           }});
}

TqvClient::~TqvClient() {
    const bool hadParent = Parent() != nullptr;
    FConnection = 0;
    {
        std::lock_guard<std::mutex> lock(FPingLock);
        FDestroying = true;
    }
    DestructionStep("ERROR when shutting down Pinger timer", [this] { FPinger.reset(); });
    DestructionStep("ERROR when calling script onClientDisconnecting event: ",
                    [this] { ScriptEvents().OnClientDisconnected(this); });
    if (hadParent) {
        DestructionStep("ERROR when calling Client OnDisconnect event: ",
                        [this] { RunTrigger(ConfigString(client_setting::OnDisconnect)); });
        DestructionStep("ERROR when deattaching client from system: ", [this] { SetParent(nullptr); });
    }
    // Its stop ends a tick that waits for the global lock this thread holds.
    FShotTimer.reset();
    // The player's side of the link goes without a word (no trigger runs in
    // a destructor; the player's next pass finds it unlinked).
    if (TGameClient* player = GameClient(); player && player->ClientHandle() == Handle()) {
        TLockHold hold(player->OwnLock());
        player->SetClient(nullptr);
    }
    FShot.reset();
}

std::string TqvClient::GetPath() const {
    const TqvServer* node = qvServer();
    return (node ? node->GetPath() : std::string("qvServer")) + ".[" + std::to_string(Id()) + "]";
}

void TqvClient::SetParent(TObjectNode* parent) {
    TObjectLeaf::SetParent(parent);
    UseLog(parent ? parent->Log() : nullptr);
}

void TqvClient::Writeln(const std::string& line, int messageType) {
    TObjectLeaf::Writeln(DisplayName() + " " + line, messageType);
}

std::string TqvClient::DisplayName() {
    for (const char* name : {"Name", "IdServer", "IP", "IdClient"}) {
        std::string value = Variables()->GetPair(name);
        if (!value.empty()) return value;
    }
    return {};
}

std::string TqvClient::Help() { return TObjectLeaf::Help() + HelpOf(*this, TTable::Rows, TypeName()); }

std::string TqvClient::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    const std::string reply = TObjectLeaf::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

// ---------------------------------------------------------------- commands

std::string TqvClient::CmdConnection(const TCall& call) {
    TReaderQVClient* connection = Connection();
    if (!connection) return "Connection not found";
    return connection->Run(call.Rest(), call.Params, call.ParamStr);
}

std::string TqvClient::CmdDestroy(const TCall&) {
    Drop();
    return RS_DESTROYED;
}

std::string TqvClient::CmdDisconnect(const TCall&) {
    if (!Connection()) return {};
    RequestDisconnect();
    return "Command sent";
}

std::string TqvClient::CmdTitle(const TCall& call) {
    SetTitle(call.ParamStr);
    return {};
}

std::string TqvClient::CmdWrite(const TCall& call) {
    Write(call.ParamStr);
    return {};
}

std::string TqvClient::CmdInfo(const TCall& call) {
    const TStringArray& p = call.Params;
    std::int32_t line = 0;
    if (!TryStrToInt(p[0], line)) return "Bad numeric value";
    const TStringArray words(p.begin() + 3, p.end());
    SendInfo(line, Implode(words, " "), p[1], p[2]);
    return {};
}

std::string TqvClient::CmdBanner(const TCall& call) {
    if (Variables()->VarBoolean("GameActive")) return "The client is playing. Sending banner aborted";
    SendBanner(call.Params[0]);
    if (call.Params.size() > 1) SendBannerURL(call.Params[1]);
    return {};
}

std::string TqvClient::CmdBannerUrl(const TCall& call) {
    SendBannerURL(call.ParamStr);
    return {};
}

std::string TqvClient::CmdDownloadClient(const TCall&) {
    RequestToDownloadVersion(TqvServer::ClientDownloadVersion);
    return "Command sent";
}

std::string TqvClient::CmdPlayer(const TCall& call) {
    TGameClient* player = GameClient();
    if (!player) return "Player is not known";
    return player->Run(call.Rest(), call.Params, call.ParamStr);
}

std::string TqvClient::CmdCheckA3D(const TCall&) {
    QueryA3D();
    return "Command sent";
}

std::string TqvClient::CmdCheckChecksum(const TCall&) {
    QueryProcessChecksum();
    return "Command sent";
}

std::string TqvClient::CmdCheckCustomFiles(const TCall& call) {
    QueryCustomSounds(call.Params[0]);
    return "Command sent";
}

std::string TqvClient::CmdShot(const TCall& call) {
    if (call.Cmd.size() > 1 && InsensitiveCompare(call.Cmd[1], "save")) return SaveShot(call.ParamStr);
    if (call.Cmd.size() > 1 && InsensitiveCompare(call.Cmd[1], "name")) return Variables()->GetPair("LastShotFile");
    RequestScreenshot();
    return "Command sent";
}

std::string TqvClient::CmdRegulatedShot(const TCall& call) {
    const std::string& text = call.Params[0];
    double perHour = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), perHour);
    if (error != std::errc() || end != text.data() + text.size()) return "Bad numeric format";
    return RegulatedScreenshots(perHour) ? "Command sent" : std::string();
}

// ---------------------------------------------------------------- settings and triggers

std::string TqvClient::GetValue(const std::string& name) {
    if (Variables()->HasName(name)) return Variables()->GetPair(name);
    if (TqvServer* node = qvServer()) return node->Variables()->GetPair(name);
    return {};
}

std::string TqvClient::ConfigString(const std::string& name, const std::string& def) {
    if (Variables()->HasName(name)) return Variables()->GetPair(name);
    TGameClient* player = nullptr;
    {
        TLockHold hold(OwnLock());
        player = GameClient();
    }
    TGameServer* server = player ? player->Server() : nullptr;
    if (server && server->Variables()->HasName(name)) return server->Variables()->GetPair(name);
    if (TqvServer* node = qvServer(); node && node->Variables()->HasName(name)) return node->Variables()->GetPair(name);
    if (TGameServerList* list = GetGameServerList(); player && list && list->Variables()->HasName(name))
        return list->Variables()->GetPair(name);
    return def;
}

std::int32_t TqvClient::ConfigInteger(const std::string& name, std::int32_t def) {
    std::int32_t value = def;
    return TryStrToInt(ConfigString(name, std::to_string(def)), value) ? value : def;
}

std::string TqvClient::ConfigString(const TSetting& setting) {
    return ConfigString(setting.Name, setting.Fallback.AsText());
}

std::int32_t TqvClient::ConfigInteger(const TSetting& setting) {
    return ConfigInteger(setting.Name, setting.Fallback.Number);
}

void TqvClient::RunTrigger(const std::string& text) { RunTrigger(text, {}); }

void TqvClient::RunTrigger(const std::string& text, TPlaceholders own) {
    if (text.empty()) return;
    const TPlaceholders times = DateAndTimePlaceholders();
    own.insert(own.end(), times.begin(), times.end());
    if (TGameClient* player = GameClient()) {
        own.push_back({"%player", player->GetPath()});
        // A player without a server leaves "%server" as it is.
        if (TGameServer* server = player->Server()) own.push_back({"%server", server->GetPath()});
    } else {
        own.push_back({"%player", "null"});
        own.push_back({"%server", "null"});
    }
    own.push_back({"%client", GetPath()});
    // A trigger's command may free the client (at shutdown the node frees its
    // clients): the runner looks for it again before it writes.
    korvex::RunTrigger(text, own, {.Owner = *this, .Failed = "Trigger \"%trigger\" Error: %class %message"},
                       MSG_CLIENT_EVENT);
}

// ---------------------------------------------------------------- sending

TqvServer* TqvClient::qvServer() const {
    if (auto* node = dynamic_cast<TqvServer*>(Parent())) return node;
    return GetqvServer();
}

TReaderQVClient* TqvClient::Connection() const { return TObject::ResolveAs<TReaderQVClient>(FConnection.load()); }

void TqvClient::SendPacket(TCustomPacket& packet) {
    if (TReaderQVClient* connection = Connection()) packet.SendPacket(connection->Channel());
}

void TqvClient::Drop() {
    if (!IsInNode() || FDestroying) return;
    if (TReaderQVClient* connection = Connection()) connection->Drop();
    FConnection = 0;
}

bool TqvClient::IsInNode() const {
    TqvServer* node = GetqvServer();
    return node && Parent() == node;
}

void TqvClient::Write(const std::string& line) {
    TMessagePacket packet(line, qvToClient::Write);
    SendPacket(packet);
}

void TqvClient::SetTitle(const std::string& title) {
    TMessagePacket packet(title, qvToClient::Title);
    SendPacket(packet);
}

void TqvClient::RequestDisconnect() {
    TMessagePacket packet(RS_CLOSING_FORCED, qvToClient::Closing);
    SendPacket(packet);
}

void TqvClient::RequestToDownloadVersion(std::int32_t version) {
    TMessagePacket packet(RS_DOWNLOAD_VERSION, qvToClient::DownloadVersion, version);
    SendPacket(packet);
}

void TqvClient::SendBannerURL(const std::string& url) {
    TMessagePacket packet(TrimWSQuoteStr(url), qvToClient::BannerUrl);
    SendPacket(packet);
}

void TqvClient::SendInfo(std::int32_t line, const std::string& message, const std::string& url, const std::string& tip) {
    const std::string between = "\" \"";
    TMessagePacket packet("\"" + TrimWSQuoteStr(url) + between + TrimWSQuoteStr(tip) + between + message + "\"",
                          qvToClient::Info, line);
    SendPacket(packet);
}

void TqvClient::SendBanner(const std::string& fileName) {
    const std::string name = TrimWSQuoteStr(fileName);
    TMessagePacket packet(name.empty() ? std::string() : platform::ReadWholeFile(name), qvToClient::Banner);
    SendPacket(packet);
}

void TqvClient::QueryStatus(std::int32_t flags) {
    TStatusPacket packet(flags);
    SendPacket(packet);
}

void TqvClient::SetGameRunning(bool running) {
    const bool old = Variables()->VarBoolean("GameRunning");
    Variables()->SetVarBoolean("GameRunning", running);
    if (old || !running) return;
    const int gameType = Variables()->VarGameType("GameType");
    if (gameType == GT_UNKNOWN || GameHasSteamIds(gameType)) QuerySteamIDs();
}

// ---------------------------------------------------------------- player link

TGameServer* TqvClient::GetGameServer() {
    if (TGameClient* player = GameClient()) return player->Server();
    const std::string address = Variables()->GetPair("ConnServer");
    TGameServerList* list = GetGameServerList();
    return address.empty() || !list ? nullptr : list->FindByAddress(address);
}

void TqvClient::SetGameClient(TGameClient* player) {
    const std::string previous = Name();
    if (!StoreGameClient(player) || !player) return;
    Writeln(previous + " is " + player->Name(), MSG_CLIENT_EVENT);
    SetName(player->Name());
}

bool TqvClient::MatchesPlayerName(const std::string& playerName) {
    // The client's name is stored clean; the player's is cleaned alike.
    const std::string name = CleanOutsideText(playerName);
    const std::string own = Variables()->GetPair("ConnClientName");
    if (name.empty() || own.empty() || own.size() > name.size()) return false;
    const std::string tag = CleanOutsideText(UnscrambleString(cipher::PlayerNameTagStored));
    if (name == own || name == tag + own) return true;
    for (int n = 1; n <= 9; ++n) {
        const std::string numbered = "(" + std::to_string(n) + ")" + own;
        if (name == numbered || name == tag + numbered) return true;
    }
    return false;
}

void TqvClient::AddAuthTime() {
    if (!Variables()->HasName("AuthTime")) return;
    FAuthTimeSum += platform::Now() - Variables()->VarDateTime("AuthTime");
    Variables()->SetVarDateTime(QC_TIME_AUTHED, FAuthTimeSum);
}

void TqvClient::Authenticate(TGameClient* player) {
    TVariable& vars = *Variables();
    if (MatchesPlayerName(player->RealName)) {
        vars.RemovePair("ConnClientName");
        vars.SetPair("ConnUserId", player->Variables()->GetPair(GC_USERID));
    }
    SetGameClient(player);
    SetName(player->Name());
    vars.SetPair("AuthName", player->Name());
    if (TGameServer* server = player->Server()) {
        vars.SetPair("AuthServer", server->Name());
        vars.SetPair("AuthServerAddr", server->Variables()->GetPair(GS_IP) + ":" + server->Variables()->GetPair(GS_PORT));
    }
    // The variable rather than the field: the Quake-engine games keep their
    // guids only there.
    vars.SetPair("UniqueId", player->Variables()->GetPair(GC_UNIQUEID));
    AddAuthTime();
    vars.SetVarDateTime("AuthTime", platform::Now());
    vars.RemovePair("UnauthTime");
    RunTrigger(ConfigString(client_setting::OnAuthed));
}

void TqvClient::Unauthenticate() {
    AddAuthTime();
    Variables()->SetVarDateTime("UnauthTime", platform::Now());
    Variables()->RemovePair("AuthTime");
    RunTrigger(ConfigString(client_setting::OnUnauthed));
    FAuthTimeSum = 0;
    SetGameClient(nullptr);
}

bool TqvClient::IsConnected() { return IsInNode() && !FDestroying; }

// ---------------------------------------------------------------- packets

void TqvClient::HandlePacket(TCustomPacket& packet) {
    KORVEX_ASSERT_COMMAND_LOCK();
    if (!IsInNode() || FDestroying) return;
    if (auto* message = dynamic_cast<TMessagePacket*>(&packet))
        HandleMessage(*message);
    else if (auto* image = dynamic_cast<TImagePacket*>(&packet))
        HandleImage(*image);
    else if (auto* shot = dynamic_cast<TQVPacket*>(&packet))
        HandleShotAnnounce(*shot);
    else if (auto* status = dynamic_cast<TStatusPacket*>(&packet))
        HandleStatus(*status);
    else if (auto* digests = dynamic_cast<TProcessPacket*>(&packet))
        HandleChecksums(*digests);
    // File lists and search packets from a client carry nothing the daemon uses.
}

void TqvClient::HandleMessage(TMessagePacket& packet) {
    std::string logged = packet.Text;
    switch (packet.Code) {
        case qvFromClient::GameRunning:
            Variables()->SetVarBoolean("GameActive", false);
            if (packet.Param == 1) SetGameRunning(true);
            if (packet.Param == 0) SetGameRunning(false);
            break;
        case qvFromClient::Log: Writeln(PrintableText(packet.Text), MSG_CLIENT_WARNING); break;
        case qvFromClient::Scan12:
            Variables()->SetVarBoolean("GameActive", false);
            HandleCheatScan(packet);
            break;
        case qvFromClient::Scan6:
        case qvFromClient::Scan7:
        case qvFromClient::Scan8:
        case qvFromClient::Scan10:
        case qvFromClient::Scan17: HandleCheatScan(packet); break;
        case qvFromClient::ClientId:
            if (packet.Text.empty()) return;
            if (const std::string id = CleanOutsideText(packet.Text); Variables()->GetPair("IdClient") != id)
                Variables()->SetPair("IdClient", id);
            break;
        case qvFromClient::VersionText:
            Variables()->SetPair("VersionString", CleanOutsideText(packet.Text));
            RunTrigger(ConfigString(client_setting::OnVersion));
            if (!IsInNode()) return;
            ScriptEvents().OnClientVersion(this, packet.Text);
            logged = UnscrambleString(cipher::VersionLogPrefixStored) + CleanOutsideText(packet.Text);
            break;
        case qvFromClient::Notice: Writeln(UnscrambleString(cipher::NoticeLogTextStored), MSG_CLIENT_STATUS); break;
        case qvFromClient::PingEcho: PingAnswered(packet.Param); return;
        case qvFromClient::SystemId: {
            const std::string id = CleanOutsideText(UnscrambleString(packet.Text));
            Variables()->SetPair("SystemId", id);
            Writeln("System ID: " + id, MSG_SYSTEM_ID);
            RunTrigger(ConfigString(client_setting::OnSystemId));
            if (IsInNode()) ScriptEvents().OnClientSystemId(this, id);
            return;
        }
        case qvFromClient::RemoteCommand: RemoteCommand(packet.Text); break;
        default: break;
    }
    Writeln(PrintableText(logged), MSG_CLIENT_EVENT);
}

void TqvClient::RemoteCommand(const std::string& text) {
    const std::size_t nul = text.find('\0');
    if (nul == std::string::npos) return;
    std::string reply;
    ScriptEvents().OnClientRconCommand(this, text.substr(0, nul), reply, text.substr(nul + 1));
    if (reply.empty()) reply = "No reply";
    TMessagePacket packet(reply, qvToClient::RemoteReply);
    SendPacket(packet);
}

void TqvClient::SetFlagsMark(bool value) {
    const bool wasSet = (FFlagsMark & kFlagsMarkBit) != 0;
    if (!wasSet && value) FFlagsMarkTime = platform::Now();
    std::uint32_t word = static_cast<std::uint32_t>(platform::Random(kFlagsMarkRange)) & ~kFlagsMarkBit;
    if (value || wasSet) word |= kFlagsMarkBit;
    FFlagsMark = word;
}

void TqvClient::InitialQueries() {
    FPinger->Start();
    QueryStatus(QUERY_INITIAL);
    QueryProcesses(false);
    QueryProcessChecksum();
}

// ---------------------------------------------------------------- ping

void TqvClient::SendPing() {
    std::int32_t value = 0;
    {
        // Tested and set in one step: a script's ping and the pinger's never
        // both go out, so no answer to the first reads as a wrong value.
        std::lock_guard<std::mutex> lock(FPingLock);
        if (FPingSentMs != 0) return;
        value = kPingLowest + platform::Random(kPingRange);
        FPingValue = value;
        FPingSentMs = platform::MonotonicMs() | 1;  // never 0, which is "none"
    }
    TMessagePacket packet({}, qvToClient::Ping, value);
    SendPacket(packet);
}

void TqvClient::PingAnswered(std::int32_t value) {
    std::uint64_t sent = 0;
    {
        std::lock_guard<std::mutex> lock(FPingLock);
        if (FPingSentMs != 0 && value == FPingValue) {
            sent = FPingSentMs;
            FPingSentMs = 0;
            FPingValue = 0;
        }
    }
    if (sent) {
        FPinger->Answered();
        const std::uint64_t now = platform::MonotonicMs();
        Variables()->SetVarInteger("Ping", static_cast<std::int32_t>(now > sent ? now - sent : 0));
        return;
    }
    if (!IsInNode()) return;
    Writeln("Got wrong or unexpected ping value", MSG_CLIENT_EVENT);
    Drop();
}

TPinger::TTick TqvClient::PingTick() {
    try {
        if (FDestroying) return {.Stop = true};
        SendPing();
        if (GlobalCommandLock().TryEnter()) {
            TCommandLockHold hold(true);
            FMaxPingSeconds = ConfigInteger(client_setting::MaxPing);
        }
        bool tooSlow = false;
        if (FFlagsMark.load() & kFlagsMarkBit) {
            const double elapsed = (platform::Now() - FFlagsMarkTime.load()) * kSecondsPerDay + platform::Random(kMarkJitter);
            if (elapsed > kMarkQuerySeconds) {
                TStatusPacket query(QUERY_FLAGS_MARK);
                query.GameType = QUERY_FLAGS_MARK_GAMETYPE;
                SendPacket(query);
            }
            tooSlow = elapsed > kMarkLimitSeconds;
        }
        return {.LimitMs = static_cast<std::int64_t>(FMaxPingSeconds) * 1000, .TooSlow = tooSlow};
    } catch (const ESocketError&) {
        // The connection is closing: the client goes with it, and its log
        // already tells why.
        return {.Stop = true};
    }
}

TPinger::TOutstanding TqvClient::PingOutstanding() {
    std::lock_guard<std::mutex> lock(FPingLock);
    if (FDestroying) return {.Stop = true};
    return {.SentMs = FPingSentMs};
}

void TqvClient::PingPastLimit(std::int64_t ageMs, std::int64_t limitMs) {
    try {
        // Never waits: destruction holds the global lock while it frees the pinger.
        if (!GlobalCommandLock().TryEnter()) return;
        TCommandLockHold hold(true);
        if (FDestroying) return;
        ScriptEvents().OnClientMaxPing(this, static_cast<int>(std::min<std::int64_t>(ageMs, INT32_MAX)),
                                       static_cast<int>(std::clamp<std::int64_t>(limitMs, INT32_MIN, INT32_MAX)));
        if (!IsInNode() || FDestroying) return;
        RunTrigger(ConfigString(client_setting::OnMaxPing));
    } catch (const ESocketError&) {
        // As above: the connection is closing.
    }
}

}  // namespace korvex
