#include "base/TObject.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace korvex {

namespace {

// Handle layout: low 20 bits slot number (1-based), high 12 bits generation
// (1..4095). A freed slot waits in a FIFO and is reused only once enough others
// are free, so the same handle value comes back only after millions of objects.
constexpr unsigned kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kMaxGeneration = (1u << (32 - kIndexBits)) - 1;
constexpr std::size_t kReuseAfter = 1024;

// Slots live in chunks that never move or go, so Resolve reads them without
// the mutex (every call into host code resolves a handle); Add and Remove
// still take it. A slot's object is cleared before its generation moves on,
// and Resolve reads the generation on both sides of the object: an old
// handle never answers the slot's next object.
struct Slot {
    std::atomic<TObject*> object{nullptr};
    std::atomic<std::uint32_t> generation{1};
};

constexpr unsigned kChunkBits = 12;
constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
constexpr std::uint32_t kChunks = (kIndexMask + kChunkSize) / kChunkSize;

class Registry {
public:
    THandle Add(TObject* object) {
        std::lock_guard<std::mutex> lock(FMutex);
        std::uint32_t index;
        const std::uint32_t used = FUsed.load(std::memory_order_relaxed);
        if (FFree.size() > kReuseAfter || used >= kIndexMask) {
            index = FFree.front();
            FFree.pop_front();
        } else {
            index = used + 1;
            const std::uint32_t chunk = (index - 1) >> kChunkBits;
            if (!FChunks[chunk].load(std::memory_order_relaxed))
                FChunks[chunk].store(new Slot[kChunkSize], std::memory_order_release);
            FUsed.store(index, std::memory_order_release);
        }
        Slot& slot = SlotAt(index);
        slot.object.store(object);
        ++FLive;
        return (slot.generation.load(std::memory_order_relaxed) << kIndexBits) | index;
    }

    void Remove(THandle handle) {
        std::lock_guard<std::mutex> lock(FMutex);
        if (!Resolve(handle)) return;
        Slot& slot = SlotAt(handle & kIndexMask);
        slot.object.store(nullptr);
        const std::uint32_t generation = slot.generation.load(std::memory_order_relaxed);
        slot.generation.store(generation >= kMaxGeneration ? 1 : generation + 1);
        FFree.push_back(handle & kIndexMask);
        --FLive;
    }

    TObject* Resolve(THandle handle) const {
        const std::uint32_t index = handle & kIndexMask;
        const std::uint32_t generation = handle >> kIndexBits;
        if (index == 0 || index > FUsed.load(std::memory_order_acquire)) return nullptr;
        const Slot& slot = SlotAt(index);
        if (slot.generation.load() != generation) return nullptr;
        TObject* object = slot.object.load();
        if (!object || slot.generation.load() != generation) return nullptr;
        return object;
    }

    std::size_t Live() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FLive;
    }

private:
    Slot& SlotAt(std::uint32_t index) const {
        Slot* chunk = FChunks[(index - 1) >> kChunkBits].load(std::memory_order_acquire);
        return chunk[(index - 1) & (kChunkSize - 1)];
    }

    std::mutex FMutex;
    std::atomic<Slot*> FChunks[kChunks] = {};
    std::atomic<std::uint32_t> FUsed{0};   // slots handed out so far, numbered from 1
    std::deque<std::uint32_t> FFree;
    std::size_t FLive = 0;
};

Registry& TheRegistry() {
    // Never destroyed: objects freed during static destruction still unregister.
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace

TObject::TObject() : FHandle(TheRegistry().Add(this)) {}

TObject::~TObject() { TheRegistry().Remove(FHandle); }

TObject* TObject::Resolve(THandle handle) { return handle ? TheRegistry().Resolve(handle) : nullptr; }

std::size_t TObject::LiveCount() { return TheRegistry().Live(); }

}  // namespace korvex
