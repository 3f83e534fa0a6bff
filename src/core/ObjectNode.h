// The object tree: every object an operator reaches by a dotted path and that
// lives in the daemon's tree is a TObjectLeaf; one that holds children is a
// TObjectNode. Both answer the built-in commands (info, help, self, id,
// destroy, enable/disable, name, var, log, settings) through Run.
//
// Tree objects are created, added, removed, renamed and freed under the global
// command lock, and their commands run under it. A node does not own its
// children: FreeChildren frees them, the node's destructor only lets go of
// them. A node's own lock guards its child list; it comes after the global
// lock and before its children's own locks.
//
// A concrete class adds its commands as a table (core/CommandTable.h) and
// calls the inherited Run for the rest; docs/internals.md's "Writing a tree class"
// shows one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/CritSection.h"
#include "base/TObject.h"
#include "core/CommandTable.h"
#include "core/StringFunctions.h"

namespace korvex {

// A base Run's answer for "nothing here handled the command". Every concrete
// class turns it into "Unknown command" so it never reaches an operator.
inline const std::string NO_EXECUTE_REPLY(4, '\0');
inline const std::string RS_DESTROYED = "Destroyed";

class TObjectNode;
class TWriterList;
class TVariable;

// Creates the variables of a tree object (TVariable or a subclass); empty for
// an object without variables.
using TVariableClass = std::function<std::unique_ptr<TVariable>()>;

template <class T>
TVariableClass VariableClassOf() {
    return [] { return std::unique_ptr<TVariable>(std::make_unique<T>()); };
}

class TObjectLeaf : public TObject {
public:
    TObjectLeaf(bool createLog, const TVariableClass& createVariable);
    ~TObjectLeaf() override;
    std::string ClassName() const override { return "TObjectLeaf"; }

    virtual std::string GetPath() const;
    virtual void SetFixedPath(const std::string& path);
    virtual void SetName(const std::string& name);
    // Frees the object; nothing may touch it afterwards.
    virtual void Release();
    virtual void SetParent(TObjectNode* parent);
    virtual void SetEnabled(bool value);
    virtual void UpdateNames();
    virtual void Lock();
    // Takes `other` together with the own lock without ever waiting while
    // holding one of them; the own lock alone when `other` is null.
    virtual void LockWith(TCriticalSection* other);
    virtual void Unlock();
    virtual void Writeln(const std::string& line, int messageType);
    virtual std::string Info();
    virtual std::string Help();
    virtual std::string GetHelp(const std::string& cmd);
    virtual std::string Settings();
    virtual std::string ExtraSettings();
    virtual std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr);
    virtual std::string TypeName() const = 0;

    const std::string& Name() const { return FName; }
    TObjectNode* Parent() const { return FParent; }
    bool Enabled() const { return FEnabled; }
    int Id() const { return FId; }
    const std::string& FixedPath() const { return FFixedPath; }
    const std::string& Root() const { return FRoot; }
    void SetRoot(const std::string& root) { FRoot = root; }
    TWriterList* Log() const { return FLog; }
    TVariable* Variables() const { return FVariables; }
    bool OwnsLog() const { return FOwnedLog != nullptr; }
    bool OwnsVariables() const { return FOwnedVariables != nullptr; }
    TCriticalSection& OwnLock() { return FLock; }

    bool CanDestroy = false;
    bool CanRename = false;
    bool CanEnable = false;
    // The name comes from outside (a player's, a client's): in the node it
    // joins it never equals one of the node's own words nor reads as "[n]"
    // (NameReserved); such a name gets a suffix as a second of a name does.
    bool NamedFromOutside = false;

protected:
    // For classes that share another object's log or variables (not owned).
    void UseLog(TWriterList* log) { FLog = log; }
    void UseVariables(TVariable* variables) { FVariables = variables; }

    bool FEnabled = false;

private:
    friend class TObjectNode;
    struct TTable;

