#include "core/ObjectNode.h"

#include <algorithm>

#include "core/Command.h"
#include "core/Variables.h"
#include "core/Writer.h"

namespace korvex {

// ---------------------------------------------------------------- TObjectLeaf

TObjectLeaf::TObjectLeaf(bool createLog, const TVariableClass& createVariable) {
    if (createLog) {
        FOwnedLog = std::make_unique<TWriterList>();
        FLog = FOwnedLog.get();
    }
    if (createVariable) {
        FOwnedVariables = createVariable();
        FVariables = FOwnedVariables.get();
    }
    TObjectLeaf::UpdateNames();
}

TObjectLeaf::~TObjectLeaf() {
    FDestroying = true;
    // Out of the parent first: a node's lock comes before its children's.
    if (FParent) FParent->Remove(this);
    FParent = nullptr;
    FLock.Enter();
    FLog = nullptr;
    FOwnedLog.reset();
    FLock.Leave();
    FVariables = nullptr;
    FOwnedVariables.reset();
}

std::string TObjectLeaf::GetPath() const {
    if (FParent) return FParent->GetPath() + "." + FName;
    if (!FRoot.empty()) return FRoot + "." + FName;
    return FName;
}

void TObjectLeaf::SetFixedPath(const std::string& path) {
    FFixedPath = path;
    UpdateNames();
}

void TObjectLeaf::SetName(const std::string& name) {
    FName = name;
    UpdateNames();
}

void TObjectLeaf::Release() { delete this; }

void TObjectLeaf::SetParent(TObjectNode* parent) {
    if (parent == FParent) return;
    if (FParent && FParent->Has(this)) FParent->Remove(this);
    FParent = parent;
    if (parent) parent->Add(this);
    // The log and variable paths follow the path, which the parent is part of;
    // without this a child added to a node would save its settings under the
    // path it had before it joined.
    if (!FDestroying) UpdateNames();
}

void TObjectLeaf::SetEnabled(bool value) { FEnabled = value; }

void TObjectLeaf::UpdateNames() {
    if (FOwnedLog) FOwnedLog->SetPath(GetPath() + ".log");
    if (FOwnedVariables) FOwnedVariables->Path = GetPath() + ".var";
}

void TObjectLeaf::Lock() { FLock.Enter(); }

void TObjectLeaf::LockWith(TCriticalSection* other) {
    if (other)
        TCriticalSection::EnterBoth(FLock, *other);
    else
        FLock.Enter();
}

void TObjectLeaf::Unlock() { FLock.Leave(); }

void TObjectLeaf::Writeln(const std::string& line, int messageType) {
    if (FLog) FLog->Writeln(line, messageType);
}

std::string TObjectLeaf::Info() {
    std::string info;
    if (FId > 0) info = "[" + std::to_string(FId) + "] ";
    info += FName;
    if (CanEnable) info += Enabled() ? " [ENABLED]" : " [DISABLED]";
    return info;
}

struct TObjectLeaf::TTable {
    static constexpr TCommand<TObjectLeaf> Rows[] = {
        {.Words = "info", .Reach = TReach::Single, .Bare = true, .Help = {"Info", "Information"},
         .Detail = "Few lines of info.\n", .Run = &TObjectLeaf::CmdInfo},
        {.Words = "help", .Help = {"help [command]", "Help about a command"}, .Detail = "Help your self out :D\n",
         .Run = &TObjectLeaf::CmdHelp},
        {.Words = "self", .Reach = TReach::Single, .Help = {"self", "Path to self"}, .Run = &TObjectLeaf::CmdSelf},
        {.Words = "id", .Reach = TReach::Single, .Help = {"id", "Get ID of this {type}"}, .When = &TObjectLeaf::HasId,
         .Run = &TObjectLeaf::CmdId},
        // The name is shown to everybody; only a renamable object lists the command.
        {.Words = "name", .Count = AtMost(1, "Bad param count"), .Help = {"name <new name>", "Change name"},
         .HelpWhen = &TObjectLeaf::MayRename, .Run = &TObjectLeaf::CmdName, .Saved = &TObjectLeaf::SavedName,
         .SaveAt = 1},
        {.Words = "enable", .Reach = TReach::Single, .Help = {"Enable", "Enable {type}"}, .Detail = "Enable {type}\n",
         .When = &TObjectLeaf::MayEnable, .Run = &TObjectLeaf::CmdEnable, .Saved = &TObjectLeaf::SavedEnabled,
         .SaveAt = 4},
        {.Words = "disable", .Reach = TReach::Single, .Help = {"Disable", "Disable {type}"},
         .Detail = "Disable {type}\n", .When = &TObjectLeaf::MayEnable, .Run = &TObjectLeaf::CmdDisable},
        {.Words = "log", .Help = {"log.help", "Help about logging of {type}"}, .When = &TObjectLeaf::HasLog,
         .Run = &TObjectLeaf::CmdLog, .SavedText = &TObjectLeaf::SavedLog, .SaveAt = 3},
        {.Words = "var", .Help = {"var.help", "Help about variables of {type}"}, .When = &TObjectLeaf::HasVariables,
         .Run = &TObjectLeaf::CmdVar, .SavedText = &TObjectLeaf::SavedVariables, .SaveAt = 2},
        {.Words = "destroy close", .Reach = TReach::Single, .Help = {"destroy", "Remove this {type}"},
         .When = &TObjectLeaf::MayDestroy, .Run = &TObjectLeaf::CmdDestroy},
        {.Words = "settings",
         .Detail = "settings, outputs settings of this {type} in ascii format\n"
                   "settings.save, writes settings of this {type} into a file\n"
                   "settings.load, loads settings from a file. (executes all lines)\n"
                   "settings.load.nb, loads settings from a file in background (output is not written)\n",
         .Run = &TObjectLeaf::CmdSettings},
    };
    static_assert(WellFormed(Rows));
};

std::string TObjectLeaf::Help() { return HelpHeader() + HelpOf(*this, TTable::Rows, TypeName()); }

std::string TObjectLeaf::GetHelp(const std::string& cmd) {
    return DetailOf(TTable::Rows, cmd, TypeName()).value_or("sorry, no help available");
}

std::string TObjectLeaf::Settings() { return ExtraSettings() + SettingsOf(*this, TTable::Rows, GetPath()); }

std::string TObjectLeaf::ExtraSettings() { return {}; }

std::string TObjectLeaf::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    const TCall call{Cmd, Params, ParamStr};
    if (auto reply = Dispatch(*this, TTable::Rows, call)) return *reply;
    return VariableFallback(call, NO_EXECUTE_REPLY);
}

