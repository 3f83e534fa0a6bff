// Event scripts in the real daemon, their log on standard output: a script's
// own timer and rcon ports against the gorvin and dastri tools and the npm
// rcon clients; a status pass of a real Quake 3 engine server; a client
// program's connection and its rcon message.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/StringFunctions.h"
#include "e2e/DaemonFixture.h"
#include "support/ChildProcess.h"
#include "support/OpenArenaServer.h"
#include "support/TestUtil.h"
#include "support/ToolRunner.h"
#include "support/qvTestClientConnection.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testclient::MessagePacket;
using testclient::TestClientConnection;
using testsupport::RunTool;

class DaemonScripts : public DaemonFixture {
protected:
    // Runs the script with its log on standard output; answers nothing until
    // the main block's line `started` is seen.
    void RunScript(const std::string& source, const std::string& params, const std::string& started) {
        const std::string file = Dir.File("script.pas");
        std::ofstream(file) << source;
        Expect("script.load s " + file, "Loaded " + file + " successfully");
        Expect("script.s.log.add out stdout", "log.out");
        Expect("script.s.execute " + params, started);
    }

    testsupport::TempDir Dir;
};

const char* const kPortScript =
    "var T: TThreadTimer;\n"
    "procedure OnTimer(Timer: TThreadTimer);\n"
    "begin Writeln('timer ticked'); Timer.Enabled := False; end;\n"
    "procedure OnRconCommand(S: TObject; Pw, Cmd, Ip: String; Port: Integer; var Reply: String);\n"
    "begin\n"
    "  if Cmd = 'bye' then begin DestroyRconServer(S); Reply := 'leaving'; end\n"
    "  else Reply := 'script ' + Pw + ' ' + Cmd;\n"
    "end;\n"
    "begin\n"
    "  if CreateGorvinServer(StrToInt(ParamStr(1)), '127.0.0.1') <> nil then Writeln('gorvin up');\n"
    "  if CreateDastriServer(StrToInt(ParamStr(2)), '127.0.0.1') <> nil then Writeln('dastri up');\n"
    "  T := CreateTimer; T.Interval := 20; T.Enabled := True;\n"
    "end.";

std::string ToolSays(const char* path, int port, const std::string& command) {
    const auto result = RunTool(path, {"127.0.0.1", std::to_string(port), "secret", command});
    auto lines = SplitLines(result.Out);
    if (lines.size() < 2) return "(nothing) " + result.Out + result.Err;
    std::string text = lines[1];
    std::erase(text, '\0');
    return text;
}

std::vector<std::string> NpmSays(const std::string& client, int port, const std::vector<std::string>& commands) {
    std::vector<std::string> args = {KORVEX_RCON_PEER, client, std::to_string(port), "secret"};
    args.insert(args.end(), commands.begin(), commands.end());
    return SplitLines(RunTool(KORVEX_NODE, args, "", 20000).Out);
}

TEST_F(DaemonScripts, AScriptAnswersOnItsOwnPortsAndTimer) {
    const int udp = testsupport::FreePort(true);
    const int tcp = testsupport::FreePort();
    Start();
    RunScript(kPortScript, std::to_string(udp) + " " + std::to_string(tcp), "dastri up");
    EXPECT_TRUE(Daemon->WaitForLine("timer ticked").has_value()) << Daemon->Output();

    EXPECT_EQ(ToolSays(GORVIN_PATH, udp, "status"), "script secret status");
    EXPECT_EQ(ToolSays(DASTRI_PATH, tcp, "status"), "script secret status");
    EXPECT_EQ(NpmSays("rcon-tcp", tcp, {"one", "two"}),
              (std::vector<std::string>{"REPLY \"script secret one\"", "REPLY \"script secret two\""}));
    EXPECT_EQ(NpmSays("rcon-udp", udp, {"three"}), std::vector<std::string>{"REPLY \"script secret three\\u0000\""});

    // Freed from its own request: the reply still goes out, then the port is closed.
    EXPECT_EQ(NpmSays("rcon-tcp", tcp, {"bye"}), std::vector<std::string>{"REPLY \"leaving\""});
    EXPECT_NE(ToolSays(DASTRI_PATH, tcp, "status"), "script secret status");
    EXPECT_EQ(ToolSays(GORVIN_PATH, udp, "status"), "script secret status");

    Expect("script.unload s", "s destroyed");
    ShutdownCleanly(5s);
}

TEST_F(DaemonScripts, AScriptSeesAStatusPassAClientAndItsRconMessage) {
    ASSERT_TRUE(testsupport::OpenArenaServer::Installed());
    testsupport::OpenArenaServer server("peer-secret");
    Start();
    RunScript(
        "procedure OnGameServerStatus(S: TGameServer); begin Writeln('status pass seen'); end;\n"
        "procedure OnClientConnected(C: TqvClient); begin Writeln('client seen'); end;\n"
        "procedure OnClientRconCommand(C: TqvClient; Cmd: String; var Reply: String; Rest: String);\n"
        "begin Reply := 'script ran ' + Cmd + ' with ' + Rest; end;\n"
        "begin Writeln('listening'); end.",
        "", "listening");

    Expect("gs.add oa", "gameserver.oa");
    Expect("gs.oa.ip 127.0.0.1", "set as");
    Expect("gs.oa.port " + std::to_string(server.Port()), "set as");
    Expect("gs.oa.rconpassword peer-secret", "set as");
    Expect("gs.oa.gametype q3", "set as");
    Daemon->WriteLine("gs.oa.status");
    EXPECT_TRUE(Daemon->WaitForLine("status pass seen", 10s).has_value()) << Daemon->Output();

    const int port = testsupport::FreePort();
    Expect("input.add qv qvserver " + std::to_string(port) + " 127.0.0.1", "input.\"qv\"");
    TestClientConnection client(static_cast<std::uint16_t>(port), 5000);
    ASSERT_TRUE(client.Handshake(20).Accepted);
    EXPECT_TRUE(Daemon->WaitForLine("client seen").has_value()) << Daemon->Output();
    client.SetEchoPings(true);
    client.SendPacket(MessagePacket{26, 0, std::string("kick\0now", 8)});
    EXPECT_EQ(client.ReceiveMessage(26).Text, "script ran kick with now");
    ShutdownCleanly(5s);
}

}  // namespace
}  // namespace korvex
