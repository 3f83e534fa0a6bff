// Memory scripts run out of: each error says where (the routine, else the
// script's procedure) and what ran out (one value's limit, the limit of all
// scripts' memory and its setting); what scripts hold is counted out again
// when they go.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "ScriptFixtures.h"
#include "base/ScriptMemory.h"

namespace korvex::testing {
namespace {

class ScriptMemory : public ScriptListFixture {
protected:
    // Loads and runs the script once with only its step bound and its total
    // time bound (a machine under load copies large strings slowly).
    std::string Execute(const std::string& name, const std::string& source) {
        const std::string loaded = Load(name, source);
        if (loaded.find("successfully") == std::string::npos) return loaded;
        {
            TLockHold hold(GlobalCommandLock());
            auto* script = dynamic_cast<TScriptObj*>(Scripts()->FindObjectByName(name));
            if (!script) return "not loaded";
            script->Script->TimeBudget = {};
        }
        return Cmd("script." + name + ".execute");
    }
};

const std::string kFailed = "Failed to execute script: ";
const std::string kOverSixteen = "scripts would hold more than their limit of 16 MiB (setting Script.MemoryLimit)";

struct MemoryCase {
    const char* Name;
    int LimitMiB;   // 0: the default
    const char* Source;
    std::string Reply;
};

const MemoryCase kCases[] = {
    {"a string past one value's limit in the main block", 0,
     "var S: string; begin S := 'x'; while True do S := S + S; end.",
     kFailed + "Out of memory in the main block: a value of 268435457 bytes is over the limit of one value (256 MiB)"},
    {"the same in a procedure", 0,
     "procedure Grow; var S: string; begin S := 'x'; while True do S := S + S; end;\nbegin Grow; end.",
     kFailed + "Out of memory in procedure GROW: a value of 268435457 bytes is over the limit of one value (256 MiB)"},
    {"SetLength past one value's limit", 0, "var S: string; begin SetLength(S, 300000000); end.",
     kFailed + "Out of memory in SETLENGTH: a value of 300000000 bytes is over the limit of one value (256 MiB)"},
    {"StringOfChar past one value's limit", 0, "var S: string; begin S := StringOfChar('x', 300000000); end.",
     kFailed + "Out of memory in STRINGOFCHAR: a value of 300000000 bytes is over the limit of one value (256 MiB)"},
    {"a string list's capacity past one value's limit", 0,
     "var L: TStringList; begin L := TStringList.Create; L.Capacity := 2000000000; end.",
     kFailed + "Out of memory in TSTRINGLIST.CAPACITY: a value of 80000000000 bytes is over the limit of one value "
               "(256 MiB)"},
    {"a string list's entries past all scripts' limit", 16,
     "var L: TStringList; S: string; I: Integer;\n"
     "begin L := TStringList.Create; S := StringOfChar('x', 1048576); for I := 1 to 100 do L.Add(S + IntToStr(I)); end.",
     kFailed + "Out of memory in TSTRINGLIST.ADD: " + kOverSixteen},
    {"a string past all scripts' limit", 16, "var S: string; begin S := StringOfChar('x', 20000000); end.",
     kFailed + "Out of memory in STRINGOFCHAR: " + kOverSixteen},
    {"a string grown past all scripts' limit in the main block", 16,
     "var S: string; begin S := 'x'; while True do S := S + S; end.",
     kFailed + "Out of memory in the main block: " + kOverSixteen},
    {"an array past all scripts' limit", 16, "var A: TStringArray; begin CreateStringArray(3000000, A); end.",
     kFailed + "Out of memory in CREATESTRINGARRAY: " + kOverSixteen},
    {"caught by the script, which goes on", 16,
     "var S: string;\n"
     "begin try S := StringOfChar('x', 20000000); except Writeln(ExceptionToString(ExceptionType, ExceptionParam)); end;"
     " Writeln('goes on'); end.",
     "Out of memory in STRINGOFCHAR: " + kOverSixteen + "\ngoes on\n"},
};

class ScriptMemoryCases : public ScriptMemory, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(ScriptMemoryCases, SaysWhereAndWhatRanOut) {
    const MemoryCase& c = GetParam();
    if (c.LimitMiB) {
        const std::string mib = std::to_string(c.LimitMiB);
        ASSERT_EQ(Cmd("script.MemoryLimit " + mib), "variable \"MemoryLimit\" set as \"" + mib + "\"");
    }
    EXPECT_EQ(Execute("m", c.Source), c.Reply);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptMemoryCases, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char ch : std::string(info.param.Name))
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    return name;
});

