// The script API of the inputs (uKsI_Reader): scripts run through
// "script.run" against the live list "input", the Readln rule, and the
// inputs scripts make and free.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "ScriptFixtures.h"
#include "core/Alias.h"
#include "core/ReaderFile.h"
#include "core/ReaderNet.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"
#include "support/LineClient.h"
#include "support/TestUtil.h"

namespace korvex::testing {
namespace {

// The list "input" beside "Script"; every input a test adds is gone with it.
class ApiReader : public ScriptListFixture {
protected:
    void SetUp() override {
        CreateGlobalAlias();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalReaderList();
        RegisterNetworkInputs();
        ScriptListFixture::SetUp();
    }
    void TearDown() override {
        ScriptListFixture::TearDown();
        FreeGlobalReaderList();
        EXPECT_TRUE(platform::WaitForTrackedThreads(3000));
        RegisterReaderKind("tcp", {});
        RegisterReaderKind("udp", {});
        for (const char* selection : {"tcp", "udp", "tcpconnection"}) RegisterReaderClass(selection, {});
        SetAccessListFactory({});
        FreeGlobalWriterList();
        FreeGlobalVariableList();
        FreeGlobalAlias();
        if (Pipe[0] >= 0) ::close(Pipe[0]);
        if (Pipe[1] >= 0) ::close(Pipe[1]);
    }
    // A blocking file input of those lines, listed under that name.
    TReaderFile* AddFile(const std::string& name, const std::string& lines) {
        TLockHold hold(GlobalCommandLock());
        auto input = std::make_unique<TReaderFile>(Files.Write(name + ".cfg", lines), true);
        input->SetName(name);
        EXPECT_TRUE(GetReaderList()->Add(input.get()));
        return input.release();
    }
    TReader* Find(const std::string& name) {
        TLockHold hold(GlobalCommandLock());
        return GetReaderList()->FindByName(name);
    }
    int Pipe[2] = {-1, -1};
};

TEST_F(ApiReader, ScriptsSeeTheLiveListAndItsInputs) {
    AddFile("cfg", "echo one\n\necho two\n");
    const std::string reply = Run("s", R"(
var l: TReaderList; r: TReader;
begin
  l := GetReaderList;
  Writeln(l.Path + ' ' + IntToStr(l.Count) + ' ' + IntToStr(l.GetNewId));
  r := l.FindByName('CFG');
  Writeln(r.Name + ' ' + IntToStr(r.Id) + ' ' + r.Path);
  if r.Parent = l then Writeln('parent');
  if l.FindByID(r.Id) = r then Writeln('by id');
  if l.Reader[0] = r then Writeln('at 0');
  if l.Reader[1] = nil then Writeln('none at 1');
  if l.Reader[-1] = nil then Writeln('none at -1');
  if l.FindByName('nothing') = nil then Writeln('no such name');
  if l.Has(r) and not l.Has(nil) then Writeln('has');
  Writeln(r.Readln + '|' + r.Readln + '|' + r.Readln + '|' + IntToStr(r.LinesRecv));
  Writeln(r.Statistics);
  r.Name := 'cfg2';
  Writeln(r.Path);
  r.Enabled := False;
  if not r.Enabled then Writeln('disabled');
end.)");
    EXPECT_EQ(reply,
              "input 1 2\n"
              "cfg 1 input.\"cfg\"\n"
              "parent\nby id\nat 0\nnone at 1\nnone at -1\nno such name\nhas\n"
              "echo one|echo two||2\n"
              "2 line(s) received and 0 line(s) sent\n"
              "input.\"cfg2\"\n"
              "disabled\n");
    TReader* input = Find("cfg2");
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(input->Enabled());
}

// A script's Readln on an input that a thread of its own reads would take
// that thread's lines, or block the daemon on the descriptor under the lock.
TEST_F(ApiReader, ReadlnRefusesAnInputItsOwnThreadReads) {
    const char* const script = "begin Writeln(GetReaderList.FindByID(StrToInt(ParamStr(1))).Readln); end.";
    const std::string refused = "\" is read by its own thread; Readln is refused";
    ASSERT_EQ(Cmd("input.add u udp 0 127.0.0.1"), "input.\"u\"");   // "add" starts its thread
    ASSERT_EQ(::pipe(Pipe), 0);
    {
        TLockHold hold(GlobalCommandLock());
        auto console = std::make_unique<TReaderStdIn>(Pipe[0]);   // never started: its read blocks all the same
        console->SetName("console2");
        ASSERT_TRUE(GetReaderList()->Add(console.get()));
        console.release();
    }
    for (const char* name : {"u", "console2"}) {
        const std::string id = std::to_string(Find(name)->Id());
        EXPECT_EQ(Run(std::string("s") + name, script, id),
                  std::string("Failed to execute script: Input \"") + name + refused);
    }

    // A TCP connection asks about itself: its socket's thread is the reader.
    ASSERT_EQ(Cmd("input.add t tcp 0 127.0.0.1"), "input.\"t\"");
    ASSERT_EQ(Cmd("input.t.enable"), "enabled");
    int port = 0;
    {
        TLockHold hold(GlobalCommandLock());
        port = dynamic_cast<TReaderTcp&>(*GetReaderList()->FindByName("t")).BoundPort();
    }
    testsupport::LineClient client(port);
    client.SendLine("echo up");
    ASSERT_EQ(client.ReadLine(), "up\r\n");
    std::string id;
    {
        TLockHold hold(GlobalCommandLock());
        for (int i = 0; TReader* input = GetReaderList()->Reader(i); ++i)
            if (dynamic_cast<TReaderTcpConnection*>(input)) id = std::to_string(input->Id());
    }
    ASSERT_FALSE(id.empty());
    client.SendLine("script.run c " + Files.Write("c.pas", script) + " " + id);
    const std::string answer = client.ReadLine().value_or("(no answer)");
    EXPECT_EQ(answer.rfind("Failed to execute script: Input \"Connection from 127.0.0.1:", 0), 0u) << answer;
    EXPECT_NE(answer.find(refused + "\r\n"), std::string::npos) << answer;
    client.SendLine("echo still here");
    EXPECT_EQ(client.ReadLine(), "still here\r\n");
}

}  // namespace
}  // namespace korvex::testing
