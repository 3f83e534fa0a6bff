#include "core/IPRanges.h"

#include <gtest/gtest.h>

#include "core/Command.h"
#include "base/CritSection.h"

namespace korvex {
namespace {

std::string Do(TIPRanges& list, const std::string& word, const TStringArray& params = {}) {
    return list.Run({word}, params, "");
}

struct IpCase {
    const char* text;
    bool ok;
    std::uint32_t number;
};

TEST(IPRanges, AddressConversion) {
    const IpCase cases[] = {
        {"0.0.0.0", true, 0},
        {"1.2.3.4", true, 0x01020304u},
        {" 255.255.255.255 ", true, 0xFFFFFFFFu},
        {"10..0.0.1", true, 0x0A000001u},  // empty pieces are dropped
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.x.4", false, 0},
        {"1.2.3.256", false, 0},  // no carrying into the next part
        {"1.2.-1.4", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t n = 12345;
        EXPECT_EQ(IPToNumber(c.text, n), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(n, c.number) << c.text;
        }
    }
    EXPECT_EQ(NumberToIP(0xC0A80105u), "192.168.1.5");
    EXPECT_EQ(NumberToIP(0xFFFFFFFFu), "255.255.255.255");
}

TEST(IPRanges, RangeListMergesUnitesInvertsAndSubtracts) {
    TRangeList a;
    a.AppendMerged(10, 5);   // 10..14
    a.AppendMerged(15, 5);   // touching: 10..19
    a.AppendMerged(12, 20);  // inside and past: 10..31
    a.AppendMerged(40, 1);
    ASSERT_EQ(a.Count(), 2);
    EXPECT_EQ(a.Get(0).Start, 10u);
    EXPECT_EQ(a.Get(0).Count, 22u);
    TRangeList b;
    b.AppendMerged(0, 3);
    b.AppendMerged(32, 8);  // touches both of a's ranges
    a.Union(b);
    ASSERT_EQ(a.Count(), 2);
    EXPECT_EQ(a.Get(1).Start, 10u);
    EXPECT_EQ(a.Get(1).Count, 31u);  // 10..40
    a.Invert();
    ASSERT_EQ(a.Count(), 2);
    EXPECT_EQ(a.Get(0).Start, 3u);
    EXPECT_EQ(a.Get(0).Count, 7u);
    EXPECT_EQ(a.Last().Start, 41u);
    EXPECT_EQ(static_cast<std::uint64_t>(a.Last().Start) + a.Last().Count, 4294967295ull);
    a.Subtract(a);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Last().Count, 0u);
    a.Invert();  // the complement of nothing is everything but 255.255.255.255
    ASSERT_EQ(a.Count(), 1);
    EXPECT_EQ(a.Get(0).Count, kHighestAllowedIP + 1u);
}

class IPRangesCommands : public ::testing::Test {
protected:
    void SetUp() override { list.SetFixedPath("input.\"tcp\".access"); }
    TLockHold hold{GlobalCommandLock()};
    TIPRanges list;
};

TEST_F(IPRangesCommands, ANewListAllowsEverybodyButBroadcast) {
    EXPECT_EQ(Do(list, "test", {"10.1.2.3"}), "10.1.2.3 is allowed");
    EXPECT_EQ(Do(list, "test", {"255.255.255.255"}), "255.255.255.255 is not allowed");
    EXPECT_EQ(list.Settings(), "");
    EXPECT_TRUE(list.AllowsAll());
    EXPECT_EQ(Do(list, "list"), "0.0.0.0 - 255.255.255.254\n");
    EXPECT_EQ(list.GetPath(), "input.\"tcp\".access");
}

TEST_F(IPRangesCommands, AllowAfterDenyAllMergesTouchingRanges) {
    EXPECT_EQ(Do(list, "denyall"), "done");
    EXPECT_EQ(Do(list, "list"), "");
    EXPECT_EQ(list.Settings(), "input.\"tcp\".access.deny 0.0.0.0 255.255.255.254\n");
    EXPECT_EQ(Do(list, "allow", {"10.0.0.1"}), "done");
    EXPECT_EQ(Do(list, "allow", {"10.0.0.9", "10.0.0.2"}), "done");  // reversed bounds
    EXPECT_EQ(Do(list, "list"), "10.0.0.1 - 10.0.0.9\n");
    EXPECT_FALSE(list.IsAllowed(0x0A00000Au));
    EXPECT_EQ(Do(list, "allow", {"10.0.0.0", "255.255.255.255"}), "done");
    EXPECT_EQ(Do(list, "list"), "10.0.0.0 - 255.255.255.254\n");
    EXPECT_EQ(Do(list, "allowall"), "done");
    EXPECT_TRUE(list.AllowsAll());
}

TEST_F(IPRangesCommands, DenyOneAddressAndTheSettingsRoundTrip) {
    EXPECT_EQ(Do(list, "deny", {"192.168.1.5"}), "done");
    EXPECT_EQ(Do(list, "list"), "0.0.0.0 - 192.168.1.4\n192.168.1.6 - 255.255.255.254\n");
    EXPECT_EQ(Do(list, "deny", {"10.0.0.0", "10.0.0.255"}), "done");
    const std::string settings = list.Settings();
    EXPECT_EQ(settings,
              "input.\"tcp\".access.deny 10.0.0.0 10.0.0.255\n"
              "input.\"tcp\".access.deny 192.168.1.5\n");
    // Replaying the lines on a fresh list gives the same set.
    TIPRanges fresh;
    fresh.SetFixedPath("input.\"tcp\".access");
    for (const auto& line : SplitLines(settings)) {
        TStringArray words = Explode(line.substr(line.find(".deny ") + 6), ' ', '"');
        fresh.Run({"deny"}, words, "");
    }
    EXPECT_EQ(fresh.Settings(), settings);
    EXPECT_EQ(Do(list, "deny", {"255.255.255.255"}), "done");  // changes nothing
    EXPECT_EQ(list.Settings(), settings);
}

TEST_F(IPRangesCommands, ErrorsAndFallThrough) {
    const struct {
        const char* word;
        TStringArray params;
        const char* answer;
    } cases[] = {
        {"allow", {}, "Bad param count"},
        {"deny", {"1.2.3.4", "1.2.3.5", "1.2.3.6"}, "Bad param count"},
        {"allow", {"1.2.3"}, "badly formed IP-address"},
        {"deny", {"1.2.3.4", "x"}, "badly formed IP-address"},
        {"test", {}, "IP-address required"},
        {"test", {"1.2.3.4.5"}, "Bad IP-address"},
        {"frobnicate", {}, "Unknown command"},
        {"self", {}, "input.\"tcp\".access"},
        {"destroy", {}, "Unknown command"},  // the list cannot be destroyed
    };
    for (const auto& c : cases) EXPECT_EQ(Do(list, c.word, c.params), c.answer) << c.word;
    EXPECT_EQ(list.Run({"allow", "x"}, {"1.2.3.4"}, ""), "Unknown command");
    const std::string help = list.Help();
    EXPECT_NE(help.find("Allow [from] [to]              Allow access for a range of IPs\n"), std::string::npos);
    EXPECT_NE(help.find("List                           Outputs list of allowed IP-addresses\n"), std::string::npos);
}

}  // namespace
}  // namespace korvex