TEST_F(ScriptMemory, TheLimitIsTheListsSetting) {
    EXPECT_EQ(ScriptMemoryLimit(), kDefaultScriptMemoryLimit);
    EXPECT_EQ(Cmd("script.MemoryLimit"), "\"" + std::to_string(kDefaultScriptMemoryLimit >> 20) + "\"");
    struct Step {
        const char* Line;
        const char* Reply;
        std::uint64_t Limit;
    } steps[] = {
        {"script.MemoryLimit 16", "variable \"MemoryLimit\" set as \"16\"", std::uint64_t{16} << 20},
        {"script.MemoryLimit -1", "Bad numeric value", std::uint64_t{16} << 20},
        {"script.MemoryLimit lots", "Bad numeric value", std::uint64_t{16} << 20},
        {"script.MemoryLimit 0", "variable \"MemoryLimit\" set as \"0\"", 0},   // no limit
        {"script.var.remove MemoryLimit", nullptr, kDefaultScriptMemoryLimit},
    };
    for (const Step& s : steps) {
        const std::string reply = Cmd(s.Line);
        if (s.Reply) {
            EXPECT_EQ(reply, s.Reply) << s.Line;
        }
        EXPECT_EQ(ScriptMemoryLimit(), s.Limit) << s.Line;
    }
    EXPECT_NE(Cmd("script.help").find("MemoryLimit <MiB>"), std::string::npos);
    // Saved only when it is not the default.
    auto settings = [] {
        TLockHold hold(GlobalCommandLock());
        return Scripts()->Settings();
    };
    EXPECT_EQ(settings().find("MemoryLimit"), std::string::npos);
    Cmd("script.MemoryLimit 16");
    EXPECT_NE(settings().find("\"MemoryLimit\" \"16\""), std::string::npos) << settings();
    // The next list starts from the default again.
    FreeGlobalScriptList();
    EXPECT_EQ(ScriptMemoryLimit(), kDefaultScriptMemoryLimit);
    CreateGlobalScriptList();
}

// Whatever a script holds (its strings, arrays, variants, records, lists, its
// value stack) is counted while it lasts and counted out once it is gone.
TEST_F(ScriptMemory, WhatAScriptHeldIsCountedOutWhenItGoes) {
    const std::uint64_t before = ScriptMemoryHeld();
    const std::string source =
        "type TRec = record A: string; B: TStringArray; end;\n"
        "var S, T: string; W: WideString; A: TStringArray; L: TStringList; V: Variant; R, Q: TRec;\n"
        "procedure Deep(n: Integer); var x: string; begin x := IntToStr(n); if n > 0 then Deep(n - 1); end;\n"
        "begin S := StringOfChar('x', 100000); T := S; T := T + 'y'; W := S;\n"
        " CreateStringArray(1000, A); A[5] := S; SetArrayLength(A, 500);\n"
        " L := TStringList.Create; L.Add(S); L.Add('b'); L[1] := S + S; L.Delete(0); L.Add('c');\n"
        " V := S; R.A := S; SetArrayLength(R.B, 3); R.B[1] := T; Q := R; Q.A := 'q';\n"
        " Deep(2000); Writeln(IntToStr(Length(L[0]))); end.";
    ASSERT_EQ(Execute("holder", source), "200000\n");
    EXPECT_GT(ScriptMemoryHeld(), before + 500000);
    EXPECT_EQ(Cmd("script.unload holder"), "holder destroyed");
    EXPECT_EQ(ScriptMemoryHeld(), before);
}

}  // namespace
}  // namespace korvex::testing
