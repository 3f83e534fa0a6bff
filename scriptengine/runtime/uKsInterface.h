// Interface values of the executor. There is no COM here: an interface is a
// pointer to an IKsUnknown, counted with AddRef/Release, and asked for other
// interfaces by their 16-byte identifier.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace korvex::ks {

// 16 bytes in the byte code's layout: u32, u16, u16 little-endian, then 8
// bytes (the compiler declares the same alias).
using TKsGuid = std::array<std::uint8_t, 16>;

// 00000000-0000-0000-C000-000000000046 and 00020400-0000-0000-C000-000000000046.
inline constexpr TKsGuid IID_IUnknown{0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
inline constexpr TKsGuid IID_IDispatch{0x00, 0x04, 0x02, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

class IKsUnknown {
public:
    // On success obj holds the interface, already counted.
    virtual bool QueryInterface(const TKsGuid& iid, IKsUnknown*& obj) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    virtual ~IKsUnknown() = default;
};

// A host object handed to scripts as an interface; it frees itself when the
// last reference goes. It answers IID_IUnknown; derived classes add theirs.
class TKsInterfacedObject : public IKsUnknown {
public:
    bool QueryInterface(const TKsGuid& iid, IKsUnknown*& obj) override {
        if (iid == IID_IUnknown) {
            AddRef();
            obj = this;
            return true;
        }
        obj = nullptr;
        return false;
    }
    std::uint32_t AddRef() override { return ++FRefCount; }
    std::uint32_t Release() override {
        const std::uint32_t left = --FRefCount;
        if (left == 0) delete this;
        return left;
    }

protected:
    ~TKsInterfacedObject() override = default;

private:
    std::atomic<std::uint32_t> FRefCount{0};
};

// ---------------------------------------------------------------------------
// Value slots (one pointer, none = nil), read and written by memcpy.

inline IKsUnknown* IntfSlotGet(const void* slot) {
    IKsUnknown* p;
    std::memcpy(&p, slot, sizeof p);
    return p;
}

// The slot takes a counted reference to intf; the old one is released after.
inline void IntfSlotSet(void* slot, IKsUnknown* intf) {
    if (intf) intf->AddRef();
    IKsUnknown* old = IntfSlotGet(slot);
    std::memcpy(slot, &intf, sizeof intf);
    if (old) old->Release();
}

inline void IntfSlotClear(void* slot) { IntfSlotSet(slot, nullptr); }

}  // namespace korvex::ks
