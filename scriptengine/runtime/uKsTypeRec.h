// Run-time type records: what the executor knows of each type of a loaded
// script (base type, value size, element and field types), and the layouts of
// the values that are more than a number or a reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/TObject.h"
#include "scriptengine/runtime/uKsInterface.h"
#include "scriptengine/utils/uKsBaseTypes.h"

namespace korvex::ks {

class TKsExec;
class TKsProcRec;
class TKsRuntimeAttributes;
class TKsTypeRec;

class TKsStack;

// Where the target of a non-owning BASE_POINTER lives, so that no reference
// can outlive its target, whatever the byte code does with it:
// - KS_ORIGIN_STATIC: a global, host storage or anything else that outlives
//   every reference a script can keep (the default).
// - KS_ORIGIN_STACK: inside the entry Index of Stack, pushed with Serial. The
//   reference is followed only while that very entry is there; afterwards it
//   acts as a reference to nothing.
// - KS_ORIGIN_ARRAY: inside the dynamic-array block whose elements start at
//   Data (an array of ArrayType). The reference holds one count of the block,
//   so a SetLength elsewhere copies the block instead of freeing it.
enum TKsPointerOrigin : std::uint32_t {
    KS_ORIGIN_STATIC = 0,
    KS_ORIGIN_STACK = 1,
    KS_ORIGIN_ARRAY = 2,
};

struct TKsStackOrigin {
    TKsStack* Stack;
    std::uint32_t Index;
    std::uint32_t Serial;
};

struct TKsArrayOrigin {
    std::uint8_t* Data;
    const TKsTypeRec* ArrayType;
};

// BASE_POINTER: a reference to a value somewhere else, with that value's type.
// When Owned is 1 the target was made by NewRunValue and dies with this value
// (its origin is then KS_ORIGIN_STATIC).
struct TKsPointerValue {
    void* Target;
    TKsTypeRec* TargetType;
    std::uint32_t Owned;
    std::uint32_t Origin;
    union {
        TKsStackOrigin StackRef;
        TKsArrayOrigin ArrayRef;
    } Ref{};
};

// BASE_PROC_PTR: a script procedure number, or (number 0, Data set) a bound
// host method given by Code and Data.
struct TKsProcPtrValue {
    std::uint32_t ProcNo;
    std::uint32_t Reserved;
    void* Code;
    void* Data;
};

// BASE_RETURN: what a call pushes so that the return finds its way back. A
// record whose Caller is none marks a call made by the host.
struct TKsReturnRecord {
    TKsProcRec* Caller;
    std::uint32_t ReturnPosition;
    std::int32_t CallerFrameBase;
};

// BASE_CLASS: the object's handle in the TObject registry, 0 for nil. A freed
// object's handle resolves to nothing, so such a value behaves as nil.
using TKsClassValue = THandle;

// Values deeper than this (records in arrays in records ...) are refused when
// they would be created, so walking a value can never exhaust the C stack.
inline constexpr std::uint32_t MAX_TYPE_DEPTH = 256;

// Which class of the family a record is, so that hot paths can cast without
// asking the run-time type information.
enum class TKsTypeRecKind : std::uint8_t { Plain, Record, Array, StaticArray, Set, ProcPtr, Class, Interface };

class TKsTypeRec {
public:
    TKsTypeRec(TKsExec* owner, TKsBaseType baseType, TKsTypeRecKind kind = TKsTypeRecKind::Plain);
    virtual ~TKsTypeRec();
    TKsTypeRec(const TKsTypeRec&) = delete;
    TKsTypeRec& operator=(const TKsTypeRec&) = delete;

    // Sets Size (and the nesting facts below). Records and arrays need their
    // field and element types sized first.
    virtual void CalcSize();

    // Stores the name with its NameHash.
    void SetExportName(std::string name);

    TKsExec* Owner() const { return FOwner; }
    TKsRuntimeAttributes& Attributes() { return *FAttributes; }
    const TKsRuntimeAttributes& Attributes() const { return *FAttributes; }

    // True when a value of this type holds something that finalisation must
    // release (strings, arrays, variants, owning pointers, interfaces, or
    // records and static arrays containing them).
    bool Managed() const { return FManaged; }
    // 1 for a leaf type, one more per level of record or array around it.
    std::uint32_t Depth() const { return FDepth; }

    std::uint32_t ExportNameHash = 0;
    std::string ExportName;   // as exported, for example "IDISPATCH"
    TKsBaseType BaseType;
    const TKsTypeRecKind Kind;
    std::uint32_t Size = 0;   // bytes of one value; saturates at 0xFFFFFFFF

protected:
    bool FManaged = false;
    std::uint32_t FDepth = 1;

private:
    TKsExec* FOwner;
    std::unique_ptr<TKsRuntimeAttributes> FAttributes;
};

class TKsTypeRec_Record : public TKsTypeRec {
public:
    explicit TKsTypeRec_Record(TKsExec* owner) : TKsTypeRec(owner, BASE_RECORD, TKsTypeRecKind::Record) {}

