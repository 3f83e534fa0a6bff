// Reference-counted 8-bit and 16-bit strings of the executor. A string value
// is one pointer to a TKsStrRec (none = empty string); copying a value copies
// the pointer and counts it. Blocks are NUL-terminated so a PChar can hand its
// characters to C code directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "scriptengine/runtime/uKsRunErrors.h"

namespace korvex::ks {

template <class CharT>
struct TKsStrRec {
    std::int32_t RefCount;   // negative: a constant block, never counted down or freed
    std::uint32_t Length;    // characters, without the terminating NUL
    std::uint32_t Capacity;  // characters the block has room for (without the NUL)
    std::uint32_t Reserved;

    CharT* Chars() { return reinterpret_cast<CharT*>(this + 1); }
    const CharT* Chars() const { return reinterpret_cast<const CharT*>(this + 1); }
};

static_assert(sizeof(TKsStrRec<char>) == 16 && sizeof(TKsStrRec<char16_t>) == 16);

namespace detail {

// The bytes of a block of that capacity, as the scripts' memory counts them.
template <class CharT>
constexpr std::size_t StrRecBytes(std::size_t capacity) {
    return sizeof(TKsStrRec<CharT>) + (capacity + 1) * sizeof(CharT);
}

// A block for length characters plus the NUL, count 1, characters unset.
// Raises EKsRunError(erOutOfMemory) past MAX_VALUE_BYTES or the scripts'
// memory limit.
template <class CharT>
TKsStrRec<CharT>* NewStrRec(std::size_t length, std::size_t capacity = 0) {
    if (capacity < length) capacity = length;
    CheckScriptAllocation(static_cast<std::int64_t>(capacity) + 1, sizeof(CharT));
    const std::size_t bytes = StrRecBytes<CharT>(capacity);
    ChargeValueMemory(bytes);
    void* raw = ::operator new(bytes, std::nothrow);
    if (!raw) {
        RefundValueMemory(bytes);
        RaiseSystemOutOfMemory(bytes);
    }
    auto* rec = static_cast<TKsStrRec<CharT>*>(raw);
    rec->RefCount = 1;
    rec->Length = static_cast<std::uint32_t>(length);
    rec->Capacity = static_cast<std::uint32_t>(capacity);
    rec->Reserved = 0;
    rec->Chars()[length] = CharT(0);
    return rec;
}

template <class CharT>
void AddRefStrRec(TKsStrRec<CharT>* rec) {
    if (rec && rec->RefCount > 0) ++rec->RefCount;
}

template <class CharT>
void ReleaseStrRec(TKsStrRec<CharT>* rec) {
    if (rec && rec->RefCount > 0 && --rec->RefCount == 0) {
        RefundValueMemory(StrRecBytes<CharT>(rec->Capacity));
        ::operator delete(rec);
    }
}

}  // namespace detail

// An owning handle on one counted string; the same pointer a value slot holds.
template <class CharT>
class TKsCountedString {
public:
    using Rec = TKsStrRec<CharT>;
    using View = std::basic_string_view<CharT>;

    TKsCountedString() = default;
    TKsCountedString(View text) {  // NOLINT: implicit from text is the point
        if (!text.empty()) {
            FRec = detail::NewStrRec<CharT>(text.size());
            std::memcpy(FRec->Chars(), text.data(), text.size() * sizeof(CharT));
        }
    }
    TKsCountedString(const std::basic_string<CharT>& text) : TKsCountedString(View(text)) {}
    TKsCountedString(const CharT* text) : TKsCountedString(View(text)) {}
    TKsCountedString(const TKsCountedString& other) : FRec(other.FRec) { detail::AddRefStrRec(FRec); }
    TKsCountedString(TKsCountedString&& other) noexcept : FRec(std::exchange(other.FRec, nullptr)) {}
    ~TKsCountedString() { detail::ReleaseStrRec(FRec); }

    TKsCountedString& operator=(const TKsCountedString& other) {
        detail::AddRefStrRec(other.FRec);   // before the release: other may be this
        detail::ReleaseStrRec(std::exchange(FRec, other.FRec));
        return *this;
    }
    TKsCountedString& operator=(TKsCountedString&& other) noexcept {
        if (this != &other) detail::ReleaseStrRec(std::exchange(FRec, std::exchange(other.FRec, nullptr)));
        return *this;
    }

    // Takes over a block without counting it (the caller's count moves here).
    static TKsCountedString Adopt(Rec* rec) {
        TKsCountedString s;
        s.FRec = rec;
        return s;
    }
    // Shares a block: counts it.
    static TKsCountedString Share(Rec* rec) {
        detail::AddRefStrRec(rec);
        return Adopt(rec);
    }
    // Hands the block (and its count) to the caller; this becomes empty.
    Rec* Detach() { return std::exchange(FRec, nullptr); }

