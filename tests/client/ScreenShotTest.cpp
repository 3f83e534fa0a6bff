// A screenshot apart from any client: pieces into the image, the image into a
// file, the pacing of the pull and its rate watch, the capture methods.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "client/ScreenShot.h"
#include "support/ChildProcess.h"
#include "support/TestUtil.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

struct Piece {
    std::int32_t Offset;
    std::string Data;
    std::int32_t Count;  // -2: the data's size
};

TEST(ScreenShot, PiecesGoInOnlyInOrderAndWithinTheAnnouncedSize) {
    const struct {
        const char* name;
        std::int32_t size;
        std::vector<Piece> pieces;
        const char* error;  // of the last piece; nullptr: all accepted
        bool complete;
    } cases[] = {
        {"whole in two", 6, {{0, "abc", -2}, {3, "def", -2}}, nullptr, true},
        {"short of the size", 6, {{0, "abc", -2}}, nullptr, false},
        {"an empty piece changes nothing", 3, {{0, "", 0}, {0, "abc", -2}}, nullptr, true},
        {"a gap", 6, {{0, "abc", -2}, {4, "ef", -2}}, "Image receive out of sync", false},
        {"a repeat", 6, {{0, "abc", -2}, {0, "abc", -2}}, "Image receive out of sync", false},
        {"past the size", 4, {{0, "abc", -2}, {3, "de", -2}},
         "Receiving more bytes on screenshot that was initially told", false},
        {"a negative count", 4, {{0, "", -1}}, "Image piece without data", false},
        {"a count without its bytes", 4, {{0, "ab", 4}}, "Image piece without data", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TScreenShot shot;
        shot.Size = c.size;
        std::string error;
        for (const Piece& p : c.pieces) {
            try {
                shot.WriteChunk(p.Offset, p.Data, p.Count == -2 ? static_cast<std::int32_t>(p.Data.size()) : p.Count);
            } catch (const Exception& e) {
                error = e.Message;
            }
        }
        EXPECT_EQ(error, c.error ? c.error : "");
        EXPECT_EQ(shot.Complete(), c.complete);
        if (c.complete) {
            EXPECT_EQ(shot.Position(), c.size);
        }
    }
}

TEST(ScreenShot, AnAnnouncedSizeReservesNothing) {
    TScreenShot shot;
    shot.Size = 64 << 20;
    shot.WriteChunk(0, "0123456789", 10);
    EXPECT_LT(shot.Data().capacity(), 4096u);
    EXPECT_FALSE(shot.Complete());
}

// Shots being received share one bound, whoever holds them; a shot gives
// its part back when it goes.
TEST(ScreenShot, ShotsReserveTheirSizeFromOneSharedBound) {
    const std::int64_t before = TScreenShot::Reserved();
    const std::int64_t limit = before + 1000;
    auto shot = [](std::int32_t size) {
        auto s = std::make_unique<TScreenShot>();
        s->Size = size;
        return s;
    };
    auto first = shot(600);
    EXPECT_TRUE(first->Reserve(limit));
    auto second = shot(401);
    EXPECT_FALSE(second->Reserve(limit)) << "600 + 401 is past 1000";
    EXPECT_EQ(TScreenShot::Reserved(), before + 600);
    auto third = shot(400);
    EXPECT_TRUE(third->Reserve(limit)) << "600 + 400 is exactly 1000";
    first.reset();
    EXPECT_EQ(TScreenShot::Reserved(), before + 400);
    EXPECT_TRUE(second->Reserve(limit));
    second.reset();
    third.reset();
    EXPECT_EQ(TScreenShot::Reserved(), before);
}

TEST(ScreenShot, WritesExactlyTheImageOverAnOldFileAndNothingWhenIncomplete) {
    testsupport::TempDir dir;
    const std::string file = dir.File("shot.jpg");
    {
        std::ofstream old(file);
        old << std::string(100, 'x');
    }
    TScreenShot shot;
    shot.Size = 5;
    shot.WriteChunk(0, "ab", 2);
    EXPECT_THROW(shot.WriteToFile(file), Exception);
    EXPECT_EQ(testsupport::ReadFile(file), std::string(100, 'x'));

    shot.WriteChunk(2, std::string("c\0e", 3), 3);
    shot.Rewind();
    shot.WriteToFile(file);
    EXPECT_EQ(testsupport::ReadFile(file), std::string("abc\0e", 5));

    try {
        shot.WriteToFile(dir.File("no/such/folder/shot.jpg"));
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const EShotIOError& e) {
        EXPECT_EQ(e.ErrorCode, ENOENT);
        EXPECT_EQ(e.ClassName(), "EInOutError");
    }
}

TEST(ShotPacing, SizesAndRatesComeIntoRangeAndSetThePace) {
    const struct {
        std::int32_t packet, rate;
        std::int32_t packetUsed, rateUsed, intervalMs;
    } cases[] = {
        {1400, 3000, 1400, 3000, 466},  // the node's own values
        {100, 3000, 128, 3000, 42},
        {128, 1024, 128, 1024, 124},
        {20000, 81920, 8192, 81920, 99},  // the wire carries at most 8192
        {8192, 50, 8192, 128, 63936},
        {-5, -5, 128, 128, 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.packet) + "/" + std::to_string(c.rate));
        TShotPacing pacing;
        pacing.Start(1000, c.packet, c.rate, 256);
        EXPECT_EQ(pacing.PacketSize(), c.packetUsed);
        EXPECT_EQ(pacing.UploadRate(), c.rateUsed);
        EXPECT_EQ(pacing.IntervalMs(), c.intervalMs);
    }
}

