#include "core/ObjectNode.h"

#include <algorithm>

#include "core/Command.h"
#include "core/Variables.h"
#include "core/Writer.h"

namespace korvex {

namespace {

constexpr const char* kLf = "\n";

bool Is(const std::string& word, const char* keyword) { return InsensitiveCompare(word, keyword); }

}  // namespace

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

std::string TObjectLeaf::Help() {
    const std::string type = TypeName();
    std::string help = HelpLine("Commands available", "Description") + HelpLine("------------------", "-----------") +
                       HelpLine("Info", "Information") + HelpLine("help [command]", "Help about a command") +
                       HelpLine("self", "Path to self");
    if (FId > 0) help += HelpLine("id", "Get ID of this " + type);
    if (CanRename) help += HelpLine("name <new name>", "Change name");
    if (CanEnable) help += HelpLine("Enable", "Enable " + type) + HelpLine("Disable", "Disable " + type);
    if (FLog) help += HelpLine("log.help", "Help about logging of " + type);
    if (FVariables) help += HelpLine("var.help", "Help about variables of " + type);
    if (CanDestroy) help += HelpLine("destroy", "Remove this " + type);
    return help;
}

std::string TObjectLeaf::GetHelp(const std::string& cmd) {
    const std::string type = TypeName();
    if (cmd == "settings")
        return "settings, outputs settings of this " + type + " in ascii format\n" + "settings.save, writes settings of this " +
               type + " into a file\n" + "settings.load, loads settings from a file. (executes all lines)\n" +
               "settings.load.nb, loads settings from a file in background (output is not written)\n";
    if (cmd == "help") return "Help your self out :D\n";
    if (cmd == "info") return "Few lines of info.\n";
    if (cmd == "enable") return "Enable " + type + kLf;
    if (cmd == "disable") return "Disable " + type + kLf;
    return "sorry, no help available";
}

std::string TObjectLeaf::Settings() {
    const std::string path = GetPath();
    std::string settings = ExtraSettings();
    if (CanRename) settings += path + ".name " + FName + kLf;
    if (FVariables) settings += FVariables->Settings() + kLf;
    if (FLog) settings += FLog->Settings() + kLf;
    if (CanEnable) settings += path + (Enabled() ? ".enable" : ".disable") + kLf;
    return settings;
}

std::string TObjectLeaf::ExtraSettings() { return {}; }

std::string TObjectLeaf::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    std::string answer = NO_EXECUTE_REPLY;
    const std::string first = Cmd.empty() ? std::string() : Cmd[0];
    const bool single = Cmd.size() == 1;

    if (Cmd.empty() || (single && Is(first, "info"))) return Info();

    if (Is(first, "help")) {
        if (Params.empty()) return Help();
        std::string help;
        for (const auto& p : Params) help += GetHelp(LowerCaseAscii(p)) + kLf;
        return help;
    }

    if (single && Is(first, "self")) return GetPath();

    if (single && Is(first, "id") && FId > 0) return std::to_string(FId);

    if (single && (Is(first, "destroy") || Is(first, "close")) && CanDestroy) {
        // The object is gone after this line: nothing of it may be touched.
        Release();
        return RS_DESTROYED;
    }

    if (single && (Is(first, "enable") || Is(first, "disable")) && CanEnable) {
        SetEnabled(Is(first, "enable"));
        return Enabled() ? "enabled" : "disabled";
    }

    if (Is(first, "name")) {
        if (Params.empty()) return FName;
        if (Params.size() > 1) return "Bad param count";
        if (!CanRename) return "Name change not allowed";
        const std::string& newName = Params[0];
        if (FParent && FParent->FindObjectByName(newName))
            return TypeName() + " by \"" + newName + "\" name already exists";
        const std::string oldName = FName;
        SetName(newName);
        return TypeName() + " name \"" + oldName + "\" changed to \"" + newName + "\"";
    }

    if (Is(first, "var") && FVariables) return FVariables->Run(RemoveFirst(Cmd), Params, ParamStr);

