#include "base/TObject.h"

#include <deque>
#include <mutex>

namespace korvex {

namespace detail {
constinit TObjectSlots gObjectSlots;
}  // namespace detail

namespace {

using detail::TObjectSlot;
using detail::TObjectSlots;

// A freed slot waits in a FIFO and is reused only once enough others are
// free, so the same handle value comes back only after millions of objects.
constexpr std::uint32_t kMaxGeneration = (1u << (32 - TObjectSlots::kIndexBits)) - 1;
constexpr std::size_t kReuseAfter = 1024;

class Registry {
public:
    THandle Add(TObject* object) {
        std::lock_guard<std::mutex> lock(FMutex);
        TObjectSlots& slots = detail::gObjectSlots;
        std::uint32_t index;
        const std::uint32_t used = slots.Used.load(std::memory_order_relaxed);
        if (FFree.size() > kReuseAfter || used >= TObjectSlots::kIndexMask) {
            index = FFree.front();
            FFree.pop_front();
        } else {
            index = used + 1;
            const std::uint32_t chunk = (index - 1) >> TObjectSlots::kChunkBits;
            if (!slots.Chunks[chunk].load(std::memory_order_relaxed))
                slots.Chunks[chunk].store(new TObjectSlot[TObjectSlots::kChunkSize], std::memory_order_release);
            slots.Used.store(index, std::memory_order_release);
        }
        TObjectSlot& slot = slots.At(index);
        slot.Object.store(object);
        ++FLive;
        return (slot.Generation.load(std::memory_order_relaxed) << TObjectSlots::kIndexBits) | index;
    }

    void Remove(THandle handle) {
        std::lock_guard<std::mutex> lock(FMutex);
        TObjectSlots& slots = detail::gObjectSlots;
        if (!slots.Resolve(handle)) return;
        TObjectSlot& slot = slots.At(handle & TObjectSlots::kIndexMask);
        slot.Object.store(nullptr);
        const std::uint32_t generation = slot.Generation.load(std::memory_order_relaxed);
        slot.Generation.store(generation >= kMaxGeneration ? 1 : generation + 1);
        FFree.push_back(handle & TObjectSlots::kIndexMask);
        --FLive;
    }

    std::size_t Live() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FLive;
    }

private:
    std::mutex FMutex;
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

std::size_t TObject::LiveCount() { return TheRegistry().Live(); }

}  // namespace korvex
