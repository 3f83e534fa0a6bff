// Values with due times, the earliest first: a binary heap whose entries know
// their places, so that a value is moved or taken out without a search, and a
// value taken and put back costs no allocation.
//
// Contract:
// - A value is known by a slot, which NewSlot hands out and the caller keeps
//   beside the value; a slot is in the heap at most once. Release gives a
//   slot back for the next NewSlot.
// - Push(slot, due, value) puts in a slot that is not in. Move changes the
//   due time of a slot that is in, Erase takes one out (its slot stays the
//   caller's); both do nothing for a slot that is not in, nor for
//   kNoDueSlot. Release is Erase, then the slot is free.
// - FirstDue, Front and Take (the front out) only when not Empty. Values of
//   equal due times come out in no particular order.
// - Time is whatever the caller counts in (steady milliseconds, say).
// - No locks: the owner serialises every call.
//
// The due times live in the heap's entries and the places in a table by
// slot beside it: a sift compares and records neighbouring entries instead of
// reaching into the values (a thousand cold objects, say).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace korvex {

using TDueSlot = std::uint32_t;
inline constexpr TDueSlot kNoDueSlot = std::numeric_limits<TDueSlot>::max();

template <class T>
class TDueHeap {
public:
    bool Empty() const { return FItems.empty(); }
    std::size_t Size() const { return FItems.size(); }
    std::uint64_t FirstDue() const { return FItems.front().Due; }
    const T& Front() const { return FItems.front().Value; }
    bool Contains(TDueSlot slot) const { return PlaceOf(slot) != kNotIn; }

    TDueSlot NewSlot() {
        if (!FFreeSlots.empty()) {
            const TDueSlot slot = FFreeSlots.back();
            FFreeSlots.pop_back();
            return slot;
        }
        FPlaces.push_back(kNotIn);
        return static_cast<TDueSlot>(FPlaces.size() - 1);
    }

    void Push(TDueSlot slot, std::uint64_t due, T value) {
        FItems.push_back({due, slot, std::move(value)});
        Up(FItems.size() - 1);
    }

    void Move(TDueSlot slot, std::uint64_t due) {
        const std::size_t i = PlaceOf(slot);
        if (i == kNotIn) return;
        FItems[i].Due = due;
        Down(Up(i));
    }

    void Erase(TDueSlot slot) {
        const std::size_t i = PlaceOf(slot);
        if (i == kNotIn) return;
        FPlaces[slot] = kNotIn;
        const std::size_t last = FItems.size() - 1;
        if (i != last) {
            FItems[i] = std::move(FItems[last]);
            FPlaces[FItems[i].Slot] = i;
        }
        FItems.pop_back();
        if (i < FItems.size()) Down(Up(i));
    }

    void Release(TDueSlot slot) {
        if (slot == kNoDueSlot) return;
        Erase(slot);
        FFreeSlots.push_back(slot);
    }

    T Take() {
        T value = std::move(FItems.front().Value);
        Erase(FItems.front().Slot);
        return value;
    }

private:
    static constexpr std::size_t kNotIn = std::numeric_limits<std::size_t>::max();

    struct TEntry {
        std::uint64_t Due;
        TDueSlot Slot;
        T Value;
    };

    std::size_t PlaceOf(TDueSlot slot) const { return slot < FPlaces.size() ? FPlaces[slot] : kNotIn; }
    void Place(std::size_t i, TEntry e) {
        FPlaces[e.Slot] = i;
        FItems[i] = std::move(e);
    }
    std::size_t Up(std::size_t i) {
        TEntry e = std::move(FItems[i]);
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (e.Due >= FItems[parent].Due) break;
            Place(i, std::move(FItems[parent]));
            i = parent;
        }
        Place(i, std::move(e));
        return i;
    }
    void Down(std::size_t i) {
        const std::size_t n = FItems.size();
        TEntry e = std::move(FItems[i]);
        for (;;) {
            std::size_t child = 2 * i + 1;
            if (child >= n) break;
            if (child + 1 < n && FItems[child + 1].Due < FItems[child].Due) ++child;
            if (FItems[child].Due >= e.Due) break;
            Place(i, std::move(FItems[child]));
            i = child;
        }
        Place(i, std::move(e));
    }

    std::vector<TEntry> FItems;
    std::vector<std::size_t> FPlaces;   // by slot: its index in FItems, or kNotIn
    std::vector<TDueSlot> FFreeSlots;
};

}  // namespace korvex
