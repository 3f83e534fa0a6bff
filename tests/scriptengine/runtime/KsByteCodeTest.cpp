// The byte-code container: what the writer writes the loader reads back, and
// every corrupt container fails with its error kind and leaves the executor
// empty.
#include <gtest/gtest.h>

#include <functional>

#include "scriptengine/runtime/uKsExec.h"
#include "support/KsCodeBuilder.h"

namespace korvex::ks {
namespace {

using test::KsCodeBuilder;
using test::KsProgram;
using test::LE32;

bool NoOp(TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack&) { return true; }

std::string Header(std::uint32_t version, std::uint32_t types, std::uint32_t procs, std::uint32_t vars,
                   std::uint32_t main) {
    return LE32(KS_MAGIC) + LE32(version) + LE32(types) + LE32(procs) + LE32(vars) + LE32(main) + LE32(0);
}

std::string B(int byte) { return std::string(1, static_cast<char>(byte)); }

std::string Attr(std::string_view name, std::vector<std::string> values) {
    std::string s = LE32(static_cast<std::uint32_t>(name.size())) + std::string(name) +
                    LE32(static_cast<std::uint32_t>(values.size()));
    for (auto& v : values) s += v;
    return s;
}

TEST(KsByteCode, WhatTheWriterWritesLoadsBack) {
    KsProgram p;
    const auto u8 = p.Type(BASE_U8, "BOOLEAN");
    const auto s32 = p.Type(BASE_S32);
    const auto str = p.Type(BASE_STRING);
    const auto rec = p.Record({u8, s32, u8});
    const auto dyn = p.DynArray(str);
    const auto sta = p.StaticArray(rec, 3);
    const auto set9 = p.Set(9);
    const auto pp = p.ProcPtr(std::string("\1\0\1", 3));
    const auto cls = p.Class("TGameServer", "TGAMESERVER");
    const auto intf = p.Type(BASE_INTERFACE, "IDISPATCH");
    p.Desc.Types[intf].Guid = IID_IDispatch;
    p.Desc.Types[s32].Attributes.push_back({"MYATTR", {LE32(u8) + "\x07"}});
    p.Desc.Types[cls].Attributes.push_back({"SETS", {LE32(str) + LE32(3) + "abc", LE32(pp) + LE32(5)}});
    const auto host = p.Import("HOSTPROC");
    const auto dll = p.Import("", "dll:libz.so.1\1crc32", true);
    const auto empty = p.Proc("", "EMPTYPROC", "-1 @1");
    const auto main = p.Proc(KsCodeBuilder().Nop().Return().Code(), "!MAIN");
    p.Desc.Procs[main].Attributes.push_back({"ONMAIN", {LE32(s32) + LE32(42)}});
    p.Variable(s32);
    p.Variable(dyn, "NAMES");

    TKsExec exec;
    exec.RegisterBoundFunction("hostproc", NoOp);
    exec.RegisterImportHandler("dll", [](TKsExec&, TKsExternalProcRec&, void*) { return true; }, nullptr);
    ASSERT_TRUE(exec.LoadByteCode(p.Build())) << exec.ErrorText();
    EXPECT_EQ(exec.Status(), STATUS_LOADED);
    EXPECT_EQ(exec.MainProcIndex(), static_cast<std::int32_t>(main));

    ASSERT_EQ(exec.TypeCount(), p.Desc.Types.size());
    EXPECT_EQ(exec.TypeRecordAt(u8)->ExportName, "BOOLEAN");
    EXPECT_EQ(exec.TypeRecordAt(u8)->ExportNameHash, NameHash("BOOLEAN"));
    const auto* r = AsRecord(exec.TypeRecordAt(rec));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->FieldOffsets, (std::vector<std::uint32_t>{0, 1, 5}));
    EXPECT_EQ(r->Size, 6u);
    EXPECT_EQ(AsArray(exec.TypeRecordAt(dyn))->ElementType, exec.TypeRecordAt(str));
    EXPECT_EQ(AsStaticArray(exec.TypeRecordAt(sta))->ElementCount, 3u);
    EXPECT_EQ(exec.TypeRecordAt(sta)->Size, 18u);
    EXPECT_EQ(AsSet(exec.TypeRecordAt(set9))->ByteSize, 2u);
    EXPECT_EQ(AsProcPtr(exec.TypeRecordAt(pp))->Declaration, std::string("\1\0\1", 3));
    EXPECT_EQ(AsClass(exec.TypeRecordAt(cls))->ClassName, "TGameServer");
    EXPECT_EQ(AsInterface(exec.TypeRecordAt(intf))->Guid, IID_IDispatch);

