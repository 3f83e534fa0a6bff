// The typed value stack of the executor (globals, run stack, temporaries,
// attribute values). Entries are laid one after another in blocks of storage
// that never move: the executor keeps entry addresses while it pushes more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scriptengine/runtime/uKsRunStrings.h"
#include "scriptengine/runtime/uKsTypeRec.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

// An entry is a typed value (type reference, then the value) whose size is
// rounded up to STACK_ALIGN. The TKsList items are the entry addresses.
class TKsStack : public TKsList {
public:
    static constexpr std::uint32_t BLOCK_SIZE = 4096;
    static constexpr std::uint32_t STACK_ALIGN = 8;

    TKsStack();
    ~TKsStack() override;

    // Appends a new entry initialised for the type and returns it. Raises
    // EKsRunError for a type no value may be made of, or when the stack would
    // pass MAX_STACK_BYTES.
    void* Push(TKsTypeRec* type);
    // Removes the last entry (finalising it); nothing on an empty stack.
    void Pop();
    // Finalises every entry from the last, frees all storage.
    void Clear() override;
    // Raises "Capacity should be >= Length" below Length; otherwise at least
    // that many bytes stay reserved (0 on an empty stack frees everything).
    void SetCapacity(std::uint32_t bytes);

    void* ItemAt(std::uint32_t index) const { return Items(index); }   // none past the top
    std::uint32_t Length() const { return FLength; }
    std::uint32_t StorageCapacity() const { return FCapacity; }

    // Entry parts (also valid for typed values made by NewTypedValue).
    static TKsTypeRec* EntryType(const void* entry);
    static void* EntryValue(void* entry);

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
    // The list's own editing would bypass the storage bookkeeping.
    using TKsList::Add;
    using TKsList::Delete;
    using TKsList::DeleteLast;
    using TKsList::Remove;
    using TKsList::SetItem;

    struct Block {
        std::uint8_t* Data;
        std::uint64_t Start;   // offset of its first byte in the stack's storage
        std::uint32_t Size;
    };
    struct EntryInfo {
        std::uint32_t PreviousLength;   // Length before the push
        std::uint32_t BlockIndex;
    };

    void* EntryAt(std::int32_t index) const;
    void AppendBlock(std::uint32_t size);
    void ReleaseBlocksFrom(std::uint64_t offset);   // frees whole blocks starting at or after offset
    void FreeStorage();
    void FinalizeEntry(void* entry);

    std::vector<Block> FBlocks;
    std::vector<EntryInfo> FEntries;
    std::uint32_t FLength = 0;
    std::uint32_t FCapacity = 0;
};

}  // namespace korvex::ks
