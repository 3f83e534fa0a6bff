#include "client/qvClient.h"

#include <array>
#include <iostream>

#include "base/CritSection.h"
#include "client/qvClientConnection.h"
#include "client/qvClientPackets.h"
#include "client/qvServer.h"
#include "core/Command.h"
#include "core/Enviroment.h"
#include "core/ScriptEvents.h"
#include "core/UniqueID.h"
#include "core/Writer.h"
#include "platform/Random.h"

namespace korvex {

namespace {

// Connection details a client's "var.list" keeps to itself.
constexpr std::array<const char*, 16> kHiddenVariables = {
    "ConnClientName", "IdClient",    "IdServer",      "ConnServer",     "ConnLocalAddress", "ConnPublicAddress",
    "ConnLocalIP",    "ConnPublicIP", "ConnLocalPort", "ConnPublicPort", "ConnClientTime",   "ConnTime",
    "ConnUserId",     "ConnTracked", "ConnTrackerAvailable", "SteamIDs"};

constexpr std::uint32_t kFlagsMarkBit = 0x80000;
constexpr std::int32_t kFlagsMarkRange = 524288000;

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

}  // namespace

// ---------------------------------------------------------------- TqvClientVariables

std::string TqvClientVariables::IsVariableAllowed(const std::string& name, const std::string&) {
    return "Variable " + name + " is read-only";
}

bool TqvClientVariables::IsVariableListed(const std::string& name) {
    for (const char* hidden : kHiddenVariables)
        if (InsensitiveCompare(name, hidden)) return false;
    return true;
}

void TqvClientVariables::SetPair(const std::string& Name, const std::string& Value) {
    if (InsensitiveCompare(Name, "UniqueId") && !IsValidUniqueId(Value)) {
        RemovePair(Name);
        return;
    }
    TVariable::SetPair(Name, Value);
}

// ---------------------------------------------------------------- TqvClient

struct TqvClient::TTable {
    static constexpr TCommand<TqvClient> Rows[] = {
        {.Words = "connection", .Help = {"Connection", "Return connection to this client"},
         .Run = &TqvClient::CmdConnection},
        {.Words = "destroy close", .Reach = TReach::Single, .Run = &TqvClient::CmdDestroy},
    };
    static_assert(WellFormed(Rows));
};

TqvClient::TqvClient(TReaderQVClient& connection)
    : TObjectLeaf(false, VariableClassOf<TqvClientVariables>()), FConnection(connection.Handle()) {
    CanDestroy = true;
    FFlagsMark = static_cast<std::uint32_t>(platform::Random(kFlagsMarkRange)) & ~kFlagsMarkBit;
    SetName(connection.Info());
    TVariable& vars = *Variables();
    vars.SetPair("IP", connection.PeerIP());
    vars.SetVarInteger("Port", connection.PeerPort());
    vars.SetPair("ServerIP", connection.LocalIP());
    vars.SetVarInteger("ServerPort", connection.LocalPort());
    vars.SetVarDateTime("TimeConnected", platform::Now());
    vars.SetVarInteger("Version", connection.ClientVersion());
}

TqvClient::~TqvClient() {
    const bool hadParent = Parent() != nullptr;
    FConnection = 0;
    FDestroying = true;
    DestructionStep("ERROR when calling script onClientDisconnecting event: ",
                    [this] { ScriptEvents().OnClientDisconnected(this); });
    if (hadParent) {
        DestructionStep("ERROR when calling Client OnDisconnect event: ",
                        [this] { RunTrigger(ConfigString("OnDisconnect", "")); });
        DestructionStep("ERROR when deattaching client from system: ", [this] { SetParent(nullptr); });
    }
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

std::string TqvClient::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    const std::string reply = TObjectLeaf::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

std::string TqvClient::CmdConnection(const TCall& call) {
    TReaderQVClient* connection = Connection();
    if (!connection) return "Connection not found";
    return connection->Run(call.Rest(), call.Params, call.ParamStr);
}

std::string TqvClient::CmdDestroy(const TCall&) {
    // The client goes when its connection has ended, never from its own command.
    Drop();
    return RS_DESTROYED;
}

std::string TqvClient::GetValue(const std::string& name) {
    if (Variables()->HasName(name)) return Variables()->GetPair(name);
    if (TqvServer* node = qvServer()) return node->Variables()->GetPair(name);
    return {};
}

std::string TqvClient::ConfigString(const std::string& name, const std::string& def) {
    if (Variables()->HasName(name)) return Variables()->GetPair(name);
    if (TqvServer* node = qvServer(); node && node->Variables()->HasName(name)) return node->Variables()->GetPair(name);
    return def;
}

std::int32_t TqvClient::ConfigInteger(const std::string& name, std::int32_t def) {
    std::int32_t value = def;
    return TryStrToInt(ConfigString(name, std::to_string(def)), value) ? value : def;
}

void TqvClient::RunTrigger(const std::string& text) {
    if (text.empty()) return;
    const platform::TDateTime now = platform::Now();
    int year, month, day, hour, minute, second, ms;
    platform::DecodeDate(now, year, month, day);
    platform::DecodeTime(now, hour, minute, second, ms);
    std::string command = StrRep(text, "%date", std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year));
    command = StrRep(command, "%time", TwoDigitStr(hour) + "." + TwoDigitStr(minute) + "." + TwoDigitStr(second));
    // No player is linked until the game servers' matching exists.
    command = StrRep(command, "%player", "null");
    command = StrRep(command, "%server", "null");
    command = StrRep(command, "%client", GetPath());
    if (command.empty()) return;
    try {
        TEnviroment env("", true);
        ExecuteWithSubstitution(command, &env);
    } catch (const std::exception& e) {
        Writeln("Trigger \"" + text + "\" Error: " + ExceptionClassName(e) + " " + ExceptionMessage(e),
                MSG_CLIENT_EVENT);
    }
}

TqvServer* TqvClient::qvServer() const {
    if (auto* node = dynamic_cast<TqvServer*>(Parent())) return node;
    return GetqvServer();
}

TReaderQVClient* TqvClient::Connection() const { return TObject::ResolveAs<TReaderQVClient>(FConnection); }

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

void TqvClient::HandlePacket(TCustomPacket& packet) {
    if (!IsInNode() || FDestroying) return;
    // Messages, screenshots, status and check answers are handled by the
    // client-service items as they come; file lists and search packets never
    // do anything.
    (void)packet;
}

void TqvClient::SetFlagsMark(bool value) {
    const bool wasSet = (FFlagsMark & kFlagsMarkBit) != 0;
    if (!wasSet && value) FFlagsMarkTime = platform::Now();
    FFlagsMark = static_cast<std::uint32_t>(platform::Random(kFlagsMarkRange)) & ~kFlagsMarkBit;
    if (value || wasSet) FFlagsMark |= kFlagsMarkBit;
}

void TqvClient::InitialQueries() {
    // The status, process and checksum queries and the pinger start here once
    // the checks exist.
}

}  // namespace korvex
