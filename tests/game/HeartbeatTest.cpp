// The heartbeat's request: both escapes and the server list.
#include <gtest/gtest.h>

#include <string>

#include "game/Heartbeat.h"

namespace korvex {
namespace {

TEST(Heartbeat, EscapesKeepLettersDigitsAndForAddressesPointsAndColons) {
    struct Case {
        std::string Text;
        std::string Name, Address;  // escaped as a name, as an address
    } cases[] = {
        {"My Server #1", "My%20Server%20%231", "My%20Server%20%231"},
        {"1.2.3.4:27015", "1%2E2%2E3%2E4%3A27015", "1.2.3.4:27015"},
        {"host name:1", "host%20name%3A1", "host%20name:1"},
        {"a&b=c?d/e%f+g", "a%26b%3Dc%3Fd%2Fe%25f%2Bg", "a%26b%3Dc%3Fd%2Fe%25f%2Bg"},
        {"AZaz09", "AZaz09", "AZaz09"},
        {"\xE9\xFF\x80\x7F", "%E9%FF%80%7F", "%E9%FF%80%7F"},
        {std::string("a\0b\n", 4), "a%00b%0A", "a%00b%0A"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HeartbeatEscape(c.Text, false), c.Name) << c.Text;
        EXPECT_EQ(HeartbeatEscape(c.Text, true), c.Address) << c.Text;
    }
}

TEST(Heartbeat, ServerListTakesEntriesOfThreeCharactersOrMore) {
    struct Case {
        TStringArray Entries;
        std::string List;
    } cases[] = {
        {{}, ""},
        {{":"}, ""},
        {{":27015"}, ":27015"},
        {{"1.2.3.4:27015", ":", "5.6.7.8:27016"}, "1.2.3.4:27015,5.6.7.8:27016"},
        {{"a:", "a:b", ":"}, "a:b"},
    };
    for (const auto& c : cases) EXPECT_EQ(HeartbeatServerList(c.Entries), c.List);
}

TEST(Heartbeat, UrlJoinsTheKeysAndLeavesTheServerListAsItIs) {
    EXPECT_EQ(HeartbeatUrl("http://m/qvclient/heartbeat.php", "My Server #1", "1.2.3.4:27015", ""),
              "http://m/qvclient/heartbeat.php?name=My%20Server%20%231&addr=1.2.3.4:27015&servers=");
    EXPECT_EQ(HeartbeatUrl("http://m/h", "n", "a b", "1.2.3.4:1,:2"), "http://m/h?name=n&addr=a%20b&servers=1.2.3.4:1,:2");
}

}  // namespace
}  // namespace korvex
