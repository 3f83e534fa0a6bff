// The input list as the daemon assembles it from every unit's kinds, and the
// kinds still to come by their facts alone.
#include "daemon/Kinds.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/CritSection.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "core/Reader.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"

namespace korvex {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class DaemonKinds : public ::testing::Test {
protected:
    void SetUp() override {
        CreateGlobalAlias();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalReaderList();
        RegisterKinds();
    }
    void TearDown() override {
        FreeGlobalReaderList();
        EXPECT_TRUE(platform::WaitForTrackedThreads(3000));
        FreeGlobalWriterList();
        FreeGlobalVariableList();
        FreeGlobalAlias();
        SetFileLoader({});
    }
};

TEST_F(DaemonKinds, TheInputListsHelpAndSelections) {
    const std::string header = "Commands available             Description\n------------------             -----------\n";
    const std::string listHelp = Execute("input.help", nullptr);
    EXPECT_EQ(listHelp.rfind(header, 0), 0u);
    EXPECT_NE(listHelp.find("\nadd <name> qvServer <port>[ip] Add listener for qvServer connection\n"), std::string::npos);
    EXPECT_NE(listHelp.find("\nallTcpConnection               Return all tcp connections\n"), std::string::npos);
    EXPECT_TRUE(EndsWith(listHelp, "\ndefaultlog.help                Template for all new inputs\n"));
    EXPECT_EQ(std::count(listHelp.begin(), listHelp.end(), '\n'), 24);
    EXPECT_EQ(listHelp, header +
                            "add <name> stdin               Add input for standard input\n"
                            "add <name> tcp <port> [ip]     Add tcp port listener\n"
                            "add <name> udp <port> [ip]     Add udp port listener\n"
                            "add <name> gorvin <port> [ip]  Add half-life rcon port listener\n"
                            "add <name> dastri <port> [ip]  Add half-life 2 rcon port listener\n"
                            "add <name> qvServer <port>[ip] Add listener for qvServer connection\n"
                            "self                           Path to self\n"
                            "info                           Information about inputs\n"
                            "list                           List of inputs\n"
                            "count                          Return number of inputs\n"
                            "[id]                           Return input by [ID]\n"
                            "<name>                         Return input by <name>\n"
                            "all                            Return all inputs\n"
                            "allStd                         Return all inputs for std in\n"
                            "allTcp                         Return all tcp listeners\n"
                            "allUdp                         Return all udp listeners\n"
                            "allTcpConnection               Return all tcp connections\n"
                            "allQVServer                    Return all qvServer connection listeners\n"
                            "allQVClient                    Return all qvClient connections\n"
                            "allRcon                        Return all rcon inputs\n"
                            "allGorvin                      Return all half-life rcon inputs\n"
                            "defaultlog.help                Template for all new inputs\n");
    const struct {
        const char* Line;
        const char* Answer;
    } cases[] = {
        {"input.allrcon.self", ""},
        {"input.allqvs.self", ""},
        {"input.add x dastri 99999", "Failed to create reader ESocketError Invalid port 99999"},
        {"input.add x gorvin 99999", "Failed to create reader ESocketError Invalid port 99999"},
        {"input.count", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Execute(c.Line, nullptr), c.Answer) << c.Line;
}

}  // namespace
}  // namespace korvex