    const TKsRuntimeAttributes& a = exec.TypeRecordAt(s32)->Attributes();
    ASSERT_EQ(a.ItemCount(), 1u);
    EXPECT_EQ(a.ItemAt(0)->AttribType, "MYATTR");
    EXPECT_EQ(KsLoad<std::uint8_t>(TKsStack::EntryValue(a.ItemAt(0)->ValueAt(0))), 7);
    const TKsRuntimeAttribute* sets = exec.TypeRecordAt(cls)->Attributes().ItemAt(0);
    EXPECT_EQ(StrSlotView<char>(TKsStack::EntryValue(sets->ValueAt(0))), "abc");
    EXPECT_EQ(KsLoad<TKsProcPtrValue>(TKsStack::EntryValue(sets->ValueAt(1))).ProcNo, 5u);
    EXPECT_EQ(KsLoad<std::int32_t>(TKsStack::EntryValue(exec.ProcRecordAt(main)->Attributes().ItemAt(0)->ValueAt(0))),
              42);

    const auto* h = static_cast<TKsExternalProcRec*>(exec.ProcRecordAt(host));
    EXPECT_EQ(h->Name, "HOSTPROC");
    EXPECT_EQ(h->ProcPtr, &NoOp);
    EXPECT_EQ(static_cast<TKsExternalProcRec*>(exec.ProcRecordAt(dll))->Decl, "dll:libz.so.1\1crc32");
    const auto* e = static_cast<TKsInternalProcRec*>(exec.ProcRecordAt(empty));
    EXPECT_EQ(e->Code, std::vector<std::uint8_t>{KS_RETURN_BYTE});
    EXPECT_EQ(e->ExportName, "EMPTYPROC");
    EXPECT_EQ(e->ExportDecl, "-1 @1");
    EXPECT_EQ(exec.FindProcByName("emptyproc"), static_cast<std::int32_t>(empty));
    EXPECT_EQ(exec.FindProcByName("HostProc"), static_cast<std::int32_t>(host));
    EXPECT_EQ(exec.FindProcByName("nothing"), -1);

    EXPECT_EQ(exec.Globals().Count(), 2u);
    ASSERT_EQ(exec.ExportedVars().size(), 1u);
    EXPECT_EQ(exec.ExportedVars()[0].Name, "NAMES");
    EXPECT_EQ(exec.ExportedVars()[0].VarNo, 2u);
    EXPECT_EQ(exec.PointerType()->BaseType, BASE_POINTER);   // the executor's own: the program has none

