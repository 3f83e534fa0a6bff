// The scripts of the object tree: TScriptObj, one loaded script (a leaf named
// by its load name), and TScriptList, the node "Script" that loads, runs,
// tests and unloads them and hands every script event to them in load order.
//
// Threads and locks: commands and events run under the global command lock
// (each sink method asserts it); nothing here takes another lock.
//
// Lifetime: a script object is freed by "unload", its own "destroy", an
// execute after which the script asked to be unloaded, or shutdown. One that
// is busy (its executor runs: a command, an event, a timer tick or a port
// request of its own freed it) leaves the list at once and is freed once,
// when its outermost entry returns.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/ScriptMemory.h"
#include "core/ObjectNode.h"
#include "core/ScriptEvents.h"
#include "core/SettingTable.h"
#include "scripting/Script.h"

namespace korvex {

// The node's settings: the memory all scripts together may hold
// (base/ScriptMemory.h), in MiB, 0 for no limit.
inline constexpr TSetting kScriptListSettings[] = {
    {.Name = "MemoryLimit", .Initial = static_cast<std::int32_t>(kDefaultScriptMemoryLimit >> 20),
     .Help = {"MemoryLimit <MiB>", "Var: memory all scripts may hold together, in MiB (0: no limit)"}},
};

// The node's variables: MemoryLimit takes a whole number from 0 and sets the
// limit as it is stored (removed: the default again); it is saved only when
// it is not the default.
class TScriptListVariable : public TVariable {
public:
    std::string ClassName() const override { return "TScriptListVariable"; }
    std::string IsVariableAllowed(const std::string& name, const std::string& value) override;
    bool IsVariableSaved(const std::string& name) override;
    void SetPair(const std::string& Name, const std::string& Value) override;
    bool RemovePair(const std::string& Name) override;
    void Clear() override;
};

class TScriptObj : public TObjectLeaf {
public:
    // Compiles the script; a failure raises Exception with the compiler's
    // messages joined by line feeds.
    TScriptObj(const std::string& filename, const std::string& AScript);
    ~TScriptObj() override;
    std::string ClassName() const override { return "TScriptObj"; }
    std::string TypeName() const override { return "Script"; }

    // Frees the object, or once idle when it is busy; a second call does
    // nothing.
    void Release() override;
    std::string Info() override;
    std::string Help() override;
    std::string Settings() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

    // One run of the main block and INITIALIZATION, with the lines written
    // meanwhile as the reply. Refused while the script is busy.
    void Execute(const TStringArray& params, std::string& reply);
    // Execute, then the free the script asked for (Unload, Error).
    std::string ExecuteAndUnload(const TStringArray& params);
    void LogWriteln(const std::string& line);
    void CollectWriteln(const std::string& line);

    ks::TKsExec& GetExec() { return *Script->Exec; }
    // Out of the list and waiting to be freed.
    bool Leaving() const { return FLeaving; }

    std::unique_ptr<TScript> Script;
    TStringArray Output;
    TStringArray LastParams;

private:
    struct TTable;
    std::string CmdExecute(const TCall& call);
    std::string CmdList(const TCall& call);
    std::string CmdRunProc(const TCall& call);
    void RunOnce(const TStringArray& params, std::string& reply);

    bool FLeaving = false;
};

class TScriptList : public TObjectNode, public TScriptEvents {
public:
    TScriptList();
    ~TScriptList() override;
    std::string ClassName() const override { return "TScriptList"; }
    std::string TypeName() const override { return "Script"; }

    std::string Help() override;
    std::string Settings() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

    // The script at that index of the load order; none outside it.
    TScriptObj* GetScript(int index);

    // ---- The events, to every script that defines the procedure, in load
    // order (one entry point per event that goes to every script). A
    // script's error ends the dispatch and reaches the raiser.
#define KORVEX_SCRIPT_SINK_ROW(event, procedure, ...) void procedure(__VA_ARGS__) override;
    KORVEX_SCRIPT_SINK_ROWS()
#undef KORVEX_SCRIPT_SINK_ROW

private:
    struct TTable;
    std::string CmdLoad(const TCall& call);
    std::string CmdRun(const TCall& call);
    std::string CmdUnload(const TCall& call);
    std::string CmdTest(const TCall& call);
    // Reads and compiles the file into a new child; the answer of a failure
    // otherwise (the list unchanged).
    TScriptObj* LoadScript(const std::string& name, const std::string& file, std::string& failure);

    template <TScriptEvent E, class... A>
    void DispatchEvent(A&... args);

    // The handles each dispatch under way walks, one list a level of
    // nesting (a script's call that raises another event), kept from one
    // event to the next so that an event allocates nothing for them. A deque:
    // a deeper level added leaves the outer ones where they are.
    std::deque<std::vector<THandle>> FDispatchHandles;
    std::size_t FDispatchDepth = 0;
};

// The node "Script"; none before CreateGlobalScriptList and after
// FreeGlobalScriptList. Creating it registers it as the script events' sink
// and its root; freeing it unregisters both first.
TScriptList* Scripts();
void CreateGlobalScriptList();
void FreeGlobalScriptList();

}  // namespace korvex
