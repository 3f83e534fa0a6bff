// The flood list and its delays, on a clock the test moves.
#include <gtest/gtest.h>

#include <limits>

#include "client/FloodProtection.h"

using namespace korvex;

namespace {

struct FakeClock {
    std::uint64_t ms = 5'000'000;
    TIterList::Clock Get() {
        return [this] { return ms; };
    }
    void Seconds(int s) { ms += static_cast<std::uint64_t>(s) * 1000; }
};

// One attempt as the listener makes it: purge, then count.
int Attempt(TIterList& list, const std::string& ip) {
    list.Purge(FloodWindowSeconds);
    return list.Touch(ip).Count;
}

}  // namespace

TEST(FloodProtection, DelayGrowsWithTheSquareAndTheEleventhIsRefused) {
    struct Case {
        int attempt, delay;
        bool refused;
    };
    const Case cases[] = {{1, 0, false}, {4, 0, false}, {5, 1, false},   {6, 4, false},
                          {9, 25, false}, {10, 36, false}, {11, 49, true}, {40, 1296, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempt);
        EXPECT_EQ(FloodDelaySeconds(c.attempt), c.delay);
        EXPECT_EQ(FloodDelaySeconds(c.attempt) >= FloodRefuseSeconds, c.refused);
    }
    EXPECT_GT(FloodDelaySeconds(std::numeric_limits<int>::max()), FloodRefuseSeconds);
}

TEST(FloodProtection, AttemptsCountWithinTwoMinutesOfThePreviousOne) {
    FakeClock clock;
    TIterList list(clock.Get());
    for (int i = 1; i <= 11; ++i) {
        EXPECT_EQ(Attempt(list, "10.0.0.1"), i);
        clock.Seconds(100);  // each within 120 s of the one before
    }
    EXPECT_EQ(Attempt(list, "10.0.0.2"), 1);
    clock.Seconds(120);
    EXPECT_EQ(Attempt(list, "10.0.0.2"), 2) << "exactly 120 s still counts";
    clock.Seconds(121);
    EXPECT_EQ(Attempt(list, "10.0.0.2"), 1) << "after 121 s the address starts again";
    EXPECT_EQ(list.Find("10.0.0.1"), nullptr) << "the purge also forgot the other address";
}

TEST(FloodProtection, AddressesAreMatchedByTheirExactText) {
    FakeClock clock;
    TIterList list(clock.Get());
    Attempt(list, "127.0.0.1");
    Attempt(list, "127.0.0.1");
    EXPECT_EQ(Attempt(list, "127.0.0.10"), 1);
    EXPECT_EQ(Attempt(list, "127.0.0.1"), 3);
    EXPECT_EQ(list.Count(), 2u);
}

TEST(FloodProtection, PurgeKeepsRecentEntriesWhateverTheirOrder) {
    FakeClock clock;
    TIterList list(clock.Get());
    list.Touch("a");
    clock.Seconds(60);
    list.Touch("b");
    list.Touch("c");
    clock.Seconds(30);
    list.Touch("a");  // a is now the most recent, b and c older
    clock.Seconds(100);
    list.Purge(FloodWindowSeconds);
    EXPECT_NE(list.Find("a"), nullptr);
    EXPECT_EQ(list.Find("b"), nullptr);
    EXPECT_EQ(list.Find("c"), nullptr);
}
