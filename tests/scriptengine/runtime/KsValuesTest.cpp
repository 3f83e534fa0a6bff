#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "KsRuntimeTestTypes.h"
#include "scriptengine/runtime/uKsRuntime.h"

namespace korvex::ks {
namespace {

using test::CountedIntf;
using test::TypeSet;
using test::Value;

std::string AnsiAt(const void* slot) { return std::string(StrSlotView<char>(slot)); }

// ---------------------------------------------------------------------------
// Init, copy and finalise, per value kind. Each kind fills two values with
// fresh content, copies one onto the other (releasing what the other held),
// finalises the source, copies the copy onto itself, and checks the copy
// still holds the content. ASan reports any leak or double free.

struct KindCase {
    const char* name;
    std::function<TKsTypeRec*(TypeSet&)> type;
    std::function<void(void*, TypeSet&)> fill;
    std::function<bool(const void*)> holds;
    bool managed = true;   // finalising empties it
};

TKsTypeRec* StringType(TypeSet& ts) { return ts.Plain(BASE_STRING); }

const KindCase kKinds[] = {
    {"S32", [](TypeSet& ts) { return ts.Plain(BASE_S32); },
     [](void* v, TypeSet&) { KsStore<std::int32_t>(v, -77); },
     [](const void* v) { return KsLoad<std::int32_t>(v) == -77; }, false},
    {"Set", [](TypeSet& ts) { return ts.Set(20); },
     [](void* v, TypeSet&) { static_cast<std::uint8_t*>(v)[2] = 0x0A; },
     [](const void* v) { return static_cast<const std::uint8_t*>(v)[2] == 0x0A; }, false},
    {"ProcPtr", [](TypeSet& ts) { return ts.ProcPtr(); },
     [](void* v, TypeSet&) { KsStore(v, TKsProcPtrValue{3, 0, nullptr, v}); },
     [](const void* v) { return KsLoad<TKsProcPtrValue>(v).ProcNo == 3; }, false},
    {"String", StringType,
     [](void* v, TypeSet&) { StrSlotSetText<char>(v, "abc"); },
     [](const void* v) { return AnsiAt(v) == "abc"; }},
    {"WideString", [](TypeSet& ts) { return ts.Plain(BASE_WIDE_STRING); },
     [](void* v, TypeSet&) { StrSlotSetText<char16_t>(v, u"wide"); },
     [](const void* v) { return StrSlotView<char16_t>(v) == u"wide"; }},
    {"PChar", [](TypeSet& ts) { return ts.Plain(BASE_PCHAR); },
     [](void* v, TypeSet&) { StrSlotSetText<char>(v, "chars"); },
     [](const void* v) { return std::string(PCharChars(v)) == "chars"; }},
    {"Variant", [](TypeSet& ts) { return ts.Plain(BASE_VARIANT); },
     [](void* v, TypeSet&) { TKsVariant::Store(v, TKsVariant::FromAnsi("var")); },
     [](const void* v) { return TKsVariant::Load(v).AsString() == "var"; }},
    {"Interface", [](TypeSet& ts) { return ts.Plain(BASE_INTERFACE); },
     [](void* v, TypeSet&) { IntfSlotSet(v, new CountedIntf); },
     [](const void* v) { return IntfSlotGet(v) != nullptr; }},
    {"DynArrayOfString", [](TypeSet& ts) { return ts.DynArray(StringType(ts)); },
     [](void* v, TypeSet& ts) {
         auto* t = ts.DynArray(StringType(ts));
         DynArraySetLength(v, t, 2);
         StrSlotSetText<char>(DynArrayData(v) + sizeof(void*), "second");
     },
     [](const void* v) { return DynArrayHeader(v) && DynArrayHeader(v)->Length == 2 && AnsiAt(DynArrayData(v) + sizeof(void*)) == "second"; }},
    {"OwningPointer", [](TypeSet& ts) { return ts.Plain(BASE_POINTER); },
     [](void* v, TypeSet& ts) {
         TKsTypeRec* st = StringType(ts);
         void* target = NewRunValue(st);
         StrSlotSetText<char>(target, "target");
         KsStore(v, TKsPointerValue{target, st, 1, 0});
     },
     [](const void* v) {
         const auto pv = KsLoad<TKsPointerValue>(v);
         return pv.Owned == 1 && pv.Target && AnsiAt(pv.Target) == "target";
     }},
    {"Record", [](TypeSet& ts) { return ts.Record({ts.Plain(BASE_U8), StringType(ts), ts.Plain(BASE_VARIANT)}); },
     [](void* v, TypeSet&) {
         auto* b = static_cast<std::uint8_t*>(v);
         b[0] = 9;
         StrSlotSetText<char>(b + 1, "field");
         TKsVariant::Store(b + 1 + sizeof(void*), TKsVariant::FromWide(u"wv"));
     },
     [](const void* v) {
         const auto* b = static_cast<const std::uint8_t*>(v);
         return b[0] == 9 && AnsiAt(b + 1) == "field" && TKsVariant::Load(b + 1 + sizeof(void*)).AsString() == "wv";
     }},
    {"StaticArrayOfString", [](TypeSet& ts) { return ts.StaticArray(StringType(ts), 3); },
     [](void* v, TypeSet&) { StrSlotSetText<char>(static_cast<std::uint8_t*>(v) + 2 * sizeof(void*), "third"); },
     [](const void* v) { return AnsiAt(static_cast<const std::uint8_t*>(v) + 2 * sizeof(void*)) == "third"; }},
};

TEST(KsValues, InitCopyFinalizePerKind) {
    CountedIntf::Live = 0;
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.name);
        TypeSet ts;
        TKsTypeRec* type = k.type(ts);
        void* a = NewRunValue(type);
        void* b = NewRunValue(type);
        EXPECT_FALSE(k.holds(b));   // initialised empty
        k.fill(a, ts);
        k.fill(b, ts);
        ASSERT_TRUE(k.holds(a));
        EXPECT_TRUE(CopyValues(b, a, 1, type));
        EXPECT_TRUE(k.holds(b));
        DisposeRunValue(a, type);
        EXPECT_TRUE(k.holds(b));
        EXPECT_TRUE(CopyValues(b, b, 1, type));   // onto itself
        EXPECT_TRUE(k.holds(b));
        FinalizeRunValue(b, type);
        if (k.managed) {
            EXPECT_FALSE(k.holds(b));
        }
        FinalizeRunValue(b, type);   // a finalised value is empty: again is harmless
        DisposeRunValue(b, type);
    }
    EXPECT_EQ(CountedIntf::Live, 0);
}

