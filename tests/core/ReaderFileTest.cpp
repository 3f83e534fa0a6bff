#include "core/ReaderFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "LogRecorder.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "base/Exceptions.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"
#include "support/ChildProcess.h"

namespace korvex {
namespace {

using testing::WaitUntil;

class FileInputTest : public testing::InputRootsFixture {
protected:
    void SetUp() override {
        InputRootsFixture::SetUp();
        RegisterFileInputs();
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = Dir.File(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Var(const std::string& name) {
        TLockHold hold(GlobalCommandLock());
        return GetGlobalVariableList()->GetPair(name);
    }

    testsupport::TempDir Dir;
};

// An input that keeps what is written to it.
class TSink : public TReaderConnection {
public:
    TSink() : TReaderConnection(false) {}
    void ReadRaw(std::string& line) override { line.clear(); }
    void WriteRaw(const std::string& line) override { Written.push_back(line); }
    TStringArray Written;
};

TEST_F(FileInputTest, LoadRunsEveryNonEmptyLineAndAnswersTheirReplies) {
    const std::string file =
        Write("three.cfg", "var.set a 1\r\n\r\n// a comment\n   \nvar.set b 2\nnull\necho last");
    EXPECT_EQ(Execute("load " + file, nullptr), "variable \"a\" set as \"1\"\r\nvariable \"b\" set as \"2\"\r\nlast\r\n");
    EXPECT_EQ(Var("a"), "1");
    EXPECT_EQ(Var("b"), "2");
    EXPECT_EQ(Inputs->Count(), 0) << "a blocking load is not listed";
}

TEST_F(FileInputTest, AFileThatCannotBeReadFailsTheLoad) {
    EXPECT_THROW(Execute("load " + Dir.File("missing.cfg"), nullptr), EFOpenError);
    EXPECT_THROW(Execute("load.nb " + Dir.File("missing.cfg"), nullptr), EFOpenError);
    EXPECT_EQ(Inputs->Count(), 0);
}

TEST_F(FileInputTest, ExitInAFileEndsIt) {
    const std::string file = Write("exit.cfg", "var.set a 1\nexit\nvar.set b 2\n");
    EXPECT_EQ(Execute("load " + file, nullptr), "variable \"a\" set as \"1\"\r\nClosing\r\n");
    EXPECT_EQ(Var("b"), "");
}

TEST_F(FileInputTest, AFileThatLoadsItselfStopsAtTheNestingLimit) {
    const std::string file = Dir.File("self.cfg");
    Write("self.cfg", "load " + file + "\n");
    const std::string reply = Execute("load " + file, nullptr);
    EXPECT_NE(reply.find("ERROR: Command nesting deeper than"), std::string::npos) << reply.substr(0, 200);
}

TEST_F(FileInputTest, ABackgroundLoadIsListedUnderItsFileNameAndFreesItself) {
    const std::string file = Write("bg.cfg", "var.set a 1\ninput.list\nvar.set b 2\n");
    EXPECT_EQ(Execute("load.nb " + file, nullptr), "Loading file " + file);
    ASSERT_TRUE(WaitUntil([&] { return Var("b") == "2"; }));
    ASSERT_TRUE(WaitUntil([&] { return Inputs->Count() == 0; }));
    EXPECT_EQ(Var("a"), "1");
    EXPECT_TRUE(platform::WaitForTrackedThreads(2000));
}

TEST_F(FileInputTest, ABackgroundLoadIsListedWhileItRunsAndStopsWhenClosed) {
    const std::string file = Write("slow.cfg", "echo one\nvar.set never 1\n");
    {
        // Held, so the load cannot get past its first line.
        TLockHold hold(GlobalCommandLock());
        Execute("load.nb " + file, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Its name holds dots: it is reached by its id.
        const std::string info = Execute("input.[1].info", nullptr);
        EXPECT_EQ(info.rfind("Listener: Config reader, File: \"" + file + "\" ", 0), 0u) << info;
        EXPECT_EQ(Execute("input.list", nullptr), "[1] " + file + "\n");
        EXPECT_EQ(Inputs->Settings(), "\n\n") << "a file input saves nothing";
        EXPECT_EQ(Execute("input.[1].close", nullptr), file + " Closing");
    }
    ASSERT_TRUE(WaitUntil([&] { return Inputs->Count() == 0; }));
    EXPECT_TRUE(platform::WaitForTrackedThreads(2000));
    EXPECT_EQ(Var("never"), "");
}

TEST_F(FileInputTest, TheCallerGetsTheRepliesWhenItIsStillListed) {
    const std::string file = Write("caller.cfg", "echo one\necho two\n");
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed);
        TLockHold hold(GlobalCommandLock());
        auto* sink = new TSink;
        sink->SetName("sink");
        if (listed) Inputs->Add(sink);
        {
            TReaderFile input(file, true);
            input.SetCaller(sink);
            input.StartThread();
        }
        EXPECT_EQ(sink->Written, listed ? TStringArray{"one\r\ntwo\r\n"} : TStringArray{});
        delete sink;
    }
}

// A settings file's line that sets a password makes the answer of the
// line that loaded it a password's answer, though the file's own input has
// no log to mask it in.
TEST_F(FileInputTest, ALoadedLineThatSetsAPasswordMasksTheLoadsLoggedAnswer) {
    const std::string file = Write("sets.cfg", "echo first\nvar.set rconpassword Secr3tRcon\n");
    TSink sink;
    sink.SetEnabled(true);
    auto log = testing::Record(sink.Log());
    const std::string reply = sink.RunLine("load " + file);
    EXPECT_EQ(reply, "first\r\nvariable \"rconpassword\" set as \"Secr3tRcon\"\r\n");
    ASSERT_EQ(sink.Written, TStringArray{reply});
    const auto lines = log->Copy();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::make_pair(std::string("*****"), MSG_LINE_SENT));
    for (const auto& line : log->Texts()) EXPECT_EQ(line.find("Secr3tRcon"), std::string::npos) << line;
}

}  // namespace
}  // namespace korvex
