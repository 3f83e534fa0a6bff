#include "scripting/ScriptObject.h"

#include <tuple>
#include <utility>

#include "base/CritSection.h"
#include "core/Command.h"
#include "core/GlobalRoot.h"
#include "core/Guards.h"
#include "core/Writer.h"
#include "scriptengine/runtime/uKsHostBind.h"

namespace korvex {

using namespace ks;

namespace {

// The sink of the script events from the list's creation until it goes.
TGlobalRoot<TScriptList> gScripts{{.Name = "script",
                                   .Keywords = {"script"},
                                   .Order = TRootKeyword::Script,
                                   .Section = TSettingsSection::Scripts,
                                   .Created = [](TScriptList& list) { SetScriptEvents(&list); },
                                   .Freeing = [](TScriptList&) { SetScriptEvents(nullptr); }}};

// The log's message type of a script's Writeln lines.
constexpr int kScriptLineType = 1200;

std::string LinesOf(const TStringArray& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + SeparatorChar;
    return text;
}

std::string InUse(const std::string& name, const char* what) { return "name " + Quoted(name) + what; }

// The file as a script source, or the answer of a failure.
bool ReadSource(const std::string& file, std::string& text, std::string& failure) {
    try {
        text = ReadScriptFile(file);
    } catch (const std::exception& e) {
        failure = "Failed to load " + file + " " + ExceptionMessage(e);
        return false;
    }
    if (text.empty()) {
        failure = "Failed to load " + file + ", empty file";
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- TScriptObj

struct TScriptObj::TTable {
    static constexpr TCommand<TScriptObj> Rows[] = {
        {.Words = "execute", .Help = {"execute [params]", "Run the script"}, .Run = &TScriptObj::CmdExecute},
        {.Words = "list", .Count = AtMost(0, "Bad param count"), .Help = {"list", "List all procedures"},
         .Run = &TScriptObj::CmdList},
        {.Words = "run", .Count = AtLeast(1, "Bad param count"), .Help = {"run <proc name> [params]", "Run a procedure"},
         .Run = &TScriptObj::CmdRunProc},
    };
    static_assert(WellFormed(Rows));
};

TScriptObj::TScriptObj(const std::string& filename, const std::string& AScript)
    : TObjectLeaf(true, TVariableClass()), Script(std::make_unique<TScript>()) {
    CanDestroy = CanRename = CanEnable = true;
    SetEnabled(true);
    TStringArray messages;
    if (!Script->Compile(AScript, messages)) throw Exception(Implode(messages, std::string(1, SeparatorChar)));
    Script->OnWriteln = [this](const std::string& line) { LogWriteln(line); };
    Script->NameOf = [this] { return Name(); };
    Script->FileName = filename;
}

TScriptObj::~TScriptObj() {
    FLeaving = true;
    Script.reset();  // FINALIZATION writes to the log, which is still there
    Output.clear();
}

void TScriptObj::Release() {
    if (FLeaving) return;
    FLeaving = true;
    if (TObjectNode* parent = Parent()) parent->Remove(this);
    if (!Script->Busy()) {
        delete this;
        return;
    }
    const THandle self = Handle();
    Script->FreeWhenIdle = [self] { delete TObject::ResolveAs<TScriptObj>(self); };
    // The run under way (this script unloaded from inside it) goes no further.
    Script->RequestStop();
}

std::string TScriptObj::Info() { return TObjectLeaf::Info() + " " + Script->Info(); }

std::string TScriptObj::Help() { return TObjectLeaf::Help() + HelpOf(*this, TTable::Rows); }

std::string TScriptObj::Settings() {
    std::string params;
    for (const std::string& p : LastParams) params += (params.empty() ? "" : " ") + SavedQuoted(p);
    std::string settings = "// " + Name() + SeparatorChar;
    settings += "script.load " + Name() + " " + SettingsValue(Script->FileName) + SeparatorChar;
    if (Log()) settings += Log()->Settings() + SeparatorChar;
    settings += "script." + Name() + ".execute " + params + SeparatorChar;
    return settings;
}

std::string TScriptObj::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = korvex::Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    const std::string reply = TObjectLeaf::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

void TScriptObj::Execute(const TStringArray& params, std::string& reply) {
    reply.clear();
    if (Script->Busy()) {
        reply = "Failed to execute script: script is busy";
        return;
    }
    TScript::TEntry entry(*Script);
    RunOnce(params, reply);
}

std::string TScriptObj::ExecuteAndUnload(const TStringArray& params) {
    if (Script->Busy()) return "Failed to execute script: script is busy";
    std::string reply;
    // The entry keeps the object until its end, also when the run unloads it.
    TScript::TEntry entry(*Script);
    RunOnce(params, reply);
    if (Script->UnloadRequested) Release();
    return reply;
}

void TScriptObj::RunOnce(const TStringArray& params, std::string& reply) {
    Script->SetParams(params);
    Script->OnWriteln = [this](const std::string& line) { CollectWriteln(line); };
    Output.clear();
    reply.clear();
    try {
        if (Script->RunMain()) {
            Script->CarryStepBudget();
            Script->CallInitialization();
            reply = LinesOf(Output);
            LastParams = params;
        } else {
            reply = LinesOf(Output) + "Failed to execute script: " + Script->Exec->ErrorParam();
        }
    } catch (const std::exception& e) {
        reply = LinesOf(Output) + "Error: " + ExceptionMessage(e);
    }
    Script->OnWriteln = [this](const std::string& line) { LogWriteln(line); };
}

void TScriptObj::LogWriteln(const std::string& line) { Writeln(line, kScriptLineType); }

void TScriptObj::CollectWriteln(const std::string& line) {
    Output.push_back(line);
    LogWriteln(line);
}

std::string TScriptObj::CmdExecute(const TCall& call) { return ExecuteAndUnload(call.Params); }

std::string TScriptObj::CmdList(const TCall&) {
    std::string list;
    TKsExec& exec = GetExec();
    for (std::uint32_t i = 0; i < exec.ProcRecordCount(); ++i) {
        const TKsRuntimeAttributes& attributes = exec.ProcRecordAt(i)->Attributes();
        for (std::uint32_t j = 0; j < attributes.ItemCount(); ++j) list += attributes.ItemAt(j)->AttribType + SeparatorChar;
    }
    return list;
}

std::string TScriptObj::CmdRunProc(const TCall&) { return "[unimplemented]"; }

// ---------------------------------------------------------------- TScriptListVariable

namespace {

const TSetting& MemoryLimitSetting() { return kScriptListSettings[0]; }

bool IsMemoryLimit(const std::string& name) { return InsensitiveCompare(name, MemoryLimitSetting().Name); }

// The limit a value gives, in bytes; the default for one that is no number.
std::uint64_t MemoryLimitOf(const std::string& value) {
    std::int32_t mib;
    if (!TryStrToInt(value, mib) || mib < 0) return kDefaultScriptMemoryLimit;
    return static_cast<std::uint64_t>(mib) << 20;
}

}  // namespace

std::string TScriptListVariable::IsVariableAllowed(const std::string& name, const std::string& value) {
    std::int32_t mib;
    if (IsMemoryLimit(name) && (!TryStrToInt(value, mib) || mib < 0)) return "Bad numeric value";
    return {};
}

bool TScriptListVariable::IsVariableSaved(const std::string& name) {
    return !IsMemoryLimit(name) || MemoryLimitOf(GetPair(name)) != kDefaultScriptMemoryLimit;
}

void TScriptListVariable::SetPair(const std::string& Name, const std::string& Value) {
    TVariable::SetPair(Name, Value);
    if (IsMemoryLimit(Name)) SetScriptMemoryLimit(MemoryLimitOf(Value));
}

bool TScriptListVariable::RemovePair(const std::string& Name) {
    const bool removed = TVariable::RemovePair(Name);
    if (removed && IsMemoryLimit(Name)) SetScriptMemoryLimit(kDefaultScriptMemoryLimit);
    return removed;
}

void TScriptListVariable::Clear() {
    TVariable::Clear();
    SetScriptMemoryLimit(kDefaultScriptMemoryLimit);
}

// ---------------------------------------------------------------- TScriptList

struct TScriptList::TTable {
    static constexpr TCommand<TScriptList> Rows[] = {
        {.Words = "load", .Count = Exactly(2, "Bad param count"),
         .Help = {"load <name> <filename>", "Load and compile a script"}, .Run = &TScriptList::CmdLoad},
        {.Words = "run", .Count = AtLeast(2, "Bad param count"),
         .Help = {"run <name> <filename> [params]", "Load and compile and run a script"}, .Run = &TScriptList::CmdRun},
        {.Words = "unload", .Count = Exactly(1, "Bad param count"), .Help = {"unload <name>", "Unload a script"},
         .Run = &TScriptList::CmdUnload},
        {.Words = "test", .Count = Exactly(1, "Bad param count"),
         .Help = {"test <filename>", "Load, compile and test a script file"}, .Run = &TScriptList::CmdTest},
        {.Help = kScriptListSettings[0].Help},
    };
    static_assert(WellFormed(Rows));
};

TScriptList::TScriptList() : TObjectNode(false, VariableClassOf<TScriptListVariable>()) {
    SetName("Script");
    SetFixedPath("Script");
    SetInitialValues(*Variables(), kScriptListSettings);
}

TScriptList::~TScriptList() {
    FreeChildren();
    SetScriptMemoryLimit(kDefaultScriptMemoryLimit);
}

std::string TScriptList::Help() { return TObjectNode::Help() + HelpOf(*this, TTable::Rows); }

std::string TScriptList::Settings() { return TObjectNode::Settings() + SeparatorChar; }

std::string TScriptList::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = korvex::Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    const std::string reply = TObjectNode::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

TScriptObj* TScriptList::GetScript(int index) { return dynamic_cast<TScriptObj*>(ChildAt(index)); }

TScriptObj* TScriptList::LoadScript(const std::string& name, const std::string& file, std::string& failure) {
    if (FindObjectByName(name)) {
        failure = InUse(name, " already in use");
        return nullptr;
    }
    std::string text;
    if (!ReadSource(file, text, failure)) return nullptr;
    std::unique_ptr<TScriptObj> script;
    try {
        script = std::make_unique<TScriptObj>(file, text);
    } catch (const std::exception& e) {
        failure = "Compilation of " + file + " failed: " + ExceptionMessage(e);
        return nullptr;
    }
    script->SetName(name);
    TScriptObj* added = script.release();
    Add(added);
    added->SetFixedPath(GetPath() + "." + added->Name());
    return added;
}

std::string TScriptList::CmdLoad(const TCall& call) {
    std::string failure;
    if (!LoadScript(call.Params[0], call.Params[1], failure)) return failure;
    return "Loaded " + call.Params[1] + " successfully";
}

std::string TScriptList::CmdRun(const TCall& call) {
    std::string failure;
    TScriptObj* script = LoadScript(call.Params[0], call.Params[1], failure);
    if (!script) return failure;
    return script->ExecuteAndUnload(TStringArray(call.Params.begin() + 2, call.Params.end()));
}

std::string TScriptList::CmdUnload(const TCall& call) {
    const std::string& name = call.Params[0];
    TObjectLeaf* script = FindObjectByName(name);
    if (!script) return InUse(name, " not found");
    script->Release();
    return name + " destroyed";
}

std::string TScriptList::CmdTest(const TCall& call) {
    const std::string& file = call.Params[0];
    std::string text, failure;
    if (!ReadSource(file, text, failure)) return failure;
    try {
        TScript script;
        TStringArray messages;
        if (script.Compile(text, messages)) return "no errors found.";
        return Implode(messages, std::string(1, SeparatorChar));
    } catch (const std::exception& e) {
        return "Failed to compile " + ExceptionMessage(e);
    }
}

// ---------------------------------------------------------------- events

template <class... A>
void TScriptList::DispatchEvent(TScriptEvent event, A&&... args) {
    // Cleaned once; every script gets the same.
    const auto passed = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::make_tuple(ScriptEventArgument(event, I, args)...);
    }(std::index_sequence_for<A...>{});
    // Over handles: a script freed by an earlier one is skipped, one loaded
    // meanwhile waits for the next event.
    for (THandle handle : ChildHandles()) {
        TScriptObj* script = TObject::ResolveAs<TScriptObj>(handle);
        if (!script || script->Leaving()) continue;
        const TKsMethod method = script->Script->EventMethod(event);
        if (!method.Assigned()) continue;
        TScript::TEntry entry(*script->Script);
        try {
            std::apply([&](const auto&... arg) { method.Call(arg...); }, passed);
        } catch (const std::exception&) {
            // A script stopped as it was unloaded (or at shutdown) did nothing
            // wrong: the dispatch goes on. Any other error ends it.
            if (!script->Script->WasStopped()) throw;
        }
    }
}

void TScriptList::OnClientConnected(TObject* client) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientConnected, client);
}

void TScriptList::OnClientDisconnected(TObject* client) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientDisconnected, client);
}