TEST(KsValues, CopyOfSeveralValuesAndOfNoValueKinds) {
    TypeSet ts;
    auto* st = StringType(ts);
    auto* arr = ts.StaticArray(st, 4);
    Value src(arr), dst(arr);
    for (int i = 0; i < 4; ++i) StrSlotSetText<char>(src.Bytes() + i * sizeof(void*), std::string(1, static_cast<char>('a' + i)));
    EXPECT_TRUE(CopyValues(dst.Data(), src.Data(), 4, st));
    EXPECT_EQ(AnsiAt(dst.Bytes() + 3 * sizeof(void*)), "d");
    std::uint8_t raw[16] = {};
    EXPECT_FALSE(CopyValues(raw, raw, 1, ts.Plain(BASE_RETURN)));
    EXPECT_FALSE(CopyValues(raw, raw, 1, ts.Plain(BASE_UNUSED_15)));
    EXPECT_FALSE(CopyValues(raw, raw, 1, nullptr));
}

// A host interface whose counting raises while Refuse is set.
struct RefusingIntf : IKsUnknown {
    bool QueryInterface(const TKsGuid&, IKsUnknown*& obj) override {
        obj = nullptr;
        return false;
    }
    std::uint32_t AddRef() override {
        if (Refuse) throw Exception("counting refused");
        return static_cast<std::uint32_t>(++Count);
    }
    std::uint32_t Release() override { return static_cast<std::uint32_t>(--Count); }
    bool Refuse = false;
    int Count = 0;
};

TEST(KsValues, AHostsErrorDuringACopyPassesOnAsItselfNotAsAMismatchOfTypes) {
    TypeSet ts;
    TKsTypeRec* it = ts.Plain(BASE_INTERFACE);
    RefusingIntf host;
    {
        Value a(it), b(it);
        IntfSlotSet(a.Data(), &host);
        host.Refuse = true;
        try {
            (void)CopyValues(b.Data(), a.Data(), 1, it);
            ADD_FAILURE() << "copied";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "counting refused");
        }
        host.Refuse = false;
    }
    EXPECT_EQ(host.Count, 0);
}

TEST(KsValues, RecordInitAndFinalize) {
    TypeSet ts;
    auto* st = StringType(ts);
    auto* rec = ts.Record({st, ts.Plain(BASE_VARIANT), ts.Plain(BASE_POINTER)});
    Value v(rec);
    EXPECT_TRUE(StrSlotView<char>(v.Bytes()).empty());
    EXPECT_EQ(TKsVariant::Load(v.Bytes() + 8).VarType(), varEmpty);
    TKsVariant::Store(v.Bytes() + 8, TKsVariant::FromAnsi("in a variant"));
    void* target = NewRunValue(st);
    StrSlotSetText<char>(target, "owned");
    KsStore(v.Bytes() + 24, TKsPointerValue{target, st, 1, 0});
    FinalizeRunValue(v.Data(), rec);
    EXPECT_EQ(TKsVariant::Load(v.Bytes() + 8).VarType(), varEmpty);
    const auto pv = KsLoad<TKsPointerValue>(v.Bytes() + 24);
    EXPECT_EQ(pv.Target, nullptr);   // freed; type and flag stay
    EXPECT_EQ(pv.TargetType, st);
}

