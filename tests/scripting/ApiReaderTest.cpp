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

// What the compiler is told of the inputs, typed from the unit's
// description: declarations byte for byte, in order.
TEST(ApiReaderListing, EveryCompileHalfCallInOrder) {
    const std::string run = "Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string";
    const std::vector<std::string> expected = {
        "placeholder TReaderList TObject",
        "placeholder TReader TObject",
        "class TReaderList TObject",
        "property Reader TReader integer 1",
        "property Path String 0",
        "method Function Count : Integer",
        "method " + run,
        "method Function FindByID( Id : Integer) : TReader",
        "method Function FindByName( Name : String) : TReader",
        "method Procedure Clear",
        "method Function GetNewId : Integer",
        "method Function Settings : String",
        "method Function Add( R : TReader) : boolean",
        "method Function Has( R : TReader) : Boolean",
        "method Procedure Remove( R : TReader)",
        "method Constructor Create",
        "class TReader TObject",
        "property Enabled Boolean 0",
        "property Enviroment TEnviroment 1",
        "property LinesSent Integer 1",
        "property LinesRecv Integer 1",
        "property Id Integer 1",
        "property Name String 0",
        "property Parent TReaderList 1",
        "method Function Path : String",
        "method Function Info : String",
        "method Function Settings : String",
        "method Function Statistics : String",
        "method Function Readln : String",
        "method Procedure Writeln( Line : String)",
        "method " + run,
        "method Constructor Create",
        "class TReaderConnection TReader",
        "method Constructor Create",
        "class TReaderStdIn TReaderConnection",
        "method Constructor Create",
        "method Function Info : String",
        "method Function Settings : String",
        "class TReaderTcp TReaderConnection",
        "method Procedure DisconnectAll",
        "method " + run,
        "method Function Info : String",
        "method Function Settings : String",
        "method Constructor Create( Port : Integer; BindHost : String)",
        "class TReaderTcpConnection TReaderConnection",
        "property PeerIp String 1",
        "property Ip String 1",
        "property Port Integer 1",
        "property PeerPort Integer 1",
        "method Function Info : String",
        "method Function Settings : String",
        "class TReaderUdp TReader",
        "method Function Info : String",
        "method Function Settings : String",
        "method Constructor Create( Port : Integer; BindHost : String)",
        "class TReaderFile TReaderConnection",
        "method Function Settings : String",
        "method Function Info : String",
        "method Constructor Create( Filename : String)",
        "class TReaderDaemon TReaderConnection",
        "method Function Settings : String",
        "method Function Info : String",
        "method Constructor Create( Command : String)",
        "routine Function GetReaderList : TReaderList",
    };
    EXPECT_EQ(BindingUnitListing("uKsI_Reader"), expected);
}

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

// Every input class a script can make, used and then freed with the script;
// the threads of those that have one free them.
TEST_F(ApiReader, InputsAScriptMakesAreFreedWithIt) {
    const std::string file = Files.Write("made.cfg", "echo one\necho two\n");
    const std::size_t handles = TObject::LiveCount();
    const std::string reply = Run("m", R"(
var r: TReader;
begin
  Writeln(IntToStr(TReaderList.Create.Count));
  Writeln(TReader.Create.Info);
  Writeln(TReaderConnection.Create.Info);
  Writeln(TReaderStdIn.Create.Info);
  Writeln(TReaderTcp.Create(0, '127.0.0.1').Info);
  Writeln(TReaderUdp.Create(0, '127.0.0.1').Info);
  Writeln(TReaderDaemon.Create('echo never').Info);
  r := TReaderFile.Create(ParamStr(1));
  Writeln(r.Info);
  Writeln(r.Readln + '|' + r.Readln + '|' + r.Readln);
end.)", file);
    EXPECT_EQ(reply,
              "0\nAbstract Reader\nAbstract Reader\nStandard Input Reader\n"
              "Tcp Listen, port: 0 Bind IP: 127.0.0.1\nUdp Listen, port: 0 Bind IP: 127.0.0.1\n"
              "Daemon command executer\nConfig reader, File: \"" + file + "\"\necho one|echo two|\n");
    EXPECT_EQ(Cmd("script.unload m"), "m destroyed");
    EXPECT_TRUE(platform::WaitForTrackedThreads(3000));
    EXPECT_EQ(TObject::LiveCount(), handles);
    EXPECT_EQ(Cmd("input.count"), "0");
}

