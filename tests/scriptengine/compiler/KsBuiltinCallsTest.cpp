// Every routine the compiler declares before a script's own declarations,
// called from a script: the script compiles, its byte code imports each of
// them, and it loads into an executor with the built-ins bound, so no
// declared routine lacks its run-time half.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scriptengine/compiler/uKsCompiler.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsDisassemble.h"
#include "scriptengine/runtime/uKsExec.h"

namespace korvex::ks {
namespace {

// One call of each, by import name. "Note" is a host's notification
// variant: reading and writing it are the "_T" calls.
const std::map<std::string, std::string> kCalls = {
    {"!ASSIGNED", "ok := Assigned(s);"},
    {"!NOTIFICATIONVARIANTSET", "Note := v;"},
    {"!NOTIFICATIONVARIANTGET", "v := Note;"},
    {"INTTOSTR", "s := IntToStr(i);"},
    {"STRTOINT", "i := StrToInt(s);"},
    {"STRTOINTDEF", "i := StrToIntDef(s, 1);"},
    {"COPY", "s := Copy(s, 1, 2);"},
    {"POS", "i := Pos('a', s);"},
    {"DELETE", "Delete(s, 1, 1);"},
    {"INSERT", "Insert('a', s, 1);"},
    {"GETARRAYLENGTH", "i := GetArrayLength(a);"},
    {"SETARRAYLENGTH", "SetArrayLength(a, 2);"},
    {"STRGET", "ch := s[1];"},
    {"STRGET2", "ch := IntToStr(42)[1];"},
    {"STRSET", "s[1] := ch;"},
    {"ANSIUPPERCASE", "s := AnsiUppercase(s);"},
    {"ANSILOWERCASE", "s := AnsiLowercase(s);"},
    {"UPPERCASE", "s := Uppercase(s);"},
    {"LOWERCASE", "s := Lowercase(s);"},
    {"TRIM", "s := Trim(s);"},
    {"LENGTH", "i := Length(s);"},
    {"SETLENGTH", "SetLength(s, 3);"},
    {"SIN", "e := Sin(e);"},
    {"COS", "e := Cos(e);"},
    {"SQRT", "e := Sqrt(e);"},
    {"ROUND", "i := Round(e);"},
    {"TRUNC", "i := Trunc(e);"},
    {"INT", "e := Int(e);"},
    {"PI", "e := Pi;"},
    {"ABS", "e := Abs(e);"},
    {"STRTOFLOAT", "e := StrToFloat(s);"},
    {"FLOATTOSTR", "s := FloatToStr(e);"},
    {"PADL", "s := Padl(s, 4);"},
    {"PADR", "s := Padr(s, 4);"},
    {"PADZ", "s := Padz(s, 4);"},
    {"REPLICATE", "s := Replicate(ch, 2);"},
    {"STRINGOFCHAR", "s := StringOfChar(ch, 2);"},
    {"UNASSIGNED", "v := Unassigned;"},
    {"VARISEMPTY", "ok := VarIsEmpty(v);"},
    {"NULL", "v := Null;"},
    {"VARISNULL", "ok := VarIsNull(v);"},
    {"VARTYPE", "w := VarType(v);"},
    {"RAISELASTEXCEPTION", "RaiseLastException;"},
    {"RAISEEXCEPTION", "RaiseException(erCustomError, s);"},
    {"EXCEPTIONTYPE", "ex := ExceptionType;"},
    {"EXCEPTIONPARAM", "s := ExceptionParam;"},
    {"EXCEPTIONPROC", "c := ExceptionProc;"},
    {"EXCEPTIONPOS", "c := ExceptionPos;"},
    {"EXCEPTIONTOSTRING", "s := ExceptionToString(ex, s);"},
    {"STRTOINT64", "i64 := StrToInt64(s);"},
    {"INT64TOSTR", "s := Int64ToStr(i64);"},
    {"SIZEOF", "i := SizeOf(i);"},
    {"IDISPATCHINVOKE", "v := IDispatchInvoke(d, False, s, [v]);"},
};

TEST(KsBuiltinCalls, EveryDeclaredRoutineCompilesAndLoads) {
    std::vector<std::string> declared;
    TKsPascalCompiler compiler;
    compiler.OnUses = [&declared](TKsPascalCompiler& c, const std::string& unit) {
        if (unit != "SYSTEM") return false;
        declared.clear();
        for (const auto& rp : c.HostRoutines) declared.push_back(rp->Name);
        auto note = std::make_unique<TKsVar>();
        note->DeclaredName = "Note";
        note->Name = "NOTE";
        note->NameHash = NameHash(note->Name);
        note->VarType = c.MarkTypeUsed(c.LookupType("!NotificationVariant"));
        note->Used = true;
        c.GlobalVars.push_back(std::move(note));
        return true;
    };
    // What the compiler declares, from a first compilation.
    ASSERT_TRUE(compiler.CompileSource("begin end."));
    ASSERT_FALSE(declared.empty());

    std::string source =
        "var i: Integer; c: Cardinal; i64: Int64; e: Extended; s: string; ch: Char; ok: Boolean; w: Word;\n"
        "  v: Variant; a: array of Integer; ex: TKsException; d: IDispatch;\n"
        "begin\n";
    for (const std::string& name : declared) {
        const auto call = kCalls.find(name);
        if (call == kCalls.end()) ADD_FAILURE() << "no call of " << name << " in the script";
        else source += "  " + call->second + "\n";
    }
    source += "  ok := ok and (i + c + i64 + e + w + Ord(ex) > 0) and (s + ch <> '')\nend.";
    ASSERT_TRUE(compiler.CompileSource(source)) << (compiler.MessageCount() ? compiler.MessageItem(0)->FullText() : "");
    std::string byteCode;
    ASSERT_TRUE(compiler.FetchByteCode(byteCode));
    const std::string listing = KsDisassemble(byteCode);
    for (const std::string& name : declared)
        EXPECT_NE(listing.find(" import " + name + "\n"), std::string::npos) << name << " is not called";

    InstallBuiltinRoutines();
    TKsExec exec;
    EXPECT_TRUE(exec.LoadByteCode(byteCode)) << exec.ErrorText();
}

}  // namespace
}  // namespace korvex::ks
