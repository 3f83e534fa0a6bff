#include "scriptengine/runtime/uKsTypeRec.h"

#include <algorithm>
#include <limits>

#include "scriptengine/runtime/uKsProcRec.h"
#include "scriptengine/runtime/uKsVariant.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

namespace {

std::uint32_t Saturate(std::uint64_t n) {
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(n);
}

// Holds a reference or an owned target that finalisation releases.
bool ManagedCode(TKsBaseType code) {
    switch (code) {
        case BASE_STRING:
        case BASE_WIDE_STRING:
        case BASE_PCHAR:
        case BASE_DYN_ARRAY:
        case BASE_POINTER:
        case BASE_VARIANT:
        case BASE_INTERFACE: return true;
        default: return false;
    }
}

}  // namespace

std::uint32_t BaseTypeSize(TKsBaseType baseType) {
    switch (baseType) {
        case BASE_RETURN: return sizeof(TKsReturnRecord);
        case BASE_U8:
        case BASE_S8:
        case BASE_CHAR: return 1;
        case BASE_U16:
        case BASE_S16:
        case BASE_WIDE_CHAR: return 2;
        case BASE_U32:
        case BASE_S32: return 4;
        case BASE_SINGLE: return sizeof(float);
        case BASE_DOUBLE: return sizeof(double);
        case BASE_EXTENDED: return sizeof(long double);
        case BASE_S64:
        case BASE_CURRENCY: return 8;
        case BASE_STRING:
        case BASE_WIDE_STRING:
        case BASE_PCHAR:
        case BASE_DYN_ARRAY: return sizeof(void*);
        case BASE_POINTER: return sizeof(TKsPointerValue);
        case BASE_PROC_PTR: return sizeof(TKsProcPtrValue);
        case BASE_VARIANT: return sizeof(TKsVarData);
        case BASE_CLASS: return sizeof(TKsClassValue);
        case BASE_INTERFACE: return sizeof(IKsUnknown*);
        default: return 0;
    }
}

TKsTypeRec::TKsTypeRec(TKsExec* owner, TKsBaseType baseType)
    : BaseType(baseType), FOwner(owner), FAttributes(std::make_unique<TKsRuntimeAttributes>(owner)) {
    // Plain types are usable at once; structured ones are sized again once
    // their fields or elements are known.
    TKsTypeRec::CalcSize();
}

TKsTypeRec::~TKsTypeRec() = default;

void TKsTypeRec::CalcSize() {
    Size = BaseTypeSize(BaseType);
    FManaged = ManagedCode(BaseType);
    FDepth = 1;
}

void TKsTypeRec::SetExportName(std::string name) {
    ExportNameHash = NameHash(name);
    ExportName = std::move(name);
}

void TKsTypeRec_Record::AddField(TKsTypeRec* type) {
    std::uint64_t offset = 0;
    if (!FieldTypes.empty()) offset = std::uint64_t{FieldOffsets.back()} + FieldTypes.back()->Size;
    FieldTypes.push_back(type);
    FieldOffsets.push_back(Saturate(offset));
}

void TKsTypeRec_Record::CalcSize() {
    Size = FieldTypes.empty() ? 0 : Saturate(std::uint64_t{FieldOffsets.back()} + FieldTypes.back()->Size);
    FManaged = false;
    FDepth = 1;
    for (const TKsTypeRec* field : FieldTypes) {
        FManaged = FManaged || field->Managed();
        FDepth = std::max(FDepth, field->Depth() + 1);
    }
}

void TKsTypeRec_Array::CalcSize() {
    Size = sizeof(void*);
    FManaged = true;
    FDepth = ElementType ? ElementType->Depth() + 1 : 1;
}

void TKsTypeRec_StaticArray::CalcSize() {
    const std::uint32_t elementSize = ElementType ? ElementType->Size : 0;
    Size = Saturate(std::uint64_t{elementSize} * ElementCount);
    FManaged = ElementType && ElementType->Managed() && ElementCount > 0;
    FDepth = ElementType ? ElementType->Depth() + 1 : 1;
}

void TKsTypeRec_Set::CalcSize() {
    Size = ByteSize;
    FManaged = false;
    FDepth = 1;
}

void TKsTypeRec_ProcPtr::CalcSize() {
    Size = sizeof(TKsProcPtrValue);
    FManaged = false;
    FDepth = 1;
}

}  // namespace korvex::ks
