// The roots a game server needs ("alias", "var", "log", "gameserver"),
// created for each test and freed after every status and rcon thread ended,
// and a script-event sink that counts the status events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/Alias.h"
#include "core/Command.h"
#include "core/ScriptEvents.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "game/GameServer.h"
#include "platform/ThreadTracker.h"
#include "tests/core/LogRecorder.h"

namespace korvex::testing {

class TStatusEventCounter : public TScriptEvents {
public:
    void OnGameServerStatus(TObject* server) override {
        ++Count;
        Last = server ? server->Handle() : 0;
    }
    std::atomic<int> Count{0};
    std::atomic<THandle> Last{0};
};

class GameServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TerminateRequested() = false;
        CreateGlobalAlias();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalGameServerList();
        List = GetGameServerList();
        SetScriptEvents(&Events);
    }
    void TearDown() override {
        FreeGlobalGameServerList();
        EXPECT_TRUE(platform::WaitForTrackedThreads(8000));
        SetScriptEvents(nullptr);
        FreeGlobalWriterList();
        FreeGlobalVariableList();
        FreeGlobalAlias();
        SetHostResolver({});
        TerminateRequested() = false;
    }

    static std::string Run(const std::string& line) { return Execute(line, nullptr); }

    // A server of that game on 127.0.0.1 (no port: none set).
    TGameServer* AddServer(const std::string& name, const std::string& gameType, int port = 0,
                           const std::string& password = "secret") {
        EXPECT_EQ(Run("gs.add " + name), "gameserver." + name);
        const std::string path = "gs." + name + ".";
        Run(path + "ip 127.0.0.1");
        if (port) Run(path + "port " + std::to_string(port));
        if (!password.empty()) Run(path + "rconpassword " + password);
        Run(path + "gametype " + gameType);
        return List->FindByName(name);
    }

    // The status decision on a reply, as a finished exchange hands it over.
    std::string Handle(const std::string& name, bool result, const std::string& reply) {
        TLockHold hold(GlobalCommandLock());
        std::string text;
        HandleStatusResult(List->FindByName(name), result, reply, text);
        return text;
    }

    TGameServerList* List = nullptr;
    TStatusEventCounter Events;
};

}  // namespace korvex::testing
