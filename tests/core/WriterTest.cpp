#include "core/Writer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/TestUtil.h"
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "CoreFixtures.h"
#include "core/Command.h"
#include "base/Exceptions.h"

namespace korvex {
namespace {

using testing::CommandFixture;

struct TLine {
    std::string Text;
    int Type;
    bool operator==(const TLine& o) const { return Text == o.Text && Type == o.Type; }
};

class TRecorder : public TWriter {
public:
    explicit TRecorder(const std::string& name, std::vector<std::string>* order = nullptr) : FOrder(order) {
        Name = name;
    }
    void WriteRaw(const std::string& line, int type) override {
        Lines.push_back({line, type});
        if (FOrder) FOrder->push_back(Name);
    }
    std::string Info() override { return "Recorder"; }
    std::vector<TLine> Lines;

private:
    std::vector<std::string>* FOrder;
};

class TFailing : public TWriter {
public:
    TFailing() { Name = "failing"; }
    void WriteRaw(const std::string&, int) override {
        if (Down) throw EWriteError("disk full");
    }
    std::string Info() override { return "Failing"; }
    bool Down = true;
};

using testsupport::ReadFile;

class WriterCommands : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        CreateGlobalWriterList();
        Dir = std::filesystem::temp_directory_path() / ("korvex-log-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override {
        FreeGlobalWriterList();
        std::filesystem::remove_all(Dir);
        CommandFixture::TearDown();
    }
    std::filesystem::path Dir;
};

TEST_F(WriterCommands, CommandTable) {
    const std::string missingDir = (Dir / "no" / "such" / "x.log").string();
    struct Case {
        std::string Line;
        std::string Answer;
    } cases[] = {
        {"log", "Logger 0 Writer(s):\n 0 logger(s)"},
        {"log.add", "bad param count"},
        {"log.add a", "bad param count"},
        {"log.add out stdout", "log.out"},
        {"log.add OUT stdout", "Writer by that name already exists"},
        {"log.add more StdOut ignored words", "log.more"},
        {"log.add f file", "bad param count"},
        {"log.add f file a b", "bad param count"},
        {"log.add u udp 127.0.0.1", "bad param count"},
        {"log.add x carrier pigeon", ""},
        {"log.add r velmor host 1 pw", ""},
        {"log.add m mysql", "bad param count"},
        {"log.add u udp 127.0.0.1 notaport", "Failed to create writer EConvertError 'notaport' is not a valid integer value"},
        {"log.add u udp 127.0.0.1 0", "Failed to create writer ESocketError Invalid UDP port 0"},
        {"log.list", "[1] out\n[2] more\n"},
        {"log.count", "2"},
        {"log.self", "log"},
        {"log.more.destroy", "more destoyed"},
        {"log.out", "Writer \"out\" Standard out [Enabled]"},
        {"log.OUT.info", "Writer \"out\" Standard out [Enabled]"},
        {"log.out.self", "log.out"},
        {"log.[1].self", "log.out"},
        {"log.[7]", "Writer by ID 7 not found"},
        {"log.[x]", "unknown Command"},
        {"log.nosuch", "unknown Command"},
        {"log.out.disable", "disabled"},
        {"log.out", "Writer \"out\" Standard out [Disabled]"},
        {"log.out.Enable", "enabled"},
        {"log.out.timestamp", "disabled"},
        {"log.out.timestamp maybe", "use either enable or disable"},
        {"log.out.timestamp a b", "bad param count"},
        {"log.out.TimeStamp ENABLE", "enabled"},
        {"log.out.timestamp", "enabled"},
        {"log.out.timestampformat", "yyyy-mm-dd hh:nn:ss"},
        {"log.out.TimeStampFormat \"hh:nn ss\"", "hh:nn ss"},
        {"log.out.timestampformat a b", "bad param count"},
        {"log.out.name", "out"},
        {"log.out.name a b", "Bad param count"},
        {"log.add other stdout", "log.other"},
        {"log.out.name OTHER", "Writer by \"out\" name already exists"},
        {"log.out.name screen", "Writer name \"out\" changed to \"screen\""},
        {"log.screen.self", "log.screen"},
        {"log.screen.bogus", "unknown Command"},
        {"log.other.destroy", "other destoyed"},
        {"log.add third stdout", "log.third"},
        {"log.list", "[1] screen\n[4] third\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Execute(c.Line, nullptr), c.Answer) << "line: " << c.Line;

    const std::string failed = Execute("log.add f file " + missingDir, nullptr);
    EXPECT_EQ(failed.rfind("Failed to create writer EFCreateError Cannot open file \"" + missingDir + "\".", 0), 0u)
        << failed;
    EXPECT_EQ(Execute("log.count", nullptr), "2");
}

TEST_F(WriterCommands, HelpTables) {
    Execute("log.add out stdout", nullptr);
    EXPECT_EQ(Execute("log.out.help", nullptr),
              "Commands available             Description\n"
              "------------------             -----------\n"
              "Info                           Information\n"
              "self                           Path to self\n"
              "Enable                         Enable Writer\n"
              "Disable                        Disable Writer\n"
              "name <new name>                Change name\n"
              "destroy                        Remove this writer\n"
              "write <message>                Write a line\n"
              "TimeStamp <enable/disable>     Use time stamp\n"
              "TimeStampFormat <formatstring> Format of time stamp\n");
}

TEST_F(WriterCommands, InfoSettingsAndTheirRoundTrip) {
    const std::string file = (Dir / "a.log").string();
    Execute("log.add out stdout", nullptr);
    Execute("log.add f file " + file, nullptr);
    Execute("log.out.timestamp enable", nullptr);
    Execute("log.out.timestampformat \"hh:nn ss\"", nullptr);
    Execute("log.f.disable", nullptr);
    EXPECT_EQ(Execute("log", nullptr),
              "Logger 2 Writer(s):\n[1]      Standard out\n[2]      to file \"" + file + "\"\n 2 logger(s)");
    const std::string settings = "log.add out stdout\n"
                                 "log.out.TimeStamp enable\n"
                                 "log.out.TimeStampFormat \"hh:nn ss\"\n"
                                 "log.out.enable\n"
                                 "\n"
                                 "log.add f file " +
                                 file +
                                 "\n"
                                 "log.f.TimeStamp disable\n"
                                 "log.f.TimeStampFormat \"yyyy-mm-dd hh:nn:ss\"\n"
                                 "log.f.disable\n"
                                 "\n";
    EXPECT_EQ(GetWriterList()->Settings(), settings);
    const std::string dump = Settings();
    EXPECT_NE(dump.find("// Main Logger settings //\nlog.add out stdout\n"), std::string::npos);

    Execute("log.out.destroy", nullptr);
    Execute("log.f.destroy", nullptr);
    for (const auto& line : SplitLines(settings)) Execute(line, nullptr);
    EXPECT_EQ(GetWriterList()->Settings(), settings);
}

TEST_F(WriterCommands, AllRunsFromTheLastWriterToTheFirst) {
    Execute("log.add a stdout", nullptr);
    Execute("log.add b stdout", nullptr);
    EXPECT_EQ(Execute("log.all.self", nullptr), "[2] b\n    log.b\n\n[1] a\n    log.a\n\n");
    EXPECT_EQ(Execute("log.all.destroy", nullptr), "[2] b\n    b destoyed\n\n[1] a\n    a destoyed\n\n");
    EXPECT_EQ(Execute("log.count", nullptr), "0");
}

TEST(WriterList, LinesReachEveryWriterWithTheirType) {
    TWriterList list;
    list.Writeln("nobody listens", MSG_GENERAL);
    auto* a = new TRecorder("a");
    auto* b = new TRecorder("b");
    ASSERT_TRUE(list.Add(a));
    ASSERT_TRUE(list.Add(b));
    TRecorder clash("A");
    EXPECT_FALSE(list.Add(&clash));
    EXPECT_EQ(a->Id, 1);
    EXPECT_EQ(b->Id, 2);

    const int types[] = {MSG_GENERAL, MSG_LINE_SENT, MSG_ERROR, MSG_CLIENT_CONNECT, MSG_FTP_UPLOAD, MSG_SCRIPT_OUTPUT};
    for (int type : types) list.Writeln("t" + std::to_string(type), type);
    ASSERT_EQ(a->Lines.size(), std::size(types));
    for (std::size_t i = 0; i < std::size(types); ++i)
        EXPECT_EQ(a->Lines[i], (TLine{"t" + std::to_string(types[i]), types[i]}));
    EXPECT_EQ(a->Lines, b->Lines);

    EXPECT_EQ(b->Run({"disable"}, {}, ""), "disabled");
    list.Writeln("missed", MSG_GENERAL);
    EXPECT_EQ(b->Run({"enable"}, {}, ""), "enabled");
    list.Writeln("seen", MSG_GENERAL);
    EXPECT_EQ(b->Lines.back().Text, "seen");
    EXPECT_EQ(b->Lines.size(), a->Lines.size() - 1);
}

TEST(WriterList, AFailingWriterStopsNoOther) {
    TWriterList list;
    auto* first = new TRecorder("first");
    auto* last = new TRecorder("last");
    list.Add(first);
    list.Add(new TFailing);
    list.Add(last);
    ::testing::internal::CaptureStdout();
    list.Writeln("line", MSG_GENERAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR EWriteError disk full\n");
    EXPECT_EQ(first->Lines.size(), 1u);
    EXPECT_EQ(last->Lines.size(), 1u);
    // Under the "write" command the error ends the command instead.
    EXPECT_THROW(list.Run({"write"}, {"x"}, "x"), EWriteError);
}

// A full disk: the first failure is told, the flood of lost lines is not.
TEST(WriterList, AWriterOnAFullDiskTellsItsFailureOnceNotPerLine) {
    TWriterList list;
    list.SetPath("log");
    ASSERT_TRUE(list.Add(new TWriterFile("/dev/full")));
    list.Writer(0)->Name = "full";
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 5000; ++i) list.Writeln("line " + std::to_string(i), MSG_GENERAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR EWriteError Write error: No space left on device\n");

    // The end of a streak is told once, with its count; a disabled writer
    // delivers nothing and ends none.
    auto* failing = new TFailing;
    ASSERT_TRUE(list.Add(failing));
    list.Writer(0)->Enabled = false;
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) list.Writeln("lost", MSG_GENERAL);
    failing->Enabled = false;
    list.Writeln("not delivered", MSG_GENERAL);
    failing->Enabled = true;
    failing->Down = false;
    list.Writeln("works", MSG_GENERAL);
    list.Writeln("works", MSG_GENERAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR EWriteError disk full\n"
              "Writer log.failing: working again, 3 line(s) lost in all\n");
}

TEST(WriterList, WriteCommandsAndOrder) {
    TWriterList list;
    list.SetPath("obj.log");
    std::vector<std::string> order;
    auto* a = new TRecorder("a", &order);
    auto* b = new TRecorder("b", &order);
    list.Add(a);
    list.Add(b);
    EXPECT_EQ(list.Run({"write"}, {"hello", "there"}, "hello  there"), "Message sent");
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(a->Lines.back(), (TLine{"hello  there", MSG_GENERAL}));
    EXPECT_EQ(list.Run({"a", "write"}, {"x"}, "x"), "Message sent to Recorder");
    EXPECT_EQ(a->Lines.back(), (TLine{"x", MSG_GENERAL}));
    EXPECT_EQ(list.Run({"b", "self"}, {}, ""), "obj.log.b");
}

TEST(WriterList, TimeStampsUseEachWritersFormat) {
    TWriterList list;
    auto* plain = new TRecorder("plain");
    auto* stamped = new TRecorder("stamped");
    auto* literal = new TRecorder("literal");
    list.Add(plain);
    list.Add(stamped);
    list.Add(literal);
    stamped->Run({"timestamp"}, {"enable"}, "enable");
    literal->Run({"timestamp"}, {"enable"}, "enable");
    literal->Run({"timestampformat"}, {"'at' yyyy"}, "\"'at' yyyy\"");
    list.Writeln("event", MSG_CLIENT_EVENT);
    EXPECT_EQ(plain->Lines.at(0).Text, "event");
    EXPECT_TRUE(std::regex_match(stamped->Lines.at(0).Text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d event)")))
        << stamped->Lines.at(0).Text;
    EXPECT_TRUE(std::regex_match(literal->Lines.at(0).Text, std::regex(R"(at \d{4} event)")))
        << literal->Lines.at(0).Text;
    EXPECT_EQ(literal->Lines.at(0).Type, MSG_CLIENT_EVENT);
}

TEST(WriterList, DeliveryWaitsForTheListsLock) {
    TWriterList list;
    auto* rec = new TRecorder("rec");
    list.Add(rec);
    std::atomic<bool> delivered{false};
    list.Lock().Enter();
    std::thread logger([&] {
        list.Writeln("later", MSG_GENERAL);
        delivered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(rec->Lines.empty());
    list.Lock().Leave();
    logger.join();
    EXPECT_EQ(rec->Lines.size(), 1u);
}

TEST(WriterList, StandardOutputWriter) {
    TWriterList list;
    list.Add(new TWriterStdOut);
    ::testing::internal::CaptureStdout();
    list.Writeln("to the console", MSG_GENERAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to the console\n");
}

class FileWriter : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = std::filesystem::temp_directory_path() / ("korvex-file-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
        File = (Dir / "shared.log").string();
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::filesystem::path Dir;
    std::string File;
};

TEST_F(FileWriter, AppendsAndCreatesWithModeAndCloseOnExec) {
    std::ofstream(File) << "old line\n";
    std::filesystem::permissions(File, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TWriterFile existing(File);
    existing.Writeln("new line", MSG_GENERAL);
    EXPECT_EQ(ReadFile(File), "old line\nnew line\n");

    const mode_t old = ::umask(022);
    const std::string fresh = (Dir / "fresh.log").string();
    auto writer = std::make_unique<TWriterFile>(Dir.string() + "\\fresh.log");
    ::umask(old);
    EXPECT_EQ(writer->FileName(), fresh);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(writer->Info(), "to file \"" + fresh + "\"");

    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) != fresh) continue;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ++checked;
    }
    EXPECT_EQ(checked, 1);
}

TEST_F(FileWriter, TwoWritersOnOneFileNeverInterleaveLines) {
    TWriterList listA, listB;
    listA.Add(new TWriterFile(File));
    listB.Add(new TWriterFile(File));
    const std::string a(3000, 'a'), b(3000, 'b');
    auto run = [](TWriterList& list, const std::string& text) {
        for (int i = 0; i < 200; ++i) list.Writeln(text, MSG_GENERAL);
    };
    std::thread ta(run, std::ref(listA), std::cref(a));
    std::thread tb(run, std::ref(listB), std::cref(b));
    ta.join();
    tb.join();
    std::istringstream in(ReadFile(File));
    std::string line;
    int as = 0, bs = 0;
    while (std::getline(in, line)) {
        if (line == a)
            ++as;
        else if (line == b)
            ++bs;
        else
            ADD_FAILURE() << "mixed line of " << line.size() << " bytes";
    }
    EXPECT_EQ(as, 200);
    EXPECT_EQ(bs, 200);
}

TEST(UdpWriter, SendsOneDatagramPerLineToALoopbackSocket) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    TWriterList list;
    list.SetPath("log");
    EXPECT_EQ(list.Run({"add"}, {"u", "udp", "127.0.0.1", std::to_string(port)}, ""), "log.u");
    EXPECT_EQ(list.Run({"u"}, {}, ""), "Writer \"u\" UDP to 127.0.0.1:" + std::to_string(port) + " [Enabled]");
    EXPECT_EQ(list.Settings().rfind("log.add u udp 127.0.0.1 " + std::to_string(port) + "\nlog.u.TimeStamp", 0), 0u);
    list.Writeln("first line", MSG_GENERAL);
    list.Writeln("second", MSG_ERROR);

    for (const char* expected : {"first line", "second"}) {
        pollfd pfd{sock, POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
        char buf[256];
        const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), expected);
    }
    ::close(sock);
}

TEST(MaskPasswords, ReceivedLinesHideEveryPassword) {
    struct Case {
        const char* Line;
        const char* Logged;
    } cases[] = {
        {"input.tcp.password secret", "input.tcp.password *****"},
        {"input.\"Console\".PASSWORD \"my secret\"", "input.\"Console\".PASSWORD *****"},
        {"log.r.password a b", "log.r.password ***** *****"},
        {"log.add m mysql h,3306,u,pw,db,t:h2,3307,u2,pw2,db2 \"INSERT x\"",
         "log.add m mysql h,3306,u,*****,db,t:h2,3307,u2,*****,db2 \"INSERT x\""},
        {"log.add m mysql ,h,,3306,u,pw", "log.add m mysql ,h,,3306,u,*****"},
        {"gameserver.s1.RconPassword abc", "gameserver.s1.RconPassword *****"},
        {"gameserver.s1.var.set RconPassword abc def", "gameserver.s1.var.set RconPassword ***** *****"},
        {"var RconPassword abc", "var RconPassword *****"},
        {"echo a; input.x.password p;echo b", "echo a; input.x.password *****;echo b"},
        {"echo password is here", "echo password is here"},
        {"log.add r velmor host", "log.add r velmor host"},
        {"log.add out stdout", "log.add out stdout"},
        {"input.x.password", "input.x.password"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskPasswords(c.Line), c.Logged) << c.Line;

    TWriterList list;
    auto* rec = new TRecorder("rec");
    list.Add(rec);
    list.Writeln("input.x.password p", MSG_LINE_RECEIVED);
    list.Writeln("input.x.password p", MSG_LINE_SENT);
    EXPECT_EQ(rec->Lines.at(0), (TLine{"input.x.password *****", MSG_LINE_RECEIVED}));
    EXPECT_EQ(rec->Lines.at(1).Text, "input.x.password p");
}

// The command line inside a command that runs one, now or later, is masked
// as a line of its own; so is the setting a game's console line gives.
TEST(MaskPasswords, CommandsThatRunACommandAndGameConsoleLines) {
    const struct {
        const char* Line;
        const char* Logged;
    } cases[] = {
        {"if 1 gameserver.s1.rconpassword PwB2", "if 1 gameserver.s1.rconpassword *****"},
        {"IFNOT 0 gs.s1.rconpassword PwB2", "IFNOT 0 gs.s1.rconpassword *****"},
        {"if yes gs.s1.var.set RconPassword PwC3", "if yes gs.s1.var.set RconPassword *****"},
        {"if 1 \"gs.s1.rconpassword PwB2\"", "if 1 \"gs.s1.rconpassword *****\""},
        {"ifn no if 1 input.x.password Pw", "ifn no if 1 input.x.password *****"},
        {"if 1 echo a; if 1 input.x.password Pw", "if 1 echo a; if 1 input.x.password *****"},
        {"if 1 \"echo a; input.x.password Pw\"", "if 1 \"echo a; input.x.password *****\""},
        {"gs.s1.var.set OnStatus \"gs.s1.rconpassword Pw\"", "gs.s1.var.set OnStatus \"gs.s1.rconpassword *****\""},
        {"alias.set a echo `input.x.password Pw' done", "alias.set a echo `input.x.password *****' done"},
        {"alias.set a gs.s1.rconpassword Pw", "alias.set a gs.s1.rconpassword *****"},
        {"timer.add t 1 10 input.x.password Pw", "timer.add t 1 10 input.x.password *****"},
        {"var.eval x if 1 gs.s1.rconpassword Pw", "var.eval x if 1 gs.s1.rconpassword *****"},
        {"qvServer.LoadIllegalFiles var.set rconpassword Pw", "qvServer.LoadIllegalFiles var.set rconpassword *****"},
        {"gameserver.s1.rcon rcon_password PwD4", "gameserver.s1.rcon rcon_password *****"},
        {"gs.s1.rcon sv_password \"PwE5 x\"", "gs.s1.rcon sv_password *****"},
        {"gs.s1.rconnb set g_password PwF", "gs.s1.rconnb set g_password *****"},
        {"gs.s1.rcon.set sv_password PwG", "gs.s1.rcon.set sv_password *****"},
        {"gs.s1.rcon.rcon_password PwH", "gs.s1.rcon.rcon_password *****"},
        {"gs.s1.rcon say hi; gs.s1.rcon rcon_password PwI", "gs.s1.rcon say hi; gs.s1.rcon rcon_password *****"},
        // The game splits at a tab as at a blank.
        {"gs.s1.rcon rcon_password\tPwJ", "gs.s1.rcon rcon_password *****"},
        {"gs.s1.rcon set\tsv_password\tPwK", "gs.s1.rcon set\tsv_password *****"},
        // A trigger or a timer's command set by its own name.
        {"gs.s1.OnStatus gs.s1.rconpassword PwL", "gs.s1.OnStatus gs.s1.rconpassword *****"},
        {"gs.s1.var OnStatus \"if 1 input.x.password PwM\"", "gs.s1.var OnStatus \"if 1 input.x.password *****\""},
        {"timer.t.command gs.s1.rconpassword PwN", "timer.t.command gs.s1.rconpassword *****"},
        {"gs.s1.rcon status", "gs.s1.rcon status"},
        {"gs.s1.rcon rcon_password", "gs.s1.rcon rcon_password"},
        {"if 1 echo hi", "if 1 echo hi"},
        {"echo if 1 input.x.password Pw", "echo if 1 input.x.password Pw"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskPasswords(c.Line), c.Logged) << c.Line;

    std::string deep = "input.x.password Pw";
    for (int i = 0; i < 40; ++i) deep = "if 1 " + deep;
    EXPECT_EQ(MaskPasswords(deep).find("Pw"), std::string::npos);
    EXPECT_TRUE(NamesPassword(deep));
}

TEST(MaskPasswords, AnswersAreMaskedWholeOrLineByLine) {
    const struct {
        const char* Line;
        TAnswerMask Mask;
    } cases[] = {
        {"if 1 gameserver.s1.rconpassword", TAnswerMask::Whole},
        {"ifnot 0 gs.s1.rconpassword", TAnswerMask::Whole},
        {"gs.s1.rcon rcon_password", TAnswerMask::Whole},  // the server shows it
        {"gs.s1.rcon.sv_password", TAnswerMask::Whole},
        {"echo `gs.s1.rconpassword'", TAnswerMask::Whole},
        {"settings", TAnswerMask::ByLine},
        {"gameserver.s1.settings", TAnswerMask::ByLine},
        {"ftpupload.settings", TAnswerMask::ByLine},
        {"if 1 settings", TAnswerMask::ByLine},
        {"gs.s1.var.list", TAnswerMask::ByLine},
        {"alias.list", TAnswerMask::ByLine},
        {"settings.save x.cfg", TAnswerMask::None},
        {"echo settings", TAnswerMask::None},
        {"gs.s1.rcon status", TAnswerMask::None},
    };
    for (const auto& c : cases) EXPECT_EQ(AnswerMask(c.Line), c.Mask) << c.Line;

    const std::string dump =
        "// Game Server settings //\n"
        "gameserver.add s1\n"
        "gameserver.s1.var.set \"RconPassword\" \"PwN\"\n"
        "    log.add m mysql h,3306,u,PwO,db,t\n"
        "gameserver.s1.var.set \"OnStatus\" \"input.x.password PwP\"\n";
    EXPECT_EQ(MaskedAnswer(dump, TAnswerMask::ByLine),
              "// Game Server settings //\n"
              "gameserver.add s1\n"
              "gameserver.s1.var.set \"RconPassword\" *****\n"
              "    log.add m mysql h,3306,u,*****,db,t\n"
              "gameserver.s1.var.set \"OnStatus\" \"input.x.password *****\"\n");
    EXPECT_EQ(MaskedAnswer(dump, TAnswerMask::Whole), "*****");
    EXPECT_EQ(MaskedAnswer("\"RconPassword\"=\"PwQ\"\n    \"OnStatus\"=\"input.x.password PwR\"\n\"Map\"=\"a=b\"\n",
                           TAnswerMask::ByLine),
              "\"RconPassword\"=\"*****\"\n    \"OnStatus\"=\"input.x.password *****\"\n\"Map\"=\"a=b\"\n");
    EXPECT_EQ(MaskedAnswer(dump, TAnswerMask::None), dump);
}

// What an inner answer held (a peer's text, a password's answer), the answer
// around it holds too; a line with control characters of its own is logged
// printable; what a closed answer held is gone for the next.
TEST(MaskPasswords, AnswerNotesReachTheAnswersAroundThem) {
    {
        TAnswerNotes outer;
        {
            TAnswerNotes inner;
            EXPECT_FALSE(inner.For("echo", TAnswerMask::None).Outside);
            NoteOutsideAnswer();
            EXPECT_TRUE(inner.For("echo", TAnswerMask::None).Outside);
        }
        {
            TAnswerNotes inner;
            NotePasswordAnswer();
        }
        const TAnswerLogging how = outer.For("load x.cfg", TAnswerMask::None);
        EXPECT_TRUE(how.Outside);
        EXPECT_EQ(how.Mask, TAnswerMask::Whole);
        EXPECT_EQ(LoggedAnswer("a\nb", how), "*****");
        EXPECT_EQ(LoggedAnswer("a\nb", {TAnswerMask::None, true}), "a?b");
    }
    TAnswerNotes next;
    EXPECT_FALSE(next.For("echo", TAnswerMask::None).Outside);
    EXPECT_TRUE(next.For("echo a\rb", TAnswerMask::None).Outside);
    EXPECT_EQ(next.For("echo", TAnswerMask::ByLine).Mask, TAnswerMask::ByLine);
    EXPECT_EQ(MaskedReason("530 Login\x1b[2J failed for pw\r\nnext", "pw"), "530 Login?[2J failed for *****");
}

TEST(MaskPasswords, RegisteredCommandPositions) {
    RegisterCommandPassword("ftpupload.add", 4);
    RegisterCommandPassword("ftpupload.add", 4);
    const struct {
        const char* Line;
        const char* Logged;
    } cases[] = {
        {"ftpupload.add f host 21 user secret /dir", "ftpupload.add f host 21 user ***** /dir"},
        {"FtpUpload.ADD f host 21 user \"a secret\" /dir", "FtpUpload.ADD f host 21 user ***** /dir"},
        // Typed under the root "ftpupload".
        {"add f host 21 user secret", "add f host 21 user *****"},
        {"ftpupload.add f host 21 user", "ftpupload.add f host 21 user"},
        {"log.add f host 21 user secret", "log.add f host 21 user secret"},
        {"echo a; ftpupload.add f h 21 u s", "echo a; ftpupload.add f h 21 u *****"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskPasswords(c.Line), c.Logged) << c.Line;
}

}  // namespace
}  // namespace korvex
