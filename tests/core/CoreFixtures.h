// Small tree classes and a root fixture shared by the command-core tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/Alias.h"
#include "core/Command.h"
#include "core/ObjectNode.h"
#include "core/Variables.h"

namespace korvex::testing {

// A concrete leaf as every concrete tree class is: it turns the base's
// NO_EXECUTE_REPLY into "Unknown command" and answers one command of its own.
class TThing : public TObjectLeaf {
public:
    TThing(const std::string& name, bool withLog = false, bool withVariables = false)
        : TObjectLeaf(withLog, withVariables ? VariableClassOf<TVariable>() : TVariableClass()) {
        SetName(name);
    }
    std::string TypeName() const override { return Type; }
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override {
        if (Cmd.size() == 1 && InsensitiveCompare(Cmd[0], "status")) return "status of " + Name() + ":" + ParamStr;
        std::string reply = TObjectLeaf::Run(Cmd, Params, ParamStr);
        return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
    }
    std::string Type = "Thing";
};

class TBox : public TObjectNode {
public:
    explicit TBox(const std::string& name, bool withLog = false, bool withVariables = false)
        : TObjectNode(withLog, withVariables ? VariableClassOf<TVariable>() : TVariableClass()) {
        SetName(name);
    }
    std::string TypeName() const override { return Type; }
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override {
        std::string reply = TObjectNode::Run(Cmd, Params, ParamStr);
        return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
    }
    void ChildAdded(TObjectLeaf*) override { ++ChildAddedCalls; }
    std::string Type = "Box";
    int ChildAddedCalls = 0;
};

// The global alias and variable lists, plus a node registered as the root
// "gameserver" whose children are reached by their bare names as well.
class CommandFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CreateGlobalAlias();
        CreateGlobalVariableList();
        Servers = new TBox("gameserver");
        Servers->Type = "Server list";
        TCommandRoot root;
        root.Name = "gameserver";
        root.Keywords = {"gameserver", "gs"};
        root.Order = TRootKeyword::GameServer;
        root.Run = [this](const TStringArray& cmd, const TStringArray& params, const std::string& paramStr,
                          TEnviroment*) { return Servers->Run(cmd, params, paramStr); };
        root.Section = TSettingsSection::GameServer;
        root.Settings = [this] { return Servers->Settings(); };
        root.FindByName = [this](const std::string& name) { return Servers->FindObjectByName(name); };
        RegisterRoot(std::move(root));
        TerminateRequested() = false;
    }
    void TearDown() override {
        UnregisterRoot("gameserver");
        Servers->FreeChildren();
        delete Servers;
        FreeGlobalVariableList();
        FreeGlobalAlias();
        TerminateRequested() = false;
        SetFileLoader({});
        SetHeartbeatSender({});
        SetConsoleCloser({});
    }

    TThing* AddServer(const std::string& name) {
        auto* server = new TThing(name, true, true);
        server->Type = "Game Server";
        server->CanDestroy = server->CanRename = server->CanEnable = true;
        Servers->Add(server);
        return server;
    }

    TBox* Servers = nullptr;
};

}  // namespace korvex::testing