void TScriptList::OnClientConnTrackUnavailable(TObject* client) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientConnTrackUnavailable, client);
}

void TScriptList::OnClientA3D(TObject* client) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientA3D, client);
}

void TScriptList::OnClientSystemId(TObject* client, const std::string& systemId) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientSystemId, client, systemId);
}

void TScriptList::OnClientVersion(TObject* client, const std::string& version) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientVersion, client, version);
}

void TScriptList::OnClientFileChecksum(TObject* client, const std::string& checksum) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientFileChecksum, client, checksum);
}

void TScriptList::OnClientProcessChecksum(TObject* client, const std::string& checksum) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientProcessChecksum, client, checksum);
}

void TScriptList::OnClientAuthed(TObject* client, TObject* player, TObject* server) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientAuthed, client, player, server);
}

void TScriptList::OnClientUnauthed(TObject* client, TObject* player, TObject* server) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientUnauthed, client, player, server);
}

void TScriptList::OnPlayerAuthed(TObject* client, TObject* player, TObject* server) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::PlayerAuthed, client, player, server);
}

void TScriptList::OnPlayerUnauthed(TObject* client, TObject* player, TObject* server) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::PlayerUnauthed, client, player, server);
}

void TScriptList::OnClientMaxPing(TObject* client, int ping, int maxPing) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientMaxPing, client, std::int32_t{ping}, std::int32_t{maxPing});
}