    Rec* GetRec() const { return FRec; }
    bool Empty() const { return FRec == nullptr || FRec->Length == 0; }
    std::uint32_t Length() const { return FRec ? FRec->Length : 0; }
    View GetView() const { return FRec ? View(FRec->Chars(), FRec->Length) : View(); }
    std::basic_string<CharT> Str() const { return std::basic_string<CharT>(GetView()); }
    // Always NUL-terminated; the empty string gives the address of a NUL.
    const CharT* CStr() const {
        static constexpr CharT kEmpty[1] = {CharT(0)};
        return FRec ? FRec->Chars() : kEmpty;
    }
    // Characters that only this handle sees (copy on write); none when empty.
    CharT* UniqueChars() {
        if (!FRec) return nullptr;
        if (FRec->RefCount != 1) *this = TKsCountedString(GetView());
        return FRec->Chars();
    }

private:
    Rec* FRec = nullptr;
};

using TKsAnsiString = TKsCountedString<char>;
using TKsWideString = TKsCountedString<char16_t>;

// ---------------------------------------------------------------------------
// Value slots. A slot holds the Rec pointer's bytes; slots inside packed
// records may sit at any address, so they are read and written by memcpy.

template <class CharT>
TKsStrRec<CharT>* StrSlotRec(const void* slot) {
    TKsStrRec<CharT>* rec;
    std::memcpy(&rec, slot, sizeof rec);
    return rec;
}

template <class CharT>
std::basic_string_view<CharT> StrSlotView(const void* slot) {
    const auto* rec = StrSlotRec<CharT>(slot);
    return rec ? std::basic_string_view<CharT>(rec->Chars(), rec->Length) : std::basic_string_view<CharT>();
}

// A counted copy of the slot's string.
template <class CharT>
TKsCountedString<CharT> StrSlotGet(const void* slot) {
    return TKsCountedString<CharT>::Share(StrSlotRec<CharT>(slot));
}

// The slot shares s; its previous string is released after s was counted.
template <class CharT>
void StrSlotSet(void* slot, const TKsCountedString<CharT>& s) {
    auto* rec = s.GetRec();
    detail::AddRefStrRec(rec);
    auto* old = StrSlotRec<CharT>(slot);
    std::memcpy(slot, &rec, sizeof rec);
    detail::ReleaseStrRec(old);
}

template <class CharT>
void StrSlotSetText(void* slot, std::basic_string_view<CharT> text) {
    StrSlotSet<CharT>(slot, TKsCountedString<CharT>(text));
}

// dest := src with counting; safe when dest and src are the same slot.
template <class CharT>
void StrSlotCopy(void* dest, const void* src) {
    auto* rec = StrSlotRec<CharT>(src);
    detail::AddRefStrRec(rec);
    auto* old = StrSlotRec<CharT>(dest);
    std::memcpy(dest, &rec, sizeof rec);
    detail::ReleaseStrRec(old);
}

template <class CharT>
void StrSlotClear(void* slot) {
    auto* old = StrSlotRec<CharT>(slot);
    TKsStrRec<CharT>* none = nullptr;
    std::memcpy(slot, &none, sizeof none);
    detail::ReleaseStrRec(old);
}

// The slot's characters made private to it (copy on write) for changes in
// place; none for an empty string.
template <class CharT>
CharT* StrSlotUniqueChars(void* slot) {
    auto s = StrSlotGet<CharT>(slot);
    if (s.Empty()) return nullptr;
    if (s.GetRec()->RefCount == 2) return s.GetRec()->Chars();   // the slot and s only
    s = TKsCountedString<CharT>(s.GetView());
    StrSlotSet<CharT>(slot, s);
    return s.GetRec()->Chars();
}

// Appends text to the slot's string: in place when only this slot holds it
// and it has room, else into a new block with room to grow, so a loop that
// appends to one string copies it a logarithmic number of times. text may be
// the slot's own characters.
template <class CharT>
void StrSlotAppend(void* slot, std::basic_string_view<CharT> text) {
    if (text.empty()) return;
    auto* rec = StrSlotRec<CharT>(slot);
    const std::size_t length = rec ? rec->Length : 0;
    if (rec && rec->RefCount == 1 && rec->Capacity - length >= text.size()) {
        std::memmove(rec->Chars() + length, text.data(), text.size() * sizeof(CharT));
        rec->Length = static_cast<std::uint32_t>(length + text.size());
        rec->Chars()[rec->Length] = CharT(0);
        return;
    }
    const std::size_t needed = length + text.size();
    std::size_t capacity = needed;
    if (length > 0 && needed < (std::size_t{1} << 30)) capacity = needed + std::max<std::size_t>(needed / 2, 8);
    if (static_cast<std::uint64_t>(capacity + 1) * sizeof(CharT) > MAX_VALUE_BYTES) capacity = needed;
    auto* grown = detail::NewStrRec<CharT>(needed, capacity);
    if (length) std::memcpy(grown->Chars(), rec->Chars(), length * sizeof(CharT));
    std::memcpy(grown->Chars() + length, text.data(), text.size() * sizeof(CharT));
    std::memcpy(slot, &grown, sizeof grown);
    detail::ReleaseStrRec(rec);   // after the copy: text may have pointed into it
}

}  // namespace korvex::ks