TEST(ShotPacing, RequestsWalkTheImageAndStopAtItsEnd) {
    const struct {
        std::uint32_t size;
        std::int32_t packet;
        std::vector<std::pair<std::int32_t, std::int32_t>> requests;
    } cases[] = {
        {1000, 1400, {{0, 1000}}},
        {3000, 1400, {{0, 1400}, {1400, 1400}, {2800, 200}}},
        {256, 128, {{0, 128}, {128, 128}}},
        {20000, 10000, {{0, 8192}, {8192, 8192}, {16384, 3616}}},
    };
    const TSteadyTime t0 = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TShotPacing pacing;
        pacing.Start(c.size, c.packet, 3000, 256);
        std::vector<std::pair<std::int32_t, std::int32_t>> made;
        while (!pacing.AllRequested()) {
            const auto r = pacing.NextRequest(t0);
            made.emplace_back(r.Offset, r.Count);
        }
        EXPECT_EQ(made, c.requests);
        EXPECT_EQ(pacing.BytesRequested(), c.size);
    }
}

TEST(ShotPacing, TheWatchAllowsTheMinimumRatePlusSlowRequesting) {
    const TSteadyTime t0 = std::chrono::steady_clock::now();
    const struct {
        const char* name;
        std::int32_t minimumRate;
        std::chrono::milliseconds requestsTook, elapsed;
        std::optional<std::int32_t> rate;
    } cases[] = {
        // 1000 bytes at 256 B/s may take 3.906 s.
        {"within the allowance", 256, 0ms, 3900ms, std::nullopt},
        {"past it", 256, 0ms, 4000ms, 250},
        // Requests paced at 128 B/s take 7.8 s; the 2.19 s beyond that count
        // on top of the allowance.
        {"slow requests extend it", 256, 10000ms, 6000ms, std::nullopt},
        {"but not forever", 256, 10000ms, 6200ms, 161},
        {"a minimum rate of 0 watches nothing", 0, 0ms, 100000ms, std::nullopt},
        {"nor does a negative one", -1, 0ms, 100000ms, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TShotPacing pacing;
        pacing.Start(1000, 128, 128, c.minimumRate);
        pacing.Started(t0);
        while (!pacing.AllRequested()) pacing.NextRequest(t0 + c.requestsTook);
        EXPECT_EQ(pacing.TooSlow(t0 + c.elapsed), c.rate);
    }
    TShotPacing pending;
    pending.Start(1000, 128, 128, 256);
    pending.Started(t0);
    pending.NextRequest(t0);
    EXPECT_EQ(pending.TooSlow(t0 + 100s), std::nullopt) << "the watch starts once everything is asked for";
}

TEST(ShotPacing, RatesAreRoundedAndClamped) {
    EXPECT_EQ(ShotRate(1000, 0), MaxShotRate);
    EXPECT_EQ(ShotRate(1000, 0.5), 2000);
    EXPECT_EQ(ShotRate(1000, 3), 333);
    EXPECT_EQ(ShotRate(1000, 1.6), 625);
    EXPECT_EQ(ShotRate(64u << 20, 1e-9), MaxShotRate);
    const TSteadyTime t0 = std::chrono::steady_clock::now();
    TShotPacing pacing;
    pacing.Start(1000, 1400, 3000, 256);
    pacing.Started(t0);
    EXPECT_EQ(pacing.CompletionRate(t0), MaxShotRate) << "the same clock reading";
    EXPECT_EQ(pacing.CompletionRate(t0 + 250ms), 4000);
}

TEST(RegulatedShots, ADueShotFollowsTheRateOfLinkedTimeWithSomeSlack) {
    constexpr double kHour = 1.0 / 24;
    const struct {
        const char* name;
        std::int32_t downloaded;
        double days, perHour;
        std::vector<std::int32_t> draws;  // what the random source answers, in turn
        bool due;
    } cases[] = {
        {"no linked time yet", 50, 0, 1, {}, true},
        {"below the rate", 1, kHour, 2, {}, true},
        {"at the rate, no slack", 2, kHour, 2, {1, 1, 1}, false},
        {"at the rate, two minutes of slack", 2, kHour, 2, {0, 1, 1}, true},
        {"at the rate, ten minutes of slack", 2, kHour, 2, {1, 1, 0}, true},
        {"far above, all the slack", 4, kHour, 2, {0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> ranges;
        std::size_t next = 0;
        auto random = [&](std::int32_t range) {
            ranges.push_back(range);
            return next < c.draws.size() ? c.draws[next++] : 1;
        };
        EXPECT_EQ(ShotIsDue(c.downloaded, c.days, c.perHour, random), c.due);
        if (!c.draws.empty()) {
            EXPECT_EQ(ranges, (std::vector<std::int32_t>{10, 30, 60}));
        }
    }
}

std::vector<std::int32_t> Methods(const std::string& quality, int n) {
    std::int32_t rotation = 0;
    std::vector<std::int32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(NextShotMethod(quality, rotation));
    return out;
}

TEST(ShotMethods, TheQualityWordsAreWalkedInTurn) {
    const struct {
        const char* quality;
        std::vector<std::int32_t> methods;
    } cases[] = {
        {"medium good", {0, 2, 0, 2, 0}},
        {"Good", {2, 2, 2}},
        {"bad bad GOOD", {1, 1, 2, 1}},
        {"Lagless Still Immobile Cycle", {0, 0, 0}},
        {"", {0, 0}},
        {"\"good bad\" medium", {0, 0}},  // one quoted word is no method
    };
    for (const auto& c : cases)
        EXPECT_EQ(Methods(c.quality, static_cast<int>(c.methods.size())), c.methods) << c.quality;

    std::set<std::int32_t> drawn;
    for (std::int32_t m : Methods("good Random bad", 200)) drawn.insert(m);
    EXPECT_EQ(drawn, (std::set<std::int32_t>{1, 2}));
    EXPECT_EQ(Methods("random", 3), (std::vector<std::int32_t>{0, 0, 0}));

    const std::pair<std::int32_t, const char*> names[] = {
        {0, "Medium quality"}, {1, "Bad quality"}, {2, "Good quality"}, {3, "unknown"}, {-1, "unknown"}};
    for (const auto& [method, name] : names) EXPECT_EQ(ShotMethodName(method), name);
}

}  // namespace
}  // namespace korvex
