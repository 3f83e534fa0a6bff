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
bool ManagedCode(TKsBaseType code) { return BaseTypeHas(code, BTF_MANAGED); }

}  // namespace

// The base-type table states the native sizes; these are the structures
// behind them.
static_assert(BaseTypeSize(BASE_RETURN) == sizeof(TKsReturnRecord));
static_assert(BaseTypeSize(BASE_EXTENDED) == sizeof(long double));
static_assert(BaseTypeSize(BASE_STRING) == sizeof(void*) && BaseTypeSize(BASE_WIDE_STRING) == sizeof(void*));
static_assert(BaseTypeSize(BASE_PCHAR) == sizeof(void*) && BaseTypeSize(BASE_DYN_ARRAY) == sizeof(void*));
static_assert(BaseTypeSize(BASE_POINTER) == sizeof(TKsPointerValue));
static_assert(BaseTypeSize(BASE_PROC_PTR) == sizeof(TKsProcPtrValue));
static_assert(BaseTypeSize(BASE_VARIANT) == sizeof(TKsVarData));
static_assert(BaseTypeSize(BASE_CLASS) == sizeof(TKsClassValue));
static_assert(BaseTypeSize(BASE_INTERFACE) == sizeof(IKsUnknown*));
static_assert(BaseTypeSize(BASE_SINGLE) == sizeof(float) && BaseTypeSize(BASE_DOUBLE) == sizeof(double));

TKsTypeRec::TKsTypeRec(TKsExec* owner, TKsBaseType baseType, TKsTypeRecKind kind)
    : BaseType(baseType), Kind(kind), FOwner(owner), FAttributes(std::make_unique<TKsRuntimeAttributes>(owner)) {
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