    // Loading again frees everything of the first load first.
    KsProgram small;
    small.Proc(KsCodeBuilder().Return().Code(), "!MAIN");
    ASSERT_TRUE(exec.LoadByteCode(small.Build()));
    EXPECT_EQ(exec.TypeCount(), 0u);
    EXPECT_EQ(exec.Globals().Count(), 0u);
    EXPECT_TRUE(exec.ExportedVars().empty());
    exec.Pause();   // idle: nothing changes
    EXPECT_EQ(exec.Status(), STATUS_LOADED);
}

TEST(KsByteCode, HeaderAndVersions) {
    struct Case {
        const char* name;
        std::string container;
        bool loads;
    } cases[] = {
        {"28 bytes, nothing in it", Header(22, 0, 0, 0, KS_NO_MAIN_PROC), true},
        {"version 12", Header(12, 0, 0, 0, KS_NO_MAIN_PROC), true},
        {"version 11", Header(11, 0, 0, 0, KS_NO_MAIN_PROC), false},
        {"version 23", Header(23, 0, 0, 0, KS_NO_MAIN_PROC), false},
        {"wrong magic", LE32(0x4342534C) + Header(22, 0, 0, 0, KS_NO_MAIN_PROC).substr(4), false},
        {"short header", Header(22, 0, 0, 0, KS_NO_MAIN_PROC).substr(0, 27), false},
        // Version 20 has no attribute block after a type entry.
        {"version 20 type", Header(20, 1, 0, 0, KS_NO_MAIN_PROC) + "\x06", true},
        {"version 21 type without its block", Header(21, 1, 0, 0, KS_NO_MAIN_PROC) + "\x06", false},
    };
    for (const auto& c : cases) {
        TKsExec exec;
        EXPECT_EQ(exec.LoadByteCode(c.container), c.loads) << c.name;
        EXPECT_EQ(exec.Status(), c.loads ? STATUS_LOADED : STATUS_EMPTY) << c.name;
        if (!c.loads && std::string_view(c.name).find("type") == std::string_view::npos) {
            EXPECT_EQ(exec.ErrorText(), "Invalid Header") << c.name;
        }
    }
    TKsExec exec;
    ASSERT_TRUE(exec.LoadByteCode(Header(22, 0, 0, 0, KS_NO_MAIN_PROC)));
    EXPECT_EQ(exec.MainProcIndex(), -1);
    EXPECT_FALSE(exec.ExecuteMain());   // no main procedure: nothing runs
}

TEST(KsByteCode, CorruptContainersFailWithTheirKind) {
    const std::string none = LE32(0);   // an empty attribute block
    const std::string s32 = std::string("\x06") + none;
    struct Case {
        const char* name;
        std::string container;
        TKsException kind;
    } cases[] = {
        {"type code 0", Header(22, 1, 0, 0, ~0u) + B(0) + none, erInvalidType},
        {"type code 15", Header(22, 1, 0, 0, ~0u) + "\x0F" + none, erInvalidType},
        {"type code 27", Header(22, 1, 0, 0, ~0u) + "\x1B" + none, erInvalidType},
        {"record field refers to itself", Header(22, 1, 0, 0, ~0u) + "\x0B" + LE32(1) + LE32(0) + none, ErOutOfRange},
        {"record without fields", Header(22, 1, 0, 0, ~0u) + "\x0B" + LE32(0) + none, erUnexpectedEof},
        {"dynamic array of itself", Header(22, 1, 0, 0, ~0u) + "\x0C" + LE32(0) + none, ErTypeMismatch},
        {"static array of a later type", Header(22, 2, 0, 0, ~0u) + "\x16" + LE32(1) + LE32(1) + none + s32,
         ErTypeMismatch},
        {"static array too long", Header(22, 2, 0, 0, ~0u) + s32 + "\x16" + LE32(0) + LE32(0x20000000) + none,
         erUnexpectedEof},
        {"set of 257", Header(22, 1, 0, 0, ~0u) + "\x17" + LE32(257) + none, ErTypeMismatch},
        {"class name of 256", Header(22, 1, 0, 0, ~0u) + "\x19" + LE32(256) + std::string(256, 'A') + none,
         erUnexpectedEof},
        {"export name over the limit", Header(22, 1, 0, 0, ~0u) + "\x86" + LE32(0x40000001), erInvalidType},
        {"attribute of an undefined type", Header(22, 1, 0, 0, ~0u) + "\x06" + LE32(1) + Attr("A", {LE32(0) + "x"}),
         ErOutOfRange},
        {"attribute value of a record",
         Header(22, 2, 0, 0, ~0u) + s32 + "\x0B" + LE32(1) + LE32(0) + LE32(1) + Attr("A", {LE32(1)}),
         ErOutOfRange},
        {"attribute name longer than the rest", Header(22, 1, 0, 0, ~0u) + "\x06" + LE32(1) + LE32(100) + "AB",
         ErOutOfRange},
        {"named import nobody binds", Header(22, 0, 1, 0, ~0u) + "\x01\x07UNBOUND", erCannotImport},
        {"code outside the container", Header(22, 0, 1, 0, ~0u) + B(0) + LE32(1000) + LE32(1), erUnexpectedEof},
        {"empty code", Header(22, 0, 1, 0, ~0u) + B(0) + LE32(10) + LE32(0), erUnexpectedEof},
        {"code running past the end", Header(22, 0, 1, 0, ~0u) + B(0) + LE32(28) + LE32(100), erUnexpectedEof},
        {"variable of no type", Header(22, 0, 0, 1, ~0u) + LE32(0) + B(0), erInvalidType},
        {"main names no procedure", Header(22, 0, 0, 0, 0), erNoMainProc},
        {"truncated variable", Header(22, 1, 0, 1, ~0u) + s32 + LE32(0), erUnexpectedEof},
    };
    for (const auto& c : cases) {
        TKsExec exec;
        EXPECT_FALSE(exec.LoadByteCode(c.container)) << c.name;
        EXPECT_EQ(exec.ErrorKind(), c.kind) << c.name << ": " << exec.ErrorText();
        EXPECT_EQ(exec.Status(), STATUS_EMPTY) << c.name;
        EXPECT_EQ(exec.TypeCount(), 0u) << c.name;
    }
}

TEST(KsByteCode, AFailedImportNamesItselfUpToAControlCharacter) {
    TKsExec exec;
    EXPECT_FALSE(exec.LoadByteCode(Header(22, 0, 1, 0, ~0u) + "\x03" + B(0) + LE32(16) + "dll:libfoo.so\1bar"));
    EXPECT_EQ(exec.ErrorText(), "Cannot Import dll:libfoo.so");
    EXPECT_EQ(exec.ErrorParam(), "dll:libfoo.so");
}

TEST(KsByteCode, EveryTruncationFailsCleanly) {
    KsProgram p;
    test::KsStdTypes::AddTo(p);
    p.Record({0, 1, 2});
    p.Desc.Types[3].Attributes.push_back({"A", {LE32(2) + LE32(2) + "hi"}});
    p.Import("HOSTPROC");
    p.Proc(KsCodeBuilder().Assign(test::Global(0), test::ConstS32(1, 5)).Return().Code(), "!MAIN");
    p.Variable(1, "X");
    const std::string full = p.Build();
    for (std::size_t n = 0; n < full.size(); ++n) {
        TKsExec exec;
        exec.RegisterBoundFunction("HOSTPROC", NoOp);
        EXPECT_FALSE(exec.LoadByteCode(full.substr(0, n))) << n;
        EXPECT_EQ(exec.Status(), STATUS_EMPTY) << n;
    }
    TKsExec exec;
    exec.RegisterBoundFunction("HOSTPROC", NoOp);
    EXPECT_TRUE(exec.LoadByteCode(full)) << exec.ErrorText();
}

TEST(KsByteCode, HugeCountsDoNotAllocateAheadOfTheirBytes) {
    // Each count promises more entries than there are bytes: the loader must
    // run out of bytes, not memory.
    const std::string cases[] = {
        Header(22, 0xFFFFFFFF, 0, 0, ~0u),
        Header(22, 1, 0, 0, ~0u) + "\x0B" + LE32(0xFFFFFFFF),
        Header(22, 0, 0, 0xFFFFFFFF, ~0u),
        Header(22, 1, 0, 0, ~0u) + "\x06" + LE32(0xFFFFFFFF),
    };
    for (const auto& c : cases) {
        TKsExec exec;
        EXPECT_FALSE(exec.LoadByteCode(c));
        EXPECT_EQ(exec.Status(), STATUS_EMPTY);
    }
}

TEST(KsByteCode, TheWriterRefusesWhatTheLoaderWould) {
    struct Case {
        const char* name;
        std::function<void(KsProgram&)> edit;
    } cases[] = {
        {"field type after the record", [](KsProgram& p) { p.Record({1}); p.Type(BASE_S32); }},
        {"record without fields", [](KsProgram& p) { p.Record({}); }},
        {"element of itself", [](KsProgram& p) { p.DynArray(0); }},
        {"set of 257", [](KsProgram& p) { p.Set(257); }},
        {"class name over 255", [](KsProgram& p) { p.Class(std::string(256, 'C')); }},
        {"compile-time code", [](KsProgram& p) { p.Type(BASE_ENUM); }},
        {"variable of no type", [](KsProgram& p) { p.Variable(3); }},
        {"main out of range", [](KsProgram& p) { p.Desc.MainProc = 2; }},
        {"attribute in version 20",
         [](KsProgram& p) {
             p.Desc.Version = 20;
             p.Type(BASE_S32);
             p.Desc.Types[0].Attributes.push_back({"A", {}});
         }},
        {"attribute value too short",
         [](KsProgram& p) {
             p.Type(BASE_S32);
             p.Desc.Types.push_back({});
             p.Desc.Types[1].Attributes.push_back({"A", {LE32(0) + "\1\2"}});
         }},
        {"import name over 255", [](KsProgram& p) { p.Import(std::string(256, 'I')); }},
    };
    for (const auto& c : cases) {
        KsProgram p;
        c.edit(p);
        EXPECT_THROW((void)p.Build(), EKsByteCodeError) << c.name;
    }
}

}  // namespace
}  // namespace korvex::ks
