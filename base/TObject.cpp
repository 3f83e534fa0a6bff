#include "base/TObject.h"

#include <deque>
#include <mutex>
#include <vector>

namespace korvex {

namespace {

// Handle layout: low 20 bits slot number (1-based), high 12 bits generation
// (1..4095). A freed slot waits in a FIFO and is reused only once enough others
// are free, so the same handle value comes back only after millions of objects.
constexpr unsigned kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kMaxGeneration = (1u << (32 - kIndexBits)) - 1;
constexpr std::size_t kReuseAfter = 1024;

struct Slot {
    TObject* object = nullptr;
    std::uint32_t generation = 1;
};

class Registry {
public:
    THandle Add(TObject* object) {
        std::lock_guard<std::mutex> lock(FMutex);
        std::uint32_t index;
        if (FFree.size() > kReuseAfter || FSlots.size() >= kIndexMask) {
            index = FFree.front();
            FFree.pop_front();
        } else {
            FSlots.emplace_back();
            index = static_cast<std::uint32_t>(FSlots.size());
        }
        Slot& slot = FSlots[index - 1];
        slot.object = object;
        ++FLive;
        return (slot.generation << kIndexBits) | index;
    }

    void Remove(THandle handle) {
        std::lock_guard<std::mutex> lock(FMutex);
        Slot* slot = Find(handle);
        if (!slot) return;
        slot->object = nullptr;
        slot->generation = slot->generation >= kMaxGeneration ? 1 : slot->generation + 1;
        FFree.push_back(handle & kIndexMask);
        --FLive;
    }

    TObject* Resolve(THandle handle) {
        std::lock_guard<std::mutex> lock(FMutex);
        Slot* slot = Find(handle);
        return slot ? slot->object : nullptr;
    }

    std::size_t Live() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FLive;
    }

private:
    Slot* Find(THandle handle) {
        std::uint32_t index = handle & kIndexMask;
        std::uint32_t generation = handle >> kIndexBits;
        if (index == 0 || index > FSlots.size()) return nullptr;
        Slot& slot = FSlots[index - 1];
        if (slot.generation != generation || slot.object == nullptr) return nullptr;
        return &slot;
    }

    std::mutex FMutex;
    std::vector<Slot> FSlots;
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
