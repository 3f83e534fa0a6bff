#include "game/RconWriters.h"

#include <gtest/gtest.h>

#include "base/CritSection.h"
#include "base/Exceptions.h"
#include "core/Writer.h"
#include "tests/core/CoreFixtures.h"
#include "tests/support/FakeQuakeServer.h"

namespace korvex {
namespace {

using testing::CommandFixture;

// The writers send on their own threads: what the list was given is sent
// (or given up) once this returns.
void WaitSent(TWriterList& list) {
    for (int i = 0; i < list.Count(); ++i) {
        if (auto* rcon = dynamic_cast<TWriterRcon*>(list.Writer(i))) {
            ASSERT_TRUE(rcon->WaitSent(10000)) << rcon->Name;
        }
    }
}

void WriteAndWait(const std::string& line) {
    GetWriterList()->Writeln(line, MSG_GENERAL);
    WaitSent(*GetWriterList());
}

TEST(RconWriters, EveryKindIsCreatedAndVelmorDeliversLinesAsRconCommands) {
    RegisterRconWriters();
    testsupport::FakeQuakeServer server;
    TLockHold hold(GlobalCommandLock());
    TWriterList list;
    list.SetPath("log");
    const std::string port = std::to_string(server.Port());
    for (const char* kind : {"gorvin", "mohaarcon", "jaskel", "lumbra"}) {
        std::string name = std::string("w_") + kind;
        EXPECT_EQ(list.Run({"add"}, {name, kind, "127.0.0.1", port, "secret"}, ""), "log." + name) << kind;
    }
    EXPECT_EQ(list.Run({"add"}, {"q", "VELMOR", "127.0.0.1", port, "secret"}, ""), "log.q");
    EXPECT_EQ(list.Run({"add"}, {"short", "velmor", "127.0.0.1", port}, ""), "bad param count");
    // Only the velmor writer should talk to this server: drop the others first.
    for (const char* kind : {"gorvin", "mohaarcon", "jaskel", "lumbra"}) list.Remove(list.FindByName(std::string("w_") + kind));
    list.Writeln("hello there", 0);
    WaitSent(list);
    ASSERT_EQ(server.Commands().size(), 1u);
    EXPECT_EQ(server.Commands()[0], "hello there");
    EXPECT_NE(list.Settings().find("log.add q velmor 127.0.0.1 " + port + " secret"), std::string::npos);
}

// The global writer list with the rcon kinds known but creating nothing, as
// the writer list's own tests have it for the core's kinds.
class WriterCommands : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        CreateGlobalWriterList();
        for (const char* kind : {"gorvin", "velmor", "mohaarcon", "jaskel", "lumbra"}) RegisterRconWriterKind(kind, {});
    }
    void TearDown() override {
        FreeGlobalWriterList();
        CommandFixture::TearDown();
    }
};

