// The typed value stack of the executor (globals, run stack, attribute
// values). Entries are laid one after another in blocks of storage that never
// move: the executor keeps entry addresses while it pushes more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scriptengine/runtime/uKsRunStrings.h"
#include "scriptengine/runtime/uKsTypeRec.h"
#include "scriptengine/runtime/uKsValues.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

// An entry is a typed value (type reference, then the value) whose size is
// rounded up to STACK_ALIGN.
//
// The stack keeps its entry list itself, in a vector that grows by doubling,
// rather than in the items of its TKsList base (which grow by 32 at a time
// and would make deep recursion quadratic); Count, ItemAt and Items are its
// own. Each push gets a serial number, so a reference into an entry can tell
// whether that very entry is still there (IsLive).
//
// Not thread-safe: a stack belongs to one executor.
class TKsStack : public TKsList {
public:
    static constexpr std::uint32_t BLOCK_SIZE = 4096;
    static constexpr std::uint32_t STACK_ALIGN = 8;
    // The most entries one stack holds; a push beyond raises
    // EKsRunError(erOutOfStackRange), so runaway recursion ends early.
    static constexpr std::uint32_t MAX_ENTRIES = 1u << 21;

    TKsStack();
    ~TKsStack() override;

    // Appends a new entry initialised for the type and returns it. Raises
    // EKsRunError for a type no value may be made of, or when the stack would
    // pass MAX_STACK_BYTES or MAX_ENTRIES.
    void* Push(TKsTypeRec* type) {
        if (void* entry = TryPush(type)) return entry;
        return PushSlow(type);
    }
    // The push of a small value where there is room: the new entry, or none
    // (nothing done) when Push must take its slow path. Never raises.
    void* TryPush(TKsTypeRec* type) { return TryPushValue<true>(type); }
    // The same for a caller that writes the whole value at once: the entry's
    // value is left as it was.
    void* TryPushUnset(TKsTypeRec* type) { return TryPushValue<false>(type); }
    // The size of an entry of that type when TryPushSized may push it (a
    // small value of a type that may be made), else 0. A caller checks a type
    // once and pushes it many times (the executor's calls).
    static std::uint32_t QuickEntrySize(const TKsTypeRec* type) {
        if (!type || type->Size > FAST_VALUE_BYTES || type->Depth() > MAX_TYPE_DEPTH) return 0;
        return EntrySizeOf(type);
    }
    // TryPush (Zero) or TryPushUnset of a type QuickEntrySize answered
    // entrySize for.
    template <bool Zero>
    void* TryPushSized(TKsTypeRec* type, std::uint32_t entrySize) {
        // Every field is read before the entry's bytes are written (those
        // stores may alias anything).
        std::uint8_t* const entry = FFree;
        const std::uint32_t count = FCount;
        if (count >= FEntryCap || static_cast<std::size_t>(FFreeEnd - entry) < entrySize) return nullptr;
        const std::uint32_t length = FLength;
        const std::uint32_t serial = FSerial + 1;
        Entry* const e = FEntries.data() + count;
        const std::uint32_t block = FFreeBlock;
        FCount = count + 1;
        FSerial = serial;
        FFree = entry + entrySize;
        FLength = length + entrySize;
        *e = {entry, length, block, serial};
        std::memcpy(entry, &type, sizeof type);
        if constexpr (Zero) {
            const std::uint64_t zero = 0;
            for (std::uint32_t at = TYPED_VALUE_HEADER; at < entrySize; at += 8) std::memcpy(entry + at, &zero, 8);
        }
        return entry;
    }
    // Removes the last entry (finalising it); nothing on an empty stack.
    void Pop() {
        if (FCount == 0) return;
        PopTop(EntryType(FEntries[FCount - 1].Address));
    }
    // Pop of a value: false, with nothing done, on an empty stack or when the
    // last entry is a return record (which only a return removes).
    bool PopUnlessReturn() {
        if (FCount == 0) return false;
        const TKsTypeRec* type = EntryType(FEntries[FCount - 1].Address);
        if (type->BaseType == BASE_RETURN) return false;
        PopTop(type);
        return true;
    }
    // Two TryPushSized<false> at once (a call's reference to its result and
    // its return record): the first entry, the second entrySize1 bytes after
    // it; none, with nothing done, when either would take the slow path.
    void* TryPushPair(TKsTypeRec* type1, std::uint32_t entrySize1, TKsTypeRec* type2, std::uint32_t entrySize2) {
        std::uint8_t* const entry = FFree;
        const std::uint32_t count = FCount;
        if (count + 1 >= FEntryCap || static_cast<std::size_t>(FFreeEnd - entry) < std::size_t{entrySize1} + entrySize2)
            return nullptr;
        const std::uint32_t length = FLength;
        const std::uint32_t serial = FSerial;
        Entry* const e = FEntries.data() + count;
        const std::uint32_t block = FFreeBlock;
        FCount = count + 2;
        FSerial = serial + 2;
        FFree = entry + entrySize1 + entrySize2;
        FLength = length + entrySize1 + entrySize2;
        e[0] = {entry, length, block, serial + 1};
        e[1] = {entry + entrySize1, length + entrySize1, block, serial + 2};
        std::memcpy(entry, &type1, sizeof type1);
        std::memcpy(entry + entrySize1, &type2, sizeof type2);
        return entry;
    }
    // Pops down to height entries, last first, as that many Pops would;
    // entries that hold nothing to let go of are dropped together.
    void PopTo(std::uint32_t height) {
        if (height >= FCount) return;
        if (!PopPlainTo(height, height))
            while (FCount > height) Pop();
    }
    // A return with the pops after it: the entries from height up go at once
    // when none holds anything to let go of and none below valuesEnd is a
    // return record (what PopUnlessReturn would refuse). False, with nothing
    // done, otherwise (and when height is not below Count).
    bool PopPlainTo(std::uint32_t height, std::uint32_t valuesEnd) {
        const std::uint32_t count = FCount;
        if (height >= count) return false;
        const Entry* const entries = FEntries.data();
        for (std::uint32_t i = count; i-- > height;) {
            std::uint8_t* const entry = entries[i].Address;
            const TKsTypeRec* type = EntryType(entry);
            if (type->Managed() ? !PlainReference(entry, type) : i < valuesEnd && type->BaseType == BASE_RETURN)
                return false;
        }
        DropTo(height);
        return true;
    }
    // A return's pops: the return record on top (entry frame, which the
    // caller has checked is one) and the values from height up to it go at
    // once when none of those values holds anything to let go of or is a
    // return record. False, with nothing done, otherwise.
    bool PopFrameTo(std::uint32_t height, std::uint32_t frame) {
        if (frame + 1 != FCount || height > frame) return false;
        const Entry* const entries = FEntries.data();
        for (std::uint32_t i = frame; i-- > height;) {
            std::uint8_t* const entry = entries[i].Address;
            const TKsTypeRec* type = EntryType(entry);
            if (type->Managed() ? !PlainReference(entry, type) : type->BaseType == BASE_RETURN) return false;
        }
        DropTo(height);
        return true;
    }
    // Pops down to height entries (below Count), none of which holds
    // anything to let go of.
    void DropTo(std::uint32_t height) {
        const Entry* const entries = FEntries.data();
        // Where the lowest one was is where the next push goes, as PopTop
        // would have left it after popping one by one.
        const Entry e = entries[height];
        FCount = height;
        FLength = e.PreviousLength;
        if (FFreeEnd && e.BlockIndex == FFreeBlock && e.PreviousLength >= FFreeBlockStart)
            FFree = e.Address;
        else
            ForgetFreePlace();
        if ((FCapacity - e.PreviousLength) / BLOCK_SIZE > 2) ReleaseSpareBlocks();
    }
    // Finalises every entry from the last, frees all storage.
    void Clear() override;
    // Raises "Capacity should be >= Length" below Length; otherwise at least
    // that many bytes stay reserved (0 on an empty stack frees everything).
    void SetCapacity(std::uint32_t bytes);

