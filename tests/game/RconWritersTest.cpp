#include "game/RconWriters.h"

#include <gtest/gtest.h>

#include "base/CritSection.h"
#include "core/Writer.h"
#include "tests/support/FakeQuakeServer.h"

namespace korvex {
namespace {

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
    ASSERT_EQ(server.Commands().size(), 1u);
    EXPECT_EQ(server.Commands()[0], "hello there");
    EXPECT_NE(list.Settings().find("log.add q velmor 127.0.0.1 " + port + " secret"), std::string::npos);
}

}  // namespace
}  // namespace korvex
