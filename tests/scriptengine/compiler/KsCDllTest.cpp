// External declarations of library functions, compiled: the external text
// becomes import data that the executor loads (or refuses to).
#include <gtest/gtest.h>

#include "tests/scriptengine/runtime/KsHostFixture.h"
#include "scriptengine/compiler/uKsC_dll.h"

namespace korvex::ks {
namespace {

using namespace test;

struct Compiled {
    bool ok = false;
    std::string message;   // the first message's text
    std::string byteCode;
};

Compiled Compile(const std::string& source) {
    TKsPascalCompiler compiler;
    compiler.OnUses = [](TKsPascalCompiler&, const std::string& unit) { return unit == "SYSTEM"; };
    InstallDllExternals(compiler);
    Compiled c;
    c.ok = compiler.CompileSource(source);
    if (compiler.MessageCount() > 0) c.message = compiler.MessageItem(0)->MessageText();
    compiler.FetchByteCode(c.byteCode);
    return c;
}

std::string Declaring(const std::string& externalText) {
    return "function f(a: Integer; var b: Double): Cardinal; external '" + externalText + "';\nbegin end.";
}

// The import of the one external procedure of a compiled script, as the
// executor reads it (parsed only: nothing is loaded).
bool ImportOf(const std::string& byteCode, std::string& name, TKsDllImport& import) {
    TKsExec exec;
    exec.RegisterImportHandler("dll", [](TKsExec&, TKsExternalProcRec&, void*) { return true; }, nullptr);
    if (!exec.LoadByteCode(byteCode)) return false;
    for (std::uint32_t i = 0; i < exec.ProcCount(); ++i)
        if (!exec.ProcRecordAt(i)->Internal) {
            auto* p = static_cast<TKsExternalProcRec*>(exec.ProcRecordAt(i));
            name = p->Name;
            return ParseDllImport(p->Decl, import);
        }
    return false;
}

TEST(KsCDll, TheExternalTextBecomesNamelessImportData) {
    struct Case {
        const char* text;
        const char* function;
        const char* library;
        std::uint8_t convention;
        bool delay;
        const char* error;
    } cases[] = {
        {"GetTickCount@kernel32.dll stdcall", "GetTickCount", "kernel32.dll", KS_CC_STDCALL, false, nullptr},
        {"GetTickCount@kernel32.dll", "GetTickCount", "kernel32.dll", KS_CC_REGISTER, false, nullptr},
        {"_GetTickCount@0@kernel32.dll stdcall", "_GetTickCount@0", "kernel32.dll", KS_CC_STDCALL, false, nullptr},
        {"crc32@libz.so.1 CDECL DelayLoad", "crc32", "libz.so.1", KS_CC_CDECL, true, nullptr},
        {"f@libz.so.1 pascal later", "f", "libz.so.1", KS_CC_PASCAL, false, nullptr},
        {"f@libz.so.1 register delayload extra", "f", "libz.so.1", KS_CC_REGISTER, true, nullptr},
        {"f@libz.so.1 fastcall", nullptr, nullptr, 0, false, "Invalid Calling Convention"},
        {"f@libz.so.1 delayload", nullptr, nullptr, 0, false, "Invalid Calling Convention"},
        {"no library here", nullptr, nullptr, 0, false, "Invalid External"},
    };
    for (const auto& c : cases) {
        const Compiled compiled = Compile(Declaring(c.text));
        if (c.error) {
            EXPECT_FALSE(compiled.ok) << c.text;
            EXPECT_EQ(compiled.message, c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(compiled.ok) << c.text << ": " << compiled.message;
        std::string name;
        TKsDllImport import;
        ASSERT_TRUE(ImportOf(compiled.byteCode, name, import)) << c.text;
        EXPECT_EQ(name, "") << c.text;
        EXPECT_EQ(import.Function, c.function) << c.text;
        EXPECT_EQ(import.Library, c.library) << c.text;
        EXPECT_EQ(import.Convention, c.convention) << c.text;
        EXPECT_EQ(import.DelayLoad, c.delay) << c.text;
        EXPECT_EQ(import.Decl, Decl(true, {0, 1})) << c.text;
    }
}

TEST(KsCDll, AFailedLibraryNamesItselfUnlessDelayLoaded) {
    struct Case {
        const char* text;
        bool loads;
    } cases[] = {
        {"crc32@libz.so.1 cdecl", true},
        {"crc32@libnosuch.so.9 cdecl", false},
        {"crc32@libnosuch.so.9 stdcall delayload", true},
    };
    for (const auto& c : cases) {
        const Compiled compiled = Compile(Declaring(c.text));
        ASSERT_TRUE(compiled.ok) << compiled.message;
        TKsExec exec;
        BindDllImports(exec);
        EXPECT_EQ(exec.LoadByteCode(compiled.byteCode), c.loads) << c.text;
        if (!c.loads) {
            EXPECT_EQ(exec.ErrorText(), "Cannot Import dll:libnosuch.so.9");
        }
    }
}

}  // namespace
}  // namespace korvex::ks
