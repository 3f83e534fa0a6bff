// Attribute lists that the byte code attaches to types and procedures, and the
// executor's procedure records: script procedures with their code, and
// imported ones with the handler that runs them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scriptengine/runtime/uKsStack.h"

namespace korvex::ks {

class TKsExec;
class TKsExternalProcRec;
class TKsRuntimeAttributes;
struct TKsHostRoutine;

class TKsRuntimeAttribute {
public:
    explicit TKsRuntimeAttribute(TKsRuntimeAttributes* owner) : FOwner(owner) {}

    // Pushes a new, initialised value of that type and returns the entry.
    void* AddValue(TKsTypeRec* type) { return FValues.Push(type); }
    std::uint32_t ValueCount() const { return FValues.Count(); }
    void* ValueAt(std::uint32_t index) const { return FValues.ItemAt(index); }   // none past the end
    TKsStack& Values() { return FValues; }
    TKsRuntimeAttributes* Owner() const { return FOwner; }

    std::string AttribType;   // the attribute type's name, as the byte code gives it

private:
    TKsRuntimeAttributes* FOwner;
    TKsStack FValues;
};

class TKsRuntimeAttributes {
public:
    explicit TKsRuntimeAttributes(TKsExec* owner) : FOwner(owner) {}

    std::uint32_t ItemCount() const { return static_cast<std::uint32_t>(FItems.size()); }
    TKsRuntimeAttribute* ItemAt(std::uint32_t index) const {   // none past the end
        return index < FItems.size() ? FItems[index].get() : nullptr;
    }
    TKsRuntimeAttribute* Add() {
        FItems.push_back(std::make_unique<TKsRuntimeAttribute>(this));
        return FItems.back().get();
    }
    TKsExec* Owner() const { return FOwner; }

private:
    TKsExec* FOwner;
    std::vector<std::unique_ptr<TKsRuntimeAttribute>> FItems;
};

class TKsProcRec {
public:
    TKsProcRec(TKsExec* owner, bool internal) : Internal(internal), FOwner(owner), FAttributes(owner) {}
    virtual ~TKsProcRec() = default;
    TKsProcRec(const TKsProcRec&) = delete;
    TKsProcRec& operator=(const TKsProcRec&) = delete;

    TKsExec* Owner() const { return FOwner; }
    TKsRuntimeAttributes& Attributes() { return FAttributes; }
    const TKsRuntimeAttributes& Attributes() const { return FAttributes; }

    const bool Internal;                 // a script procedure (TKsInternalProcRec)
    std::uint32_t Index = 0xFFFFFFFF;    // its procedure number once loaded

private:
    TKsExec* FOwner;
    TKsRuntimeAttributes FAttributes;
};

class TKsDecodedCode;

// A procedure's export declaration read: the result's type number (-1 for
// none) and each parameter's type number and passing.
struct TKsExportDecl {
    std::int64_t Result = -1;
    struct Param {
        bool ByRef;
        std::uint32_t Type;
    };
    std::vector<Param> Params;
};

// A script procedure: its own copy of its code block, and the executor's
// decoded form of it, made when the procedure first runs.
class TKsInternalProcRec : public TKsProcRec {
public:
    explicit TKsInternalProcRec(TKsExec* owner);
    ~TKsInternalProcRec() override;

    // Stores the name with its NameHash.
    void SetExportName(std::string name);

    const std::uint8_t* Data() const { return Code.data(); }
    std::uint32_t Length() const { return static_cast<std::uint32_t>(Code.size()); }

    std::vector<std::uint8_t> Code;
    std::string ExportName;
    std::uint32_t ExportNameHash = 0;
    std::string ExportDecl;   // result type index or "-1", then " @n" / " !n" per parameter
    std::unique_ptr<TKsDecodedCode> Decoded;

    // ExportDecl read once (the host calls a procedure many times); none
    // when it does not read.
    const TKsExportDecl* ParsedExportDecl() const { return FDeclRead ? FParsedDecl.get() : ReadExportDecl(); }

    // What TKsMethod::Call found the last time its declaration check passed:
    // the tag of the C++ argument list that fits it, and the declared types
    // (each parameter's, then the result's). An event calls one procedure
    // with one list many times; the check is made again only for another
    // list. The record belongs to one load, so a reload starts unchecked.
    // FittingPlain: every argument of that list is a small value parameter
    // of a type that counts and refers to nothing (CallScriptProcPlain).
    mutable const void* FittingCall = nullptr;
    mutable std::vector<TKsTypeRec*> FittingTypes;
    mutable bool FittingPlain = false;

private:
    const TKsExportDecl* ReadExportDecl() const;
    mutable std::unique_ptr<TKsExportDecl> FParsedDecl;
    mutable bool FDeclRead = false;
};

// Runs an imported procedure: called with the executor, the record, the
// globals and the run stack; true when the call was made.
using TKsProcHandler = bool (*)(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);

struct TNativeParam;
enum class TKsStackCall : std::uint8_t;   // uKsHostCall.h

// The shortcut of a handler for a call site whose result is a LongInt
// variable (result, what the reference on top of the run stack refers to):
// the arguments are the entries below that reference. Refused when it does
// not apply, with nothing called: the handler itself then runs (and decides
// as always). Only the executor's host-call form uses it.
using TKsQuickCall = TKsStackCall (*)(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& stack,
                                      const TNativeParam& result);

// An imported procedure (a bound host routine, a class member, a library
// function); import resolution fills the handler and its data.
class TKsExternalProcRec : public TKsProcRec {
public:
    explicit TKsExternalProcRec(TKsExec* owner) : TKsProcRec(owner, false) {}

    std::string Name;         // import name (may be empty)
    std::string Decl;         // import data; class members get their member declaration here
    TKsProcHandler ProcPtr = nullptr;
    TKsQuickCall QuickCall = nullptr;   // set with ProcPtr where its handler has one
    std::uint8_t QuickEntries = 0;      // the entries QuickCall reads below the result reference
    void* Ext1 = nullptr;     // handler data words
    void* Ext2 = nullptr;
    std::string MemberName;   // class members: the member's name
    std::string ClassName;    // class members: their class's name, as the import gives it
    void* Self = nullptr;     // host routines: the object, none for a plain function
    void* Address = nullptr;  // native code address, when there is one
    bool Failed = false;      // library functions: loading or lookup failed once
    // Set with QuickCall: the routine, which a call site with LongInt
    // arguments in hand may call with them (CallHostInts): a member of a
    // class import (its object below the result) or a bound routine; or a
    // library function (InPlace none; ready once its call interface is made).
    static constexpr std::uint8_t IN_PLACE_NONE = 0, IN_PLACE_MEMBER = 1, IN_PLACE_BOUND = 2, IN_PLACE_LIBRARY = 3;
    std::uint8_t InPlaceKind = IN_PLACE_NONE;
    const TKsHostRoutine* InPlace = nullptr;
};

}  // namespace korvex::ks
