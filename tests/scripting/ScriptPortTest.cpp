// A script's own emulated rcon ports against our rcon clients: requests reach
// ONRCONCOMMAND with their arguments, a port freed from its own request and a
// script unloaded from one still send their reply, and a port that cannot be
// opened gives nil.
#include <gtest/gtest.h>

#include "ScriptFixtures.h"
#include "game/Rcon.h"
#include "support/ChildProcess.h"
#include "support/TestUtil.h"

namespace korvex::testing {
namespace {

const char* const kPortScript =
    "var G, D: TRconServer;\n"
    "procedure OnRconCommand(S: TObject; Pw, Cmd, Ip: String; Port: Integer; var Reply: String);\n"
    "begin\n"
    "  if Cmd = 'bye' then begin DestroyRconServer(S); Reply := 'leaving'; end\n"
    "  else if Cmd = 'unload' then Reply := RunCommand('script.unload me')\n"
    "  else if Cmd = 'fail' then Error('refused')\n"
    "  else Reply := Pw + '|' + Cmd + '|' + Ip + '|' + IntToStr(Ord(Port > 0));\n"
    "end;\n"
    "procedure Initialization;\n"
    "begin\n"
    "  G := CreateGorvinServer(StrToInt(ParamStr(1)), '127.0.0.1');\n"
    "  D := CreateDastriServer(StrToInt(ParamStr(2)), '127.0.0.1');\n"
    "  if G = nil then Writeln('no gorvin');\n"
    "  if D = nil then Writeln('no dastri');\n"
    "end;\n"
    "begin end.";

class ScriptPorts : public ScriptListFixture {
protected:
    static std::string Ask(TRcon& client, const std::string& command, bool* answered = nullptr) {
        std::string response;
        bool ok = false;
        try {
            ok = client.SendRCon(command, "pw", response);
        } catch (const std::exception& e) {
            response = ExceptionMessage(e);
        }
        if (answered) *answered = ok;
        // Half-Life reply datagrams end with two NULs.
        std::erase(response, '\0');
        return response;
    }
    std::size_t Objects(TScriptObj* script) {
        TLockHold hold(GlobalCommandLock());
        return script->Script->Objects.size();
    }
};

TEST_F(ScriptPorts, RequestsReachTheScriptAndPortsMayFreeThemselves) {
    const int udp = testsupport::FreePort(true);
    const int tcp = testsupport::FreePort();
    TScriptObj* script = LoadWithCommand("me", kPortScript);
    EXPECT_EQ(Cmd("script.me.execute " + std::to_string(udp) + " " + std::to_string(tcp)), "");
    ASSERT_EQ(Objects(script), 2u);

    TGorvin gorvin("127.0.0.1", udp);
    TDastri dastri("127.0.0.1", tcp);
    EXPECT_EQ(Ask(gorvin, "hello"), "pw|hello|127.0.0.1|1");
    EXPECT_EQ(Ask(dastri, "there"), "pw|there|127.0.0.1|1");

    // A second script finds both ports taken.
    EXPECT_EQ(Run("other",
                  "procedure Initialization; begin\n"
                  "  if CreateGorvinServer(StrToInt(ParamStr(1)), '127.0.0.1') = nil then Writeln('no gorvin');\n"
                  "  if CreateDastriServer(StrToInt(ParamStr(2)), '127.0.0.1') = nil then Writeln('no dastri');\n"
                  "end; begin end.",
                  std::to_string(udp) + " " + std::to_string(tcp)),
              "no gorvin\nno dastri\n");
    Cmd("script.unload other");

    // The reply goes out before the port goes.
    EXPECT_EQ(Ask(gorvin, "bye"), "leaving");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Objects(script) == 1; }));
    EXPECT_EQ(Ask(dastri, "still"), "pw|still|127.0.0.1|1");

    // The script goes from a request of its own last port, which goes with it.
    EXPECT_EQ(Ask(dastri, "unload"), "me destroyed");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Count() == 0; }));
}

TEST_F(ScriptPorts, AnErrorOfTheProcedureReachesThePort) {
    const int udp = testsupport::FreePort(true);
    const int tcp = testsupport::FreePort();
    LoadWithCommand("me", kPortScript);
    EXPECT_EQ(Cmd("script.me.execute " + std::to_string(udp) + " " + std::to_string(tcp)), "");
    TDastri dastri("127.0.0.1", tcp);
    bool answered = true;
    Ask(dastri, "fail", &answered);
    EXPECT_FALSE(answered);
    TDastri again("127.0.0.1", tcp);
    EXPECT_EQ(Ask(again, "after"), "pw|after|127.0.0.1|1");
}

}  // namespace
}  // namespace korvex::testing