    // Appends a field right behind the previous one (no padding); the type must
    // be sized already. The record does not own the field types.
    void AddField(TKsTypeRec* type);
    void CalcSize() override;

    std::uint32_t FieldCount() const { return static_cast<std::uint32_t>(FieldTypes.size()); }

    std::vector<TKsTypeRec*> FieldTypes;
    std::vector<std::uint32_t> FieldOffsets;
};

// A dynamic array; its value is one reference to an array block.
class TKsTypeRec_Array : public TKsTypeRec {
public:
    TKsTypeRec_Array(TKsExec* owner, TKsTypeRec* elementType)
        : TKsTypeRec(owner, BASE_DYN_ARRAY, TKsTypeRecKind::Array), ElementType(elementType) {}
    void CalcSize() override;

    TKsTypeRec* ElementType;

protected:
    TKsTypeRec_Array(TKsExec* owner, TKsBaseType baseType, TKsTypeRec* elementType)
        : TKsTypeRec(owner, baseType, TKsTypeRecKind::StaticArray), ElementType(elementType) {}
};

class TKsTypeRec_StaticArray : public TKsTypeRec_Array {
public:
    TKsTypeRec_StaticArray(TKsExec* owner, TKsTypeRec* elementType, std::uint32_t elementCount)
        : TKsTypeRec_Array(owner, BASE_STATIC_ARRAY, elementType), ElementCount(elementCount) {}
    void CalcSize() override;

    std::uint32_t ElementCount;
};

class TKsTypeRec_Set : public TKsTypeRec {
public:
    explicit TKsTypeRec_Set(TKsExec* owner, std::uint32_t bitCount = 0)
        : TKsTypeRec(owner, BASE_SET, TKsTypeRecKind::Set) {
        SetBitCount(bitCount);
    }
    // Member i is bit (i mod 8) of byte (i div 8).
    void SetBitCount(std::uint32_t bitCount) {
        BitCount = bitCount;
        ByteSize = bitCount / 8 + (bitCount % 8 != 0 ? 1 : 0);
    }
    void CalcSize() override;

    std::uint32_t BitCount = 0;   // at most 256 in a loaded script
    std::uint32_t ByteSize = 0;
};

class TKsTypeRec_ProcPtr : public TKsTypeRec {
public:
    explicit TKsTypeRec_ProcPtr(TKsExec* owner, std::string declaration = {})
        : TKsTypeRec(owner, BASE_PROC_PTR, TKsTypeRecKind::ProcPtr), Declaration(std::move(declaration)) {}
    void CalcSize() override;

    std::string Declaration;   // result byte, then one byte per parameter
};

class TKsTypeRec_Class : public TKsTypeRec {
public:
    explicit TKsTypeRec_Class(TKsExec* owner, std::string className = {})
        : TKsTypeRec(owner, BASE_CLASS, TKsTypeRecKind::Class), ClassName(std::move(className)) {}

    std::string ClassName;
};

class TKsTypeRec_Interface : public TKsTypeRec {
public:
    explicit TKsTypeRec_Interface(TKsExec* owner, const TKsGuid& guid = {})
        : TKsTypeRec(owner, BASE_INTERFACE, TKsTypeRecKind::Interface), Guid(guid) {}

    TKsGuid Guid;
};

// The record as its class, none when it is not of that class.
inline const TKsTypeRec_Record* AsRecord(const TKsTypeRec* t) {
    return t && t->Kind == TKsTypeRecKind::Record ? static_cast<const TKsTypeRec_Record*>(t) : nullptr;
}
// Dynamic and static arrays alike.
inline const TKsTypeRec_Array* AsArray(const TKsTypeRec* t) {
    return t && (t->Kind == TKsTypeRecKind::Array || t->Kind == TKsTypeRecKind::StaticArray)
               ? static_cast<const TKsTypeRec_Array*>(t)
               : nullptr;
}
inline const TKsTypeRec_StaticArray* AsStaticArray(const TKsTypeRec* t) {
    return t && t->Kind == TKsTypeRecKind::StaticArray ? static_cast<const TKsTypeRec_StaticArray*>(t) : nullptr;
}
inline const TKsTypeRec_Set* AsSet(const TKsTypeRec* t) {
    return t && t->Kind == TKsTypeRecKind::Set ? static_cast<const TKsTypeRec_Set*>(t) : nullptr;
}
inline const TKsTypeRec_ProcPtr* AsProcPtr(const TKsTypeRec* t) {
    return t && t->Kind == TKsTypeRecKind::ProcPtr ? static_cast<const TKsTypeRec_ProcPtr*>(t) : nullptr;
}
inline const TKsTypeRec_Class* AsClass(const TKsTypeRec* t) {
    return t && t->Kind == TKsTypeRecKind::Class ? static_cast<const TKsTypeRec_Class*>(t) : nullptr;
}
inline const TKsTypeRec_Interface* AsInterface(const TKsTypeRec* t) {
    return t && t->Kind == TKsTypeRecKind::Interface ? static_cast<const TKsTypeRec_Interface*>(t) : nullptr;
}

}  // namespace korvex::ks
