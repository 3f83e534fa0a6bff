#include "scripting/ScriptObject.h"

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

template <TScriptEvent E, class... A>
void TScriptList::DispatchEvent(A&... args) {
    KORVEX_ASSERT_COMMAND_LOCK();
    // Cleaned once; every script gets the same (a var argument is one
    // variable for all: each script sees what the earlier ones left).
    const auto passed = ScriptEventArguments<E>(args...);
    // Over handles: a script freed by an earlier one is skipped, one loaded
    // meanwhile waits for the next event.
    if (FDispatchDepth == FDispatchHandles.size()) FDispatchHandles.emplace_back();
    std::vector<THandle>& handles = FDispatchHandles[FDispatchDepth];
    ChildHandlesInto(handles);
    struct TLevel {
        std::size_t& Depth;
        ~TLevel() { --Depth; }
    } level{++FDispatchDepth};
    for (THandle handle : handles) {
        TScriptObj* script = TObject::ResolveAs<TScriptObj>(handle);
        if (!script || script->Leaving()) continue;
        const TKsMethod method = script->Script->EventMethod(E);
        if (!method.Assigned()) continue;
        TScript::TEntry entry(*script->Script);
        try {
            CallScriptEvent(method, passed);
        } catch (const std::exception&) {
            // A script stopped as it was unloaded (or at shutdown) did nothing
            // wrong: the dispatch goes on. Any other error ends it.
            if (!script->Script->WasStopped()) throw;
        }
    }
}

// The entry points name their parameters by place: p0, p1, ...
#define KORVEX_PLACES(...) KORVEX_PLACES_N(__VA_ARGS__ __VA_OPT__(, ) 6, 5, 4, 3, 2, 1, 0)
#define KORVEX_PLACES_N(a, b, c, d, e, f, n, ...) n
#define KORVEX_JOIN(a, b) KORVEX_JOIN_(a, b)
#define KORVEX_JOIN_(a, b) a##b
#define KORVEX_NAMED(...) KORVEX_JOIN(KORVEX_NAMED_, KORVEX_PLACES(__VA_ARGS__))(__VA_ARGS__)
#define KORVEX_NAMED_1(a) a p0
#define KORVEX_NAMED_2(a, b) a p0, b p1
#define KORVEX_NAMED_3(a, b, c) a p0, b p1, c p2
#define KORVEX_NAMED_4(a, b, c, d) a p0, b p1, c p2, d p3
#define KORVEX_NAMED_5(a, b, c, d, e) a p0, b p1, c p2, d p3, e p4
#define KORVEX_NAMED_6(a, b, c, d, e, f) a p0, b p1, c p2, d p3, e p4, f p5
#define KORVEX_NAMES(...) KORVEX_JOIN(KORVEX_NAMES_, KORVEX_PLACES(__VA_ARGS__))
#define KORVEX_NAMES_1 p0
#define KORVEX_NAMES_2 p0, p1
#define KORVEX_NAMES_3 p0, p1, p2
#define KORVEX_NAMES_4 p0, p1, p2, p3
#define KORVEX_NAMES_5 p0, p1, p2, p3, p4
#define KORVEX_NAMES_6 p0, p1, p2, p3, p4, p5

#define KORVEX_SCRIPT_SINK_ROW(event, procedure, ...)                \
    void TScriptList::procedure(KORVEX_NAMED(__VA_ARGS__)) {          \
        DispatchEvent<TScriptEvent::event>(KORVEX_NAMES(__VA_ARGS__)); \
    }
KORVEX_SCRIPT_SINK_ROWS()
#undef KORVEX_SCRIPT_SINK_ROW

// ---------------------------------------------------------------- the global list

TScriptList* Scripts() { return gScripts.Get(); }

void CreateGlobalScriptList() { gScripts.Create(); }

void FreeGlobalScriptList() { gScripts.Free(); }

}  // namespace korvex