TEST_F(WriterCommands, CountsHelpAndPasswordsOfTheRconKinds) {
    struct Case {
        std::string Line;
        std::string Answer;
    } cases[] = {
        {"log.add r velmor host 1", "bad param count"},
        {"log.add r velmor host 1 pw", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Execute(c.Line, nullptr), c.Answer) << "line: " << c.Line;

    EXPECT_EQ(Execute("log.help", nullptr),
              "Commands available                     Description\n"
              "------------------                     -----------\n"
              "add <name> stdout                      add standard out logger\n"
              "add <name> file <filename>             add file logger\n"
              "add <name> mysql <host,port,user,pass,db,table:host...> [querystr] [InitQuery]\n"
              "add <name> udp <host> <port>           add udp logger\n"
              "add <name> gorvin <host> <port> <pwd>  add Half-Life rcon logger\n"
              "add <name> velmor <host> <port> <pwd>  add Enemy-Territory rcon logger\n"
              "add <name> mohaarcon <hst> <prt> <pw>  add MOHAA rcon logger\n"
              "add <name> jaskel <host> <port> <pw>   add Call of Duty rcon logger\n"
              "add <name> lumbra <host> <port> <pwd>  add Quake 3 rcon logger\n"
              "info                                   Information\n"
              "write <message>                        Write message to log\n"
              "self                                   Path to self\n"
              "list                                   List of loggers\n"
              "count                                  Return number of loggers\n"
              "all                                    Return all writers\n"
              "<name>                                 Return writer by name\n"
              "\n");

    struct MaskCase {
        const char* Line;
        const char* Logged;
    } masks[] = {
        {"log.add r velmor host 27960 pw", "log.add r velmor host 27960 *****"},
        {"log add r GORVIN host 27015 pw extra", "log add r GORVIN host 27015 ***** extra"},
    };
    for (const auto& c : masks) EXPECT_EQ(MaskPasswords(c.Line), c.Logged) << c.Line;
}

class TFakeRcon : public TRconLineSender {
public:
    struct TSent {
        std::string Command, Password;
    };
    explicit TFakeRcon(std::vector<TSent>* sent, bool fail) : FSent(sent), FFail(fail) {}
    void SendCommand(const std::string& command, const std::string& password) override {
        if (FFail) throw ESocketError("no answer");
        FSent->push_back({command, password});
    }

private:
    std::vector<TSent>* FSent;
    bool FFail;
};

TEST_F(WriterCommands, RconWritersThroughARegisteredKind) {
    std::vector<TFakeRcon::TSent> sent;
    std::string boundTo;
    RegisterRconWriterKind("velmor", [&](const std::string& host, int port) {
        boundTo = host + ":" + std::to_string(port);
        return std::make_unique<TFakeRcon>(&sent, false);
    });
    RegisterRconWriterKind("lumbra", [&](const std::string&, int) { return std::make_unique<TFakeRcon>(&sent, true); });

    EXPECT_EQ(Execute("log.add r VELMOR 127.0.0.1 27960 s3cret", nullptr), "log.r");
    EXPECT_EQ(boundTo, "127.0.0.1:27960");
    EXPECT_EQ(GetWriterList()->FindByName("r")->ClassName(), "TWriterVelmor");
    EXPECT_EQ(Execute("log.add bad velmor 127.0.0.1 port pw", nullptr),
              "Failed to create writer EConvertError 'port' is not a valid integer value");
    EXPECT_EQ(Execute("log.add q lumbra 127.0.0.1 27961 pw", nullptr), "log.q");

    WriteAndWait("say hello");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Command, "say hello");
    EXPECT_EQ(sent[0].Password, "s3cret");

    struct Case {
        const char* Line;
        const char* Answer;
    } cases[] = {
        {"log.r", "Writer \"r\" Rcon writer to 127.0.0.1:27960 [Enabled]"},
        {"log.r.password", "Password is set"},
        {"log.r.password a b", "Too many parameters"},
        {"log.r.Password n3w", "Password set"},
        {"log.r.host", "127.0.0.1"},
        {"log.r.port", "27960"},
        {"log.r.port a b", "Too many parameters"},
        {"log.r.disable", "disabled"},
        {"log.r.name rc", "Writer name \"r\" changed to \"rc\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Execute(c.Line, nullptr), c.Answer) << c.Line;
    WriteAndWait("dropped");
    EXPECT_EQ(sent.size(), 1u);
    Execute("log.rc.enable", nullptr);
    WriteAndWait("again");
    EXPECT_EQ(sent.back().Password, "n3w");

    EXPECT_EQ(GetWriterList()->FindByName("rc")->Settings().rfind("log.add rc velmor 127.0.0.1 27960 n3w\nlog.rc.", 0), 0u);
    const std::string help = Execute("log.rc.help", nullptr);
    EXPECT_EQ(help, GetWriterList()->FindByName("rc")->TWriter::Help() +
                        "Password <new password>        Var: Password\n"
                        "Host                           Get Host\n"
                        "Port                           Get Port\n"
                        "\n");
    EXPECT_EQ(Execute("log.rc.destroy", nullptr), "rc destoyed");

    TWriterRcon bare("velmor", "h", 1, "", nullptr);
    EXPECT_EQ(bare.Run({"password"}, {}, ""), "No password set");

    RegisterRconWriterKind("velmor", {});
    RegisterRconWriterKind("lumbra", {});
    EXPECT_EQ(Execute("log.add r2 velmor 127.0.0.1 27960 pw", nullptr), "");
}


TEST_F(WriterCommands, ALogLineReachesTheServerAsOneCommand) {
    std::vector<TFakeRcon::TSent> sent;
    RegisterRconWriterKind("gorvin", [&](const std::string&, int) { return std::make_unique<TFakeRcon>(&sent, false); });
    ASSERT_EQ(Execute("log.add r gorvin 127.0.0.1 27015 pw", nullptr), "log.r");
    const std::pair<std::string, std::string> cases[] = {
        {"wrongpw say hi\nkick all\r\nsv_password x", "wrongpw say hi kick all  sv_password x"},
        {"say a; quit", "say a  quit"},
        {std::string("say a\0quit", 10), "say a quit"},
        {"say \"quoted\" stays", "say \"quoted\" stays"},
    };
    for (const auto& [line, command] : cases) {
        sent.clear();
        WriteAndWait(line);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Command, command);
    }
    RegisterRconWriterKind("gorvin", {});
}

TEST_F(WriterCommands, SettingsOfEveryRconKindLoadBackAsTheyWereSaved) {
    RegisterRconWriters();
    testsupport::FakeQuakeServer server;
    const std::string port = std::to_string(server.Port());
    for (const char* kind : {"gorvin", "velmor", "mohaarcon", "jaskel", "lumbra"})
        ASSERT_EQ(Execute(std::string("log.add w_") + kind + " " + kind + " 127.0.0.1 " + port + " pw", nullptr),
                  std::string("log.w_") + kind);
    Execute("log.w_velmor.password n3w", nullptr);
    Execute("log.w_lumbra.disable", nullptr);
    const std::string saved = GetWriterList()->Settings();
    EXPECT_NE(saved.find("log.add w_velmor velmor 127.0.0.1 " + port + " n3w\n"), std::string::npos) << saved;
    FreeGlobalWriterList();
    CreateGlobalWriterList();
    for (const auto& line : SplitLines(saved)) Execute(line, nullptr);
    EXPECT_EQ(GetWriterList()->Settings(), saved);
    EXPECT_EQ(GetWriterList()->FindByName("w_mohaarcon")->ClassName(), "TWriterMOHAARcon");
}

// A sender that fails while `Down` is set.
class TFlakyRcon : public TRconLineSender {
public:
    explicit TFlakyRcon(const bool* down) : FDown(down) {}
    void SendCommand(const std::string&, const std::string& password) override {
        if (*FDown) throw ESocketError("Bad rcon password " + password + " refused");
    }

private:
    const bool* FDown;
};

TEST_F(WriterCommands, AFailingServerIsToldOncePerStreakWithoutThePassword) {
    bool down = true;
    RegisterRconWriterKind("velmor", [&](const std::string&, int) { return std::make_unique<TFlakyRcon>(&down); });
    ASSERT_EQ(Execute("log.add r velmor 127.0.0.1 27960 Zq9Secret", nullptr), "log.r");
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) WriteAndWait("line");
    down = false;
    WriteAndWait("works");
    WriteAndWait("works");
    down = true;
    WriteAndWait("line");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Rcon writer log.r to 127.0.0.1:27960: line not sent: Bad rcon password ***** refused\n"
              "Rcon writer log.r to 127.0.0.1:27960: working again, 3 line(s) lost in all\n"
              "Rcon writer log.r to 127.0.0.1:27960: line not sent: Bad rcon password ***** refused\n");
}

}  // namespace
}  // namespace korvex
