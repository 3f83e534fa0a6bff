#include "core/Reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <thread>

#include "LogRecorder.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "core/Enviroment.h"
#include "base/Exceptions.h"
#include "core/ObjectNode.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"
#include "support/ChildProcess.h"

namespace korvex {
namespace {

using testing::Record;
using testing::WaitUntil;

// An input whose transport is a queue of lines and a list of answers.
class TScriptedReader : public TReader {
public:
    TScriptedReader(bool withThread, bool withConnection) : TReader(withThread, withConnection) {}
    std::string ClassName() const override { return "TScriptedReader"; }

    void Feed(const std::string& line) {
        std::lock_guard<std::mutex> lock(FMutex);
        FLines.push_back(line);
    }
    std::vector<std::string> Written() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FWritten;
    }
    void ReadRaw(std::string& line) override {
        std::lock_guard<std::mutex> lock(FMutex);
        line.clear();
        if (FailReads) throw ESocketError("connection reset");
        if (FLines.empty()) return;
        line = FLines.front();
        FLines.pop_front();
    }
    void WriteRaw(const std::string& line) override {
        std::lock_guard<std::mutex> lock(FMutex);
        FWritten.push_back(line);
    }
    std::string Info() override { return "Scripted"; }

    std::atomic<bool> FailReads{false};

private:
    std::mutex FMutex;
    std::deque<std::string> FLines;
    std::vector<std::string> FWritten;
};

// An input without a thread that is freed by its own Close, as the emulated
// rcon inputs are; "drop <name>" closes another input of its list.
class TFreedOnClose : public TScriptedReader {
public:
    TFreedOnClose() : TScriptedReader(false, false) {}
    void Close(std::string& message) override {
        message = "Closed";
        delete this;
    }
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override {
        if (!Cmd.empty() && Cmd[0] == "drop") {
            if (TReader* other = Parent()->FindByName(Params.at(0))) other->CloseQuietly();
            return "dropped";
        }
        return TScriptedReader::Run(Cmd, Params, ParamStr);
    }
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct LineCase {
    const char* Line;
    const char* Answer;
};

class ReaderTest : public testing::InputRootsFixture {
protected:
    void AfterInputsFreed() override {
        // Closing frees inputs with a thread; these fakes have none.
        TLockHold hold(GlobalCommandLock());
        for (THandle h : FUnthreaded) delete TObject::ResolveAs<TReader>(h);
    }
    void TearDown() override {
        InputRootsFixture::TearDown();
        RegisterReaderKind("udp", {});
    }

