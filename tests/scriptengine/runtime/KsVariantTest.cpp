#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "KsRuntimeTestTypes.h"
#include "scriptengine/runtime/uKsRuntime.h"

namespace korvex::ks {
namespace {

TEST(KsVariant, TypeCodesScriptsSee) {
    struct Case {
        TKsVariant v;
        TKsVarType code;
    } cases[] = {
        {TKsVariant(), 0},
        {TKsVariant::Null(), 1},
        {TKsVariant::FromSmallint(1), 2},
        {TKsVariant::FromInt32(1), 3},
        {TKsVariant::FromSingle(1), 4},
        {TKsVariant::FromDouble(1), 5},
        {TKsVariant::FromCurrency(1), 6},
        {TKsVariant::FromDate(1), 7},
        {TKsVariant::FromWide(u"w"), 8},
        {TKsVariant::FromDispatch(nullptr), 9},
        {TKsVariant::FromBoolean(true), 11},
        {TKsVariant::FromShortInt(1), 16},
        {TKsVariant::FromByte(1), 17},
        {TKsVariant::FromWord(1), 18},
        {TKsVariant::FromLongWord(1), 19},
        {TKsVariant::FromInt64(1), 20},
        {TKsVariant::FromUInt64(1), 21},
        {TKsVariant::FromAnsi("s"), 0x100},
        {TKsVariant::MakeArray({TKsVariant::FromInt32(1)}), 0x200C},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.VarType(), c.code) << VariantTypeName(c.code);
}

TEST(KsVariant, ConversionsToNumbers) {
    struct Case {
        TKsVariant v;
        std::int64_t asInt64;
        long double asReal;
        std::int64_t asCurrency;
    } cases[] = {
        {TKsVariant(), 0, 0, 0},
        {TKsVariant::FromShortInt(-5), -5, -5, -50000},
        {TKsVariant::FromLongWord(0xFFFFFFFF), 0xFFFFFFFF, 4294967295.0L, 42949672950000},
        {TKsVariant::FromBoolean(true), 1, 1, 10000},
        {TKsVariant::FromDouble(2.5), 2, 2.5L, 25000},   // halves round to even
        {TKsVariant::FromDouble(3.5), 4, 3.5L, 35000},
        {TKsVariant::FromCurrency(12346), 1, 1.2346L, 12346},
        {TKsVariant::FromAnsi(" 42 "), 42, 42, 420000},
        {TKsVariant::FromAnsi("$FF"), 255, 255, 2550000},
        {TKsVariant::FromWide(u"-7.5"), -8, -7.5L, -75000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(VariantTypeName(c.v.VarType()));
        EXPECT_EQ(c.v.AsInt64(), c.asInt64);
        EXPECT_NEAR(static_cast<double>(c.v.AsReal()), static_cast<double>(c.asReal), 1e-12);
        EXPECT_EQ(c.v.AsCurrency(), c.asCurrency);
    }
    EXPECT_EQ(TKsVariant::FromInt64(0x100000001).AsInt32(), 1);   // integers wrap like the readers
}

TEST(KsVariant, ConversionsToText) {
    struct Case {
        TKsVariant v;
        std::string text;
    } cases[] = {
        {TKsVariant(), ""},
        {TKsVariant::FromInt32(-12), "-12"},
        {TKsVariant::FromUInt64(18446744073709551615u), "18446744073709551615"},
        {TKsVariant::FromBoolean(false), "False"},
        {TKsVariant::FromDouble(1.5), "1.5"},
        {TKsVariant::FromDouble(0.1), "0.1"},
        {TKsVariant::FromDouble(1e20), "1E20"},
        {TKsVariant::FromDouble(1.5e-7), "1.5E-7"},
        {TKsVariant::FromSingle(0.1f), "0.1"},
        {TKsVariant::FromCurrency(-15000), "-1.5"},
        {TKsVariant::FromCurrency(12346), "1.2346"},
        {TKsVariant::FromDate(45000.0), "2023-03-15"},
        {TKsVariant::FromWide(u"\u20AC\u4E00"), "\x80?"},   // Windows-1252, "?" for the rest
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.AsString(), c.text) << VariantTypeName(c.v.VarType());
    EXPECT_EQ(TKsVariant::FromAnsi("\x80").AsWide().GetView(), u"\u20AC");
}

TEST(KsVariant, ContentThatDoesNotConvertRaises) {
    const std::function<void()> cases[] = {
        [] { (void)TKsVariant::Null().AsInt32(); },
        [] { (void)TKsVariant::Null().AsString(); },
        [] { (void)TKsVariant::FromAnsi("abc").AsInt64(); },
        [] { (void)TKsVariant::FromAnsi("1x").AsReal(); },
        [] { (void)TKsVariant::FromDispatch(nullptr).AsString(); },
        [] { (void)TKsVariant::MakeArray({}).AsInt32(); },
        [] { (void)TKsVariant::FromDouble(1e30).AsInt64(); },
        [] { (void)TKsVariant::FromDouble(NAN).AsInt32(); },
        [] { (void)TKsVariant::FromDouble(3e9).AsInt32(); },
        [] { (void)TKsVariant::FromInt64(INT64_MAX).AsCurrency(); },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_THROW(cases[i](), EVariantError) << "case " << i;
    try {
        (void)TKsVariant::Null().AsInt32();
    } catch (const EVariantError& e) {
        EXPECT_EQ(e.Message, "Could not convert variant of type (Null) into type (Integer)");
    }
}

TEST(KsVariant, NullGivesEmptyWideTextOnlyThroughVariantToWideText) {
    EXPECT_TRUE(VariantToWideText(TKsVariant::Null()).Empty());
    EXPECT_EQ(VariantToWideText(TKsVariant::FromInt32(7)).GetView(), u"7");
}

TEST(KsVariant, ArraysShareTheirElements) {
    TKsVariant arr = TKsVariant::MakeArray({TKsVariant::FromAnsi("x"), TKsVariant::FromInt32(2)}, 0);
    TKsVariant copy = arr;
    EXPECT_EQ(copy.ArrayCount(), 2u);
    EXPECT_EQ(copy.ArrayLowBound(), 0);
    EXPECT_EQ(copy.ArrayItem(0).AsString(), "x");
    EXPECT_EQ(copy.ArrayItem(1).AsInt32(), 2);
    EXPECT_THROW((void)copy.ArrayItem(2), EVariantError);
}

TEST(KsVariant, SlotsCountStringsAndInterfaces) {
    test::CountedIntf::Live = 0;
    alignas(16) std::uint8_t slot[16] = {};
    {
        auto* obj = new test::CountedIntf;
        TKsVariant::Store(slot, TKsVariant::FromDispatch(obj));
        EXPECT_EQ(test::CountedIntf::Live, 1);
        TKsVariant::Store(slot, TKsVariant::Load(slot));   // onto itself
        EXPECT_EQ(test::CountedIntf::Live, 1);
        TKsVariant::Store(slot, TKsVariant::FromAnsi("text"));
        EXPECT_EQ(test::CountedIntf::Live, 0);
    }
    TKsAnsiString held = TKsVariant::Load(slot).AsAnsi();
    EXPECT_EQ(held.GetRec()->RefCount, 2);   // the slot and held share one block
    TKsVariant::ClearSlot(slot);
    EXPECT_EQ(held.GetRec()->RefCount, 1);
    EXPECT_EQ(TKsVariant::Load(slot).VarType(), varEmpty);
}

TEST(KsVariant, GeneralFloatText) {
    EXPECT_EQ(FloatToGeneralText(0, 15), "0");
    EXPECT_EQ(FloatToGeneralText(-0.0, 15), "0");
    EXPECT_EQ(FloatToGeneralText(123456789012345678.0L, 15), "1.23456789012346E17");
    EXPECT_EQ(FloatToGeneralText(0.0001L, 15), "0.0001");
    EXPECT_EQ(FloatToGeneralText(0.00001L, 15), "1E-5");
}

TEST(KsDispatch, NoAutomationOnThisPlatform) {
    auto* obj = new test::CountedIntf;
    obj->AddRef();
    try {
        (void)IDispatchInvoke(nullptr, false, "Name", {});
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "NIL Interface Exception");
    }
    const TKsVariant args[] = {TKsVariant::FromInt32(1)};
    try {
        (void)IDispatchInvoke(obj, true, "Visible", args);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Unknown Method");
    }
    obj->Release();
}

}  // namespace
}  // namespace korvex::ks