std::string TObjectLeaf::VariableFallback(const TCall& call, const std::string& otherwise) {
    if (!FVariables) return otherwise;
    std::string reply = FVariables->Run(call.Cmd, call.Params, call.ParamStr);
    return reply == VAR_UNKNOWN_COMMAND ? otherwise : reply;
}

std::string TObjectLeaf::CmdInfo(const TCall&) { return Info(); }

std::string TObjectLeaf::CmdHelp(const TCall& call) {
    if (call.Params.empty()) return Help();
    std::string help;
    for (const auto& p : call.Params) help += GetHelp(LowerCaseAscii(p)) + SeparatorChar;
    return help;
}

std::string TObjectLeaf::CmdSelf(const TCall&) { return GetPath(); }

std::string TObjectLeaf::CmdId(const TCall&) { return std::to_string(FId); }

std::string TObjectLeaf::CmdDestroy(const TCall&) {
    // The object is gone after this line: nothing of it may be touched.
    Release();
    return RS_DESTROYED;
}

std::string TObjectLeaf::CmdEnable(const TCall&) {
    SetEnabled(true);
    return Enabled() ? "enabled" : "disabled";
}

std::string TObjectLeaf::CmdDisable(const TCall&) {
    SetEnabled(false);
    return Enabled() ? "enabled" : "disabled";
}

std::string TObjectLeaf::CmdName(const TCall& call) {
    if (call.Params.empty()) return FName;
    if (!CanRename) return "Name change not allowed";
    const std::string& newName = call.Params[0];
    if (FParent && FParent->FindObjectByName(newName)) return TypeName() + " by " + Quoted(newName) + " name already exists";
    const std::string oldName = FName;
    SetName(newName);
    return TypeName() + " name " + Quoted(oldName) + " changed to " + Quoted(newName);
}

