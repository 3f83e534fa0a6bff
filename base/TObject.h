// The root of every host class that another thread or a script can reach.
// Each object gets a 32-bit handle from one process-wide registry; a thread
// that let go of the global command lock keeps the handle, never the pointer,
// and asks Resolve for the object again (a dead handle answers nullptr).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace korvex {

using THandle = std::uint32_t;  // 0 is "none"

class TObject;

namespace detail {

// The registry's slots as Resolve reads them, without a lock. Handle
// layout: low 20 bits slot number (1-based), high 12 bits generation
// (1..4095). Slots live in chunks that never move or go; a slot's object is
// cleared before its generation moves on, and Resolve reads the generation
// on both sides of the object, so an old handle never answers the slot's
// next object. Adding and removing (TObject.cpp) take the registry's mutex.
struct TObjectSlot {
    std::atomic<TObject*> Object{nullptr};
    std::atomic<std::uint32_t> Generation{1};
};

struct TObjectSlots {
    static constexpr unsigned kIndexBits = 20;
    static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr unsigned kChunkBits = 12;
    static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
    static constexpr std::uint32_t kChunks = (kIndexMask + kChunkSize) / kChunkSize;

    std::atomic<TObjectSlot*> Chunks[kChunks] = {};
    std::atomic<std::uint32_t> Used{0};   // slots handed out so far, numbered from 1

    [[gnu::always_inline]] TObjectSlot& At(std::uint32_t index) const {
        TObjectSlot* chunk = Chunks[(index - 1) >> kChunkBits].load(std::memory_order_acquire);
        return chunk[(index - 1) & (kChunkSize - 1)];
    }
    [[gnu::always_inline]] TObject* Resolve(THandle handle) const {
        const std::uint32_t index = handle & kIndexMask;
        const std::uint32_t generation = handle >> kIndexBits;
        if (index == 0 || index > Used.load(std::memory_order_acquire)) return nullptr;
        const TObjectSlot& slot = At(index);
        if (slot.Generation.load() != generation) return nullptr;
        TObject* object = slot.Object.load();
        if (!object || slot.Generation.load() != generation) return nullptr;
        return object;
    }
};

// Constant-initialised and never destroyed: objects freed during static
// destruction still resolve and unregister.
extern TObjectSlots gObjectSlots;

}  // namespace detail

class TObject {
public:
    TObject();
    virtual ~TObject();
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;

    THandle Handle() const { return FHandle; }
    virtual std::string ClassName() const { return "TObject"; }

    // The live object of a handle, or nullptr when it was freed (or never was).
    // The answer stays valid while the caller holds what keeps the object alive
    // (the global command lock for tree objects). Takes no lock: any thread,
    // as often as every host call.
    [[gnu::always_inline]] static TObject* Resolve(THandle handle) { return detail::gObjectSlots.Resolve(handle); }

    // The live object as a T, none when it is none or not a T. An object of
    // class T itself is told by its type record's address (an event walks
    // every script this way); any other takes the cast's walk.
    template <class T>
    static T* ResolveAs(THandle handle) {
        TObject* const object = Resolve(handle);
        if constexpr (std::is_base_of_v<TObject, T>)
            if (object && &typeid(*object) == &typeid(T)) return static_cast<T*>(object);
        return dynamic_cast<T*>(object);
    }

    // Number of live objects (for tests and diagnostics).
    static std::size_t LiveCount();

private:
    THandle FHandle;
};

}  // namespace korvex