TEST(KsValues, TypedValuesCarryTheirType) {
    TypeSet ts;
    auto* st = StringType(ts);
    void* tv = NewTypedValue(st);
    EXPECT_EQ(TypedValueType(tv), st);
    StrSlotSetText<char>(TypedValueData(tv), "typed");
    DisposeTypedValue(tv);
    DisposeTypedValue(nullptr);
    DisposeRunValue(nullptr, st);
}

// ---------------------------------------------------------------------------
// Pointers

TEST(KsValues, PointerCopyRules) {
    TypeSet ts;
    auto* st = StringType(ts);
    auto* pt = ts.Plain(BASE_POINTER);
    Value target(st), owner(pt), borrower(pt);
    StrSlotSetText<char>(target.Data(), "shared");

    KsStore(borrower.Data(), TKsPointerValue{target.Data(), st, 0, 0});
    Value plain(pt);
    ASSERT_TRUE(CopyValues(plain.Data(), borrower.Data(), 1, pt));
    EXPECT_EQ(KsLoad<TKsPointerValue>(plain.Data()).Target, target.Data());

    void* own = NewRunValue(st);
    StrSlotSetText<char>(own, "mine");
    KsStore(owner.Data(), TKsPointerValue{own, st, 1, 0});

    // From an owning pointer: a fresh copy of the target, owned.
    ASSERT_TRUE(CopyValues(plain.Data(), owner.Data(), 1, pt));
    const auto deep = KsLoad<TKsPointerValue>(plain.Data());
    EXPECT_EQ(deep.Owned, 1u);
    EXPECT_NE(deep.Target, own);
    EXPECT_EQ(AnsiAt(deep.Target), "mine");

    // Onto an owning pointer from a borrowing one: the owned target goes.
    ASSERT_TRUE(CopyValues(plain.Data(), borrower.Data(), 1, pt));
    EXPECT_EQ(KsLoad<TKsPointerValue>(plain.Data()).Owned, 0u);
    EXPECT_EQ(KsLoad<TKsPointerValue>(plain.Data()).Target, target.Data());

    // An owning pointer copied from a pointer to nothing refers to nothing.
    Value none(pt);
    ASSERT_TRUE(CopyValues(owner.Data(), none.Data(), 1, pt));
    EXPECT_EQ(KsLoad<TKsPointerValue>(owner.Data()).Target, nullptr);
    EXPECT_EQ(KsLoad<TKsPointerValue>(owner.Data()).TargetType, nullptr);
}

TEST(KsValues, OwningPointerChainsTooDeepToCopyFailInsteadOfOverflowing) {
    TypeSet ts;
    auto* st = StringType(ts);
    auto* pt = ts.Plain(BASE_POINTER);
    void* inner = NewRunValue(st);
    StrSlotSetText<char>(inner, "bottom");
    TKsTypeRec* innerType = st;
    for (int i = 0; i < MAX_COPY_NESTING + 10; ++i) {
        void* p = NewRunValue(pt);
        KsStore(p, TKsPointerValue{inner, innerType, 1, 0});
        inner = p;
        innerType = pt;
    }
    Value copy(pt);
    EXPECT_FALSE(CopyValues(copy.Data(), inner, 1, pt));
    DisposeRunValue(inner, pt);
}

// ---------------------------------------------------------------------------
// Dynamic arrays

struct ArrayFixture : ::testing::Test {
    TypeSet ts;
    TKsTypeRec* st = StringType(ts);
    TKsTypeRec_Array* at = ts.DynArray(st);

    void* Element(const void* slot, std::uint32_t i) { return DynArrayData(slot) + i * sizeof(void*); }
    void Fill(void* slot, std::initializer_list<const char*> texts) {
        DynArraySetLength(slot, at, static_cast<std::int64_t>(texts.size()));
        std::uint32_t i = 0;
        for (const char* t : texts) StrSlotSetText<char>(Element(slot, i++), t);
    }
};

TEST_F(ArrayFixture, CopyingSharesTheBlockAndReleasesTheOldOne) {
    Value a(at), b(at), keep(at);
    Fill(a.Data(), {"a1", "a2"});
    Fill(b.Data(), {"b1"});
    ASSERT_TRUE(CopyValues(keep.Data(), b.Data(), 1, at));
    EXPECT_EQ(DynArrayHeader(b.Data())->RefCount, 2);
    ASSERT_TRUE(CopyValues(b.Data(), a.Data(), 1, at));
    EXPECT_EQ(DynArrayData(b.Data()), DynArrayData(a.Data()));
    EXPECT_EQ(DynArrayHeader(a.Data())->RefCount, 2);
    EXPECT_EQ(DynArrayHeader(keep.Data())->RefCount, 1);   // b's old block lost one holder
    EXPECT_EQ(AnsiAt(Element(keep.Data(), 0)), "b1");
}