    std::uint32_t Count() const { return FCount; }
    // Whether entries more TryPushSized pushes of bytes in all would each
    // take the quick way (a caller that leaves pushes out answers for those).
    [[gnu::always_inline]] bool HasQuickRoom(std::uint32_t entries, std::size_t bytes) const {
        return FCount + entries <= FEntryCap && static_cast<std::size_t>(FFreeEnd - FFree) >= bytes;
    }
    [[gnu::always_inline]] void* ItemAt(std::uint32_t index) const { return index < FCount ? FEntries[index].Address : nullptr; }
    void* Items(std::uint32_t index) const { return ItemAt(index); }
    // The serial of an entry (0 past the top) and whether entry index still
    // is the one pushed with that serial.
    [[gnu::always_inline]] std::uint32_t SerialAt(std::uint32_t index) const { return index < FCount ? FEntries[index].Serial : 0; }
    [[gnu::always_inline]] bool IsLive(std::uint32_t index, std::uint32_t serial) const {
        return index < FCount && FEntries[index].Serial == serial;
    }
    std::uint32_t Length() const { return FLength; }
    std::uint32_t StorageCapacity() const { return FCapacity; }

    // Entry parts (also valid for typed values made by NewTypedValue).
    static TKsTypeRec* EntryType(const void* entry) { return TypedValueType(entry); }
    static void* EntryValue(void* entry) { return TypedValueData(entry); }

