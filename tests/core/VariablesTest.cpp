#include "core/Variables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CoreFixtures.h"
#include "core/Command.h"

namespace korvex {
namespace {

using testing::CommandFixture;

class VariableCommands : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        Dir = std::filesystem::temp_directory_path() / ("korvex-var-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
        std::ofstream(Dir / "list.txt", std::ios::binary) << "a\r\nb \"q\"\nc";
    }
    void TearDown() override {
        std::filesystem::remove_all(Dir);
        CommandFixture::TearDown();
    }
    std::filesystem::path Dir;
};

TEST_F(VariableCommands, GlobalListStartsWithItsDefaults) {
    TVariable* vars = GetGlobalVariableList();
    ASSERT_NE(vars, nullptr);
    EXPECT_EQ(vars->Path, "var");
    EXPECT_EQ(vars->GetPair("sql_command"), "mysql");
    EXPECT_EQ(vars->GetPair("sql_args"),
              "--host=%host --port=%port --user=%user %database --execute=\"%command\"");
    EXPECT_EQ(vars->GetPair("HeartBeatAddress"), DefaultHeartBeatAddress());
    EXPECT_NE(DefaultHeartBeatAddress().find("/qvclient/heartbeat.php"), std::string::npos);
    EXPECT_FALSE(vars->HasName("OnShutdown"));
    EXPECT_EQ(Execute("var", nullptr), "Variable list: 3 variables");
}

TEST_F(VariableCommands, CommandTable) {
    GetGlobalVariableList()->Clear();
    const std::string list = (Dir / "list.txt").string();
    struct Case {
        std::string Line;
        std::string Answer;
    } cases[] = {
        {"var", "Variable list: 0 variables"},
        {"var.info", "Variable list: 0 variables"},
        {"var.set greeting hello world", "variable \"greeting\" set as \"hello world\""},
        {"var greeting", "hello world"},
        {"var.greeting", "\"hello world\""},
        {"var.greeting.noquotes", "hello world"},
        {"var.GREETING.NoQuote", "hello world"},
        {"var.greeting.other", "\"hello world\""},
        {"var nosuch", "Unset variable nosuch"},
        {"var.nosuch", "Unset variable"},
        {"var.a.b.c", "Unset variable"},
        {"var.set x \"a b\"", "variable \"x\" set as \"a b\""},
        {"var.attach x c", "variable \"x\" set as \"c\""},
        {"var x", "a bc"},
        {"var.attach fresh v", "variable \"fresh\" set as \"v\""},
        {"var.set x", "not enough params"},
        {"var.add x 1", "variable \"x\" already exists"},
        {"var.add y  one two ", "Variable \"y\" created as \"one two\""},
        {"var.add y", "not enough params"},
        {"var.eval n echo 5", "Variable \"n\" created as \"5\""},
        {"var.eval q echo \"quoted\"  ", "Variable \"q\" created as \"quoted\""},
        {"var.eval n", "not enough params"},
        {"var.remove nosuch", "unknown varible \"nosuch\""},
        {"var.remove", "not enough params"},
        {"var.remove a b", "too many params"},
        {"var.del q", "variable \"q\" removed"},
        {"var.save f.txt", "variable \"save\" set as \"f.txt\""},
        {"var.w  spaced  out ", "variable \"w\" set as \"spaced  out\""},
        {"var.w a\"b", "variable \"w\" set as \"ab\""},
        // The command word is "var" with an empty path: "set" is the name.
        {"var set greeting hello world", "variable \"set\" set as \"greeting hello world\""},
        {"var k v1 v2", "variable \"k\" set as \"v1 v2\""},
        {"var.count", "9"},
        {"var.f.load " + list, "Variable loaded"},
        {"var f", "a,b q,c,"},
        {"var.f.load", "filename required"},
        {"var.file " + list, "a,b q,c,"},
        {"var.file", "filename required"},
        {"var.file /nonexistent/x", ""},
        {"var.clear", "done"},
        {"var.count", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Execute(c.Line, nullptr), c.Answer) << "line: " << c.Line;

    const std::string failed = Execute("var.f.load /nonexistent/x", nullptr);
    EXPECT_FALSE(failed.empty());
    EXPECT_NE(failed, "Variable loaded");
    EXPECT_FALSE(GetGlobalVariableList()->HasName("f"));
}

TEST_F(VariableCommands, ListAndSettingsFollowTheTableOrder) {
    GetGlobalVariableList()->Clear();
    Execute("var.set b 2", nullptr);
    Execute("var.set A 1", nullptr);
    Execute("var.set c 3", nullptr);
    Execute("var.set B 4", nullptr);
    EXPECT_EQ(Execute("var.list", nullptr), "\"A\"=\"1\"\n\"b\"=\"4\"\n\"c\"=\"3\"\n");
    EXPECT_EQ(GetGlobalVariableList()->Settings(), "var.set \"A\" \"1\"\nvar.set \"b\" \"4\"\nvar.set \"c\" \"3\"\n");
}

TEST_F(VariableCommands, HelpTable) {
    EXPECT_EQ(Execute("var.help", nullptr),
              "Commands available             Description\n"
              "------------------             -----------\n"
              "add <name> <value>             Add an variable\n"
              "attach <name> <value>          Add value to the end of variable\n"
              "set <name> <value>             Set value of variable, creates new if needed\n"
              "eval <name> <command>          Execute command and set value as result\n"
              "<name> [value]                 Set variable value\n"
              "<name>.noquotes                Get variable value without \"quotes\"\n"
              "<name>.load <filename>         Load content for varianble from a file\n"
              "file \"filename\"                Return content of a file as variable\"\n"
              "list                           List all variables\n"
              "count                          number of variables\n"
              "clear                          Remove all variables\n"
              "remove <name>                  Remove an variable\n"
              "save <file>                    Save variables list to a file");
}

// A subclass that protects, hides and keeps out of the settings some names.
class TGuarded : public TVariable {
public:
    bool IsVariableSaved(const std::string& name) override { return !InsensitiveCompare(name, "secret"); }
    std::string IsVariableAllowed(const std::string& name, const std::string&) override {
        return InsensitiveCompare(name, "locked") ? "locked is read-only" : "";
    }
    bool IsVariableListed(const std::string& name) override { return !InsensitiveCompare(name, "hidden"); }
};

TEST_F(VariableCommands, PerNameChecksOfASubclass) {
    TGuarded vars;
    vars.Path = "obj.var";
    vars.SetPair("locked", "old");
    const std::string list = (Dir / "list.txt").string();
    auto run = [&](const TStringArray& cmd, const TStringArray& params, const std::string& paramStr) {
        return vars.Run(cmd, params, paramStr);
    };
    EXPECT_EQ(run({"set"}, {"locked", "x"}, "locked x"), "locked is read-only");
    EXPECT_EQ(run({"attach"}, {"locked", "x"}, "locked x"), "locked is read-only");
    EXPECT_EQ(run({}, {"LOCKED", "x"}, "LOCKED x"), "locked is read-only");
    EXPECT_EQ(run({"eval"}, {"locked", "echo", "x"}, "locked echo x"), "locked is read-only");
    EXPECT_EQ(run({"locked"}, {"x"}, "x"), "locked is read-only");
    EXPECT_EQ(run({"locked", "load"}, {list}, list), "locked is read-only");
    EXPECT_EQ(vars.GetPair("locked"), "old");
    EXPECT_EQ(run({"add"}, {"newlocked", "x"}, "newlocked x"), "Variable \"newlocked\" created as \"x\"");

    vars.SetPair("hidden", "h");
    vars.SetPair("secret", "s");
    EXPECT_EQ(run({"list"}, {}, ""), "\"locked\"=\"old\"\n\"newlocked\"=\"x\"\n\"secret\"=\"s\"\n");
    EXPECT_EQ(vars.Settings(),
              "obj.var.set \"hidden\" \"h\"\nobj.var.set \"locked\" \"old\"\nobj.var.set \"newlocked\" \"x\"\n");
    EXPECT_EQ(run({"count"}, {}, ""), "4");
}

}  // namespace
}  // namespace korvex