    template <class T = TScriptedReader, class... Args>
    T* Add(const std::string& name, Args... args) {
        TLockHold hold(GlobalCommandLock());
        auto* input = new T(args...);
        input->SetName(name);
        EXPECT_TRUE(Inputs->Add(input));
        if (!input->HasThread()) FUnthreaded.push_back(input->Handle());
        return input;
    }
    void Expect(const LineCase* begin, const LineCase* end) {
        for (auto c = begin; c != end; ++c) EXPECT_EQ(Execute(c->Line, nullptr), c->Answer) << "line: " << c->Line;
    }
    std::string Var(const std::string& name) {
        TLockHold hold(GlobalCommandLock());
        return GetGlobalVariableList()->GetPair(name);
    }
    bool ConsoleGone() {
        TLockHold hold(GlobalCommandLock());
        return ConsoleReader() == nullptr && Inputs->Count() == 0;
    }


private:
    std::vector<THandle> FUnthreaded;
};

// A pipe standing in for the console's standard input.
struct TPipe {
    TPipe() { EXPECT_EQ(::pipe(Fd), 0); }
    ~TPipe() {
        CloseWriteEnd();
        ::close(Fd[0]);
    }
    void Write(const std::string& text) { ASSERT_EQ(::write(Fd[1], text.data(), text.size()), (ssize_t)text.size()); }
    void CloseWriteEnd() {
        if (Fd[1] >= 0) ::close(Fd[1]);
        Fd[1] = -1;
    }
    int ReadEnd() const { return Fd[0]; }
    int Fd[2] = {-1, -1};
};

// The console on the pipe, reading, its log recorded.
std::shared_ptr<testing::TRecordedLines> StartRecordedConsole(const TPipe& pipe) {
    StartConsole({}, pipe.ReadEnd());
    std::shared_ptr<testing::TRecordedLines> log;
    {
        TLockHold hold(GlobalCommandLock());
        log = Record(ConsoleReader()->Log());
    }
    StartConsoleThread();
    return log;
}

TEST_F(ReaderTest, PasswordRulesAndWhatTheLogShows) {
    auto* input = Add("Fake", false, true);
    input->SetEnabled(true);
    input->Enviroment().Password = "Secret";
    auto log = Record(input->Log());

    struct Case {
        const char* Line;
        const char* Reply;
        const char* Logged;
    } cases[] = {
        {"Secret echo hi", "hi", "echo hi"},
        {"sECRET echo hi", "hi", "echo hi"},
        {"  Secret   echo  hi", " hi", "echo  hi"},
        {"Secrets echo hi", "Wrong password", "echo hi"},
        {"Secre echo hi", "Wrong password", "echo hi"},
        {"echo hi", "Wrong password", "hi"},
        {"Secret", "Wrong password", ""},
    };
    for (const auto& c : cases) {
        input->Feed(c.Line);
        input->ProcessLine();
        ASSERT_FALSE(input->Written().empty()) << c.Line;
        EXPECT_EQ(input->Written().back(), c.Reply) << c.Line;
        const auto lines = log->Copy();
        ASSERT_GE(lines.size(), 2u) << c.Line;
        EXPECT_EQ(lines[lines.size() - 2], std::make_pair(std::string(c.Logged), MSG_LINE_RECEIVED)) << c.Line;
        EXPECT_EQ(lines.back(), std::make_pair(std::string(c.Reply), MSG_LINE_SENT)) << c.Line;
    }
    for (const auto& line : log->Texts()) EXPECT_EQ(LowerCaseAscii(line).find("secret"), std::string::npos) << line;
    EXPECT_EQ(input->LinesRecv(), 7);
    EXPECT_EQ(input->LinesSent(), 7);
}

// What a peer sends is logged on one line, before and after the input's
// password; a line that sets or reads a password has its answer masked too.
TEST_F(ReaderTest, ReceivedLinesStayOneLineAndPasswordAnswersAreMasked) {
    auto* input = Add("Fake", false, true);
    input->SetEnabled(true);
    input->Enviroment().Password = "pw";
    auto log = Record(input->Log());
    const std::string forged = "\n17.12.2025 00:00:00 FORGED: admin logged in";
    struct Case {
        std::string Line;
        std::string Reply;     // as the peer gets it
        std::string Received;  // logged, type 2
        std::string Sent;      // logged, type 3
    } cases[] = {
        {"pw var.set rconpassword Secr3tRcon", "variable \"rconpassword\" set as \"Secr3tRcon\"",
         "var.set rconpassword *****", "*****"},
        {"pw var.rconpassword", "\"Secr3tRcon\"", "var.rconpassword", "*****"},
        {"pw var rconpassword", "Secr3tRcon", "var rconpassword", "*****"},
        {"pw echo x; var.rconpassword.noquotes", "x\nSecr3tRcon\n", "echo x; var.rconpassword.noquotes", "*****"},
        // The peer's control characters, echoed, are the peer's text in the answer too.
        {"pw echo two\rlines", "two\rlines", "echo two?lines", "two?lines"},
        {"wrongpw say hi" + forged, "Wrong password", "say hi?17.12.2025 00:00:00 FORGED: admin logged in",
         "Wrong password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        input->Feed(c.Line);
        input->ProcessLine();
        ASSERT_FALSE(input->Written().empty());
        EXPECT_EQ(input->Written().back(), c.Reply);
        const auto lines = log->Copy();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], std::make_pair(c.Received, MSG_LINE_RECEIVED));
        EXPECT_EQ(lines.back(), std::make_pair(c.Sent, MSG_LINE_SENT));
    }
    for (const auto& line : log->Texts()) EXPECT_EQ(line.find("Secr3tRcon"), std::string::npos) << line;
}

// An input whose log has no writer makes no log lines; a writer that a line
// adds to it gets that line's answer, masked as any.
TEST_F(ReaderTest, AWriterAddedByTheLineItselfGetsItsAnswerMasked) {
    auto* input = Add("Fake", false, true);
    input->SetEnabled(true);
    Execute("var.set rconpassword Secr3tRcon", nullptr);
    testsupport::TempDir dir;
    const std::string file = dir.File("log.txt");
    input->Feed("echo before");
    input->ProcessLine();
    input->Feed("input.Fake.log.add w file " + file + "; var.rconpassword.noquotes");
    input->ProcessLine();
    const std::vector<std::string> written = {"before", "input.\"Fake\".log.w\nSecr3tRcon\n"};
    EXPECT_EQ(input->Written(), written);
    std::ifstream in(file);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("*****"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Secr3tRcon"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("before"), std::string::npos) << logged;
}

TEST_F(ReaderTest, LinesWithoutPasswordAreLoggedWholeAndEmptyAnswersAreNotWritten) {
    auto* input = Add("Fake", false, true);
    input->SetEnabled(true);
    auto log = Record(input->Log());
    input->Feed("var.set x 1");
    input->ProcessLine();
    input->Feed("null");
    input->ProcessLine();
    input->Feed("load nosuch.cfg");  // no file loader here: the interpreter raises
    input->ProcessLine();
    const std::vector<std::string> written = {"variable \"x\" set as \"1\"",
                                              "ERROR: Loading settings files is not available EInvalidOperation"};
    EXPECT_EQ(input->Written(), written);
    EXPECT_TRUE(log->Has("var.set x 1"));
    EXPECT_TRUE(log->Has("null"));
    EXPECT_EQ(input->LinesRecv(), 3);
    EXPECT_EQ(input->LinesSent(), 2);
}

TEST_F(ReaderTest, ADisabledInputLogsButRunsNothing) {
    auto* input = Add("Fake", false, true);
    auto log = Record(input->Log());
    input->Feed("var.set x 1");
    EXPECT_EQ(input->Readln(), "");
    EXPECT_TRUE(log->Has("var.set x 1"));
    EXPECT_EQ(Var("x"), "");
}

TEST_F(ReaderTest, ATransportFailureGoesToTheGlobalLogAsAnError) {
    auto* input = Add("Fake", false, true);
    input->SetEnabled(true);
    auto global = Record(*GetWriterList());
    input->FailReads = true;
    input->ProcessLine();
    const auto lines = global->Copy();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::make_pair(std::string("ERROR: connection reset ESocketError"), MSG_ERROR));
    EXPECT_FALSE(input->IsBusy());
}

TEST_F(ReaderTest, InputCommands) {
    auto* input = Add("Fake", false, true);
    Add("Other", false, false);
    const LineCase cases[] = {
        {"input.Fake", "Listener: Scripted 0 line(s) received and 0 line(s) sent [Disabled]"},
        {"input.fake.enable", "enabled"},
        {"input.Fake.info", "Listener: Scripted 0 line(s) received and 0 line(s) sent [Enabled]"},
        {"input.Fake.self", "input.\"Fake\""},
        {"input.Fake.name", "Fake"},
        {"input.Fake.name a b", "Bad param count"},
        {"input.Fake.name OTHER", "Input by \"Fake\" name already exists"},
        {"input.Fake.defaultroot", "\"\""},
        {"input.Fake.defaultroot gameserver", "Default root changed to \"gameserver\""},
        {"input.Fake.defaultroot", "\"gameserver\""},
        {"input.Fake.defaultroot a b", "Bad param count"},
        {"input.Fake.password", "No password set"},
        {"input.Fake.password Secret", "Password changed"},
        {"input.Fake.password", "Password is set"},
        {"input.Fake.password a b", "Bad param count"},
        {"input.Fake.write hello  there", ""},
        {"input.Other.write hello", "Cannot write to input with out a connection"},
        {"input.Fake.access.list", "This reader does not use IP-access lists"},
        {"input.Fake.log.self", "input.\"Fake\".log"},
        {"input.Fake.close", "Fake Connectionless input cannot be closed"},
        {"input.Fake.nosuch", "unknown Command"},
        {"input.Fake.disable", "disabled"},
        {"input.Fake.name \"new name\"", "Input name \"Fake\" changed to \"new name\""},
        {"input.\"new name\".self", "input.\"new name\""},
    };
    Expect(std::begin(cases), std::end(cases));
    EXPECT_FALSE(input->Enabled());
    EXPECT_EQ(input->Enviroment().Password, "Secret");
    EXPECT_EQ(input->Written(), std::vector<std::string>{"hello  there"});
    EXPECT_EQ(input->Log().Path(), "input.\"new name\".log");
}

TEST_F(ReaderTest, HelpTables) {
    Add("Fake", false, true);
    const std::string header = "Commands available             Description\n------------------             -----------\n";
    const std::string inputHelp = Execute("input.Fake.help", nullptr);
    EXPECT_EQ(inputHelp.rfind(header, 0), 0u);
    EXPECT_NE(inputHelp.find("\ndefaultroot <root>             Set default root for new connections\n"),
              std::string::npos);
    EXPECT_TRUE(EndsWith(inputHelp, "\nlog.help                       Help about logging this connection\n"));
    EXPECT_EQ(std::count(inputHelp.begin(), inputHelp.end(), '\n'), 12);

}

TEST_F(ReaderTest, ListCommands) {
    Add("Fake", false, true);
    Add("Other", false, false);
    const LineCase cases[] = {
        {"input", "Input: 2 Input(s)"},
        {"input.info", "Input: 2 Input(s)"},
        {"input.count", "2"},
        {"input.list", "[1] Fake\n[2] Other\n"},
        {"input.self", "input"},
        {"input.[2].self", "input.\"Other\""},
        {"input.[9].self", "Reader by ID 9 not found"},
        {"input.nosuch", "unknown Command"},
        {"input.all.self", "[2] Other\n    input.\"Other\"\n\n[1] Fake\n    input.\"Fake\"\n\n"},
        {"input.allstd.self", ""},
        {"input.alludp.self", ""},
        {"input.defaultlog.self", "input.defaultlog"},
        {"input.add", "bad param count"},
        {"input.add x", "bad param count"},
        {"input.add fake stdin", "Input by name fake already exists"},
        {"input.add x nosuchkind 1", ""},
        {"input.add x tcp 1234", ""},
        {"input.add x qvserver 1234", ""},
    };
    Expect(std::begin(cases), std::end(cases));
    EXPECT_EQ(Inputs->Count(), 2);
}

TEST_F(ReaderTest, KindsWithAPortAndIdsThatAreNeverReused) {
    std::string bound;
    RegisterReaderKind("udp", [&](int port, const std::string& bindAddress) -> std::unique_ptr<TReader> {
        if (port == 0) throw ESocketError("Could not bind socket");
        bound = bindAddress;
        return std::make_unique<TScriptedReader>(true, false);
    });
    const LineCase cases[] = {
        {"input.add u udp", "bad param count"},
        {"input.add u udp 1 127.0.0.1 extra", "bad param count"},
        {"input.add u udp x", "Failed to create reader EConvertError 'x' is not a valid integer value"},
        {"input.add u udp 0", "Failed to create reader ESocketError Could not bind socket"},
        {"input.add a UDP 1", "input.\"a\""},
        {"input.add b udp 2 127.0.0.1", "input.\"b\""},
        {"input.list", "[1] a\n[2] b\n"},
    };
    Expect(std::begin(cases), std::end(cases));
    EXPECT_EQ(bound, "127.0.0.1");
    EXPECT_EQ(Execute("input.a.close", nullptr), "a Closing link");
    ASSERT_TRUE(WaitUntil([&] { return Inputs->Count() == 1; }));  // its thread freed it
    EXPECT_EQ(Execute("input.add c udp 3", nullptr), "input.\"c\"");
    EXPECT_EQ(Execute("input.list", nullptr), "[2] b\n[3] c\n");
}

TEST_F(ReaderTest, AllSurvivesCommandsThatFreeInputs) {
    Add<TFreedOnClose>("A");
    Add<TFreedOnClose>("B");
    // B runs first and frees A, which "all" then skips instead of touching.
    EXPECT_EQ(Execute("input.all.drop A", nullptr), "[2] B\n    dropped\n\n");
    EXPECT_EQ(Execute("input.list", nullptr), "[2] B\n");
    Add<TFreedOnClose>("C");
    EXPECT_EQ(Execute("input.all.close", nullptr), "[3] C\n    C Closed\n\n[2] B\n    B Closed\n\n");
    EXPECT_EQ(Inputs->Count(), 0);
}

TEST_F(ReaderTest, SettingsOfTheListAndItsInputs) {
    TPipe pipe;
    TReaderStdIn* console = Add<TReaderStdIn>("Console", pipe.ReadEnd());
    console->SetEnabled(true);
    EXPECT_EQ(Inputs->Settings(), "\ninput.add Console stdin\ninput.\"Console\".enable\n\n");

    Execute("input.Console.password pw", nullptr);
    Execute("input.Console.defaultroot gameserver", nullptr);
    Execute("input.Console.log.add out stdout", nullptr);
    Execute("input.Console.disable", nullptr);
    const std::string settings = Inputs->Settings();
    const std::string log = console->Log().Settings();
    EXPECT_EQ(log.rfind("input.\"Console\".log.add out stdout\n", 0), 0u);
    EXPECT_EQ(settings, "\ninput.add Console stdin\ninput.\"Console\".disable\ninput.\"Console\".password \"pw\"\n" + log +
                            "input.\"Console\".defaultroot \"gameserver\"\n\n");

    // The lines recreate the state.
    Execute("input.Console.password x", nullptr);
    Execute("input.Console.defaultroot x", nullptr);
    for (const auto& line : SplitLines(settings))
        if (line.find(".add ") == std::string::npos) Execute(line, nullptr);
    EXPECT_EQ(console->Enviroment().Password, "pw");
    EXPECT_EQ(console->DefaultRoot(), "gameserver");
}

// Stands in for an IP access list: a tree object that answers by the path
// its input gives it.
class TFakeAccess : public TObjectLeaf {
public:
    TFakeAccess() : TObjectLeaf(false, TVariableClass()) { SetName("IP-address access list"); }
    std::string TypeName() const override { return "rangelist"; }
    std::string GetPath() const override { return FixedPath(); }
    std::string Settings() override { return GetPath() + ".allowall\n"; }
    std::string Run(const TStringArray& Cmd, const TStringArray&, const std::string&) override {
        return Cmd.empty() ? "access list" : Cmd[0] + " of " + GetPath();
    }
};

TEST_F(ReaderTest, AnAccessListFollowsItsInputsPath) {
    SetAccessListFactory([] { return std::make_unique<TFakeAccess>(); });
    auto* input = Add("Net", false, false);
    {
        TLockHold hold(GlobalCommandLock());
        input->CreateAccessList();
    }
    SetAccessListFactory({});
    EXPECT_EQ(Execute("input.Net.access.self", nullptr), "self of input.\"Net\".access");
    Execute("input.Net.name \"Net 2\"", nullptr);
    EXPECT_EQ(Execute("input.[1].access.deny", nullptr), "deny of input.\"Net 2\".access");
    const std::string help = Execute("input.[1].help", nullptr);
    EXPECT_TRUE(EndsWith(help, "\nAccess                         Set IP-based access restrictions\n"));
    EXPECT_EQ(input->Settings(), "input.\"Net 2\".disable\n\ninput.\"Net 2\".access.allowall\n");
}

TEST_F(ReaderTest, ADisableOfTheBusyInputWaitsForItsLineEvenWithDotsInTheName) {
    auto* input = Add("my.in put", true, true);
    input->SetEnabled(true);
    input->Feed("input.[1].disable");
    input->StartThread();
    ASSERT_TRUE(WaitUntil([&] { return !input->Written().empty(); }));
    EXPECT_EQ(input->Written().front(), "disabled");
    // The daemon input that did it has ended and left the list.
    ASSERT_TRUE(WaitUntil([&] { return !input->Enabled() && Inputs->Count() == 1; }));
    EXPECT_EQ(Execute("input.[1].enable", nullptr), "enabled");
    input->Feed("var.set again 1");
    EXPECT_TRUE(WaitUntil([&] { return Var("again") == "1"; }));
}

TEST_F(ReaderTest, LookupsStaySafeWhileTheInputIsFreedByItsThread) {
    auto* input = Add("T", true, true);
    input->SetEnabled(true);
    input->StartThread();
    std::atomic<bool> stop{false};
    std::thread other([&] {
        const char* lines[] = {"input.T.info", "input.[1].info", "input.all.info", "input.allstd.info"};
        for (int i = 0; !stop; ++i) Execute(lines[i % 4], nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Execute("input.T.close", nullptr);
    EXPECT_TRUE(WaitUntil([&] { return Inputs->Count() == 0; }));
    stop = true;
    other.join();
    EXPECT_EQ(Execute("input.T.info", nullptr), "unknown Command");
}

TEST_F(ReaderTest, TheConsoleRunsItsStartupCommandsThenReadsUntilClosed) {
    TPipe pipe;
    StartConsole({"var.set a 1", "echo hello", ""}, pipe.ReadEnd());
    {
        TLockHold hold(GlobalCommandLock());
        ASSERT_NE(ConsoleReader(), nullptr);
        EXPECT_EQ(ConsoleReader()->LinesSent(), 3);  // every answer, the empty one too
        EXPECT_EQ(ConsoleReader()->LinesRecv(), 0);
        EXPECT_EQ(Inputs->Run({"list"}, {}, ""), "[1] Console\n");
    }
    EXPECT_EQ(Var("a"), "1");
    pipe.Write("var.set b 2\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Var("b"), "") << "read before its thread started";
    StartConsoleThread();
    ASSERT_TRUE(WaitUntil([&] { return Var("b") == "2"; }));
    pipe.Write("input.Console.close\n");
    EXPECT_TRUE(WaitUntil([&] { return ConsoleGone(); }));
}

// A start-up command's answer reaches the console's log as a typed line's
// does: masked, even when the command itself adds the log's writer (a
// settings file loaded at start-up).
TEST_F(ReaderTest, AStartupCommandsAnswerIsLoggedMasked) {
    Execute("var.set rconpassword Secr3tRcon", nullptr);
    testsupport::TempDir dir;
    const std::string file = dir.File("log.txt");
    TPipe pipe;
    StartConsole({"input.Console.log.add w file " + file + "; var.rconpassword.noquotes", "echo after"},
                 pipe.ReadEnd());
    pipe.Write("input.Console.close\n");
    StartConsoleThread();
    EXPECT_TRUE(WaitUntil([&] { return ConsoleGone(); }));
    std::ifstream in(file);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("*****"), std::string::npos) << logged;
    EXPECT_NE(logged.find("after"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Secr3tRcon"), std::string::npos) << logged;
}

TEST_F(ReaderTest, TheConsoleRefusesAnOverlongLineWhole) {
    TPipe pipe;
    auto log = StartRecordedConsole(pipe);
    // Cut at the cap, its tail would run as a command of its own.
    pipe.Write("echo " + std::string(65531, 'x') + "var.set pwn 1\n");
    pipe.Write("var.set after 1\n");
    const std::vector<std::pair<std::string, int>> expected = {
        {"Line too long (over 65536 bytes), refused", MSG_LINE_SENT},
        {"var.set after 1", MSG_LINE_RECEIVED},
        {"variable \"after\" set as \"1\"", MSG_LINE_SENT}};
    ASSERT_TRUE(WaitUntil([&] { return log->Copy().size() >= expected.size(); }));
    EXPECT_EQ(log->Copy(), expected);
    EXPECT_EQ(Var("pwn"), "");
    pipe.Write("input.Console.close\n");
    EXPECT_TRUE(WaitUntil([&] { return ConsoleGone(); }));
}

TEST_F(ReaderTest, EndOfInputEndsTheConsoleButNotTheDaemon) {
    TPipe pipe;
    StartConsole({}, pipe.ReadEnd());
    StartConsoleThread();
    pipe.CloseWriteEnd();
    EXPECT_TRUE(WaitUntil([&] { return ConsoleGone(); }));
    EXPECT_FALSE(TerminateRequested());
}

TEST_F(ReaderTest, AConsoleClosedDuringStartupIsFreedByItsThread) {
    TPipe pipe;
    StartConsole({"input.Console.close"}, pipe.ReadEnd());
    EXPECT_TRUE(WaitUntil([&] { return ConsoleGone(); }));
    StartConsoleThread();  // nothing left to start
}

TEST_F(ReaderTest, ShutdownKeepsTheConsoleListedUntilTheListIsCleared) {
    TPipe pipe;
    StartConsole({"shutdown"}, pipe.ReadEnd());
    StartConsoleThread();
    EXPECT_TRUE(TerminateRequested());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        TLockHold hold(GlobalCommandLock());
        ASSERT_NE(ConsoleReader(), nullptr) << "the console must still hear the farewell";
        ConsoleReader()->Writeln("Rebooting server");
        Inputs->Clear();
    }
    // Its read is woken although the pipe stays open.
    EXPECT_TRUE(WaitUntil([&] { return ConsoleGone(); }));
}

TEST_F(ReaderTest, AnInterruptRunsShutdownThroughTheConsoleOnce) {
    TPipe pipe;
    auto log = StartRecordedConsole(pipe);
    HandleConsoleInterrupt(true);
    EXPECT_TRUE(TerminateRequested());
    HandleConsoleInterrupt(true);
    const std::vector<std::pair<std::string, int>> expected = {{"Control-C hit, Shutting down", MSG_LINE_SENT},
                                                               {"Starting Shutdown Procedure", MSG_LINE_SENT}};
    EXPECT_EQ(log->Copy(), expected);
    // The console thread is done with the pipe before the pipe closes.
    {
        TLockHold hold(GlobalCommandLock());
        Inputs->Clear();
    }
    EXPECT_TRUE(WaitUntil([&] { return ConsoleGone(); }));
}

TEST_F(ReaderTest, AnInterruptWithoutConsoleStillShutsDown) {
    HandleConsoleInterrupt(false);
    EXPECT_TRUE(TerminateRequested());
}

}  // namespace
}  // namespace korvex