void TScriptList::OnClientShotCaptured(TObject* client, TObject* shot) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientShotCaptured, client, shot);
}

void TScriptList::OnClientShotDownloaded(TObject* client, TObject* shot, int rate) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientShotDownloaded, client, shot, std::int32_t{rate});
}

void TScriptList::OnClientShotDownloadTooSlow(TObject* client, int rate) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientShotDownloadTooSlow, client, std::int32_t{rate});
}

void TScriptList::OnClientIllegalFile(TObject* client, const std::string& fileName, int fileSize, int wavLength,
                                      const std::string& fileChecksum, const std::string& fileDate) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ClientIllegalFile, client, fileName, std::int32_t{fileSize}, std::int32_t{wavLength},
                  fileChecksum, fileDate);
}

void TScriptList::OnGameServerStatus(TObject* server) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::GameServerStatus, server);
}

void TScriptList::OnCheatScan(TObject* client, int result) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::CheatScan, client, std::int32_t{result});
}

void TScriptList::OnProcessFound(TObject* client, int index, int count, const std::string& name, std::uint32_t size,
                                 int flags) {
    KORVEX_ASSERT_COMMAND_LOCK();
    DispatchEvent(TScriptEvent::ProcessFound, client, std::int32_t{index}, std::int32_t{count}, name, size,
                  std::int32_t{flags});
}

void TScriptList::OnClientRconCommand(TObject* client, const std::string& command, std::string& reply,
                                      const std::string& rest) {
    KORVEX_ASSERT_COMMAND_LOCK();
    // One variable for all: each script sees what the earlier ones left.
    DispatchEvent(TScriptEvent::ClientRconCommand, client, command, KsVar(reply), rest);
}

// ---------------------------------------------------------------- the global list

TScriptList* Scripts() { return gScripts.Get(); }

void CreateGlobalScriptList() { gScripts.Create(); }

void FreeGlobalScriptList() { gScripts.Free(); }

}  // namespace korvex