std::string TObjectLeaf::CmdVar(const TCall& call) { return FVariables->Run(call.Rest(), call.Params, call.ParamStr); }

std::string TObjectLeaf::CmdLog(const TCall& call) { return FLog->Run(call.Rest(), call.Params, call.ParamStr); }

std::string TObjectLeaf::CmdSettings(const TCall& call) {
    const TStringArray& cmd = call.Cmd;
    const std::string& file = call.ParamStr;
    // The second word is compared exactly: "settings.SAVE" is not the command.
    if (cmd.size() == 2 && cmd[1] == "save") {
        if (file.empty()) return "Specify file name";
        return SaveTextFile(file, RemoveEmptyLines(Settings()));
    }
    if (cmd.size() == 2 && cmd[1] == "load") {
        if (file.empty()) return "Specify file name";
        return LoadSettingsFile(file);
    }
    if (cmd.size() == 3 && cmd[1] == "load" && (InsensitiveCompare(cmd[2], "nb") || InsensitiveCompare(cmd[2], "nonblocking"))) {
        if (file.empty()) return "Specify file name";
        return LoadSettingsFileInBackground(file);
    }
    if (cmd.size() == 1) return RemoveEmptyLines(Settings());
    return VariableFallback(call, "unknown command");
}

std::string TObjectLeaf::SavedName() { return CanRename ? "name " + FName : std::string(); }

std::string TObjectLeaf::SavedVariables() { return FVariables->Settings() + SeparatorChar; }

std::string TObjectLeaf::SavedLog() { return FLog->Settings() + SeparatorChar; }

std::string TObjectLeaf::SavedEnabled() { return Enabled() ? "enable" : "disable"; }

// ---------------------------------------------------------------- TObjectNode

TObjectNode::TObjectNode(bool createLog, const TVariableClass& createVariable)
    : TObjectLeaf(createLog, createVariable) {}

TObjectNode::~TObjectNode() {
    TLockHold hold(OwnLock());
    // The children outlive the node (it never owned them); they must not keep
    // a parent that is about to be freed.
    TObjectArray children;
    children.swap(FChildren);
    for (TObjectLeaf* child : children) {
        if (child->FParent != this) continue;
        child->FParent = nullptr;
        child->UpdateNames();
    }
}

void TObjectNode::UpdateNames() {
    TObjectLeaf::UpdateNames();
    TLockHold hold(OwnLock());
    for (TObjectLeaf* child : FChildren) child->UpdateNames();
}

struct TObjectNode::TTable {
    static constexpr TCommand<TObjectNode> Rows[] = {
        {.Words = "list ls dir", .Help = {"list", "List of {type}s"}, .Run = &TObjectNode::CmdList},
        {.Words = "count", .Help = {"count", "Return number of {type}s"}, .Run = &TObjectNode::CmdCount},
        {.Words = "all", .Help = {"all", "Return all {type}s"}, .Run = &TObjectNode::CmdAll},
        {.Help = {"<name>", "Return {type} by <name>"}},
        {.Help = {"[id]", "Return {type} by [ID]"}},
    };
    static_assert(WellFormed(Rows));
};

std::string TObjectNode::Help() { return TObjectLeaf::Help() + HelpOf(*this, TTable::Rows, TypeName()); }

std::string TObjectNode::GetHelp(const std::string& cmd) { return TObjectLeaf::GetHelp(cmd); }

std::string TObjectNode::Settings() {
    TLockHold hold(OwnLock());
    std::string settings = TObjectLeaf::Settings() + SeparatorChar;
    for (TObjectLeaf* child : FChildren) settings += child->Settings() + SeparatorChar;
    return settings;
}

std::string TObjectNode::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (Cmd.empty()) return TObjectLeaf::Run(Cmd, Params, ParamStr);
    // "list", "count" and "all" before the children: a child cannot shadow them.
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;

    auto byName = [this](const std::string& name) { return FindObjectByName(name); };
    auto byId = [this](int id) { return FindObjectByID(id); };
    if (auto reply = RunMember({Cmd, Params, ParamStr}, byName, byId, "child with ID ")) return *reply;
    return TObjectLeaf::Run(Cmd, Params, ParamStr);
}