    if (Is(first, "log") && FLog) return FLog->Run(RemoveFirst(Cmd), Params, ParamStr);

    if (Is(first, "settings")) {
        if (Cmd.size() == 2 && Cmd[1] == "save") {
            if (ParamStr.empty()) return "Specify file name";
            return SaveTextFile(ParamStr, RemoveEmptyLines(Settings()));
        }
        if (Cmd.size() == 2 && Cmd[1] == "load") {
            if (ParamStr.empty()) return "Specify file name";
            return LoadSettingsFile(ParamStr);
        }
        if (Cmd.size() == 3 && Cmd[1] == "load" && (Is(Cmd[2], "nb") || Is(Cmd[2], "nonblocking"))) {
            if (ParamStr.empty()) return "Specify file name";
            return LoadSettingsFileInBackground(ParamStr);
        }
        if (single) return RemoveEmptyLines(Settings());
        answer = "unknown command";
    }

    if (FVariables) {
        std::string reply = FVariables->Run(Cmd, Params, ParamStr);
        if (reply != VAR_UNKNOWN_COMMAND) return reply;
    }
    return answer;
}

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

std::string TObjectNode::Help() {
    const std::string type = TypeName();
    return TObjectLeaf::Help() + HelpLine("list", "List of " + type + "s") + HelpLine("count", "Return number of " + type + "s") +
           HelpLine("all", "Return all " + type + "s") + HelpLine("<name>", "Return " + type + " by <name>") +
           HelpLine("[id]", "Return " + type + " by [ID]");
}

std::string TObjectNode::GetHelp(const std::string& cmd) { return TObjectLeaf::GetHelp(cmd); }

std::string TObjectNode::Settings() {
    TLockHold hold(OwnLock());
    std::string settings = TObjectLeaf::Settings() + kLf;
    for (TObjectLeaf* child : FChildren) settings += child->Settings() + kLf;
    return settings;
}

std::string TObjectNode::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (Cmd.empty()) return TObjectLeaf::Run(Cmd, Params, ParamStr);
    const std::string& first = Cmd[0];

    if (Is(first, "list") || Is(first, "ls") || Is(first, "dir")) {
        TLockHold hold(OwnLock());
        std::string list;
        for (TObjectLeaf* child : FChildren) list += "[" + std::to_string(child->Id()) + "] " + child->Name() + kLf;
        return list;
    }

    if (Is(first, "count")) return std::to_string(Count());

    if (Is(first, "all")) {
        // Handles, not pointers: a child's command may free a sibling, the
        // child itself or even this node.
        TObjectArray snapshot;
        ChildSnapshot(snapshot);
        std::vector<THandle> handles;
        handles.reserve(snapshot.size());
        for (TObjectLeaf* child : snapshot) handles.push_back(child->Handle());
        const THandle self = Handle();
        const TStringArray rest = RemoveFirst(Cmd);
        std::string all;
        for (THandle h : handles) {
            if (TObject::Resolve(self) != this) break;
            auto* child = dynamic_cast<TObjectLeaf*>(TObject::Resolve(h));
            if (!child || !Has(child)) continue;
            all += "[" + std::to_string(child->Id()) + "] " + child->Name() + kLf;
            all += IndentLines(child->Run(rest, Params, ParamStr), 4);
            all += kLf;
        }
        return all;
    }

    if (TObjectLeaf* child = FindObjectByName(first)) return child->Run(RemoveFirst(Cmd), Params, ParamStr);

    const int id = ParseSquareBracketedNumber(first);
    if (id != -1) {
        if (TObjectLeaf* child = FindObjectByID(id)) return child->Run(RemoveFirst(Cmd), Params, ParamStr);
        return "child with ID " + std::to_string(id) + " not found";
    }

    return TObjectLeaf::Run(Cmd, Params, ParamStr);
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

int TObjectNode::GetNewId() {
    TLockHold hold(OwnLock());
    return ++FLastId;
}

}  // namespace korvex
