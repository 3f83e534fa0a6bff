#include <gtest/gtest.h>

#include "KsRuntimeTestTypes.h"
#include "scriptengine/compiler/uKsCompilerTypes.h"   // the compiler's names meet the run time's here
#include "scriptengine/runtime/uKsRuntime.h"

namespace korvex::ks {
namespace {

TEST(KsTypeRec, NativeSizesByBaseType) {
    struct Case {
        TKsBaseType code;
        std::uint32_t size;
    } cases[] = {
        {BASE_RETURN, sizeof(TKsReturnRecord)},
        {BASE_U8, 1}, {BASE_S8, 1}, {BASE_CHAR, 1},
        {BASE_U16, 2}, {BASE_S16, 2}, {BASE_WIDE_CHAR, 2},
        {BASE_U32, 4}, {BASE_S32, 4}, {BASE_SINGLE, 4},
        {BASE_DOUBLE, 8}, {BASE_S64, 8}, {BASE_CURRENCY, 8},
        {BASE_EXTENDED, sizeof(long double)},
        {BASE_STRING, sizeof(void*)}, {BASE_WIDE_STRING, sizeof(void*)}, {BASE_PCHAR, sizeof(void*)},
        {BASE_DYN_ARRAY, sizeof(void*)}, {BASE_INTERFACE, sizeof(void*)},
        {BASE_POINTER, sizeof(TKsPointerValue)}, {BASE_PROC_PTR, sizeof(TKsProcPtrValue)},
        {BASE_VARIANT, 16}, {BASE_CLASS, 4},
        {BASE_UNUSED_15, 0}, {27, 0}, {BASE_ENUM, 0},
    };
    for (const auto& c : cases) {
        TKsTypeRec t(nullptr, c.code);
        t.CalcSize();
        EXPECT_EQ(t.Size, c.size) << BaseTypeName(c.code);
    }
}

TEST(KsTypeRec, RecordFieldsArePackedWithoutGaps) {
    test::TypeSet ts;
    auto* rec = ts.Record({ts.Plain(BASE_U8), ts.Plain(BASE_S32), ts.Plain(BASE_U16)});
    EXPECT_EQ(rec->FieldOffsets, (std::vector<std::uint32_t>{0, 1, 5}));
    EXPECT_EQ(rec->Size, 7u);
    EXPECT_FALSE(rec->Managed());
    auto* withString = ts.Record({ts.Plain(BASE_U8), ts.Plain(BASE_STRING)});
    EXPECT_TRUE(withString->Managed());
    EXPECT_EQ(withString->Depth(), 2u);
}

TEST(KsTypeRec, SetsArraysAndProcedures) {
    test::TypeSet ts;
    EXPECT_EQ(ts.Set(9)->ByteSize, 2u);
    EXPECT_EQ(ts.Set(9)->Size, 2u);
    EXPECT_EQ(ts.Set(256)->Size, 32u);
    EXPECT_EQ(ts.Set(8)->Size, 1u);
    EXPECT_EQ(ts.StaticArray(ts.Plain(BASE_EXTENDED), 3)->Size, 3 * sizeof(long double));
    EXPECT_EQ(ts.DynArray(ts.Plain(BASE_U8))->Size, sizeof(void*));
    EXPECT_EQ(ts.ProcPtr()->Size, sizeof(TKsProcPtrValue));
    EXPECT_FALSE(ts.StaticArray(ts.Plain(BASE_STRING), 0)->Managed());   // nothing in it to release
    EXPECT_TRUE(ts.StaticArray(ts.Plain(BASE_STRING), 1)->Managed());
    EXPECT_TRUE(ts.DynArray(ts.Plain(BASE_U8))->Managed());
}

TEST(KsTypeRec, OversizedTypesSaturateAndCannotBeInstantiated) {
    test::TypeSet ts;
    auto* huge = ts.StaticArray(ts.StaticArray(ts.Plain(BASE_EXTENDED), 0x1FFFFFFF), 0x1FFFFFFF);
    EXPECT_EQ(huge->Size, 0xFFFFFFFFu);
    try {
        (void)NewRunValue(huge);
        FAIL();
    } catch (const EKsRunError& e) {
        EXPECT_EQ(e.Kind, erOutOfMemory);
    }
    auto* justTooBig = ts.StaticArray(ts.Plain(BASE_U8), static_cast<std::uint32_t>(MAX_VALUE_BYTES + 1));
    EXPECT_THROW((void)NewTypedValue(justTooBig), EKsRunError);
}

TEST(KsTypeRec, TypesNestedTooDeepAreRefused) {
    test::TypeSet ts;
    TKsTypeRec* t = ts.Plain(BASE_STRING);
    for (std::uint32_t i = 1; i < MAX_TYPE_DEPTH; ++i) t = ts.Record({t});
    EXPECT_EQ(t->Depth(), MAX_TYPE_DEPTH);
    DisposeRunValue(NewRunValue(t), t);
    TKsTypeRec* deeper = ts.DynArray(t);
    try {
        (void)NewRunValue(deeper);
        FAIL();
    } catch (const EKsRunError& e) {
        EXPECT_EQ(e.Kind, erInvalidType);
    }
}

TEST(KsTypeRec, InterfaceIdentifiersUseTheByteCodeLayout) {
    TKsGuid parsed{};
    ASSERT_TRUE(ParseGuid("{00020400-0000-0000-C000-000000000046}", parsed));
    EXPECT_EQ(parsed, IID_IDispatch);
    ASSERT_TRUE(ParseGuid("00000000-0000-0000-C000-000000000046", parsed));
    EXPECT_EQ(parsed, IID_IUnknown);
    TKsTypeRec_Interface t(nullptr, IID_IDispatch);
    t.CalcSize();
    EXPECT_EQ(t.Size, sizeof(IKsUnknown*));
}

TEST(KsTypeRec, ExportNameKeepsItsHash) {
    TKsTypeRec t(nullptr, BASE_INTERFACE);
    t.SetExportName("IDISPATCH");
    EXPECT_EQ(t.ExportNameHash, NameHash("IDISPATCH"));
    EXPECT_EQ(t.Attributes().ItemCount(), 0u);
}

}  // namespace
}  // namespace korvex::ks
