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
    // A node that listed the object without being its parent must not keep
    // a freed child either.
    while (!FListedIn.empty()) FListedIn.back()->Remove(this);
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
    const bool mended = NamedFromOutside && FParent && FParent->Lists(this);
    const std::string old = FName;
    FName = mended ? FParent->FreeName(name, true, this) : name;
    for (TObjectNode* node : FListedIn) node->ChildRenamed(old, FName);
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
        std::erase(child->FListedIn, this);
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
        if (Lists(obj)) return true;
        obj->SetName(FreeName(obj->Name(), obj->NamedFromOutside, nullptr));
        FChildren.push_back(obj);
        obj->FListedIn.push_back(this);
        NameJoined(obj->Name());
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
    // Listed only as a child; a leaf's destructor relies on leaving the list.
    std::erase(obj->FListedIn, this);
    if (it == FChildren.end()) return;
    FChildren.erase(it);
    NameLeft(obj->Name());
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
    if (!FNameCount.contains(std::string_view(name))) return nullptr;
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
        // A freed child has left every list that held it; one still here
        // outlived its Release.
        if (!FChildren.empty() && FChildren.front() == child) Remove(child);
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

void TObjectNode::ChildHandlesInto(std::vector<THandle>& out) {
    TLockHold hold(OwnLock());
    out.clear();
    out.reserve(FChildren.size());
    for (TObjectLeaf* child : FChildren) out.push_back(child->Handle());
}

int TObjectNode::GetNewId() {
    TLockHold hold(OwnLock());
    return ++FLastId;
}

// ---------------------------------------------------------------- child names

namespace {

// k when `name` is `base` followed by k (2 or more) in decimal, else 0.
int SuffixOf(const std::string& name, const std::string& base) {
    if (name.size() <= base.size() || name.size() - base.size() > 9 || name.compare(0, base.size(), base) != 0) return 0;
    const std::string digits = name.substr(base.size());
    if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoi(digits);
}

}  // namespace

bool TObjectNode::OwnWord(const std::string& word) {
    if (TableHasWord(TObjectLeaf::TTable::Rows, word) || TableHasWord(TTable::Rows, word)) return true;
    return Variables() && Variables()->HasName(word);
}

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::size_t TObjectNode::TNameHash::operator()(std::string_view name) const noexcept {
    std::size_t h = 14695981039346656037ull;   // FNV-1a over the lower-case bytes
    for (char c : name) h = (h ^ static_cast<unsigned char>(LowerAscii(c))) * 1099511628211ull;
    return h;
}

bool TObjectNode::TNameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool TObjectNode::NameReserved(const std::string& name) {
    // "[n]" is read as an id before it could reach the child's name only
    // when it parses; every such form is kept away from names.
    std::int32_t unused = 0;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']' &&
        TryStrToInt(name.substr(1, name.size() - 2), unused))
        return true;
    return OwnWord(name);
}

bool TObjectNode::Lists(const TObjectLeaf* obj) const {
    return std::find(obj->FListedIn.begin(), obj->FListedIn.end(), this) != obj->FListedIn.end();
}

bool TObjectNode::Taken(const std::string& name, const TObjectLeaf* self) const {
    auto it = FNameCount.find(std::string_view(name));
    if (it == FNameCount.end()) return false;
    const bool selfHoldsIt = self && Lists(self) && InsensitiveCompare(self->Name(), name);
    return it->second > (selfHoldsIt ? 1 : 0);
}

std::string TObjectNode::FreeName(const std::string& wanted, bool outside, const TObjectLeaf* self) {
    TLockHold hold(OwnLock());
    auto isFree = [&](const std::string& name) { return !Taken(name, self) && !(outside && NameReserved(name)); };
    if (isFree(wanted)) return wanted;
    // The suffixes below the hint are all held: the search starts there, so
    // a thousand players of one name cost a thousand steps, not half a million.
    const std::string key = LowerCaseAscii(wanted);
    auto hint = FNextSuffix.find(key);
    int n = hint == FNextSuffix.end() ? 2 : hint->second;
    // A child renamed to the name it has a suffix of holds the one suffix
    // below the hint that it leaves: the search starts there.
    if (self && Lists(self)) {
        const int own = SuffixOf(LowerCaseAscii(self->Name()), key);
        if (own >= 2 && own < n) n = own;
    }
    int firstUnheld = 0;  // a suffix skipped only for being reserved
    std::string candidate;
    for (;; ++n) {
        candidate = wanted + std::to_string(n);
        if (isFree(candidate)) break;
        if (!firstUnheld && !Taken(candidate, self)) firstUnheld = n;
    }
    // Only held names may lie below the hint; the one taken now is held as
    // soon as its owner joins (or is renamed).
    FNextSuffix[key] = firstUnheld ? firstUnheld : n + 1;
    return candidate;
}

void TObjectNode::NameJoined(const std::string& name) { ++FNameCount[LowerCaseAscii(name)]; }

void TObjectNode::NameLeft(const std::string& name) {
    const std::string key = LowerCaseAscii(name);
    auto it = FNameCount.find(key);
    if (it == FNameCount.end() || --it->second > 0) return;
    FNameCount.erase(it);
    // No hint is needed for a name nobody holds; dropping one is always safe.
    FNextSuffix.erase(key);
    // The name may be base + suffix of a run: that suffix is free again.
    for (std::size_t begin = key.size(); begin > 0 && key[begin - 1] >= '0' && key[begin - 1] <= '9';) {
        --begin;
        const std::string base = key.substr(0, begin);
        const int suffix = SuffixOf(key, base);
        if (suffix < 2) continue;
        auto hint = FNextSuffix.find(base);
        if (hint != FNextSuffix.end() && hint->second > suffix) hint->second = suffix;
    }
}

void TObjectNode::ChildRenamed(const std::string& from, const std::string& to) {
    TLockHold hold(OwnLock());
    if (from == to) return;
    NameJoined(to);
    NameLeft(from);
}

}  // namespace korvex