    // Typed access; a negative index counts from the top (-1 is the topmost).
    // Reading converts by the value readers; writing by the value writers and
    // raises korvex::Exception "Type mismatch" when the entry cannot take it.
    // An index with no entry raises "Out Of Stack Range".
    std::int32_t GetInt(std::int32_t index) const;
    std::int64_t GetInt64(std::int32_t index) const;
    long double GetReal(std::int32_t index) const;
    std::string GetString(std::int32_t index) const;
    void SetInt(std::int32_t index, std::int32_t value);
    void SetInt64(std::int32_t index, std::int64_t value);
    void SetReal(std::int32_t index, long double value);
    void SetString(std::int32_t index, const std::string& value);

private:
    template <bool Zero>
    void* TryPushValue(TKsTypeRec* type) {
        if (!type || type->Size > FAST_VALUE_BYTES || type->Depth() > MAX_TYPE_DEPTH || FCount >= FEntryCap)
            return nullptr;
        const std::uint32_t entrySize = EntrySizeOf(type);
        if (static_cast<std::size_t>(FFreeEnd - FFree) < entrySize) return nullptr;
        std::uint8_t* entry = FFree;
        FEntries[FCount++] = {entry, FLength, FFreeBlock, ++FSerial};
        FFree += entrySize;
        FLength += entrySize;
        std::memcpy(entry, &type, sizeof type);
        if constexpr (Zero) {
            // Every empty value is zero bytes; values up to 40 bytes (a
            // reference) get their words stored directly.
            const std::uint64_t zero = 0;
            switch (entrySize / 8) {
                case 6: std::memcpy(entry + 40, &zero, 8); [[fallthrough]];
                case 5: std::memcpy(entry + 32, &zero, 8); [[fallthrough]];
                case 4: std::memcpy(entry + 24, &zero, 8); [[fallthrough]];
                case 3: std::memcpy(entry + 16, &zero, 8); [[fallthrough]];
                case 2: std::memcpy(entry + 8, &zero, 8); break;
                default: std::memset(entry + 8, 0, entrySize - 8); break;
            }
        }
        return entry;
    }
    // Removes the last entry (there is one), of that type.
    void PopTop(const TKsTypeRec* type) {
        const Entry& e = FEntries[--FCount];
        FLength = e.PreviousLength;
        if (type && type->Managed() && !PlainReference(e.Address, type)) FinalizeRunValue(EntryValue(e.Address), type);
        // The next push goes where this entry was, unless it had moved on to
        // the start of a later block (the slow path finds the place then).
        if (FFreeEnd && e.BlockIndex == FFreeBlock && e.PreviousLength >= FFreeBlockStart)
            FFree = e.Address;
        else
            ForgetFreePlace();
        // Keep two spare blocks, so that a call-heavy script does not allocate
        // on every call.
        if ((FCapacity - FLength) / BLOCK_SIZE > 2) ReleaseSpareBlocks();
    }