TEST_F(ArrayFixture, AnArrayCopiedOntoItselfSurvives) {
    Value a(at);
    Fill(a.Data(), {"only"});
    ASSERT_TRUE(CopyValues(a.Data(), a.Data(), 1, at));
    EXPECT_EQ(DynArrayHeader(a.Data())->RefCount, 1);
    EXPECT_EQ(AnsiAt(Element(a.Data(), 0)), "only");
}

TEST_F(ArrayFixture, SetLengthOfAnUnsharedArrayKeepsAndAddsElements) {
    Value a(at);
    Fill(a.Data(), {"x", "y", "z"});
    DynArraySetLength(a.Data(), at, 5);
    EXPECT_EQ(DynArrayLength(a.Data(), at), 5u);
    EXPECT_EQ(AnsiAt(Element(a.Data(), 2)), "z");
    EXPECT_TRUE(StrSlotView<char>(Element(a.Data(), 4)).empty());
    DynArraySetLength(a.Data(), at, 1);   // the dropped strings are released
    EXPECT_EQ(DynArrayLength(a.Data(), at), 1u);
    EXPECT_EQ(AnsiAt(Element(a.Data(), 0)), "x");
    DynArraySetLength(a.Data(), at, 0);
    EXPECT_EQ(DynArrayData(a.Data()), nullptr);
    EXPECT_EQ(DynArrayLength(a.Data(), at), 0u);
}

TEST_F(ArrayFixture, SetLengthOfASharedArrayCopiesIt) {
    Value a(at), other(at);
    Fill(a.Data(), {"x", "y", "z"});
    ASSERT_TRUE(CopyValues(other.Data(), a.Data(), 1, at));
    DynArraySetLength(a.Data(), at, 5);
    EXPECT_NE(DynArrayData(a.Data()), DynArrayData(other.Data()));
    EXPECT_EQ(DynArrayLength(other.Data(), at), 3u);
    EXPECT_EQ(DynArrayHeader(other.Data())->RefCount, 1);
    EXPECT_EQ(AnsiAt(Element(a.Data(), 1)), "y");
    EXPECT_EQ(StrSlotRec<char>(Element(a.Data(), 1)), StrSlotRec<char>(Element(other.Data(), 1)));   // strings shared

    ASSERT_TRUE(CopyValues(a.Data(), other.Data(), 1, at));
    DynArraySetLength(a.Data(), at, 0);   // shared: only a lets go
    EXPECT_EQ(DynArrayData(a.Data()), nullptr);
    EXPECT_EQ(DynArrayHeader(other.Data())->RefCount, 1);
    EXPECT_EQ(DynArrayLength(other.Data(), at), 3u);
}

TEST_F(ArrayFixture, ConstantBlocksAreNeverCountedDownOrFreed) {
    struct {
        TKsDynArrayHeader Header;
        std::int32_t Items[2];
    } constant{{-1, 2}, {10, 20}};
    auto* it = ts.DynArray(ts.Plain(BASE_S32));
    Value a(it), b(it);
    KsStore(a.Data(), reinterpret_cast<std::uint8_t*>(constant.Items));
    ASSERT_TRUE(CopyValues(b.Data(), a.Data(), 1, it));
    EXPECT_EQ(constant.Header.RefCount, -1);
    DynArraySetLength(b.Data(), it, 3);   // a private copy
    EXPECT_EQ(KsLoad<std::int32_t>(DynArrayData(b.Data()) + 4), 20);
    FinalizeRunValue(a.Data(), it);
    EXPECT_EQ(constant.Header.RefCount, -1);
}

TEST_F(ArrayFixture, ScriptLengthsThatCannotBeRaisedRaiseOutOfMemory) {
    Value a(at);
    Fill(a.Data(), {"kept"});
    const std::int64_t bad[] = {-1, INT32_MIN, static_cast<std::int64_t>(MAX_VALUE_BYTES / sizeof(void*)) + 1, INT32_MAX,
                                INT64_MAX};
    for (std::int64_t n : bad) {
        try {
            DynArraySetLength(a.Data(), at, n);
            ADD_FAILURE() << n;
        } catch (const EKsRunError& e) {
            EXPECT_EQ(e.Kind, erOutOfMemory) << n;
        }
        EXPECT_EQ(DynArrayLength(a.Data(), at), 1u);
        EXPECT_EQ(AnsiAt(Element(a.Data(), 0)), "kept");
    }
}

