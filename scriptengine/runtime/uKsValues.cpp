#include "scriptengine/runtime/uKsValues.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include <malloc.h>

#include "base/ScriptMemory.h"

#include "scriptengine/runtime/uKsStack.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

namespace {

constexpr std::align_val_t kValueAlign{16};

[[noreturn]] void TypeMismatch() { throw Exception("Type Mismatch"); }
[[noreturn]] void InvalidArray() { throw Exception("Invalid array"); }

const TKsTypeRec* ElementTypeOf(const TKsTypeRec* type) {
    const auto* arr = dynamic_cast<const TKsTypeRec_Array*>(type);
    return arr ? arr->ElementType : nullptr;
}

// Nesting of CopyValues on this thread: owning pointers can chain values that
// no type bounds, and the copy that would build a chain too deep fails.
thread_local int tCopyNesting = 0;

struct CopyNestingGuard {
    CopyNestingGuard() { ++tCopyNesting; }
    ~CopyNestingGuard() { --tCopyNesting; }
    bool TooDeep() const { return tCopyNesting > MAX_COPY_NESTING; }
};

// ---------------------------------------------------------------------------
// Dynamic-array blocks

TKsDynArrayHeader* HeaderOf(std::uint8_t* data) { return reinterpret_cast<TKsDynArrayHeader*>(data) - 1; }
std::uint8_t* DataOf(TKsDynArrayHeader* header) { return reinterpret_cast<std::uint8_t*>(header + 1); }

// The blocks, counted in the scripts' memory by what the allocator gave each,
// so that any holder may let one go without knowing its element type.
std::int64_t BlockBytes(const TKsDynArrayHeader* block) {
    return static_cast<std::int64_t>(malloc_usable_size(const_cast<TKsDynArrayHeader*>(block)));
}

TKsDynArrayHeader* NewArrayBlock(std::size_t bytes) {
    ChargeValueMemory(bytes);
    auto* block = static_cast<TKsDynArrayHeader*>(std::malloc(bytes));
    if (!block) {
        RefundValueMemory(bytes);
        RaiseSystemOutOfMemory(bytes);
    }
    AdjustScriptMemory(BlockBytes(block) - static_cast<std::int64_t>(bytes));
    return block;
}

TKsDynArrayHeader* ResizeArrayBlock(TKsDynArrayHeader* block, std::size_t bytes) {
    const std::int64_t before = BlockBytes(block);
    const std::int64_t growth = std::max<std::int64_t>(0, static_cast<std::int64_t>(bytes) - before);
    ChargeValueMemory(static_cast<std::uint64_t>(growth));
    auto* resized = static_cast<TKsDynArrayHeader*>(std::realloc(block, bytes));
    if (!resized) {
        RefundValueMemory(static_cast<std::uint64_t>(growth));
        RaiseSystemOutOfMemory(bytes);
    }
    AdjustScriptMemory(BlockBytes(resized) - before - growth);
    return resized;
}

void FreeArrayBlock(TKsDynArrayHeader* block) {
    RefundValueMemory(static_cast<std::uint64_t>(BlockBytes(block)));
    std::free(block);
}

void FinalizeElements(std::uint8_t* data, std::uint64_t from, std::uint64_t to, const TKsTypeRec* elementType) {
    if (!NeedsFinalization(elementType)) return;
    for (std::uint64_t i = from; i < to; ++i) FinalizeRunValue(data + i * elementType->Size, elementType);
}

// Drops one count of the block; the last one finalises the elements and frees it.
void ReleaseDynArray(std::uint8_t* data, const TKsTypeRec* elementType) {
    if (!data) return;
    TKsDynArrayHeader* header = HeaderOf(data);
    if (header->RefCount < 0) return;
    if (--header->RefCount > 0) return;
    if (elementType) FinalizeElements(data, 0, static_cast<std::uint32_t>(header->Length), elementType);
    FreeArrayBlock(header);
}

void FinalizeDynArray(void* slot, const TKsTypeRec* type) {
    std::uint8_t* data = DynArrayData(slot);
    KsStore<std::uint8_t*>(slot, nullptr);
    ReleaseDynArray(data, ElementTypeOf(type));
}

// dest shares src's block; the new count is taken before the old is dropped.
void CopyDynArray(void* dest, const void* src, const TKsTypeRec* type) {
    std::uint8_t* data = DynArrayData(src);
    if (data && HeaderOf(data)->RefCount > 0) ++HeaderOf(data)->RefCount;
    std::uint8_t* old = DynArrayData(dest);
    KsStore(dest, data);
    ReleaseDynArray(old, ElementTypeOf(type));
}

// ---------------------------------------------------------------------------
// Pointer values

// The count a reference holds on its dynamic-array block.
void AddRefOrigin(const TKsPointerValue& pv) {
    if (pv.Origin != KS_ORIGIN_ARRAY || !pv.Ref.ArrayRef.Data) return;
    TKsDynArrayHeader* header = HeaderOf(pv.Ref.ArrayRef.Data);
    if (header->RefCount > 0) ++header->RefCount;
}

void ReleaseOrigin(const TKsPointerValue& pv) {
    if (pv.Origin == KS_ORIGIN_ARRAY) ReleaseDynArray(pv.Ref.ArrayRef.Data, ElementTypeOf(pv.Ref.ArrayRef.ArrayType));
}

// Lets go of what a pointer value holds: its owned target or its array count.
void ReleasePointer(const TKsPointerValue& pv) {
    if (pv.Owned) {
        if (pv.Target) DisposeRunValue(pv.Target, pv.TargetType);
    } else {
        ReleaseOrigin(pv);
    }
}

// An owned target is disposed (type and flag stay); an array count is dropped.
void FinalizePointer(void* slot) {
    auto pv = KsLoad<TKsPointerValue>(slot);
    if (!pv.Owned && pv.Origin != KS_ORIGIN_ARRAY) return;
    const TKsPointerValue old = pv;
    pv.Target = nullptr;
    if (!pv.Owned) {
        pv.Origin = KS_ORIGIN_STATIC;
        pv.Ref.ArrayRef = {};
    }
    KsStore(slot, pv);
    ReleasePointer(old);
}

// The new value is complete before the destination's old target goes, so a
// value copied onto itself, or out of the target it replaces, stays intact.
bool CopyPointer(void* dest, const void* src) {
    const auto s = KsLoad<TKsPointerValue>(src);
    const auto d = KsLoad<TKsPointerValue>(dest);
    TKsPointerValue n{};
    if (s.Owned) {
        if (s.Target) {
            void* copy = NewRunValue(s.TargetType);
            if (!CopyValues(copy, s.Target, 1, s.TargetType)) {
                DisposeRunValue(copy, s.TargetType);
                return false;
            }
            n.Target = copy;
            n.TargetType = s.TargetType;
            n.Owned = 1;
        }
    } else if (s.Target || !d.Owned) {
        n = s;
        AddRefOrigin(n);
    }
    KsStore(dest, n);
    ReleasePointer(d);
    return true;
}

// ---------------------------------------------------------------------------
// Reading

// Follows a BASE_POINTER value to its target.
void Follow(const void*& address, const TKsTypeRec*& type) {
    if (!address || !type) TypeMismatch();
    if (type->BaseType != BASE_POINTER) return;
    void* target;
    TKsTypeRec* targetType;
    if (!PointerTarget(KsLoad<TKsPointerValue>(address), target, targetType)) TypeMismatch();
    address = target;
    type = targetType;
}

bool ReadFloat(const void* a, TKsBaseType code, long double& out) {
    switch (code) {
        case BASE_SINGLE: out = KsLoad<float>(a); return true;
        case BASE_DOUBLE: out = KsLoad<double>(a); return true;
        case BASE_EXTENDED: out = KsLoad<long double>(a); return true;
        default: return false;
    }
}

bool IsNumberCode(TKsBaseType code) { return (code >= BASE_U8 && code <= BASE_S32) || code == BASE_S64; }

// Round half to even into 64 bits; false for NaN and overflow.
bool RoundScaled(long double v, std::int64_t& out) {
    if (std::isnan(v)) return false;
    const long double r = std::nearbyint(v);
    if (r < -9223372036854775808.0L || r >= 9223372036854775808.0L) return false;
    out = static_cast<std::int64_t>(r);
    return true;
}

std::string_view UpToNul(std::string_view s) {
    const auto nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// ---------------------------------------------------------------------------
// Writing

// Follows a BASE_POINTER destination; false when there is nothing to write to.
bool FollowTarget(void*& address, const TKsTypeRec*& type) {
    if (!address || !type) return false;
    if (type->BaseType != BASE_POINTER) return true;
    TKsTypeRec* targetType;
    if (!PointerTarget(KsLoad<TKsPointerValue>(address), address, targetType)) return false;
    type = targetType;
    return true;
}

// Stores an integer into every integer destination (the low bits) and the
// real ones; false for any other.
bool StoreInteger(void* a, TKsBaseType code, std::int64_t v) {
    switch (code) {
        case BASE_U8:
        case BASE_S8:
        case BASE_CHAR: KsStore(a, static_cast<std::uint8_t>(v)); return true;
        case BASE_U16:
        case BASE_S16:
        case BASE_WIDE_CHAR: KsStore(a, static_cast<std::uint16_t>(v)); return true;
        case BASE_U32:
        case BASE_S32: KsStore(a, static_cast<std::uint32_t>(v)); return true;
        case BASE_S64: KsStore(a, v); return true;
        case BASE_SINGLE: KsStore(a, static_cast<float>(v)); return true;
        case BASE_DOUBLE: KsStore(a, static_cast<double>(v)); return true;
        case BASE_EXTENDED: KsStore(a, static_cast<long double>(v)); return true;
        default: return false;
    }
}

bool StoreFloat(void* a, TKsBaseType code, long double v) {
    switch (code) {
        case BASE_SINGLE: KsStore(a, static_cast<float>(v)); return true;
        case BASE_DOUBLE: KsStore(a, static_cast<double>(v)); return true;
        case BASE_EXTENDED: KsStore(a, v); return true;
        default: return false;
    }
}

std::string Padded(std::string_view text, std::int64_t length, char pad, bool front) {
    if (length <= static_cast<std::int64_t>(text.size())) return std::string(text);
    CheckScriptAllocation(length, 1);
    const std::string padding(static_cast<std::size_t>(length) - text.size(), pad);
    return front ? padding + std::string(text) : std::string(text) + padding;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

bool NeedsFinalization(const TKsTypeRec* type) { return type && type->Managed(); }

bool PointerTarget(const TKsPointerValue& pv, void*& target, TKsTypeRec*& type) {
    TKsLiveTarget t;
    if (!LiveTarget(&pv, t)) return false;
    target = t.Target;
    type = t.Type;
    return true;
}

void SetPointerValue(void* slot, const TKsPointerValue& value) {
    AddRefOrigin(value);
    const auto old = KsLoad<TKsPointerValue>(slot);
    KsStore(slot, value);
    ReleasePointer(old);
}

void InitRunValue(void* address, const TKsTypeRec* type) {
    if (!address || !type || type->BaseType == BASE_RETURN) return;
    std::memset(address, 0, type->Size);
}

void FinalizeRunValue(void* address, const TKsTypeRec* type) {
    if (!address || !NeedsFinalization(type)) return;
    switch (type->BaseType) {
        case BASE_STRING:
        case BASE_PCHAR: StrSlotClear<char>(address); break;
        case BASE_WIDE_STRING: StrSlotClear<char16_t>(address); break;
        case BASE_INTERFACE: IntfSlotClear(address); break;
        case BASE_VARIANT: TKsVariant::ClearSlot(address); break;
        case BASE_POINTER: FinalizePointer(address); break;
        case BASE_DYN_ARRAY: FinalizeDynArray(address, type); break;
        case BASE_RECORD:
            if (const auto* rec = dynamic_cast<const TKsTypeRec_Record*>(type)) {
                for (std::size_t i = 0; i < rec->FieldTypes.size(); ++i)
                    FinalizeRunValue(static_cast<std::uint8_t*>(address) + rec->FieldOffsets[i], rec->FieldTypes[i]);
            }
            break;
        case BASE_STATIC_ARRAY:
            if (const auto* arr = dynamic_cast<const TKsTypeRec_StaticArray*>(type))
                FinalizeElements(static_cast<std::uint8_t*>(address), 0, arr->ElementCount, arr->ElementType);
            break;
        default: break;
    }
}

void CheckValueType(const TKsTypeRec* type) {
    if (!type || type->Depth() > MAX_TYPE_DEPTH) throw EKsRunError(erInvalidType);
    if (type->Size > MAX_VALUE_BYTES) throw EKsRunError(erOutOfMemory, ValueTooLargeText(type->Size));
}

namespace {

// A value's own block, counted in the scripts' memory while it lasts.
void* NewValueBlock(std::size_t bytes) {
    ChargeValueMemory(bytes);
    void* p = ::operator new(bytes, kValueAlign, std::nothrow);
    if (!p) {
        RefundValueMemory(bytes);
        RaiseSystemOutOfMemory(bytes);
    }
    std::memset(p, 0, bytes);
    return p;
}

void FreeValueBlock(void* p, std::size_t bytes) {
    ::operator delete(p, kValueAlign);
    RefundValueMemory(bytes);
}

std::size_t RunValueBytes(const TKsTypeRec* type) { return std::max<std::size_t>(type->Size, 1); }
std::size_t TypedValueBytes(const TKsTypeRec* type) { return TYPED_VALUE_HEADER + type->Size; }

}  // namespace

void* NewRunValue(const TKsTypeRec* type) {
    CheckValueType(type);
    void* p = NewValueBlock(RunValueBytes(type));
    InitRunValue(p, type);
    return p;
}

void DisposeRunValue(void* address, const TKsTypeRec* type) {
    if (!address) return;
    FinalizeRunValue(address, type);
    FreeValueBlock(address, RunValueBytes(type));
}

void* NewTypedValue(TKsTypeRec* type) {
    CheckValueType(type);
    void* p = NewValueBlock(TypedValueBytes(type));
    KsStore(p, type);
    InitRunValue(TypedValueData(p), type);
    return p;
}

void DisposeTypedValue(void* typedValue) {
    if (!typedValue) return;
    const TKsTypeRec* type = TypedValueType(typedValue);
    FinalizeRunValue(TypedValueData(typedValue), type);
    FreeValueBlock(typedValue, TypedValueBytes(type));
}

// ---------------------------------------------------------------------------
// Copying

bool CopyRecordValue(void* dest, const void* src, const TKsTypeRec_Record* type) {
    bool ok = true;
    for (std::size_t i = 0; i < type->FieldTypes.size(); ++i) {
        const std::uint32_t offset = type->FieldOffsets[i];
        ok = CopyValues(static_cast<std::uint8_t*>(dest) + offset, static_cast<const std::uint8_t*>(src) + offset, 1,
                        type->FieldTypes[i]) && ok;
    }
    return ok;
}

bool CopyValues(void* dest, const void* src, std::uint32_t count, const TKsTypeRec* type) {
    if (!type || !dest || !src) return false;
    CopyNestingGuard nesting;
    if (nesting.TooDeep()) return false;
    auto* d = static_cast<std::uint8_t*>(dest);
    const auto* s = static_cast<const std::uint8_t*>(src);
    const std::size_t size = type->Size;
    try {
        switch (type->BaseType) {
            case BASE_U8:
            case BASE_S8:
            case BASE_CHAR:
            case BASE_U16:
            case BASE_S16:
            case BASE_WIDE_CHAR:
            case BASE_U32:
            case BASE_S32:
            case BASE_SINGLE:
            case BASE_DOUBLE:
            case BASE_EXTENDED:
            case BASE_S64:
            case BASE_CURRENCY:
            case BASE_PROC_PTR:
            case BASE_SET:
            case BASE_CLASS: std::memmove(d, s, size * count); return true;
            case BASE_STRING:
            case BASE_PCHAR:
                for (std::uint32_t i = 0; i < count; ++i) StrSlotCopy<char>(d + i * size, s + i * size);
                return true;
            case BASE_WIDE_STRING:
                for (std::uint32_t i = 0; i < count; ++i) StrSlotCopy<char16_t>(d + i * size, s + i * size);
                return true;
            case BASE_INTERFACE:
                for (std::uint32_t i = 0; i < count; ++i) IntfSlotSet(d + i * size, IntfSlotGet(s + i * size));
                return true;
            case BASE_VARIANT:
                for (std::uint32_t i = 0; i < count; ++i) TKsVariant::Store(d + i * size, TKsVariant::Load(s + i * size));
                return true;
            case BASE_DYN_ARRAY:
                for (std::uint32_t i = 0; i < count; ++i) CopyDynArray(d + i * size, s + i * size, type);
                return true;
            case BASE_POINTER:
                for (std::uint32_t i = 0; i < count; ++i)
                    if (!CopyPointer(d + i * size, s + i * size)) return false;
                return true;
            case BASE_RECORD: {
                const auto* rec = dynamic_cast<const TKsTypeRec_Record*>(type);
                if (!rec) return false;
                if (!rec->Managed()) {
                    std::memmove(d, s, size * count);
                    return true;
                }
                bool ok = true;
                for (std::uint32_t i = 0; i < count; ++i) ok = CopyRecordValue(d + i * size, s + i * size, rec) && ok;
                return ok;
            }
            case BASE_STATIC_ARRAY: {
                const auto* arr = dynamic_cast<const TKsTypeRec_StaticArray*>(type);
                if (!arr) return false;
                if (!arr->Managed()) {
                    std::memmove(d, s, size * count);
                    return true;
                }
                bool ok = true;
                for (std::uint32_t i = 0; i < count; ++i)
                    ok = CopyValues(d + i * size, s + i * size, arr->ElementCount, arr->ElementType) && ok;
                return ok;
            }
            default: return false;   // BASE_RETURN, code 15, codes no value has
        }
    } catch (const EKsRunError& e) {
        // Out of memory passes on, as anything else does (a host object's
        // reference count that raised): told as a mismatch of types, its
        // reason would be lost.
        if (e.Kind == erOutOfMemory) throw;
        return false;
    }
}

// ---------------------------------------------------------------------------
// Dynamic arrays

std::uint32_t DynArrayLength(const void* slot, const TKsTypeRec* type) {
    if (!type || type->BaseType != BASE_DYN_ARRAY) InvalidArray();
    const TKsDynArrayHeader* header = DynArrayHeader(slot);
    return header ? static_cast<std::uint32_t>(header->Length) : 0;
}

void DynArraySetLength(void* slot, const TKsTypeRec* type, std::int64_t newLength) {
    if (!type || type->BaseType != BASE_DYN_ARRAY) InvalidArray();
    const TKsTypeRec* elementType = ElementTypeOf(type);
    if (!elementType) InvalidArray();
    const std::uint64_t elementSize = elementType->Size;
    if (newLength > std::numeric_limits<std::int32_t>::max())
        throw EKsRunError(erOutOfMemory, "a length of " + std::to_string(newLength) + " is over the limit of one array (" +
                                             std::to_string(std::numeric_limits<std::int32_t>::max()) + " elements)");
    CheckScriptAllocation(newLength, elementSize);

    std::uint8_t* data = DynArrayData(slot);
    TKsDynArrayHeader* header = data ? HeaderOf(data) : nullptr;
    const auto oldLength = static_cast<std::uint64_t>(header ? header->Length : 0);
    const auto n = static_cast<std::uint64_t>(newLength);
    if (oldLength == 0 && n == 0) return;

    if (header && header->RefCount == 1) {
        if (n == 0) {
            KsStore<std::uint8_t*>(slot, nullptr);
            FinalizeElements(data, 0, oldLength, elementType);
            FreeArrayBlock(header);
            return;
        }
        if (n < oldLength) {
            FinalizeElements(data, n, oldLength, elementType);
            header->Length = static_cast<std::int32_t>(n);
        }
        auto* grown = ResizeArrayBlock(header, sizeof(TKsDynArrayHeader) + n * elementSize);
        std::uint8_t* grownData = DataOf(grown);
        if (n > oldLength) std::memset(grownData + oldLength * elementSize, 0, (n - oldLength) * elementSize);
        grown->Length = static_cast<std::int32_t>(n);
        KsStore(slot, grownData);
        return;
    }

    if (n > 0) {
        auto* fresh = NewArrayBlock(sizeof(TKsDynArrayHeader) + n * elementSize);
        fresh->RefCount = 1;
        fresh->Length = static_cast<std::int32_t>(n);
        std::uint8_t* freshData = DataOf(fresh);
        std::memset(freshData, 0, n * elementSize);
        const auto kept = static_cast<std::uint32_t>(std::min(oldLength, n));
        if (kept > 0 && !CopyValues(freshData, data, kept, elementType)) {
            ReleaseDynArray(freshData, elementType);
            TypeMismatch();
        }
        KsStore(slot, freshData);
        ReleaseDynArray(data, elementType);
        return;
    }

    // A shared block shrinks to nothing: only this holder lets go.
    if (header->RefCount > 0) --header->RefCount;
    KsStore<std::uint8_t*>(slot, nullptr);
}

// ---------------------------------------------------------------------------
// Readers

std::uint32_t ReadUInt32(const void* address, const TKsTypeRec* type) {
    Follow(address, type);
    std::int64_t v;
    if (ReadIntegral(address, type->BaseType, v)) return static_cast<std::uint32_t>(v);
    if (type->BaseType == BASE_VARIANT) {
        const TKsVariant var = TKsVariant::Load(address);
        if (var.VarType() == varString) {
            const auto text = StrSlotView<char>(&var.Data().VString);
            if (text.size() != 1) TypeMismatch();
            return static_cast<unsigned char>(text[0]);
        }
        if (var.VarType() == varOleStr) {
            const auto text = StrSlotView<char16_t>(&var.Data().VOleStr);
            if (text.size() != 1) TypeMismatch();
            return text[0];
        }
        return var.AsUInt32();
    }
    TypeMismatch();
}

std::int32_t detail::ReadInt32Any(const void* address, const TKsTypeRec* type) {
    Follow(address, type);
    std::int64_t v;
    if (ReadIntegral(address, type->BaseType, v)) return static_cast<std::int32_t>(v);
    if (type->BaseType == BASE_VARIANT) return TKsVariant::Load(address).AsInt32();
    TypeMismatch();
}

std::int64_t detail::ReadInt64Any(const void* address, const TKsTypeRec* type) {
    Follow(address, type);
    std::int64_t v;
    if (ReadIntegral(address, type->BaseType, v)) return v;
    if (type->BaseType == BASE_VARIANT) return TKsVariant::Load(address).AsInt64();
    TypeMismatch();
}

long double ReadExtended(const void* address, const TKsTypeRec* type) {
    Follow(address, type);
    std::int64_t i;
    long double f;
    if (IsNumberCode(type->BaseType) && ReadIntegral(address, type->BaseType, i)) return static_cast<long double>(i);
    if (ReadFloat(address, type->BaseType, f)) return f;
    if (type->BaseType == BASE_CURRENCY) return static_cast<long double>(KsLoad<std::int64_t>(address)) / 10000;
    if (type->BaseType == BASE_VARIANT) return TKsVariant::Load(address).AsReal();
    TypeMismatch();
}

std::int64_t ReadCurrency(const void* address, const TKsTypeRec* type) {
    Follow(address, type);
    std::int64_t i;
    long double f;
    if (IsNumberCode(type->BaseType) && ReadIntegral(address, type->BaseType, i)) {
        if (i > std::numeric_limits<std::int64_t>::max() / 10000 || i < std::numeric_limits<std::int64_t>::min() / 10000)
            throw EKsRunError(ErMathError);
        return i * 10000;
    }
    if (ReadFloat(address, type->BaseType, f)) {
        if (!RoundScaled(f * 10000, i)) throw EKsRunError(ErMathError);
        return i;
    }
    if (type->BaseType == BASE_CURRENCY) return KsLoad<std::int64_t>(address);
    if (type->BaseType == BASE_VARIANT) return TKsVariant::Load(address).AsCurrency();
    TypeMismatch();
}

TKsAnsiString detail::ReadAnsiTextAny(const void* address, const TKsTypeRec* type) {
    Follow(address, type);
    switch (type->BaseType) {
        case BASE_U8:
        case BASE_CHAR: {
            const char c = static_cast<char>(KsLoad<std::uint8_t>(address));
            return TKsAnsiString(std::string_view(&c, 1));
        }
        case BASE_PCHAR: {
            const auto text = StrSlotView<char>(address);
            if (text.find('\0') == std::string_view::npos) return StrSlotGet<char>(address);
            return TKsAnsiString(UpToNul(text));
        }
        case BASE_WIDE_CHAR: {
            const auto c = KsLoad<char16_t>(address);
            return WideToAnsi(std::u16string_view(&c, 1));
        }
        case BASE_STRING: return StrSlotGet<char>(address);
        case BASE_WIDE_STRING: return WideToAnsi(StrSlotView<char16_t>(address));
        case BASE_VARIANT: return TKsVariant::Load(address).AsAnsi();
        default: TypeMismatch();
    }
}

std::string_view AnsiTextView(const void* address, const TKsTypeRec* type, TKsAnsiString& keep) {
    const void* at = address;
    const TKsTypeRec* t = type;
    Follow(at, t);
    switch (t->BaseType) {
        case BASE_U8:
        case BASE_CHAR: return std::string_view(static_cast<const char*>(at), 1);
        case BASE_PCHAR: return UpToNul(StrSlotView<char>(at));
        case BASE_STRING: return StrSlotView<char>(at);
        default: keep = ReadAnsiText(address, type); return keep.GetView();
    }
}

TKsWideString ReadWideText(const void* address, const TKsTypeRec* type) {
    Follow(address, type);
    switch (type->BaseType) {
        case BASE_U8:
        case BASE_CHAR: {
            const char c = static_cast<char>(KsLoad<std::uint8_t>(address));
            return AnsiToWide(std::string_view(&c, 1));
        }
        case BASE_U16:
        case BASE_WIDE_CHAR: {
            const auto c = KsLoad<char16_t>(address);
            return TKsWideString(std::u16string_view(&c, 1));
        }
        case BASE_PCHAR: return AnsiToWide(UpToNul(StrSlotView<char>(address)));
        case BASE_STRING: return AnsiToWide(StrSlotView<char>(address));
        case BASE_WIDE_STRING: return StrSlotGet<char16_t>(address);
        case BASE_VARIANT: return TKsVariant::Load(address).AsWide();
        default: TypeMismatch();
    }
}

// ---------------------------------------------------------------------------
// Writers

void WriteInt32(void* address, const TKsTypeRec* type, bool& ok, std::int32_t value) {
    if (!FollowTarget(address, type)) {
        ok = false;
        return;
    }
    switch (type->BaseType) {
        case BASE_CURRENCY: KsStore(address, std::int64_t{value} * 10000); return;
        case BASE_PROC_PTR: KsStore(address, TKsProcPtrValue{static_cast<std::uint32_t>(value), 0, nullptr, nullptr}); return;
        case BASE_VARIANT: TKsVariant::Store(address, TKsVariant::FromInt32(value)); return;
        default:
            if (!StoreInteger(address, type->BaseType, value)) ok = false;
    }
}

void WriteInt64(void* address, const TKsTypeRec* type, bool& ok, std::int64_t value) {
    if (!FollowTarget(address, type)) {
        ok = false;
        return;
    }
    switch (type->BaseType) {
        case BASE_CURRENCY: {
            std::int64_t scaled;
            if (!RoundScaled(static_cast<long double>(value) * 10000, scaled)) ok = false;
            else KsStore(address, scaled);
            return;
        }
        case BASE_VARIANT: TKsVariant::Store(address, TKsVariant::FromInt64(value)); return;
        default:
            if (!StoreInteger(address, type->BaseType, value)) ok = false;
    }
}

void WriteExtended(void* address, const TKsTypeRec* type, bool& ok, long double value) {
    if (!FollowTarget(address, type)) {
        ok = false;
        return;
    }
    switch (type->BaseType) {
        case BASE_CURRENCY: {
            std::int64_t scaled;
            if (!RoundScaled(value * 10000, scaled)) ok = false;
            else KsStore(address, scaled);
            return;
        }
        case BASE_VARIANT: TKsVariant::Store(address, TKsVariant::FromDouble(static_cast<double>(value))); return;
        default:
            if (!StoreFloat(address, type->BaseType, value)) ok = false;
    }
}

void WriteText(void* address, const TKsTypeRec* type, bool& ok, const TKsAnsiString& value) {
    if (!FollowTarget(address, type)) {
        ok = false;
        return;
    }
    switch (type->BaseType) {
        case BASE_STRING: StrSlotSet<char>(address, value); return;
        case BASE_WIDE_STRING: StrSlotSet<char16_t>(address, TKsWideString(AnsiToWide(value.GetView()))); return;
        case BASE_VARIANT: TKsVariant::Store(address, TKsVariant::FromAnsi(value)); return;
        default: ok = false;
    }
}

// ---------------------------------------------------------------------------
// Values as variants

bool ValueToVariantArray(const void* first, const TKsTypeRec* elementType, std::uint32_t count, TKsVariant& out) {
    std::vector<TKsVariant> items(count);
    const auto* p = static_cast<const std::uint8_t*>(first);
    for (std::uint32_t i = 0; i < count; ++i)
        if (!ValueToVariant(p + std::uint64_t{i} * elementType->Size, elementType, items[i])) return false;
    out = TKsVariant::MakeArray(items);
    return true;
}

bool ValueToVariant(const void* address, const TKsTypeRec* type, TKsVariant& out) {
    if (!type) {
        out = TKsVariant::Null();
        return true;
    }
    if (type->BaseType == BASE_POINTER) {
        void* target;
        TKsTypeRec* targetType;
        if (!PointerTarget(KsLoad<TKsPointerValue>(address), target, targetType)) {
            out = TKsVariant::Null();
            return true;
        }
        address = target;
        type = targetType;
    }
    switch (type->BaseType) {
        case BASE_U8:
            out = type->ExportName == "BOOLEAN" ? TKsVariant::FromBoolean(KsLoad<std::uint8_t>(address) != 0)
                                                : TKsVariant::FromByte(KsLoad<std::uint8_t>(address));
            return true;
        case BASE_S8: out = TKsVariant::FromShortInt(KsLoad<std::int8_t>(address)); return true;
        case BASE_U16:
        case BASE_WIDE_CHAR: out = TKsVariant::FromWord(KsLoad<std::uint16_t>(address)); return true;
        case BASE_S16: out = TKsVariant::FromSmallint(KsLoad<std::int16_t>(address)); return true;
        case BASE_U32: out = TKsVariant::FromLongWord(KsLoad<std::uint32_t>(address)); return true;
        case BASE_S32: out = TKsVariant::FromInt32(KsLoad<std::int32_t>(address)); return true;
        case BASE_SINGLE: out = TKsVariant::FromSingle(KsLoad<float>(address)); return true;
        case BASE_EXTENDED: out = TKsVariant::FromDouble(static_cast<double>(KsLoad<long double>(address))); return true;
        case BASE_DOUBLE:
            out = type->ExportName == "TDATETIME" ? TKsVariant::FromDate(KsLoad<double>(address))
                                                  : TKsVariant::FromDouble(KsLoad<double>(address));
            return true;
        case BASE_STRING:
        case BASE_PCHAR:
        case BASE_CHAR: out = TKsVariant::FromAnsi(ReadAnsiText(address, type)); return true;
        case BASE_WIDE_STRING: out = TKsVariant::FromWide(StrSlotGet<char16_t>(address)); return true;
        case BASE_S64: out = TKsVariant::FromInt64(KsLoad<std::int64_t>(address)); return true;
        case BASE_VARIANT: out = TKsVariant::Load(address); return true;
        case BASE_DYN_ARRAY: {
            const auto* arr = AsArray(type);
            if (!arr || !arr->ElementType) return false;
            return ValueToVariantArray(DynArrayData(address), arr->ElementType, DynArrayLength(address, type), out);
        }
        case BASE_STATIC_ARRAY: {
            const auto* arr = AsStaticArray(type);
            if (!arr || !arr->ElementType) return false;
            return ValueToVariantArray(address, arr->ElementType, arr->ElementCount, out);
        }
        default: return false;
    }
}

// ---------------------------------------------------------------------------
// Sets

void BitsOr(std::uint8_t* dest, const std::uint8_t* src, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) dest[i] |= src[i];
}

void BitsAndNot(std::uint8_t* dest, const std::uint8_t* src, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) dest[i] &= static_cast<std::uint8_t>(~src[i]);
}

void BitsAnd(std::uint8_t* dest, const std::uint8_t* src, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) dest[i] &= src[i];
}

bool BitsSubset(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
    for (std::uint32_t i = n; i-- > 0;)
        if (a[i] & ~b[i]) return false;
    return true;
}

bool BitsEqual(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
    for (std::uint32_t i = n; i-- > 0;)
        if (a[i] != b[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Text routines

std::string TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

std::string FloatToFixedText(long double value) {
    const int needed = std::snprintf(nullptr, 0, "%.12Lf", value);
    if (needed <= 0) return {};
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.12Lf", value);
    text.resize(static_cast<std::size_t>(needed));
    return text;
}

std::string PadLeftBlanks(std::string_view text, std::int64_t length) { return Padded(text, length, ' ', true); }
std::string PadLeftZeros(std::string_view text, std::int64_t length) { return Padded(text, length, '0', true); }
std::string PadRightBlanks(std::string_view text, std::int64_t length) { return Padded(text, length, ' ', false); }

std::string CutAtControlChar(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 32) ++i;
    return std::string(text.substr(0, i));
}

}  // namespace korvex::ks
