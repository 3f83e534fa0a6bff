// The byte code a compilation writes, loaded by the real executor: every
// used type, the procedures with their export names and declarations, the
// imports, the globals and the main procedure.
#include <gtest/gtest.h>

#include "scriptengine/runtime/uKsExec.h"
#include "tests/scriptengine/compiler/KsCompilerFixtures.h"

using namespace korvex::ks;
using korvex::ks::testing::Hex;
using korvex::ks::testing::TTestHost;

namespace {

bool Accept(TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack&) { return true; }
bool AcceptImport(TKsExec&, TKsExternalProcRec& proc, void*) {
    proc.ProcPtr = Accept;
    return true;
}

struct TWritten {
    std::string Code;
    std::int32_t Types = 0;
    std::size_t Procs = 0;
    std::int32_t IntToStr = -1, Method = -1, P = -1, F = -1;
    std::uint32_t Byte = 0, LongInt = 0, String = 0, Extended = 0, Boolean = 0, Color = 0;
};

}  // namespace

TEST(KsCompilerOutput, TheExecutorLoadsWhatTheCompilerWrites) {
    TTestHost host;
    TWritten w;
    host.Declare = [](TKsPascalCompiler& c) {
        TKsCompileTimeClass* obj = c.DeclareClass(nullptr, "TObject");
        obj->DeclareMethod("function ClassName: string");
    };
    host.Inspect = [&w](TKsPascalCompiler& c) {
        // What statements would add: a used host routine and a class member.
        w.IntToStr = c.LookupProc("INTTOSTR");
        TKsCompileTimeClass* obj = c.LookupClass("TObject");
        w.Method = obj->MethodCallProc(*obj->FindMethod("CLASSNAME"));
        w.P = c.LookupProc("P");
        w.F = c.LookupProc("F");
        w.Types = c.TypeCounter;
        w.Procs = c.Procedures.size();
        auto no = [&c](const char* name) { return static_cast<std::uint32_t>(c.LookupType(name)->OutputTypeNo); };
        w.Byte = no("Byte");
        w.LongInt = no("LongInt");
        w.String = no("string");
        w.Extended = no("Extended");
        w.Boolean = no("Boolean");
        w.Color = no("TColor");
    };
    ASSERT_TRUE(host.Compile("type TRec = record a: Integer; s: string; end; TColor = (Red, Green);\n"
                             "  TProc = function(var x: Byte): Boolean;\n"
                             "var g: TRec; d: array of TColor; st: set of TColor; pp: TProc; sa: array[1..3] of TRec;\n"
                             "  o: TObject; i: IDispatch; v: Variant;\n"
                             "procedure P(a: Integer; var s: string); var l: Byte; begin end;\n"
                             "function F: Extended; begin end;\n"
                             "begin end.")
                    .Ok);
    ASSERT_TRUE(host.Compiler.FetchByteCode(w.Code));

    TKsExec exec;
    exec.RegisterBoundFunction("INTTOSTR", Accept);
    exec.RegisterImportHandler("class", AcceptImport, nullptr);
    ASSERT_TRUE(exec.LoadByteCode(w.Code)) << exec.ErrorText();
    EXPECT_EQ(exec.Status(), STATUS_LOADED);
    EXPECT_EQ(exec.TypeCount(), static_cast<std::uint32_t>(w.Types));
    EXPECT_EQ(exec.ProcCount(), w.Procs);
    EXPECT_EQ(exec.MainProcIndex(), 0);
    EXPECT_EQ(exec.Globals().Count(), 8u);

    auto* main = dynamic_cast<TKsInternalProcRec*>(exec.ProcRecordAt(0));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->ExportName, "!MAIN");
    EXPECT_EQ(main->ExportDecl, "-1");
    auto* p = dynamic_cast<TKsInternalProcRec*>(exec.ProcRecordAt(w.P));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ExportName, "P");
    EXPECT_EQ(p->ExportDecl, "-1 @" + std::to_string(w.LongInt) + " !" + std::to_string(w.String));
    EXPECT_EQ(Hex(std::string(p->Code.begin(), p->Code.end())), Hex(std::string{11, char(w.Byte), 0, 0, 0, 9}));
    EXPECT_EQ(dynamic_cast<TKsInternalProcRec*>(exec.ProcRecordAt(w.F))->ExportDecl, std::to_string(w.Extended));

    auto* imported = dynamic_cast<TKsExternalProcRec*>(exec.ProcRecordAt(w.IntToStr));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->Name, "INTTOSTR");
    EXPECT_EQ(Hex(imported->Decl), "01 00");
    auto* method = dynamic_cast<TKsExternalProcRec*>(exec.ProcRecordAt(w.Method));
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->Name, "");   // imported by its data alone

    // Named types carry their names; an enumeration of two is a byte.
    EXPECT_EQ(exec.TypeRecordAt(w.Boolean)->ExportName, "BOOLEAN");
    EXPECT_EQ(exec.TypeRecordAt(w.Color)->BaseType, BASE_U8);
    EXPECT_EQ(exec.TypeRecordAt(w.Color)->ExportName, "");
    EXPECT_NE(exec.FindTypeByBase(BASE_CLASS), nullptr);
    EXPECT_EQ(exec.FindTypeByBase(BASE_CLASS)->ExportName, "TOBJECT");
    EXPECT_EQ(exec.FindTypeByBase(BASE_INTERFACE)->ExportName, "IDISPATCH");

    EXPECT_TRUE(exec.ExecuteMain()) << exec.ErrorText();
}

TEST(KsCompilerOutput, WhatTheContainerCannotCarryFailsTheCompilation) {
    TTestHost host;
    host.Compiler.OnExternalDecl = [](TKsPascalCompiler&, const TKsParametersDecl& decl, const std::string&,
                                      const std::string&) {
        auto rp = std::make_unique<TKsRegProc>();
        rp->Signature = decl;
        return rp;
    };
    const std::string longName(300, 'a');
    const auto r = host.Compile("procedure " + longName + "; external 'f@lib'; begin end.");
    EXPECT_FALSE(r.Ok);
    ASSERT_EQ(r.Lines.size(), 1u);
    EXPECT_EQ(r.Lines[0].rfind("[Error] (1:", 0), 0u) << r.Lines[0];
    std::string code;
    EXPECT_FALSE(host.Compiler.FetchByteCode(code));
}
