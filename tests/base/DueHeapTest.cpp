#include "base/DueHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace korvex {
namespace {

// One step of a case: what is done, and for New and Take what must come.
struct TStep {
    enum TKind { New, Push, Move, Erase, Release, Take } Kind;
    TDueSlot Slot = 0;
    std::uint64_t Due = 0;   // Push, Move: the due time; Take: the one expected
};

TStep New(TDueSlot expected) { return {TStep::New, expected}; }
TStep Push(TDueSlot slot, std::uint64_t due) { return {TStep::Push, slot, due}; }
TStep Move(TDueSlot slot, std::uint64_t due) { return {TStep::Move, slot, due}; }
TStep Erase(TDueSlot slot) { return {TStep::Erase, slot}; }
TStep Release(TDueSlot slot) { return {TStep::Release, slot}; }
TStep Take(TDueSlot expected, std::uint64_t due) { return {TStep::Take, expected, due}; }

// The value of each slot is a text naming it, so that a value that moved
// with the wrong entry shows.
std::string ValueOf(TDueSlot slot) { return "v" + std::to_string(slot); }

TEST(DueHeap, StepsOfEachCaseComeOutInDueOrder) {
    const struct {
        const char* Name;
        std::vector<TStep> Steps;
    } cases[] = {
        {"earliest first",
         {New(0), New(1), New(2), New(3), Push(0, 30), Push(1, 10), Push(2, 40), Push(3, 20), Take(1, 10),
          Take(3, 20), Take(0, 30), Take(2, 40)}},
        {"moved earlier to the front, the front moved last",
         {New(0), New(1), New(2), New(3), Push(0, 30), Push(1, 10), Push(2, 40), Push(3, 20), Move(2, 5),
          Move(1, 50), Take(2, 5), Take(3, 20), Take(0, 30), Take(1, 50)}},
        {"erased at the front, in the middle and at the end",
         {New(0), New(1), New(2), New(3), New(4), Push(0, 10), Push(1, 20), Push(2, 30), Push(3, 40), Push(4, 50),
          Erase(0), Erase(2), Erase(4), Take(1, 20), Take(3, 40)}},
        {"what is not in is neither moved nor erased",
         {New(0), New(1), Push(0, 10), Erase(1), Move(1, 1), Erase(kNoDueSlot), Move(kNoDueSlot, 1), Erase(7),
          Take(0, 10), Erase(0), Move(0, 5)}},
        {"taken and put back under its slot",
         {New(0), New(1), Push(0, 10), Push(1, 20), Take(0, 10), Push(0, 30), Take(1, 20), Take(0, 30)}},
        {"released slots come back, the last released first",
         {New(0), New(1), New(2), Push(0, 10), Push(1, 20), Push(2, 30), Release(1), New(1), Release(0),
          Release(2), New(2), New(0), New(3), Push(3, 5), Take(3, 5)}},
        {"a released slot is out of the heap, and a new value may take it",
         {New(0), New(1), Push(0, 10), Push(1, 20), Release(0), New(0), Push(0, 25), Take(1, 20), Take(0, 25)}},
        {"moved past every other and back",
         {New(0), New(1), New(2), New(3), New(4), New(5), New(6), Push(0, 1), Push(1, 2), Push(2, 3), Push(3, 4),
          Push(4, 5), Push(5, 6), Push(6, 7), Move(0, 100), Move(6, 0), Move(3, 8), Take(6, 0), Take(1, 2),
          Take(2, 3), Take(4, 5), Take(5, 6), Take(3, 8), Take(0, 100)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDueHeap<std::string> heap;
        for (std::size_t i = 0; i < c.Steps.size(); ++i) {
            const TStep& step = c.Steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (step.Kind) {
                case TStep::New: EXPECT_EQ(heap.NewSlot(), step.Slot); break;
                case TStep::Push: heap.Push(step.Slot, step.Due, ValueOf(step.Slot)); break;
                case TStep::Move: heap.Move(step.Slot, step.Due); break;
                case TStep::Erase: heap.Erase(step.Slot); break;
                case TStep::Release: heap.Release(step.Slot); break;
                case TStep::Take:
                    ASSERT_FALSE(heap.Empty());
                    EXPECT_EQ(heap.FirstDue(), step.Due);
                    EXPECT_EQ(heap.Front(), ValueOf(step.Slot));
                    EXPECT_EQ(heap.Take(), ValueOf(step.Slot));
                    EXPECT_FALSE(heap.Contains(step.Slot));
                    break;
            }
        }
        EXPECT_TRUE(heap.Empty());
    }
}

// Long mixed runs against a plain map of what is due: the heap's front is
// always an earliest one, and it holds exactly what the map holds.
TEST(DueHeap, MixedRunsAgreeWithAPlainMap) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        TDueHeap<std::string> heap;
        std::vector<TDueSlot> slots;
        std::map<TDueSlot, std::uint64_t> due;   // what is in
        for (int i = 0; i < 20000; ++i) {
            const unsigned what = random() % 10;
            if (slots.size() < 200 && (slots.empty() || what == 0)) {
                slots.push_back(heap.NewSlot());
                continue;
            }
            const TDueSlot slot = slots[random() % slots.size()];
            const std::uint64_t when = random() % 1000;
            if (what <= 3) {
                if (due.count(slot)) continue;
                heap.Push(slot, when, ValueOf(slot));
                due[slot] = when;
            } else if (what <= 5) {
                heap.Move(slot, when);
                if (due.count(slot)) due[slot] = when;
            } else if (what == 6) {
                heap.Erase(slot);
                due.erase(slot);
            } else if (what == 7) {
                heap.Release(slot);
                due.erase(slot);
                std::erase(slots, slot);
            } else if (!due.empty()) {
                std::uint64_t earliest = UINT64_MAX;
                for (const auto& [s, d] : due) earliest = std::min(earliest, d);
                ASSERT_EQ(heap.FirstDue(), earliest);
                const std::string value = heap.Take();
                const TDueSlot taken = static_cast<TDueSlot>(std::stoul(value.substr(1)));
                ASSERT_EQ(due.count(taken), 1u) << value;
                ASSERT_EQ(due[taken], earliest) << value;
                due.erase(taken);
            }
            ASSERT_EQ(heap.Size(), due.size());
            for (const TDueSlot s : slots) ASSERT_EQ(heap.Contains(s), due.count(s) == 1) << s;
        }
    }
}

}  // namespace
}  // namespace korvex
