// The root of every host class that another thread or a script can reach.
// Each object gets a 32-bit handle from one process-wide registry; a thread
// that let go of the global command lock keeps the handle, never the pointer,
// and asks Resolve for the object again (a dead handle answers nullptr).
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

using THandle = std::uint32_t;  // 0 is "none"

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
    static TObject* Resolve(THandle handle);

    template <class T>
    static T* ResolveAs(THandle handle) {
        return dynamic_cast<T*>(Resolve(handle));
    }

    // Number of live objects (for tests and diagnostics).
    static std::size_t LiveCount();

private:
    THandle FHandle;
};

}  // namespace korvex
