// The script API of the name-value tables, variables, aliases, environments
// and the command interpreter: what scripts get back through "script.run"
// on the daemon's own command path, with the global lists "var" and "alias"
// live.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptFixtures.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "core/Variables.h"
#include "scripting/Script.h"

namespace korvex::testing {
namespace {

using namespace std::string_literals;

struct TScriptCase {
    const char* What;
    std::string Source;
    std::string Reply;
};

// The script's text shows an exception it caught as "! " and its message.
const char* const kCaught = "except Writeln('! ' + ExceptionParam); end;";

std::string Caught(const std::string& statement) { return "try " + statement + "; " + kCaught; }

// The same for a call that fails in the executor (a freed object's member).
std::string Failed(const std::string& statement) {
    return "try " + statement + "; except Writeln('! ' + ExceptionToString(ExceptionType, ExceptionParam)); end;";
}

class ApiData : public ScriptListFixture {
protected:
    void SetUp() override {
        ScriptListFixture::SetUp();
        CreateGlobalAlias();
        CreateGlobalVariableList();
    }
    void TearDown() override {
        FreeGlobalVariableList();
        FreeGlobalAlias();
        ScriptListFixture::TearDown();
    }
    void RunCases(const std::vector<TScriptCase>& cases) {
        for (const TScriptCase& c : cases) EXPECT_EQ(RunOnce(c.Source), c.Reply) << c.What << "\n" << c.Source;
    }
    // "script.run", and the script unloaded again.
    std::string RunOnce(const std::string& source) {
        const std::string reply = Run("s", source);
        Cmd("script.unload s");
        return reply;
    }
};

TEST_F(ApiData, StringPairsAndTreesKeepNulsAndTheirLetterCaseRules) {
    RunCases({
        {"insertion order, names by index, a NUL inside a value",
         "var p: TStringPair; begin p := TStringPair.Create(False);\n"
         "p.SetPair('b', 'x'#0'y'); p.VarString['A'] := 'one'; p.SetPair('B', 'two');\n"
         "Writeln(IntToStr(p.Count) + ' ' + p.GetName(0) + ' ' + p.GetName(1) + ' ' + p.GetValue(1));\n"
         "Writeln(p.GetPair('a') + ' ' + p.VarString['b']);\n"
         "p.SetPair('z', 'x'#0'y'); Writeln(IntToStr(Length(p.GetPair('z'))) + ' ' + IntToStr(Ord(p.GetPair('z')[2])));\n"
         "if p.HasName('A') and not p.HasName('c') then Writeln('has');\n"
         "if p.RemovePair('a') and not p.RemovePair('a') then Writeln(IntToStr(p.Count));\n"
         "p.Clear; Writeln(IntToStr(p.Count) + '[' + p.GetPair('b') + ']'); end.",
         "2 B A one\none two\n3 0\nhas\n2\n0[]\n"},
        {"a case-sensitive list tells the letter cases apart",
         "var p: TStringPair; begin p := TStringPair.Create(True);\n"
         "p.SetPair('a', '1'); p.SetPair('A', '2'); Writeln(IntToStr(p.Count) + p.GetPair('a') + p.GetPair('A')); end.",
         "212\n"},
        {"a bad index is the host's list error",
         "var p: TStringPair; begin p := TStringPair.Create(False); p.SetPair('a', '1');\n" +
             Caught("Writeln(p.GetName(1))") + Caught("Writeln(p.GetValue(-1))") + " end.",
         "! List index out of bounds (1)\n! List index out of bounds (-1)\n"},
        {"a tree keeps the first letter case of a name, answers absent names empty",
         "var t: TStringPairTree; begin t := TStringPairTree.Create(False);\n"
         "t.SetPair('Key', 'v1'); t.SetPair('KEY', 'v'#0'2'); t.VarString['other'] := 'o';\n"
         "Writeln(IntToStr(t.Count) + ' ' + IntToStr(Length(t.GetPair('key'))) + ' [' + t.GetPair('none') + ']');\n"
         "if not t.CaseSensitive and t.HasName('OTHER') and t.RemovePair('Other') then Writeln(IntToStr(t.Count));\n"
         "t.Clear; Writeln(IntToStr(t.Count)); end.",
         "2 3 []\n1\n0\n"},
        {"a case-sensitive tree",
         "var t: TStringPairTree; begin t := TStringPairTree.Create(True);\n"
         "t.SetPair('a', '1'); t.SetPair('A', '2'); if t.CaseSensitive then Writeln(IntToStr(t.Count)); end.",
         "2\n"},
        {"a base-class variable calls the tree's own table",
         "var c: TCustomStringPair; begin c := TStringPairTree.Create(False); c.SetPair('n', 'v');\n"
         "Writeln(c.GetPair('N') + c.VarString['n']); end.",
         "vv\n"},
    });
}

TEST_F(ApiData, VariablePairsReadAndWriteTypedValues) {
    RunCases({
        {"typed writes store their canonical text, made through the tree's constructor",
         "var v: TVariablePair; begin v := TVariablePair.Create(False);\n"
         "v.VarBoolean['b'] := True; v.VarInteger['i'] := -42; v.VarInt64['l'] := 8589934592;\n"
         "v.VarGameType['g'] := 6;\n"
         "Writeln(v.GetPair('b') + ' ' + v.GetPair('i') + ' ' + v.GetPair('l') + ' ' + IntToStr(v.Count));\n"
         "if v.VarBoolean['B'] then Writeln(IntToStr(v.VarInteger['I'] + 1) + ' ' + Int64ToStr(v.VarInt64['l'] * 2));\n"
         "Writeln(IntToStr(v.VarGameType['g']) + ' ' + IntToStr(v.VarGameType['nothing'])); end.",
         "True -42 8589934592 4\n-41 17179869184\n6 0\n"},
        {"text that does not convert reads as false, 0 and an empty date",
         "var v: TVariablePair; begin v := TVariablePair.Create(False); v.SetPair('x', 'yes please');\n"
         "if not v.VarBoolean['x'] and (v.VarInteger['x'] = 0) and (v.VarInt64['x'] = 0) and (v.VarDate['x'] = 0)\n"
         "then Writeln('none'); end.",
         "none\n"},
        {"dates and times round trip through their texts",
         "var v: TVariablePair; d: TDateTime; begin v := TVariablePair.Create(False);\n"
         "v.VarDate['d'] := 45000; v.VarTime['t'] := 0.5; v.VarDateTime['dt'] := 45000.25;\n"
         "d := v.VarDate['d']; if d = 45000 then Writeln('date');\n"
         "if v.VarTime['t'] = 0.5 then Writeln('time');\n"
         "if Abs(v.VarDateTime['dt'] - 45000.25) < 0.0001 then Writeln('both'); end.",
         "date\ntime\nboth\n"},
    });
}

TEST_F(ApiData, VariablesAnswerTheLiveGlobalListAndScriptMadeOnes) {
    RunCases({
        {"the constant and the global list a command writes to",
         "var g: TVariable; begin Writeln(VAR_UNKNOWN_COMMAND);\n"
         "Writeln(Execute('var.set greeting hello world', nil)); g := GetGlobalVariableList;\n"
         "Writeln(g.Path + ' ' + g.GetPair('greeting')); g.SetPair('n', 'from'#0'script');\n"
         "Writeln(g.IsVariableAllowed('a', 'b') + '.'); end.",
         "Unset variable\nvariable \"greeting\" set as \"hello world\"\nvar hello world\n.\n"},
        {"a script-made list has its own path and settings and is no global",
         "var v: TVariable; begin v := TVariable.Create; v.Path := 'mine'; v.VarInteger['x'] := 7;\n"
         "if not GetGlobalVariableList.HasName('x') then Writeln(v.Settings + GetGlobalVariableList.Path); end.",
         "mine.set \"x\" \"7\"\nvar\n"},
    });
    EXPECT_EQ(Cmd("var.n.noquotes"), "from\0script"s);
    EXPECT_EQ(Cmd("var.x"), "Unset variable");
}

TEST_F(ApiData, AliasesAnswerTheLiveGlobalListAndScriptMadeOnes) {
    Cmd("alias.add t echo t");
    Cmd("alias.add tx echo tx");
    RunCases({
        {"the global list",
         "var a: TAlias; begin a := GetGlobalAlias; Writeln(a.Path + ' ' + IntToStr(a.Count));\n"
         "Writeln(a.GetNameForTheLineBeginsWithName('TX.status') + '|' + a.GetNameForTheLineBeginsWithName('u'));\n"
         "a.SetPair('s', 'echo s'); Writeln(a.GetName(2) + ' ' + a.Settings); end.",
         "alias 2\nt|\ns alias.set \"t\" \"echo t\"\nalias.set \"tx\" \"echo tx\"\nalias.set \"s\" \"echo s\"\n\n"},
        {"a script-made list",
         "var a: TAlias; begin a := TAlias.Create; Writeln('[' + a.Path + ']'); a.SetPair('q', 'echo hi');\n"
         "a.Path := 'mine'; Writeln(a.Settings + IntToStr(GetGlobalAlias.Count)); end.",
         "[]\nmine.set \"q\" \"echo hi\"\n3\n"},
    });
    EXPECT_EQ(Cmd("s x"), "s x");
    EXPECT_EQ(Cmd("alias.count"), "3");
}

TEST_F(ApiData, RunTakesTheTreeCallingConvention) {
    RunCases({
        {"the global variable list",
         "var g: TVariable; begin g := GetGlobalVariableList;\n"
         "Writeln(g.Run(['set'], ['x', 'a', 'b'], 'x a b')); Writeln(g.Run(['x'], [], '')); end.",
         "variable \"x\" set as \"a b\"\n\"a b\"\n"},
        {"a script-made variable list",
         "var v: TVariable; begin v := TVariable.Create; Writeln(v.Run([], [], '') + ' ' + v.Run(['y'], [], '')); end.",
         "Variable list: 0 variables Unset variable\n"},
        {"a script-made alias list",
         "var a: TAlias; begin a := TAlias.Create;\n"
         "Writeln(a.Run([], ['q', 'echo', 'hi'], 'q echo hi')); Writeln(a.Run(['count'], [], '')); end.",
         "Alias \"q\" created as \"echo hi\"\n1\n"},
    });
    EXPECT_EQ(Cmd("var.x.noquotes"), "a b");
}

TEST_F(ApiData, EnviromentsMoveThroughRootsAndWriteTheirVarParametersBack) {
    RunCases({
        {"with a connection",
         "var e: TEnviroment; ok: Boolean; root: String; begin e := TEnviroment.Create('gameserver', True);\n"
         "ok := False; Writeln(e.PushRoot('gameserver.s1', ok)); if ok then Writeln(e.GetRoot);\n"
         "root := 'x'; if e.PopRoot(root) then Writeln('left ' + root);\n"
         "if not e.PopRoot(root) then Writeln('[' + root + '] [' + e.GetRoot + ']'); end.",
         "New root set to \"gameserver.s1\"\ngameserver.s1\nleft gameserver\n[] []\n"},
        {"without one",
         "var e: TEnviroment; ok: Boolean; root: String; begin e := TEnviroment.Create('x', False);\n"
         "ok := True; Writeln(e.PushRoot('y', ok)); if not ok then Writeln(e.GetRoot);\n"
         "root := 'kept'; if not e.PopRoot(root) then Writeln(root); end.",
         "Cannot change root with connectionless enviroments\nx\nkept\n"},
        {"fields",
         "var e: TEnviroment; begin e := TEnviroment.Create('', False); e.Password := 'pw'; e.WithConnection := True;\n"
         "if e.WithConnection and (e.Reader = nil) then Writeln(e.Password + ' ' + IntToStr(e.Alias.Count));\n"
         "e.Reader := GetGlobalAlias; if e.Reader = GetGlobalAlias then Writeln('reader'); end.",
         "pw 0\nreader\n"},
    });
}

TEST_F(ApiData, ExecuteRunsCommandsInTheScriptsEnviroment) {
    RunCases({
        {"a root, a local alias and a keyword",
         "var e, l: TEnviroment; begin e := TEnviroment.Create('var', True); l := TEnviroment.Create('', True);\n"
         "Writeln(Execute('set x 5', e)); Writeln(Execute('lalias.add q echo local', l));\n"
         "Writeln(Execute('q', l) + ' ' + IntToStr(l.Alias.Count) + ' ' + Execute('echo a'#0'b', nil)); end.",
         "variable \"x\" set as \"5\"\nAlias \"q\" created as \"echo local\"\nlocal 1 a\0b\n"s},
        {"exit without a handler is the host's error, without an environment a plain answer",
         "var e: TEnviroment; begin e := TEnviroment.Create('', True); Writeln(Execute('exit', nil));\n" +
             Caught("Writeln(Execute('exit', e))") + " end.",
         "Disconnecting\n! OnExecExit not set in enviroment\n"},
    });
    EXPECT_EQ(Cmd("var.x.noquotes"), "5");
    // The running script is in the settings too.
    const std::string reply = RunOnce("begin Execute('alias.add s echo x', nil); Writeln(Help); Writeln(Settings); end.");
    EXPECT_EQ(reply.substr(0, Help().size() + 1), Help() + "\n");
    EXPECT_NE(reply.find("\n// Alias Settings //\nalias.set \"s\" \"echo x\"\n\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\n// Scripts //\n// s\nscript.load s "), std::string::npos) << reply;
}

TEST_F(ApiData, DestroyFreesOnlyWhatTheScriptMadeAndHeldObjectsReadAsNil) {
    const std::size_t live = TObject::LiveCount();
    RunCases({
        {"the globals and an environment's own aliases are not the script's to free",
         "var e: TEnviroment; begin e := TEnviroment.Create('', True); GetGlobalVariableList.destroy;\n"
         "GetGlobalAlias.destroy; e.Alias.destroy;\n"
         "if (GetGlobalVariableList <> nil) and (GetGlobalAlias <> nil) and (e.Alias <> nil) then Writeln('kept'); end.",
         "kept\n"},
        {"what an environment gave out and held reads as nil once freed",
         "var e: TEnviroment; a: TAlias; p: TStringPair; begin e := TEnviroment.Create('', True); a := e.Alias;\n"
         "p := TStringPair.Create(False); e.Reader := p; p.destroy; if e.Reader = nil then Writeln('reader');\n"
         "e.destroy;\n" +
             Failed("Writeln(IntToStr(a.Count))") + Failed("Writeln(e.GetRoot)") + " end.",
         "reader\n! Could not call proc\n! Could not call proc\n"},
        {"what the script made and left is freed with it",
         "var t: TStringPairTree; begin TStringPair.Create(True); TVariablePair.Create(False); TVariable.Create;\n"
         "TAlias.Create; TEnviroment.Create('x', False); t := TStringPairTree.Create(False); t.SetPair('a', 'b'); end.",
         ""},
    });
    EXPECT_EQ(TObject::LiveCount(), live);
}

TEST_F(ApiData, ExecuteMayReachTheRunningScriptItself) {
    EXPECT_EQ(Run("self", "begin Writeln(Execute('script.self.execute', nil));\n"
                          "Writeln(Execute('script.unload self', nil)); Writeln(Execute('script.count', nil)); end."),
              // The unload stops the run at its next step, the call that would write its answer.
              "Failed to execute script: script is busy\nFailed to execute script: Script stopped");
    EXPECT_EQ(Cmd("script.count"), "0");
}

// The global lists freed while a script holds them.
TEST_F(ApiData, GlobalsFreedUnderARunningScriptReadAsNil) {
    TScriptObj* script = LoadWithCommand(
        "g", "var a: TAlias; v: TVariable; e: TEnviroment; begin a := GetGlobalAlias; v := GetGlobalVariableList;\n"
             "e := TEnviroment.Create('', True); e.Reader := v; RunCommand('free globals');\n"
             "if (e.Reader = nil) and (GetGlobalAlias = nil) and (GetGlobalVariableList = nil) then Writeln('nil');\n" +
                 Failed("Writeln(a.GetPair('x'))") + Failed("Writeln(v.Settings)") +
                 " Writeln(Execute('alias.count', nil)); end.");
    ASSERT_NE(script, nullptr);
    RegisterRoot({.Name = "free", .Keywords = {"free"}, .Order = TRootKeyword::Timer, .Available = nullptr,
                  .Run = [](const TStringArray&, const TStringArray&, const std::string&, TEnviroment*) {
                      FreeGlobalAlias();
                      FreeGlobalVariableList();
                      return std::string("freed");
                  },
                  .Section = TSettingsSection::None, .Settings = nullptr, .FindByName = nullptr});
    EXPECT_EQ(Cmd("script.g.execute"), "nil\n! Could not call proc\n! Could not call proc\nunknown command alias.count\n");
    UnregisterRoot("free");
}

// What each unit tells the compiler, typed from the API's description.
TEST(ApiDataListing, EachUnitDeclaresItsMembersInOrder) {
    struct TUnitListing {
        const char* Unit;
        std::vector<std::string> Lines;
    };
    const TUnitListing units[] = {
        {"uKsI_StringPair",
         {
             "class TCustomStringPair TObject",
             "property VarString String String 0",
             "method Function GetPair( Name : String) : String",
             "method Procedure SetPair( Name : String; Value : String)",
             "class TStringPairTree TCustomStringPair",
             "property CaseSensitive Boolean 1",
             "method Function Count : Integer",
             "method Function HasName( Name : String) : Boolean",
             "method Function GetPair( Name : String) : String",
             "method Function RemovePair( Name : String) : Boolean",
             "method Procedure SetPair( Name : String; Value : String)",
             "skipped method Function GetSnapShot : TStringPairArray",
             "method Procedure Clear",
             "method Constructor Create( CaseSensitive : Boolean)",
             "class TStringPair TCustomStringPair",
             "method Function Count : Integer",
             "method Function HasName( Name : String) : Boolean",
             "method Function GetPair( Name : String) : String",
             "method Function RemovePair( Name : String) : Boolean",
             "method Function GetName( I : Integer) : String",
             "method Function GetValue( I : Integer) : String",
             "method Procedure SetPair( Name : String; Value : String)",
             "skipped method Function GetSnapShot : TStringPairArray",
             "method Procedure Clear",
             "method Constructor Create( CaseSensitive : Boolean)",
         }},
        {"uKsI_VariablePair",
         {
             "type TDateTime double",
             "class TVariablePair TStringPairTree",
             "property VarBoolean Boolean String 0",
             "property VarInteger Integer String 0",
             "property VarInt64 Int64 String 0",
             "property VarDateTime TDateTime String 0",
             "property VarDate TDateTime String 0",
             "property VarTime TDateTime String 0",
             "property VarGameType Integer String 0",
         }},
        {"uKsI_Variables",
         {
             "constant VAR_UNKNOWN_COMMAND String 'Unset variable'",
             "class TVariable TVariablePair",
             "property Path String 0",
             "method Function IsVariableAllowed( Name, Value : String) : String",
             "method Function Run( const Cmd : TStringArray; const Params : TStringArray; ParamStr : String) : string",
             "method Function Settings : String",
             "method Constructor Create",
             "routine Function GetGlobalVariableList : TVariable",
         }},
        {"uKsI_Alias",
         {
             "class TAlias TStringPair",
             "property Path String 0",
             "method Function GetNameForTheLineBeginsWithName( Line : String) : String",
             "method Function Run( const Cmd : TStringArray; Params : TStringArray; ParamStr : String) : string",
             "method Function Settings : String",
             "method Constructor Create",
             "routine Function GetGlobalAlias : TAlias",
         }},
        {"uKsI_Enviroment",
         {
             "class TEnviroment TObject",
             "property WithConnection Boolean 0",
             "property Alias TAlias 1",
             "property Reader TObject 0",
             "property Password String 0",
             "method Function GetRoot : String",
             "method Function PushRoot( Root : String; var OK : Boolean) : String",
             "method Function PopRoot( var Root : String) : Boolean",
             "method Constructor Create( Root : String; WithConnection : Boolean)",
         }},
        {"uKsI_Command",
         {
             "routine Function Execute( Command : String; Enviroment : TEnviroment) : string",
             "routine Function Settings : String",
             "routine Function Help : String",
         }},
    };
    for (const TUnitListing& unit : units) EXPECT_EQ(BindingUnitListing(unit.Unit), unit.Lines) << unit.Unit;
}

}  // namespace
}  // namespace korvex::testing
