#include "scriptengine/runtime/uKsStack.h"

#include <algorithm>
#include <new>

#include "scriptengine/runtime/uKsValues.h"

namespace korvex::ks {

namespace {

constexpr std::align_val_t kBlockAlign{16};

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t step) { return (n + step - 1) / step * step; }

[[noreturn]] void StackOverLimit() {
    throw EKsRunError(erOutOfMemory, "the value stack is over its limit (" + std::to_string(MAX_STACK_BYTES >> 20) +
                                         " MiB)");
}

// A block of the stack, counted in the scripts' memory while it lasts.
void FreeBlock(std::uint8_t* data, std::uint32_t size) {
    ::operator delete(data, kBlockAlign);
    RefundValueMemory(size);
}

}  // namespace

TKsStack::TKsStack() {
    AppendBlock(BLOCK_SIZE);
    FEntries.resize(64);
    FEntryCap = 64;
}

TKsStack::~TKsStack() { Clear(); }

void TKsStack::AppendBlock(std::uint32_t size) {
    ChargeValueMemory(size);
    auto* data = static_cast<std::uint8_t*>(::operator new(size, kBlockAlign, std::nothrow));
    if (!data) {
        RefundValueMemory(size);
        RaiseSystemOutOfMemory(size);
    }
    const std::uint64_t start = FBlocks.empty() ? 0 : FBlocks.back().Start + FBlocks.back().Size;
    try {
        FBlocks.push_back({data, start, size});
    } catch (...) {
        FreeBlock(data, size);
        throw;
    }
    FCapacity += size;
}

void TKsStack::ReleaseBlocksFrom(std::uint64_t offset) {
    ForgetFreePlace();
    while (!FBlocks.empty() && FBlocks.back().Start >= offset) {
        FCapacity -= FBlocks.back().Size;
        FreeBlock(FBlocks.back().Data, FBlocks.back().Size);
        FBlocks.pop_back();
    }
}

void TKsStack::ReleaseSpareBlocks() { ReleaseBlocksFrom((FLength / BLOCK_SIZE + 1) * std::uint64_t{BLOCK_SIZE}); }

void TKsStack::FreeStorage() { ReleaseBlocksFrom(0); }

void* TKsStack::PushSlow(TKsTypeRec* type) {
    CheckValueType(type);
    const std::uint64_t entrySize = RoundUp(TYPED_VALUE_HEADER + std::uint64_t{type->Size}, STACK_ALIGN);
    if (FLength + entrySize > MAX_STACK_BYTES) StackOverLimit();
    if (FCount >= MAX_ENTRIES) throw EKsRunError(erOutOfStackRange);
    if (FCount == FEntries.size()) {
        FEntries.resize(std::max<std::size_t>(64, FEntries.size() * 2));
        FEntryCap = static_cast<std::uint32_t>(FEntries.size());
    }

    // The entry goes behind the top one, in the same block when it fits, else
    // at the start of the next block big enough, else in a new block.
    std::uint32_t blockIndex = FCount ? FEntries[FCount - 1].BlockIndex : 0;
    std::uint64_t position = FLength;
    for (;;) {
        if (blockIndex == FBlocks.size())
            AppendBlock(static_cast<std::uint32_t>(std::max<std::uint64_t>(BLOCK_SIZE, RoundUp(entrySize, BLOCK_SIZE))));
        const Block& block = FBlocks[blockIndex];
        position = std::max(position, block.Start);
        if (position + entrySize <= block.Start + block.Size) break;
        ++blockIndex;
    }
    if (position + entrySize > MAX_STACK_BYTES) StackOverLimit();

    const Block& block = FBlocks[blockIndex];
    auto* entry = block.Data + (position - block.Start);
    FEntries[FCount++] = {entry, FLength, blockIndex, ++FSerial};
    FLength = static_cast<std::uint32_t>(position + entrySize);
    FFree = entry + entrySize;
    FFreeEnd = block.Data + block.Size;
    FFreeBlock = blockIndex;
    FFreeBlockStart = block.Start;

    std::memset(entry, 0, static_cast<std::size_t>(entrySize));
    KsStore(entry, type);
    InitRunValue(EntryValue(entry), type);
    return entry;
}

void TKsStack::Clear() {
    while (FCount > 0) {
        const Entry& e = FEntries[--FCount];
        FinalizeRunValue(EntryValue(e.Address), EntryType(e.Address));
    }
    TKsList::Clear();
    FLength = 0;
    ForgetFreePlace();
    FreeStorage();
}

void TKsStack::SetCapacity(std::uint32_t bytes) {
    if (bytes < FLength) throw Exception("Capacity should be >= Length");
    ForgetFreePlace();
    if (bytes == 0) {
        FreeStorage();
        return;
    }
    if (bytes > MAX_STACK_BYTES) StackOverLimit();
    if (bytes > FCapacity) {
        AppendBlock(static_cast<std::uint32_t>(RoundUp(bytes - FCapacity, BLOCK_SIZE)));
        return;
    }
    while (!FBlocks.empty() && FBlocks.back().Start >= FLength && FCapacity - FBlocks.back().Size >= bytes) {
        FCapacity -= FBlocks.back().Size;
        FreeBlock(FBlocks.back().Data, FBlocks.back().Size);
        FBlocks.pop_back();
    }
}

void* TKsStack::EntryAt(std::int32_t index) const {
    std::int64_t i = index;
    if (i < 0) i += Count();
    if (i < 0 || i >= FCount) throw Exception("Out Of Stack Range");
    return FEntries[static_cast<std::size_t>(i)].Address;
}

std::int32_t TKsStack::GetInt(std::int32_t index) const {
    void* e = EntryAt(index);
    return ReadInt32(EntryValue(e), EntryType(e));
}

std::int64_t TKsStack::GetInt64(std::int32_t index) const {
    void* e = EntryAt(index);
    return ReadInt64(EntryValue(e), EntryType(e));
}

long double TKsStack::GetReal(std::int32_t index) const {
    void* e = EntryAt(index);
    return ReadExtended(EntryValue(e), EntryType(e));
}

std::string TKsStack::GetString(std::int32_t index) const {
    void* e = EntryAt(index);
    return ReadAnsiText(EntryValue(e), EntryType(e)).Str();
}

namespace {
[[noreturn]] void StackTypeMismatch() { throw Exception("Type mismatch"); }
}  // namespace

void TKsStack::SetInt(std::int32_t index, std::int32_t value) {
    void* e = EntryAt(index);
    bool ok = true;
    WriteInt32(EntryValue(e), EntryType(e), ok, value);
    if (!ok) StackTypeMismatch();
}

void TKsStack::SetInt64(std::int32_t index, std::int64_t value) {
    void* e = EntryAt(index);
    bool ok = true;
    WriteInt64(EntryValue(e), EntryType(e), ok, value);
    if (!ok) StackTypeMismatch();
}

void TKsStack::SetReal(std::int32_t index, long double value) {
    void* e = EntryAt(index);
    bool ok = true;
    WriteExtended(EntryValue(e), EntryType(e), ok, value);
    if (!ok) StackTypeMismatch();
}

void TKsStack::SetString(std::int32_t index, const std::string& value) {
    void* e = EntryAt(index);
    bool ok = true;
    WriteText(EntryValue(e), EntryType(e), ok, TKsAnsiString(value));
    if (!ok) StackTypeMismatch();
}

}  // namespace korvex::ks