TEST_F(ApiReader, FailedConstructionsAndAbstractOperationsReachTheScript) {
    ASSERT_EQ(Cmd("input.add busy tcp 0 127.0.0.1"), "input.\"busy\"");
    ASSERT_EQ(Cmd("input.busy.enable"), "enabled");
    int busyPort = 0;
    {
        TLockHold hold(GlobalCommandLock());
        busyPort = dynamic_cast<TReaderTcp&>(*GetReaderList()->FindByName("busy")).BoundPort();
    }
    const std::size_t handles = TObject::LiveCount();
    struct Case {
        std::string Statement;
        std::string Failure;   // what the reply begins with
    };
    const Case cases[] = {
        {"TReader.Create.Readln", "Failed to execute script: Abstract Error"},
        {"TReaderConnection.Create.Writeln('x')", "Failed to execute script: Abstract Error"},
        {"TReaderFile.Create('" + Files.Path + "/missing.cfg')", "Failed to execute script: "},
        {"TReaderTcp.Create(" + std::to_string(busyPort) + ", '127.0.0.1')", "Failed to execute script: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "f" + std::to_string(n++);
        const std::string reply = Run(name, "begin " + c.Statement + "; Writeln('went on'); end.");
        EXPECT_EQ(reply.rfind(c.Failure, 0), 0u) << c.Statement << ": " << reply;
        EXPECT_GT(reply.size(), std::string("Failed to execute script: ").size()) << c.Statement;
        EXPECT_EQ(reply.find("went on"), std::string::npos) << c.Statement;
        EXPECT_EQ(Cmd("script.unload " + name), name + " destroyed");
    }
    EXPECT_EQ(TObject::LiveCount(), handles);
}

// A network input a script gives "input" outlives the script and reads as
// "add" would have it; one an owner holds cannot join another list.
TEST_F(ApiReader, InputsGivenToTheGlobalListStayAndRead) {
    const std::string reply = Run("g", R"(
var t: TReaderTcp; u: TReaderUdp;
begin
  t := TReaderTcp.Create(0, '127.0.0.1');
  t.Name := 'st';
  u := TReaderUdp.Create(0, '127.0.0.1');
  u.Name := 'su';
  if GetReaderList.Add(t) and GetReaderList.Add(u) then Writeln(t.Path + ' ' + u.Path);
  if not GetReaderList.Add(t) then Writeln('listed once');
  if not TReaderList.Create.Add(u) then Writeln('one holder');
  t.Enabled := True;
  t.destroy;
  Writeln(t.Info);
end.)");
    EXPECT_EQ(reply, "input.\"st\" input.\"su\"\nlisted once\none holder\nTcp Listen, port: 0 Bind IP: 127.0.0.1\n");
    EXPECT_EQ(Cmd("script.unload g"), "g destroyed");
    int port = 0;
    {
        TLockHold hold(GlobalCommandLock());
        auto* tcp = dynamic_cast<TReaderTcp*>(GetReaderList()->FindByName("st"));
        ASSERT_NE(tcp, nullptr);
        port = tcp->BoundPort();
        TReader* udp = GetReaderList()->FindByName("su");
        ASSERT_NE(udp, nullptr);
        EXPECT_TRUE(udp->ReadByOwnThread());
    }
    testsupport::LineClient client(port);
    client.SendLine("echo from the script's listener");
    EXPECT_EQ(client.ReadLine(), "from the script's listener\r\n");
}

// A list a script makes holds the script's inputs until it lets them go;
// destroy frees only what nothing holds.
TEST_F(ApiReader, AScriptsOwnListHoldsItsInputs) {
    AddFile("cfg", "echo one\n");
    const std::size_t handles = TObject::LiveCount();
    const std::string reply = Run("l", R"(
var l: TReaderList; f, g: TReaderFile;
begin
  l := TReaderList.Create;
  l.Path := 'mine';
  f := TReaderFile.Create(ParamStr(1));
  f.Name := 'f';
  g := TReaderFile.Create(ParamStr(1));
  g.Name := 'g';
  if l.Add(f) and l.Add(g) then Writeln(f.Path + ' ' + IntToStr(f.Id) + ' ' + IntToStr(g.Id));
  if not l.Add(GetReaderList.FindByName('cfg')) then Writeln('cfg is held by input');
  if not GetReaderList.Add(f) then Writeln('f is held by mine');
  f.destroy;
  if l.Has(f) then Writeln('destroy let the held one be');
  l.Remove(f);
  if f.Parent = nil then Writeln('removed');
  f.destroy;
  Writeln(IntToStr(l.Count) + ' ' + IntToStr(GetReaderList.Count));
end.)", Files.Write("f.cfg", "echo f\n"));
    EXPECT_EQ(reply,
              "mine.\"f\" 1 2\ncfg is held by input\nf is held by mine\ndestroy let the held one be\nremoved\n1 1\n");
    EXPECT_EQ(Cmd("script.unload l"), "l destroyed");
    EXPECT_EQ(TObject::LiveCount(), handles);
    EXPECT_EQ(Cmd("input.list"), "[1] cfg\n");
}

// A daemon input a script takes out of its list would run on where no list
// closes or frees it: only what the script made leaves.
TEST_F(ApiReader, AScriptRemovesOnlyTheInputsItMade) {
    AddFile("cfg", "echo one\n");
    const std::string reply = Run("rm", R"(
var r: TReader;
begin
  r := GetReaderList.FindByName('cfg');
  GetReaderList.Remove(r);
  if GetReaderList.Has(r) and (r.Parent = GetReaderList) then Writeln('kept');
end.)");
    EXPECT_EQ(reply, "kept\n");
    EXPECT_EQ(Cmd("input.list"), "[1] cfg\n");
}

// A script that keeps an input past its free finds no input there, never
// the freed one.
TEST_F(ApiReader, AnInputFreedUnderAScriptReadsAsNil) {
    TReaderFile* input = AddFile("cfg", "echo one\n");
    Load("k", R"(
var r: TReader;
procedure OnGameServerStatus(S: TGameServer);
begin
  if r is TReader then Writeln(r.Name) else Writeln('gone');
end;
begin r := GetReaderList.FindByName('cfg'); end.)");
    ASSERT_EQ(Cmd("script.k.execute"), "");
    std::vector<std::string> lines;
    TLockHold hold(GlobalCommandLock());
    auto* script = dynamic_cast<TScriptObj*>(Scripts()->FindObjectByName("k"));
    ASSERT_NE(script, nullptr);
    script->Script->OnWriteln = [&lines](const std::string& line) { lines.push_back(line); };
    Scripts()->OnGameServerStatus(nullptr);
    GetReaderList()->Remove(input);
    delete input;
    Scripts()->OnGameServerStatus(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"cfg", "gone"}));
}

TEST_F(ApiReader, RunAnswersAsTheCommandsOfTheListAndItsInputs) {
    AddFile("cfg", "echo one\n");
    const std::string reply = Run("r", R"(
var none: TStringArray; l: TReaderList; r: TReader;
begin
  l := GetReaderList;
  r := l.FindByName('cfg');
  Writeln(l.Run(Explode('list', ' ', '"'), none, ''));
  Writeln(r.Run(Explode('self', ' ', '"'), none, ''));
  Writeln(r.Run(Explode('name', ' ', '"'), Explode('cfg3', ' ', '"'), 'cfg3'));
  Writeln(l.Run(Explode('cfg3 frobnicate', ' ', '"'), none, ''));
end.)");
    EXPECT_EQ(reply, "[1] cfg\n\ninput.\"cfg\"\nInput name \"cfg\" changed to \"cfg3\"\nunknown Command\n");
    EXPECT_NE(Find("cfg3"), nullptr);
}

}  // namespace
}  // namespace korvex::testing