TEST_F(ArrayFixture, OnlyDynamicArraysHaveALength) {
    std::uint8_t slot[16] = {};
    for (TKsTypeRec* t : {static_cast<TKsTypeRec*>(st), static_cast<TKsTypeRec*>(ts.StaticArray(st, 2)), ts.Plain(BASE_DYN_ARRAY)}) {
        try {
            DynArraySetLength(slot, t, 1);
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Invalid array");
        }
    }
    EXPECT_THROW((void)DynArrayLength(slot, st), Exception);
}

// ---------------------------------------------------------------------------
// Readers and writers

struct Slot {
    alignas(16) std::uint8_t bytes[64] = {};
    void* Data() { return bytes; }
};

TEST(KsValueReaders, IntegersBySignAndWidth) {
    TypeSet ts;
    struct Case {
        TKsBaseType code;
        std::uint64_t stored;
        std::int32_t asInt32;
        std::uint32_t asUInt32;
        std::int64_t asInt64;
    } cases[] = {
        {BASE_U8, 255, 255, 255, 255},
        {BASE_S8, 0xFF, -1, 0xFFFFFFFF, -1},
        {BASE_CHAR, 65, 65, 65, 65},
        {BASE_U16, 0xFFFF, 65535, 65535, 65535},
        {BASE_S16, 0x8000, -32768, 0xFFFF8000, -32768},
        {BASE_WIDE_CHAR, 0x20AC, 0x20AC, 0x20AC, 0x20AC},
        {BASE_U32, 0xFFFFFFFF, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {BASE_S32, 0xFFFFFFFE, -2, 0xFFFFFFFE, -2},
        {BASE_S64, 0x100000001, 1, 1, 0x100000001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(BaseTypeName(c.code));
        TKsTypeRec* t = ts.Plain(c.code);
        Slot s;
        std::memcpy(s.bytes, &c.stored, t->Size);
        EXPECT_EQ(ReadInt32(s.Data(), t), c.asInt32);
        EXPECT_EQ(ReadUInt32(s.Data(), t), c.asUInt32);
        EXPECT_EQ(ReadInt64(s.Data(), t), c.asInt64);
    }
}

TEST(KsValueReaders, RealsAndCurrency) {
    TypeSet ts;
    Slot d, c, e;
    KsStore(d.Data(), 1.23456);
    EXPECT_EQ(ReadCurrency(d.Data(), ts.Plain(BASE_DOUBLE)), 12346);
    KsStore<std::int64_t>(c.Data(), 12346);
    EXPECT_DOUBLE_EQ(static_cast<double>(ReadExtended(c.Data(), ts.Plain(BASE_CURRENCY))), 1.2346);
    EXPECT_EQ(ReadCurrency(c.Data(), ts.Plain(BASE_CURRENCY)), 12346);
    KsStore<long double>(e.Data(), 2.5L);
    EXPECT_EQ(ReadExtended(e.Data(), ts.Plain(BASE_EXTENDED)), 2.5L);
    KsStore<std::int32_t>(e.Data(), -3);
    EXPECT_EQ(ReadExtended(e.Data(), ts.Plain(BASE_S32)), -3.0L);
    EXPECT_EQ(ReadCurrency(e.Data(), ts.Plain(BASE_S32)), -30000);
    KsStore(d.Data(), 1e300);
    try {
        (void)ReadCurrency(d.Data(), ts.Plain(BASE_DOUBLE));
        FAIL();
    } catch (const EKsRunError& err) {
        EXPECT_EQ(err.Kind, ErMathError);
    }
}

TEST(KsValueReaders, Texts) {
    TypeSet ts;
    Slot u8, u16, wc, pc, ws;
    KsStore<std::uint8_t>(u8.Data(), 65);
    EXPECT_EQ(ReadAnsiText(u8.Data(), ts.Plain(BASE_U8)).Str(), "A");
    EXPECT_EQ(ReadWideText(u8.Data(), ts.Plain(BASE_CHAR)).Str(), u"A");
    KsStore<std::uint16_t>(u16.Data(), 0x4E00);
    EXPECT_EQ(ReadWideText(u16.Data(), ts.Plain(BASE_U16)).Str(), u"\u4E00");
    KsStore<char16_t>(wc.Data(), u'\u20AC');
    EXPECT_EQ(ReadAnsiText(wc.Data(), ts.Plain(BASE_WIDE_CHAR)).Str(), "\x80");
    StrSlotSetText<char>(pc.Data(), std::string_view("up to\0here", 10));
    EXPECT_EQ(ReadAnsiText(pc.Data(), ts.Plain(BASE_PCHAR)).Str(), "up to");
    EXPECT_EQ(ReadWideText(pc.Data(), ts.Plain(BASE_PCHAR)).Str(), u"up to");
    FinalizeRunValue(pc.Data(), ts.Plain(BASE_PCHAR));
    StrSlotSetText<char16_t>(ws.Data(), u"\u00E9\u4E00");
    EXPECT_EQ(ReadAnsiText(ws.Data(), ts.Plain(BASE_WIDE_STRING)).Str(), "\xE9?");
    StrSlotClear<char16_t>(ws.Data());
}

TEST(KsValueReaders, VariantSources) {
    TypeSet ts;
    TKsTypeRec* vt = ts.Plain(BASE_VARIANT);
    Value v(vt);
    TKsVariant::Store(v.Data(), TKsVariant::FromAnsi("A"));
    EXPECT_EQ(ReadUInt32(v.Data(), vt), 65u);
    TKsVariant::Store(v.Data(), TKsVariant::FromWide(u"\u20AC"));
    EXPECT_EQ(ReadUInt32(v.Data(), vt), 0x20ACu);
    TKsVariant::Store(v.Data(), TKsVariant::FromAnsi("AB"));
    try {
        (void)ReadUInt32(v.Data(), vt);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Type Mismatch");
    }
    TKsVariant::Store(v.Data(), TKsVariant::FromAnsi("12"));
    EXPECT_EQ(ReadInt32(v.Data(), vt), 12);
    EXPECT_EQ(ReadInt64(v.Data(), vt), 12);
    EXPECT_EQ(ReadCurrency(v.Data(), vt), 120000);
    EXPECT_EQ(ReadWideText(v.Data(), vt).Str(), u"12");
    TKsVariant::Store(v.Data(), TKsVariant::Null());
    EXPECT_THROW((void)ReadInt32(v.Data(), vt), EVariantError);
}

TEST(KsValueReaders, SourcesTheyCannotReadRaiseTypeMismatch) {
    TypeSet ts;
    Slot s;
    struct Case {
        const char* name;
        std::function<void(TypeSet&, void*)> read;
    } cases[] = {
        {"Int32 of Double", [](TypeSet& t, void* p) { (void)ReadInt32(p, t.Plain(BASE_DOUBLE)); }},
        {"UInt32 of String", [](TypeSet& t, void* p) { (void)ReadUInt32(p, t.Plain(BASE_STRING)); }},
        {"Int64 of Currency", [](TypeSet& t, void* p) { (void)ReadInt64(p, t.Plain(BASE_CURRENCY)); }},
        {"Extended of Char", [](TypeSet& t, void* p) { (void)ReadExtended(p, t.Plain(BASE_CHAR)); }},
        {"Currency of WideChar", [](TypeSet& t, void* p) { (void)ReadCurrency(p, t.Plain(BASE_WIDE_CHAR)); }},
        {"AnsiText of U16", [](TypeSet& t, void* p) { (void)ReadAnsiText(p, t.Plain(BASE_U16)); }},
        {"WideText of S8", [](TypeSet& t, void* p) { (void)ReadWideText(p, t.Plain(BASE_S8)); }},
        {"AnsiText of Class", [](TypeSet& t, void* p) { (void)ReadAnsiText(p, t.Plain(BASE_CLASS)); }},
        {"Int32 of no type", [](TypeSet&, void* p) { (void)ReadInt32(p, nullptr); }},
        {"Int32 through a pointer to nothing", [](TypeSet& t, void* p) { (void)ReadInt32(p, t.Plain(BASE_POINTER)); }},
    };
    for (const auto& c : cases) {
        try {
            c.read(ts, s.Data());
            ADD_FAILURE() << c.name;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Type Mismatch") << c.name;
        }
    }
}

TEST(KsValueReaders, PointersAreFollowedOnce) {
    TypeSet ts;
    auto* s32 = ts.Plain(BASE_S32);
    auto* pt = ts.Plain(BASE_POINTER);
    Slot target, p, pp;
    KsStore<std::int32_t>(target.Data(), 42);
    KsStore(p.Data(), TKsPointerValue{target.Data(), s32, 0, 0});
    EXPECT_EQ(ReadInt32(p.Data(), pt), 42);
    bool ok = true;
    WriteInt32(p.Data(), pt, ok, 7);
    EXPECT_TRUE(ok);
    EXPECT_EQ(KsLoad<std::int32_t>(target.Data()), 7);
    KsStore(pp.Data(), TKsPointerValue{p.Data(), pt, 0, 0});
    EXPECT_THROW((void)ReadInt32(pp.Data(), pt), Exception);
}

TEST(KsValueWriters, DestinationsAndTheOkFlag) {
    TypeSet ts;
    struct Case {
        const char* name;
        TKsBaseType code;
        std::function<void(void*, TKsTypeRec*, bool&)> write;
        bool ok;
        std::function<bool(const void*)> stored;
    } cases[] = {
        {"Int32 into U8", BASE_U8, [](void* a, TKsTypeRec* t, bool& ok) { WriteInt32(a, t, ok, 300); }, true,
         [](const void* a) { return KsLoad<std::uint8_t>(a) == 44; }},
        {"Int32 into S64", BASE_S64, [](void* a, TKsTypeRec* t, bool& ok) { WriteInt32(a, t, ok, -5); }, true,
         [](const void* a) { return KsLoad<std::int64_t>(a) == -5; }},
        {"Int32 into Currency", BASE_CURRENCY, [](void* a, TKsTypeRec* t, bool& ok) { WriteInt32(a, t, ok, 3); }, true,
         [](const void* a) { return KsLoad<std::int64_t>(a) == 30000; }},
        {"Int32 into Double", BASE_DOUBLE, [](void* a, TKsTypeRec* t, bool& ok) { WriteInt32(a, t, ok, 3); }, true,
         [](const void* a) { return KsLoad<double>(a) == 3.0; }},
        {"Int32 into Variant", BASE_VARIANT, [](void* a, TKsTypeRec* t, bool& ok) { WriteInt32(a, t, ok, 9); }, true,
         [](const void* a) { return TKsVariant::Load(a).VarType() == varInteger && TKsVariant::Load(a).AsInt32() == 9; }},
        {"Int32 into String", BASE_STRING, [](void* a, TKsTypeRec* t, bool& ok) { WriteInt32(a, t, ok, 1); }, false,
         [](const void* a) { return StrSlotRec<char>(a) == nullptr; }},
        {"Int64 into U16", BASE_U16, [](void* a, TKsTypeRec* t, bool& ok) { WriteInt64(a, t, ok, 0x123456789); }, true,
         [](const void* a) { return KsLoad<std::uint16_t>(a) == 0x6789; }},
        {"Int64 into Variant", BASE_VARIANT, [](void* a, TKsTypeRec* t, bool& ok) { WriteInt64(a, t, ok, 1LL << 40); }, true,
         [](const void* a) { return TKsVariant::Load(a).VarType() == varInt64; }},
        {"Int64 into Currency, too big", BASE_CURRENCY, [](void* a, TKsTypeRec* t, bool& ok) { WriteInt64(a, t, ok, INT64_MAX); },
         false, [](const void* a) { return KsLoad<std::int64_t>(a) == 0; }},
        {"Int64 into ProcPtr", BASE_PROC_PTR, [](void* a, TKsTypeRec* t, bool& ok) { WriteInt64(a, t, ok, 1); }, false,
         [](const void*) { return true; }},
        {"Extended into Currency", BASE_CURRENCY, [](void* a, TKsTypeRec* t, bool& ok) { WriteExtended(a, t, ok, 1.23456L); },
         true, [](const void* a) { return KsLoad<std::int64_t>(a) == 12346; }},
        {"Extended into Single", BASE_SINGLE, [](void* a, TKsTypeRec* t, bool& ok) { WriteExtended(a, t, ok, 0.5L); }, true,
         [](const void* a) { return KsLoad<float>(a) == 0.5f; }},
        {"Extended into S32", BASE_S32, [](void* a, TKsTypeRec* t, bool& ok) { WriteExtended(a, t, ok, 1.0L); }, false,
         [](const void* a) { return KsLoad<std::int32_t>(a) == 0; }},
        {"Extended into Currency, NaN", BASE_CURRENCY, [](void* a, TKsTypeRec* t, bool& ok) { WriteExtended(a, t, ok, NAN); },
         false, [](const void*) { return true; }},
        {"Text into WideString", BASE_WIDE_STRING, [](void* a, TKsTypeRec* t, bool& ok) { WriteText(a, t, ok, "\x80"); }, true,
         [](const void* a) { return StrSlotView<char16_t>(a) == u"\u20AC"; }},
        {"Text into Variant", BASE_VARIANT, [](void* a, TKsTypeRec* t, bool& ok) { WriteText(a, t, ok, "s"); }, true,
         [](const void* a) { return TKsVariant::Load(a).VarType() == varString; }},
        {"Text into PChar", BASE_PCHAR, [](void* a, TKsTypeRec* t, bool& ok) { WriteText(a, t, ok, "s"); }, false,
         [](const void* a) { return StrSlotRec<char>(a) == nullptr; }},
        {"Text into Char", BASE_CHAR, [](void* a, TKsTypeRec* t, bool& ok) { WriteText(a, t, ok, "s"); }, false,
         [](const void*) { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKsTypeRec* t = ts.Plain(c.code);
        Value v(t);
        bool ok = true;
        c.write(v.Data(), t, ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_TRUE(c.stored(v.Data()));
    }
}

TEST(KsValueWriters, ProcPtrGetsTheNumberAndClearsTheRest) {
    TypeSet ts;
    auto* pt = ts.ProcPtr();
    Value v(pt);
    KsStore(v.Data(), TKsProcPtrValue{1, 0, v.Data(), v.Data()});
    bool ok = true;
    WriteInt32(v.Data(), pt, ok, 12);
    ASSERT_TRUE(ok);
    const auto pp = KsLoad<TKsProcPtrValue>(v.Data());
    EXPECT_EQ(pp.ProcNo, 12u);
    EXPECT_EQ(pp.Code, nullptr);
    EXPECT_EQ(pp.Data, nullptr);
}

TEST(KsValueWriters, NothingToWriteToClearsOk) {
    TypeSet ts;
    auto* pt = ts.Plain(BASE_POINTER);
    Value p(pt);
    bool ok = true;
    WriteInt32(p.Data(), pt, ok, 1);
    EXPECT_FALSE(ok);
    ok = true;
    WriteText(nullptr, ts.Plain(BASE_STRING), ok, "x");
    EXPECT_FALSE(ok);
    ok = true;
    WriteExtended(p.Data(), nullptr, ok, 1);
    EXPECT_FALSE(ok);
}

// ---------------------------------------------------------------------------
// PChar and class values

TEST(KsValues, APCharKeepsItsCharactersAfterTheStringChanges) {
    TypeSet ts;
    auto* st = StringType(ts);
    auto* pc = ts.Plain(BASE_PCHAR);
    Value s(st), p(pc), q(pc);
    StrSlotSetText<char>(s.Data(), std::string(100, 'a'));
    StrSlotSet<char>(p.Data(), ReadAnsiText(s.Data(), st));   // what an assignment PChar := string stores
    StrSlotSetText<char>(s.Data(), "replaced");
    EXPECT_EQ(std::string(PCharChars(p.Data())), std::string(100, 'a'));
    ASSERT_TRUE(CopyValues(q.Data(), p.Data(), 1, pc));
    FinalizeRunValue(p.Data(), pc);
    EXPECT_EQ(std::string(PCharChars(q.Data())).size(), 100u);
    EXPECT_STREQ(PCharChars(p.Data()), "");   // empty: a NUL, never none
}

TEST(KsValues, AClassValueOfAFreedObjectIsNil) {
    TypeSet ts;
    auto* ct = ts.Plain(BASE_CLASS);
    Value a(ct), b(ct);
    EXPECT_EQ(ClassValueObject(a.Data()), nullptr);
    auto* obj = new TObject;
    SetClassValue(a.Data(), obj);
    ASSERT_TRUE(CopyValues(b.Data(), a.Data(), 1, ct));
    EXPECT_EQ(ClassValueObject(b.Data()), obj);
    delete obj;
    EXPECT_EQ(ClassValueObject(a.Data()), nullptr);
    EXPECT_EQ(ClassValueObject(b.Data()), nullptr);
    auto* next = new TObject;   // may reuse the registry slot; the old handle stays dead
    EXPECT_EQ(ClassValueObject(b.Data()), nullptr);
    delete next;
}

// ---------------------------------------------------------------------------
// Text routines

TEST(KsTextRoutines, Table) {
    EXPECT_EQ(TrimBlanks("  \ta b\t  "), "\ta b\t");
    EXPECT_EQ(TrimBlanks("   "), "");
    EXPECT_EQ(FloatToFixedText(0), "0.000000000000");
    EXPECT_EQ(FloatToFixedText(1.5L), "1.500000000000");
    EXPECT_EQ(FloatToFixedText(-2.25L), "-2.250000000000");
    EXPECT_EQ(FloatToFixedText(1e20L), "100000000000000000000.000000000000");
    EXPECT_EQ(PadLeftZeros("7", 3), "007");
    EXPECT_EQ(PadLeftBlanks("abc", 5), "  abc");
    EXPECT_EQ(PadRightBlanks("abc", 5), "abc  ");
    EXPECT_EQ(PadLeftBlanks("abcdef", 3), "abcdef");
    EXPECT_EQ(PadRightBlanks("ab", -4), "ab");
    EXPECT_EQ(CutAtControlChar("name\x01rest"), "name");
    EXPECT_EQ(CutAtControlChar("no controls"), "no controls");
    EXPECT_EQ(CutAtControlChar("\nx"), "");
}

TEST(KsTextRoutines, PaddingPastTheCapRaisesOutOfMemory) {
    try {
        (void)PadLeftBlanks("x", static_cast<std::int64_t>(MAX_VALUE_BYTES) + 1);
        FAIL();
    } catch (const EKsRunError& e) {
        EXPECT_EQ(e.Kind, erOutOfMemory);
    }
    EXPECT_THROW((void)PadLeftZeros("x", INT32_MAX), EKsRunError);
}

}  // namespace
}  // namespace korvex::ks
