#include "core/ScriptEvents.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(ScriptEvents, NothingHappensUntilASinkRegisters) {
    struct TCounting : TScriptEvents {
        void OnGameServerStatus(TObject*) override { ++Status; }
        void OnClientRconCommand(TObject*, const std::string& command, std::string& reply, const std::string&) override {
            reply += command;
        }
        int Status = 0;
    } sink;

    std::string reply = "r:";
    ScriptEvents().OnGameServerStatus(nullptr);
    ScriptEvents().OnClientRconCommand(nullptr, "cmd", reply, "");
    EXPECT_EQ(reply, "r:");

    SetScriptEvents(&sink);
    ScriptEvents().OnGameServerStatus(nullptr);
    ScriptEvents().OnClientRconCommand(nullptr, "cmd", reply, "");
    SetScriptEvents(nullptr);
    ScriptEvents().OnGameServerStatus(nullptr);
    EXPECT_EQ(sink.Status, 1);
    EXPECT_EQ(reply, "r:cmd");
}

}  // namespace
}  // namespace korvex