    // A reference that owns nothing and counts nothing: popping it releases
    // nothing (the arguments passed by reference, on every call).
    static bool PlainReference(std::uint8_t* entry, const TKsTypeRec* type) {
        if (type->BaseType != BASE_POINTER) return false;
        const std::uint8_t* pv = static_cast<const std::uint8_t*>(EntryValue(entry));
        return KsLoad<std::uint32_t>(pv + offsetof(TKsPointerValue, Owned)) == 0 &&
               KsLoad<std::uint32_t>(pv + offsetof(TKsPointerValue, Origin)) != KS_ORIGIN_ARRAY;
    }

    // The list's own editing would bypass the storage bookkeeping.
    using TKsList::Add;
    using TKsList::Delete;
    using TKsList::DeleteLast;
    using TKsList::Remove;
    using TKsList::SetItem;
    using TKsList::IndexOf;

    // Values up to this size take the inline path of Push.
    static constexpr std::uint32_t FAST_VALUE_BYTES = 256;

    struct Block {
        std::uint8_t* Data;
        std::uint64_t Start;   // offset of its first byte in the stack's storage
        std::uint32_t Size;
    };
    struct Entry {
        std::uint8_t* Address;
        std::uint32_t PreviousLength;   // Length before the push
        std::uint32_t BlockIndex;
        std::uint32_t Serial;
    };

    void* PushSlow(TKsTypeRec* type);
    static std::uint32_t EntrySizeOf(const TKsTypeRec* type) {
        return (TYPED_VALUE_HEADER + type->Size + STACK_ALIGN - 1) & ~(STACK_ALIGN - 1);
    }
    void ForgetFreePlace() { FFree = FFreeEnd = nullptr; }
    void* EntryAt(std::int32_t index) const;
    void AppendBlock(std::uint32_t size);
    void ReleaseBlocksFrom(std::uint64_t offset);   // frees whole blocks starting at or after offset
    void ReleaseSpareBlocks();
    void FreeStorage();

    std::vector<Block> FBlocks;
    std::vector<Entry> FEntries;   // sized ahead; the first FCount are live
    std::uint32_t FEntryCap = 0;   // FEntries.size()
    std::uint32_t FCount = 0;
    std::uint32_t FLength = 0;
    std::uint32_t FCapacity = 0;
    std::uint32_t FSerial = 0;
    // Where the next entry goes when it fits: FLength's place in block
    // FFreeBlock (which starts at FFreeBlockStart) up to that block's end.
    // None when the slow path must find the place.
    std::uint8_t* FFree = nullptr;
    std::uint8_t* FFreeEnd = nullptr;
    std::uint32_t FFreeBlock = 0;
    std::uint64_t FFreeBlockStart = 0;
};

// The one rule for whether a reference (a TKsPointerValue, at any address:
// inside packed records too) still refers to something: it has a target and
// that target's type, and one into the run stack refers to the very entry it
// was made for (IsLive). What it refers to, and how, in out.
struct TKsLiveTarget {
    void* Target;
    TKsTypeRec* Type;
    std::uint32_t Origin;
    bool Owned;
};
[[gnu::always_inline]] inline bool LiveTarget(const void* reference, TKsLiveTarget& out) {
    const auto* pv = static_cast<const std::uint8_t*>(reference);
    out.Target = KsLoad<void*>(pv + offsetof(TKsPointerValue, Target));
    out.Type = KsLoad<TKsTypeRec*>(pv + offsetof(TKsPointerValue, TargetType));
    if (!out.Target || !out.Type) return false;
    out.Origin = KsLoad<std::uint32_t>(pv + offsetof(TKsPointerValue, Origin));
    out.Owned = KsLoad<std::uint32_t>(pv + offsetof(TKsPointerValue, Owned)) != 0;
    if (out.Origin != KS_ORIGIN_STACK) return true;
    const auto ref = KsLoad<TKsStackOrigin>(pv + offsetof(TKsPointerValue, Ref));
    return ref.Stack && ref.Stack->IsLive(ref.Index, ref.Serial);
}

}  // namespace korvex::ks