std::string TObjectNode::CmdList(const TCall&) {
    TLockHold hold(OwnLock());
    std::string list;
    for (TObjectLeaf* child : FChildren) list += AllHeading(child->Id(), child->Name());
    return list;
}

std::string TObjectNode::CmdCount(const TCall&) { return std::to_string(Count()); }

std::string TObjectNode::CmdAll(const TCall& call) {
    // A child's command may free a sibling, the child itself or this node.
    const TStringArray rest = call.Rest();
    return RunOnAll<TObjectLeaf>(
        ChildHandles(), Handle(), [this](TObjectLeaf& child) { return Has(&child); },
        [&](TObjectLeaf& child) {
            return AllEntry(child.Id(), child.Name(), [&] { return child.Run(rest, call.Params, call.ParamStr); });
        });
}

void TObjectNode::ChildAdded(TObjectLeaf*) {}

bool TObjectNode::Add(TObjectLeaf* obj) {
    if (!obj) return false;
    {
        TLockHold hold(OwnLock());
        if (Has(obj)) return true;
        const std::string base = obj->Name();
        std::string candidate = base;
        for (int n = 2; FindObjectByName(candidate); ++n) candidate = base + std::to_string(n);
        obj->SetName(candidate);
        FChildren.push_back(obj);
        if (!obj->FParent) {
            obj->SetParent(this);
            obj->FId = GetNewId();
        }
    }
    ChildAdded(obj);
    return true;
}

void TObjectNode::Remove(TObjectLeaf* obj) {
    TLockHold hold(OwnLock());
    auto it = std::find(FChildren.begin(), FChildren.end(), obj);
    if (it == FChildren.end()) return;
    FChildren.erase(it);
    if (obj->FParent == this) obj->SetParent(nullptr);
}

bool TObjectNode::Has(const TObjectLeaf* obj) {
    TLockHold hold(OwnLock());
    return std::find(FChildren.begin(), FChildren.end(), obj) != FChildren.end();
}

void TObjectNode::Clear() {
    TLockHold hold(OwnLock());
    while (!FChildren.empty()) Remove(FChildren.front());
}

int TObjectNode::Count() {
    TLockHold hold(OwnLock());
    return static_cast<int>(FChildren.size());
}

TObjectLeaf* TObjectNode::FindObjectByID(int id) {
    TLockHold hold(OwnLock());
    for (TObjectLeaf* child : FChildren)
        if (child->Id() == id) return child;
    return nullptr;
}

TObjectLeaf* TObjectNode::FindObjectByName(const std::string& name) {
    TLockHold hold(OwnLock());
    for (TObjectLeaf* child : FChildren)
        if (InsensitiveCompare(child->Name(), name)) return child;
    return nullptr;
}

void TObjectNode::FreeChildren() {
    TLockHold hold(OwnLock());
    const std::size_t n = FChildren.size();
    for (std::size_t i = 0; i < n && !FChildren.empty(); ++i) {
        TObjectLeaf* child = FChildren.front();
        child->Release();
        // A child that joined while it had another parent left that parent, not
        // this list; take it out without touching the freed object.
        if (!FChildren.empty() && FChildren.front() == child) FChildren.erase(FChildren.begin());
    }
}

TObjectLeaf* TObjectNode::ChildAt(int index) {
    TLockHold hold(OwnLock());
    if (index < 0 || static_cast<std::size_t>(index) >= FChildren.size()) return nullptr;
    return FChildren[static_cast<std::size_t>(index)];
}

void TObjectNode::ChildSnapshot(TObjectArray& out) {
    TLockHold hold(OwnLock());
    out = FChildren;
}

std::vector<THandle> TObjectNode::ChildHandles() {
    TLockHold hold(OwnLock());
    std::vector<THandle> handles;
    handles.reserve(FChildren.size());
    for (TObjectLeaf* child : FChildren) handles.push_back(child->Handle());
    return handles;
}

int TObjectNode::GetNewId() {
    TLockHold hold(OwnLock());
    return ++FLastId;
}

}  // namespace korvex
