// What the scripting tests share: the engine's built-ins installed once, a
// temporary folder for script files, the global script list as a root, and
// a test-only routine RunCommand that a script compiled here may call to run
// a command line (as Execute does without an environment).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/CritSection.h"
#include "core/Command.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scripting/ScriptObject.h"

namespace korvex::testing {

class TBuiltinsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ks::InstallBuiltinRoutines(); }
};

inline std::string RunCommandRoutine(const std::string& line) { return Execute(line, nullptr); }

// A folder of its own for each test's script files.
class TScriptFolder {
public:
    TScriptFolder() {
        char pattern[] = "/tmp/korvex-scripts-XXXXXX";
        Path = ::mkdtemp(pattern);
    }
    ~TScriptFolder() { std::filesystem::remove_all(Path); }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string file = Path + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    std::string Path;
};

// Compiles with the script list's callbacks plus RunCommand; the byte code,
// or the messages joined by line feeds when it fails.
inline bool CompileWithCommand(const std::string& source, std::string& byteCode) {
    ks::TKsPascalCompiler compiler;
    compiler.OnUses = [](ks::TKsPascalCompiler& c, const std::string& unit) {
        if (!ScriptUses(c, unit)) return false;
        c.DeclareRoutine("function RunCommand(Line: String): String;");
        return true;
    };
    compiler.OnVerifyExport = ScriptExportCheck;
    if (compiler.CompileSource(source) && compiler.FetchByteCode(byteCode)) return true;
    byteCode.clear();
    for (std::size_t i = 0; i < compiler.MessageCount(); ++i) byteCode += compiler.MessageItem(i)->FullText() + "\n";
    return false;
}

// The global list "Script" for each test.
class ScriptListFixture : public ::testing::Test {
protected:
    void SetUp() override { CreateGlobalScriptList(); }
    void TearDown() override { FreeGlobalScriptList(); }

    std::string Cmd(const std::string& line) { return Execute(line, nullptr); }
    std::string Load(const std::string& name, const std::string& source) {
        return Cmd("script.load " + name + " " + Files.Write(name + ".pas", source));
    }
    std::string Run(const std::string& name, const std::string& source, const std::string& params = "") {
        return Cmd("script.run " + name + " " + Files.Write(name + ".pas", source) + (params.empty() ? "" : " " + params));
    }
    // A script that may call RunCommand, added to the list as "load" does.
    TScriptObj* LoadWithCommand(const std::string& name, const std::string& source) {
        TLockHold hold(GlobalCommandLock());
        auto* script = new TScriptObj(Files.Write(name + ".pas", source), "begin end.");
        std::string byteCode;
        EXPECT_TRUE(CompileWithCommand(source, byteCode)) << byteCode;
        script->Script->ByteCode = byteCode;
        ks::BindHostFunction(*script->Script->Exec, ks::KsFunction<&RunCommandRoutine>(), "RUNCOMMAND");
        script->SetName(name);
        Scripts()->Add(script);
        script->SetFixedPath("Script." + name);
        return script;
    }
    int Count() {
        TLockHold hold(GlobalCommandLock());
        return Scripts()->Count();
    }

    TScriptFolder Files;
};

}  // namespace korvex::testing
