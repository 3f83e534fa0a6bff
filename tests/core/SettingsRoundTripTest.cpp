// Every class's settings load back into a fresh set of roots as they were
// saved: settings, a fresh start, "load", settings again, equal.
#include <gtest/gtest.h>

#include <string>

#include "LogRecorder.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "core/MySqlWriter.h"
#include "core/ReaderFile.h"
#include "core/ReaderNet.h"
#include "core/Timers.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/Process.h"
#include "platform/ThreadTracker.h"
#include "support/ChildProcess.h"

namespace korvex {
namespace {

class SettingsRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterNetworkInputs();
        RegisterMySqlWriter();
        RegisterFileInputs();
        Start();
    }
    void TearDown() override {
        Stop();
        RegisterReaderKind("tcp", {});
        RegisterReaderKind("udp", {});
        RegisterWriterKind("mysql", {});
        SetAccessListFactory({});
        SetFileLoader({});
        EXPECT_TRUE(platform::waitForChildren(10000));
    }
    // The roots of the command core, as the daemon creates them.
    void Start() {
        TerminateRequested() = false;
        CreateGlobalAlias();
        CreateGlobalTimerList();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalReaderList();
    }
    // In the order of the daemon's shutdown.
    void Stop() {
        FreeGlobalTimerList();
        FreeGlobalReaderList();
        FreeGlobalWriterList();
        FreeGlobalVariableList();
        FreeGlobalAlias();
        // Last, as the daemon does: writers have threads of their own too.
        EXPECT_TRUE(platform::WaitForTrackedThreads(3000));
    }

    testsupport::TempDir Dir;
};

TEST_F(SettingsRoundTrip, EveryClassLoadsBackAsItWasSaved) {
    const std::string tcpPort = std::to_string(testsupport::FreePort());
    const std::string udpPort = std::to_string(testsupport::FreePort(true));
    const struct {
        const char* Class;
        std::vector<std::string> Setup;
        std::string Saved;  // a line the settings must hold
    } cases[] = {
        {"TAlias", {"alias.add greet echo hello there", "alias.add s gameserver.s1"}, "alias.set \"s\" \"gameserver.s1\"\n"},
        {"TVariable", {"var.set colour deep blue", "var.set OnShutdown echo bye"}, "var.set \"colour\" \"deep blue\"\n"},
        {"TWriterStdOut",
         {"log.add out stdout", "log.out.timestamp enable", "log.out.timestampformat \"hh:nn ss\"", "log.out.disable"},
         "log.out.TimeStampFormat \"hh:nn ss\"\n"},
        {"TWriterFile", {"log.add f file " + Dir.File("a.log")}, "log.add f file " + Dir.File("a.log") + "\n"},
        {"TWriterUdp", {"log.add u udp 127.0.0.1 " + udpPort}, "log.add u udp 127.0.0.1 " + udpPort + "\n"},
        {"TWriterMySql",
         {"var.set sql_command true", "log.add m mysql h,3306,u,pw,db,T \"INSERT %message\""},
         "log.add m mysql h,3306,u,pw,db,T \"INSERT %message\""},
        {"TReaderTcp",
         {"input.add n tcp " + tcpPort + " 127.0.0.1", "input.n.password pw", "input.n.defaultroot var",
          "input.n.access.deny 10.0.0.1 10.0.0.9", "input.n.log.add f file " + Dir.File("n.log"), "input.n.enable"},
         "input.\"n\".defaultroot \"var\"\n"},
        {"TReaderUdp", {"input.add d udp " + udpPort, "input.d.access.denyall", "input.d.access.allow 127.0.0.1"},
         "input.\"d\".access.deny 0.0.0.0 127.0.0.0\n"},
        {"TTimeri",
         {"timer.add t1 3 60 echo tick", "timer.t1.DestroyWhenDone 0", "timer.t1.log.add f file " + Dir.File("t.log"),
          "timer.t1.start"},
         "timer.add t1 3 60 \"echo tick\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Class);
        for (const auto& line : c.Setup) Execute(line, nullptr);
        // The default "sql_args" holds double quotes, which no value read
        // back keeps; the client gets the same arguments either way.
        const std::string saved = StrRep(Settings(), "--execute=\"%command\"", "--execute=%command");
        EXPECT_NE(saved.find(c.Saved), std::string::npos) << saved;
        const std::string file = Dir.File(std::string(c.Class) + ".cfg");
        Execute("save " + file, nullptr);

        Stop();
        Start();
        Execute("load " + file, nullptr);
        EXPECT_EQ(Settings(), saved);
        Stop();
        Start();
    }
}

// Values that no command could set (a script's, a server's) with what would
// end the quoted word or the line: each loads back as one command.
TEST_F(SettingsRoundTrip, AValueNeverLoadsAsASecondCommand) {
    const struct {
        const char* Name;
        std::string Value;
        std::string Loaded;
    } cases[] = {
        {"QuoteThenSemicolon", "evil\";var.set pwned yes;\"", "evil;var.set pwned yes;"},
        {"CarriageReturn", "evil\rvar.set pwned yes", "evil var.set pwned yes"},
        {"LineFeed", "evil\nvar.set pwned yes", "evil var.set pwned yes"},
        {"Nul", std::string("evil\0var.set pwned yes", 22), "evil var.set pwned yes"},
        {"QuotesAroundBlanks", "a \"b c\" d", "a b c d"},
        {"CommentStart", "\"//x\";var.set pwned yes", "//x;var.set pwned yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        GetGlobalVariableList()->SetPair("v", c.Value);
        GetGlobalAlias()->SetPair("a", c.Value);
        const std::string file = Dir.File(std::string(c.Name) + ".cfg");
        Execute("save " + file, nullptr);
        Stop();
        Start();
        Execute("load " + file, nullptr);
        EXPECT_EQ(Execute("var pwned", nullptr), "Unset variable pwned");
        EXPECT_EQ(Execute("var v", nullptr), c.Loaded);
        EXPECT_EQ(Execute("alias.a", nullptr), c.Loaded);
        Stop();
        Start();
    }
}

}  // namespace
}  // namespace korvex