    // The built-in commands of every tree object.
    std::string CmdInfo(const TCall& call);
    std::string CmdHelp(const TCall& call);
    std::string CmdSelf(const TCall& call);
    std::string CmdId(const TCall& call);
    std::string CmdDestroy(const TCall& call);
    std::string CmdEnable(const TCall& call);
    std::string CmdDisable(const TCall& call);
    std::string CmdName(const TCall& call);
    std::string CmdVar(const TCall& call);
    std::string CmdLog(const TCall& call);
    std::string CmdSettings(const TCall& call);
    // The variable fallback: a variable of that name answers; else `otherwise`.
    std::string VariableFallback(const TCall& call, const std::string& otherwise);
    std::string SavedName();
    std::string SavedVariables();
    std::string SavedLog();
    std::string SavedEnabled();
    bool HasId() const { return FId > 0; }
    bool MayDestroy() const { return CanDestroy; }
    bool MayRename() const { return CanRename; }
    bool MayEnable() const { return CanEnable; }
    bool HasLog() const { return FLog != nullptr; }
    bool HasVariables() const { return FVariables != nullptr; }

    std::unique_ptr<TWriterList> FOwnedLog;
    std::unique_ptr<TVariable> FOwnedVariables;
    TCriticalSection FLock;
    TObjectNode* FParent = nullptr;
    std::string FFixedPath;
    std::string FName;
    int FId = 0;
    std::string FRoot;
    TWriterList* FLog = nullptr;
    TVariable* FVariables = nullptr;
    bool FDestroying = false;
    // The nodes whose child list holds the object (its parent, normally
    // alone): a rename reaches their name index, and the object leaves them
    // all when it is freed. Changed under those nodes' locks.
    std::vector<TObjectNode*> FListedIn;
};

using TObjectArray = std::vector<TObjectLeaf*>;

class TObjectNode : public TObjectLeaf {
public:
    TObjectNode(bool createLog, const TVariableClass& createVariable);
    ~TObjectNode() override;
    std::string ClassName() const override { return "TObjectNode"; }

    void UpdateNames() override;
    std::string Help() override;
    std::string GetHelp(const std::string& cmd) override;
    std::string Settings() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;
    // Called after a child was added, outside the node's lock.
    virtual void ChildAdded(TObjectLeaf* child);

    bool Add(TObjectLeaf* obj);
    void Remove(TObjectLeaf* obj);
    bool Has(const TObjectLeaf* obj);
    void Clear();
    int Count();
    TObjectLeaf* FindObjectByID(int id);
    TObjectLeaf* FindObjectByName(const std::string& name);
    void FreeChildren();
    TObjectLeaf* ChildAt(int index);
    void ChildSnapshot(TObjectArray& out);
    int GetNewId();
    // The children as handles, in list order (they may be gone when resolved).
    std::vector<THandle> ChildHandles();
    // The same into out (cleared first), whose storage a caller that takes
    // them often keeps from one time to the next.
    void ChildHandlesInto(std::vector<THandle>& out);

    // Whether a child of this name would hide something of the node's own or
    // read as an id: one of its words (OwnWord) or the "[n]" form.
    bool NameReserved(const std::string& name);
    // The name `wanted` gets among the children: itself when no other child
    // has it (and, `outside`, it is not reserved), else the first of wanted2,
    // wanted3, ... that is free. `self`, a child being renamed, does not
    // count as another. Constant time for a run of one name.
    std::string FreeName(const std::string& wanted, bool outside, const TObjectLeaf* self);

protected:
    // Whether the word is one the node answers itself: a command or keyword
    // of its tables, or one of its named settings or variables. Classes with
    // tables of their own add them.
    virtual bool OwnWord(const std::string& word);

private:
    friend class TObjectLeaf;
    struct TTable;
    std::string CmdList(const TCall& call);
    std::string CmdCount(const TCall& call);
    std::string CmdAll(const TCall& call);
    // The name index; all under the node's lock.
    bool Lists(const TObjectLeaf* obj) const;
    bool Taken(const std::string& name, const TObjectLeaf* self) const;
    void NameJoined(const std::string& name);
    void NameLeft(const std::string& name);
    void ChildRenamed(const std::string& from, const std::string& to);

    TObjectArray FChildren;
    int FLastId = 0;
    // Names compared without case, looked up as they are given (a lookup
    // makes no lower-case copy).
    struct TNameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept;
    };
    struct TNameEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };
    // How many children hold each name (kept in lower case).
    std::unordered_map<std::string, int, TNameHash, TNameEqual> FNameCount;
    // Per name that had to take a suffix: the lowest suffix that may be free
    // (every name base2 up to below it is held by a child).
    std::unordered_map<std::string, int> FNextSuffix;
};

}  // namespace korvex
