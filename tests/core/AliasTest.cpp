#include "core/Alias.h"

#include <gtest/gtest.h>

#include <memory>

#include "CoreFixtures.h"
#include "core/Command.h"
#include "core/Enviroment.h"
#include "base/Exceptions.h"

namespace korvex {
namespace {

using testing::CommandFixture;

class AliasCommands : public CommandFixture {};

TEST_F(AliasCommands, CommandTable) {
    struct Case {
        const char* Line;
        const char* Answer;
    } cases[] = {
        {"alias", "Alias list: 0 aliases"},
        {"alias.add s gameserver.s1", "Alias \"s\" created as \"gameserver.s1\""},
        {"alias.add s x", "alias \"s\" already exists"},
        {"alias.ADD S x", "alias \"S\" already exists"},
        {"alias.add s", "not enough params"},
        {"alias.set s", "not enough params"},
        {"alias.set s  echo \"a b\" ", "Alias \"s\" set as \"echo a b\""},
        {"alias.s", "echo a b"},
        {"alias.S", "echo a b"},
        {"alias.nosuch", "unknown alias"},
        {"alias.a.b", "unkown command"},
        {"alias.clear", "unknown alias"},
        {"alias.set empty \"\"", "Alias \"empty\" set as \"\""},
        {"alias.empty", "unknown alias"},
        {"alias.info", "Alias list: 2 aliases"},
        {"alias.count", "2"},
        {"alias.list", "\"s\"=\"echo a b\"\n\"empty\"=\"\"\n"},
        {"alias.self", "alias"},
        {"alias.remove", "not enough params"},
        {"alias.remove a b", "too many params"},
        {"alias.delete empty", "alias \"empty\" removed"},
        {"alias.del empty", "unknown alias \"empty\""},
        // With an empty path the first parameter is the name, so "add" is one.
        {"alias add s gameserver.s1", "Alias \"add\" created as \"s gameserver.s1\""},
        {"alias x echo y", "Alias \"x\" created as \"echo y\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Execute(c.Line, nullptr), c.Answer) << "line: " << c.Line;
}

TEST_F(AliasCommands, HelpAndSettings) {
    EXPECT_EQ(Execute("alias.help", nullptr),
              "Commands available             Description\n"
              "------------------             -----------\n"
              "add <name> <command>           Add an alias\n"
              "set <name> <command>           Set value of alias, creates new if needed\n"
              "self                           Path to self\n"
              "list                           List all aliases\n"
              "count                          number of aliases\n"
              "clear                          Remove all aliases\n"
              "remove <name>                  Remove an alias");
    Execute("alias.add z last", nullptr);
    Execute("alias.add a first", nullptr);
    EXPECT_EQ(GetGlobalAlias()->Settings(), "alias.set \"z\" \"last\"\nalias.set \"a\" \"first\"\n");
    TAlias local;
    local.SetPair("k", "v");
    EXPECT_EQ(local.Settings(), ".set \"k\" \"v\"\n");
}

TEST(AliasPrefix, FirstNameInListOrderThatTheLineBeginsWith) {
    TAlias aliases;
    aliases.SetPair("t", "1");
    aliases.SetPair("TX", "2");
    aliases.SetPair("longer-than-line", "3");
    EXPECT_EQ(aliases.GetNameForTheLineBeginsWithName("tx.status"), "t");
    EXPECT_EQ(aliases.GetNameForTheLineBeginsWithName("Tx"), "t");
    EXPECT_EQ(aliases.GetNameForTheLineBeginsWithName("x.status"), "");
    EXPECT_EQ(aliases.GetNameForTheLineBeginsWithName("longer"), "");
    aliases.RemovePair("t");
    EXPECT_EQ(aliases.GetNameForTheLineBeginsWithName("tx.status"), "TX");
}

TEST(Enviroment, RootStackWithAndWithoutConnection) {
    TEnviroment connected("gameserver", true);
    bool ok = false;
    EXPECT_EQ(connected.GetRoot(), "gameserver");
    EXPECT_EQ(connected.PushRoot("gameserver.s1", ok), "New root set to \"gameserver.s1\"");
    EXPECT_TRUE(ok);
    std::string root;
    EXPECT_TRUE(connected.PopRoot(root));
    EXPECT_EQ(root, "gameserver");
    EXPECT_FALSE(connected.PopRoot(root));
    EXPECT_EQ(root, "");
    EXPECT_EQ(connected.GetRoot(), "");
    connected.SetRoot("qvServer");
    EXPECT_EQ(connected.GetRoot(), "qvServer");

    TEnviroment connectionless("x", false);
    EXPECT_EQ(connectionless.PushRoot("y", ok), "Cannot change root with connectionless enviroments");
    EXPECT_FALSE(ok);
    root = "unchanged";
    EXPECT_FALSE(connectionless.PopRoot(root));
    EXPECT_EQ(root, "unchanged");
    EXPECT_EQ(connectionless.GetRoot(), "x");
    connectionless.SetRoot("z");
    EXPECT_EQ(connectionless.GetRoot(), "z");
    EXPECT_EQ(connectionless.Alias().Count(), 0);
    EXPECT_EQ(connectionless.Reader.Get(), nullptr);
    EXPECT_EQ(connectionless.Password, "");
}

TEST(Enviroment, ReaderFreedFirstReadsAsNone) {
    TEnviroment env("", true);
    auto reader = std::make_unique<TObject>();
    env.Reader = reader.get();
    EXPECT_EQ(env.Reader.Get(), reader.get());
    reader.reset();
    EXPECT_EQ(env.Reader.Get(), nullptr);
}

TEST(Enviroment, EventsRaiseWithoutHandlers) {
    TEnviroment env("", true);
    std::string answer = "Disconnecting";
    EXPECT_THROW(env.Exit(answer), Exception);
    EXPECT_THROW(env.Terminate(), Exception);
    env.OnExecExit = [](std::string& a) { a += "!"; };
    int terminated = 0;
    env.OnTerminate = [&] { ++terminated; };
    env.Exit(answer);
    env.Terminate();
    EXPECT_EQ(answer, "Disconnecting!");
    EXPECT_EQ(terminated, 1);
}

}  // namespace
}  // namespace korvex
