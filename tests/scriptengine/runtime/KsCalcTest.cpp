// Assignment, comparison and calculation by their rule tables, run on values
// of a loaded program's types.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "KsExecFixture.h"

namespace korvex::ks {
namespace {

using namespace test;

// A host class registry of two classes: TBase and TDerived (derived from it).
class TBase : public TObject {};
class TDerived : public TBase {};

class TwoClasses : public IKsHostClasses {
public:
    bool ClassIsA(TObject* object, const TKsTypeRec& classType) override {
        if (classType.ExportName == "TBASE") return dynamic_cast<TBase*>(object) != nullptr;
        if (classType.ExportName == "TDERIVED") return dynamic_cast<TDerived*>(object) != nullptr;
        return false;
    }
    bool GetObjectInterface(TObject*, const TKsGuid&, IKsUnknown*&) override { return false; }
};

class KsCalc : public ::testing::Test {
protected:
    KsCalc() {
        KsStdTypes::AddTo(P);
        Rec1 = P.Record({T::Int, T::Str});
        Rec2 = P.Record({T::Int, T::Str});
        Arr3 = P.StaticArray(T::Int, 3);
        Dyn = P.DynArray(T::Int);
        Set8 = P.Set(8);
        Set8b = P.Set(8);
        Proc = P.ProcPtr(std::string("\0", 1));
        Base = P.Class("TBase", "TBASE");
        Derived = P.Class("TDerived", "TDERIVED");
        P.Proc(KsCodeBuilder().Return().Code(), "!MAIN");
        E.RegisterClassImportHandler([](TKsExec&, TKsExternalProcRec&, void*) { return false; }, &Classes);
        EXPECT_TRUE(E.LoadByteCode(P.Build())) << E.ErrorText();
    }
    ~KsCalc() override {
        for (auto& [data, type] : Values) DisposeRunValue(data, type);
    }

    void* New(std::uint32_t type) {
        TKsTypeRec* t = E.TypeRecordAt(type);
        void* v = NewRunValue(t);
        Values.emplace_back(v, t);
        return v;
    }
    template <class V>
    void* Make(std::uint32_t type, V value) {
        void* v = New(type);
        KsStore(v, value);
        return v;
    }
    void* Text(std::string_view s) {
        void* v = New(T::Str);
        StrSlotSetText<char>(v, s);
        return v;
    }
    void* Variant(const TKsVariant& x) {
        void* v = New(T::Var);
        TKsVariant::Store(v, x);
        return v;
    }
    TKsTypeRec* Ty(std::uint32_t t) { return E.TypeRecordAt(t); }
    bool Assign(void* d, std::uint32_t dt, const void* s, std::uint32_t st) { return E.AssignValue(d, s, Ty(dt), Ty(st)); }
    bool Calc(void* d, std::uint32_t dt, const void* s, std::uint32_t st, std::uint8_t op) {
        return E.CalculateValues(d, s, Ty(dt), Ty(st), op);
    }
    // The comparison's Boolean, or -1 when it failed.
    int Cmp(const void* l, std::uint32_t lt, const void* r, std::uint32_t rt, std::uint8_t code) {
        std::uint8_t result = 7;
        if (!E.CompareValues(l, r, &result, Ty(lt), Ty(rt), Ty(T::Bool), code)) return -1;
        return result;
    }

    KsProgram P;
    TwoClasses Classes;
    TKsExec E;
    std::uint32_t Rec1, Rec2, Arr3, Dyn, Set8, Set8b, Proc, Base, Derived;
    std::vector<std::pair<void*, TKsTypeRec*>> Values;
};

TEST_F(KsCalc, AssignmentConverts) {
    void* u8 = New(T::Bool);
    EXPECT_TRUE(Assign(u8, T::Bool, Make<std::int32_t>(T::Int, 300), T::Int));
    EXPECT_EQ(KsLoad<std::uint8_t>(u8), 44);
    void* s8 = New(T::S8);
    EXPECT_TRUE(Assign(s8, T::S8, Make<std::uint8_t>(T::Bool, 200), T::Bool));
    EXPECT_EQ(KsLoad<std::int8_t>(s8), -56);
    void* d = New(T::Dbl);
    EXPECT_TRUE(Assign(d, T::Dbl, Make<std::int32_t>(T::Int, 3), T::Int));
    EXPECT_EQ(KsLoad<double>(d), 3.0);
    void* s = New(T::Str);
    EXPECT_TRUE(Assign(s, T::Str, Make<std::uint8_t>(T::Chr, 65), T::Chr));
    EXPECT_EQ(StrSlotView<char>(s), "A");
    void* c = New(T::Chr);
    EXPECT_TRUE(Assign(c, T::Chr, Variant(TKsVariant::FromAnsi("B")), T::Var));
    EXPECT_EQ(KsLoad<std::uint8_t>(c), 'B');
    void* cur = New(T::Cur);
    EXPECT_TRUE(Assign(cur, T::Cur, Make<double>(T::Dbl, 1.23456), T::Dbl));
    EXPECT_EQ(KsLoad<std::int64_t>(cur), 12346);
    void* w = New(T::WStr);
    EXPECT_TRUE(Assign(w, T::WStr, Text("wide"), T::Str));
    EXPECT_EQ(StrSlotView<char16_t>(w), u"wide");
    void* pp = New(Proc);
    EXPECT_TRUE(Assign(pp, Proc, Make<std::uint32_t>(T::U32, 5), T::U32));
    EXPECT_EQ(KsLoad<TKsProcPtrValue>(pp).ProcNo, 5u);
    void* v = New(T::Var);
    EXPECT_TRUE(Assign(v, T::Var, Make<std::uint8_t>(T::Bool, 1), T::Bool));
    EXPECT_EQ(TKsVariant::Load(v).VarType(), varBoolean);
    void* dyn = New(Dyn);
    void* arr = New(Arr3);
    KsStore<std::int32_t>(static_cast<std::uint8_t*>(arr) + 8, 9);
    EXPECT_TRUE(Assign(dyn, Dyn, arr, Arr3));
    EXPECT_EQ(DynArrayLength(dyn, Ty(Dyn)), 3u);
    EXPECT_EQ(KsLoad<std::int32_t>(DynArrayData(dyn) + 8), 9);
    void* r = New(Rec1);
    StrSlotSetText<char>(static_cast<std::uint8_t*>(r) + 4, "field");
    void* r2 = New(Rec1);
    EXPECT_TRUE(Assign(r2, Rec1, r, Rec1));
    EXPECT_EQ(StrSlotView<char>(static_cast<std::uint8_t*>(r2) + 4), "field");
}

TEST_F(KsCalc, AssignmentRejectsOrRaises) {
    struct Case {
        const char* name;
        void* dest;
        std::uint32_t dt;
        const void* src;
        std::uint32_t st;
        TKsException kind;
        const char* text;
    } cases[] = {
        {"LongInt := Double", New(T::Int), T::Int, New(T::Dbl), T::Dbl, erException, "Exception: Type Mismatch"},
        {"Char := two-character variant", New(T::Chr), T::Chr, Variant(TKsVariant::FromAnsi("ab")), T::Var,
         erException, "Exception: Type Mismatch"},
        {"records of equal shape", New(Rec1), Rec1, New(Rec2), Rec2, ErTypeMismatch, "Type Mismatch"},
        {"sets of equal size", New(Set8), Set8, New(Set8b), Set8b, ErTypeMismatch, "Type Mismatch"},
        {"class := LongInt", New(Base), Base, New(T::Int), T::Int, ErTypeMismatch, "Type Mismatch"},
        {"pointer destination", New(T::Ptr), T::Ptr, New(T::Ptr), T::Ptr, ErTypeMismatch, "Type Mismatch"},
        {"Single := 1e300", New(T::Sgl), T::Sgl, Make<double>(T::Dbl, 1e300), T::Dbl, ErMathError, "Math error"},
        {"variant := record", New(T::Var), T::Var, New(Rec1), Rec1, ErTypeMismatch, "Type Mismatch"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Assign(c.dest, c.dt, c.src, c.st)) << c.name;
        EXPECT_EQ(E.ErrorKind(), c.kind) << c.name;
        EXPECT_EQ(E.ErrorText(), c.text) << c.name;
    }
}

TEST_F(KsCalc, ComparisonByTheLeftOperand) {
    std::uint8_t set[1] = {0x81};
    void* s = New(Set8);
    std::memcpy(s, set, 1);
    void* sub = New(Set8);
    KsStore<std::uint8_t>(sub, 0x01);
    void* pa = New(Proc);
    void* pb = New(Proc);
    int code = 1, data = 2, other = 3;
    KsStore(pa, TKsProcPtrValue{0, 0, &code, &data});
    KsStore(pb, TKsProcPtrValue{0, 0, &code, &data});
    void* pc = New(Proc);
    KsStore(pc, TKsProcPtrValue{0, 0, &other, &data});
    struct Case {
        const char* name;
        const void* l;
        std::uint32_t lt;
        const void* r;
        std::uint32_t rt;
        std::uint8_t code;
        int result;
    } cases[] = {
        {"prefix is smaller", Text("ab"), T::Str, Text("abc"), T::Str, CMP_LT, 1},
        {"bytes compare unsigned", Text("\xff"), T::Str, Text("a"), T::Str, CMP_GT, 1},
        {"byte 65 = 'A'", Make<std::uint8_t>(T::Bool, 65), T::Bool, Text("A"), T::Str, CMP_EQ, 1},
        {"signed against unsigned", Make<std::int32_t>(T::Int, -1), T::Int, Make<std::uint32_t>(T::U32, 1), T::U32,
         CMP_LT, 1},
        {"LongWord unsigned", Make<std::uint32_t>(T::U32, 0xFFFFFFFF), T::U32, Make<std::uint32_t>(T::U32, 1), T::U32,
         CMP_GT, 1},
        {"currency against a real", Make<std::int64_t>(T::Cur, 15000), T::Cur, Make<double>(T::Dbl, 1.5), T::Dbl,
         CMP_EQ, 1},
        {"variant against a string", Variant(TKsVariant::FromInt32(5)), T::Var, Text("5"), T::Str, CMP_EQ, 1},
        {"LongInt against a variant", Make<std::int32_t>(T::Int, 2), T::Int, Variant(TKsVariant::FromDouble(2.5)),
         T::Var, CMP_LT, 1},
        {"subset", s, Set8, sub, Set8, CMP_GE, 1},
        {"not a subset", sub, Set8, s, Set8, CMP_GE, 0},
        {"set equality", s, Set8, s, Set8, CMP_EQ, 1},
        {"set ordering", s, Set8, sub, Set8, CMP_GT, -1},
        {"sets of different records", s, Set8, New(Set8b), Set8b, CMP_EQ, -1},
        {"same host method", pa, Proc, pb, Proc, CMP_EQ, 1},
        {"same data, other code", pa, Proc, pc, Proc, CMP_EQ, 0},
        {"procedural ordering", pa, Proc, pb, Proc, CMP_LT, -1},
        {"member 7 in", Make<std::uint8_t>(T::Bool, 7), T::Bool, s, Set8, CMP_IN, 1},
        {"member 1 not in", Make<std::uint8_t>(T::Bool, 1), T::Bool, s, Set8, CMP_IN, 0},
        {"IN of a non-set", Make<std::uint8_t>(T::Bool, 1), T::Bool, Text("x"), T::Str, CMP_IN, -1},
        {"record comparison", New(Rec1), Rec1, New(Rec1), Rec1, CMP_EQ, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(Cmp(c.l, c.lt, c.r, c.rt, c.code), c.result) << c.name;

    EXPECT_EQ(Cmp(Make<std::uint8_t>(T::Bool, 8), T::Bool, s, Set8, CMP_IN), -1);
    EXPECT_EQ(E.ErrorKind(), erOutofRecordRange);
    std::uint8_t dest = 0;
    EXPECT_FALSE(E.CompareValues(s, s, Text("dest"), Ty(Set8), Ty(Set8), Ty(T::Str), CMP_EQ));
    EXPECT_EQ(E.ErrorKind(), ErTypeMismatch);
    EXPECT_FALSE(E.CompareValues(s, s, &dest, Ty(Set8), Ty(Set8), Ty(T::Bool), 8));
    EXPECT_EQ(E.ErrorKind(), erInvalidOpcodeParameter);
}

TEST_F(KsCalc, IsAndAs) {
    TDerived derived;
    TBase base;
    void* d = New(Derived);
    SetClassValue(d, &derived);
    void* b = New(Base);
    SetClassValue(b, &base);
    void* nil = New(Base);
    void* baseNo = Make<std::uint32_t>(T::U32, Base);
    void* derivedNo = Make<std::uint32_t>(T::U32, Derived);
    EXPECT_EQ(Cmp(d, Derived, baseNo, T::U32, CMP_IS), 1);
    EXPECT_EQ(Cmp(b, Base, derivedNo, T::U32, CMP_IS), 0);
    EXPECT_EQ(Cmp(nil, Base, baseNo, T::U32, CMP_IS), 0);
    EXPECT_EQ(Cmp(d, Derived, Make<std::uint32_t>(T::U32, T::Int), T::U32, CMP_IS), -1);
    EXPECT_TRUE(Calc(d, Derived, baseNo, T::U32, CALC_AS));
    EXPECT_FALSE(Calc(b, Base, derivedNo, T::U32, CALC_AS));
    EXPECT_EQ(E.ErrorKind(), ErTypeMismatch);
    EXPECT_FALSE(Calc(nil, Base, baseNo, T::U32, CALC_AS));
}

TEST_F(KsCalc, Arithmetic) {
    struct Case {
        const char* name;
        std::uint32_t dt;
        std::int64_t x;
        std::uint32_t st;
        std::int64_t y;
        std::uint8_t op;
        std::int64_t result;
    } cases[] = {
        {"Byte 7 / 2", T::Bool, 7, T::Bool, 2, CALC_DIV, 3},
        {"LongInt -7 / 2", T::Int, -7, T::Int, 2, CALC_DIV, -3},
        {"LongInt -7 mod 2", T::Int, -7, T::Int, 2, CALC_MOD, -1},
        {"Byte 250 + 10 wraps", T::Bool, 250, T::Bool, 10, CALC_ADD, 4},
        {"LongInt shr 1 of -2", T::Int, -2, T::Int, 1, CALC_SHR, 0x7FFFFFFF},
        {"LongInt wraps", T::Int, 0x7FFFFFFF, T::Int, 1, CALC_ADD, INT32_MIN},
        {"shift count mod 32", T::Int, 1, T::Int, 33, CALC_SHL, 2},
        {"Int64 shift of 64 is 0", T::I64, 1, T::I64, 64, CALC_SHL, 0},
        {"Int64 negative shift is 0", T::I64, 8, T::I64, -1, CALC_SHR, 0},
        {"ShortInt shr widens by sign", T::S8, -128, T::S8, 4, CALC_SHR, static_cast<std::int8_t>(0xF8)},
        {"Word shl cuts", T::U16, 0x8001, T::U16, 1, CALC_SHL, 2},
        {"LongWord / Int64 in 64 bits", T::U32, 10, T::I64, 3, CALC_DIV, 3},
        {"Int64 xor", T::I64, 0xF0, T::I64, 0xFF, CALC_XOR, 0x0F},
        {"Word and", T::U16, 0xFF0F, T::U16, 0x0FF0, CALC_AND, 0x0F00},
        {"ShortInt -128 / -1 wraps", T::S8, -128, T::S8, -1, CALC_DIV, -128},
        {"Char + 1", T::Chr, 'A', T::Int, 1, CALC_ADD, 'B'},
        {"LongInt - Byte", T::Int, 5, T::Bool, 7, CALC_SUB, -2},
    };
    for (const auto& c : cases) {
        void* d = New(c.dt);
        bool ok = true;
        WriteInt64(d, Ty(c.dt), ok, c.x);
        void* s = New(c.st);
        WriteInt64(s, Ty(c.st), ok, c.y);
        ASSERT_TRUE(ok) << c.name;
        ASSERT_TRUE(Calc(d, c.dt, s, c.st, c.op)) << c.name << ": " << E.ErrorText();
        EXPECT_EQ(c.dt == T::Chr ? KsLoad<std::uint8_t>(d) : ReadInt64(d, Ty(c.dt)), c.result) << c.name;
    }
}

TEST_F(KsCalc, ArithmeticFaultsAreCheckedNotTrapped) {
    struct Case {
        const char* name;
        std::uint32_t dt;
        void* d;
        std::uint32_t st;
        void* s;
        std::uint8_t op;
        TKsException kind;
    } cases[] = {
        {"LongInt / 0", T::Int, Make<std::int32_t>(T::Int, 1), T::Int, Make<std::int32_t>(T::Int, 0), CALC_DIV,
         ErDivideByZero},
        {"Int64 mod 0", T::I64, Make<std::int64_t>(T::I64, 1), T::I64, Make<std::int64_t>(T::I64, 0), CALC_MOD,
         ErDivideByZero},
        {"Double / 0", T::Dbl, Make<double>(T::Dbl, 1), T::Int, Make<std::int32_t>(T::Int, 0), CALC_DIV,
         ErDivideByZero},
        {"Double overflow", T::Dbl, Make<double>(T::Dbl, 1e308), T::Dbl, Make<double>(T::Dbl, 1e308), CALC_MUL,
         ErMathError},
        {"Int64 lowest / -1", T::I64, Make<std::int64_t>(T::I64, INT64_MIN), T::I64, Make<std::int64_t>(T::I64, -1),
         CALC_DIV, erException},
        {"LongInt lowest mod -1", T::Int, Make<std::int32_t>(T::Int, INT32_MIN), T::Int, Make<std::int32_t>(T::Int, -1),
         CALC_MOD, erException},
        {"currency overflow", T::Cur, Make<std::int64_t>(T::Cur, INT64_MAX / 2), T::Cur,
         Make<std::int64_t>(T::Cur, INT64_MAX / 2), CALC_MUL, ErMathError},
        {"currency / 0", T::Cur, Make<std::int64_t>(T::Cur, 1), T::Cur, Make<std::int64_t>(T::Cur, 0), CALC_DIV,
         ErDivideByZero},
        {"string minus", T::Str, Text("a"), T::Str, Text("b"), CALC_SUB, ErTypeMismatch},
        {"real mod", T::Dbl, Make<double>(T::Dbl, 1), T::Dbl, Make<double>(T::Dbl, 1), CALC_MOD, ErTypeMismatch},
        {"Double + string", T::Dbl, Make<double>(T::Dbl, 1), T::Str, Text("1"), CALC_ADD, erException},
        {"operator 11", T::Int, Make<std::int32_t>(T::Int, 1), T::Int, Make<std::int32_t>(T::Int, 1), 11,
         erInvalidOpcodeParameter},
        {"set / set", Set8, New(Set8), Set8, New(Set8), CALC_DIV, ErTypeMismatch},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Calc(c.d, c.dt, c.s, c.st, c.op)) << c.name;
        EXPECT_EQ(E.ErrorKind(), c.kind) << c.name << ": " << E.ErrorText();
    }
    EXPECT_EQ(E.ErrorText(), "Type Mismatch");
}

TEST_F(KsCalc, RealsCurrencyVariantsStringsAndSets) {
    void* cur = Make<std::int64_t>(T::Cur, 15000);
    EXPECT_TRUE(Calc(cur, T::Cur, Make<std::int32_t>(T::Int, 2), T::Int, CALC_MUL));
    EXPECT_EQ(KsLoad<std::int64_t>(cur), 30000);
    cur = Make<std::int64_t>(T::Cur, 15000);
    EXPECT_TRUE(Calc(cur, T::Cur, Make<std::int64_t>(T::Cur, 5000), T::Cur, CALC_DIV));
    EXPECT_EQ(KsLoad<std::int64_t>(cur), 30000);
    cur = Make<std::int64_t>(T::Cur, 15000);
    EXPECT_TRUE(Calc(cur, T::Cur, Make<std::int64_t>(T::Cur, 15000), T::Cur, CALC_MUL));
    EXPECT_EQ(KsLoad<std::int64_t>(cur), 22500);

    void* v = Variant(TKsVariant::FromDouble(7.0));
    EXPECT_TRUE(Calc(v, T::Var, Make<std::int32_t>(T::Int, 2), T::Int, CALC_DIV));
    EXPECT_EQ(TKsVariant::Load(v).AsReal(), 3.5);
    v = Variant(TKsVariant::FromInt32(7));
    EXPECT_TRUE(Calc(v, T::Var, Make<std::int32_t>(T::Int, 2), T::Int, CALC_DIV));
    EXPECT_EQ(TKsVariant::Load(v).AsInt32(), 3);
    v = Variant(TKsVariant::FromAnsi("ab"));
    EXPECT_TRUE(Calc(v, T::Var, Text("c"), T::Str, CALC_ADD));
    EXPECT_EQ(TKsVariant::Load(v).AsString(), "abc");
    void* li = Make<std::int32_t>(T::Int, 10);
    EXPECT_TRUE(Calc(li, T::Int, Variant(TKsVariant::FromInt32(5)), T::Var, CALC_SUB));
    EXPECT_EQ(KsLoad<std::int32_t>(li), 5);

    void* s = Text("ab");
    EXPECT_TRUE(Calc(s, T::Str, Make<std::uint8_t>(T::Chr, 'c'), T::Chr, CALC_ADD));
    EXPECT_EQ(StrSlotView<char>(s), "abc");
    EXPECT_TRUE(Calc(s, T::Str, s, T::Str, CALC_ADD));   // onto itself
    EXPECT_EQ(StrSlotView<char>(s), "abcabc");
    // Appending to a string nobody shares grows it in place.
    const auto* rec = StrSlotRec<char>(s);
    EXPECT_TRUE(Calc(s, T::Str, Text("d"), T::Str, CALC_ADD));
    EXPECT_EQ(StrSlotRec<char>(s), rec);
    // A shared one is copied first.
    TKsAnsiString held = StrSlotGet<char>(s);
    EXPECT_TRUE(Calc(s, T::Str, Text("e"), T::Str, CALC_ADD));
    EXPECT_EQ(held.GetView(), "abcabcd");
    EXPECT_EQ(StrSlotView<char>(s), "abcabcde");

    void* a = New(Set8);
    KsStore<std::uint8_t>(a, 0x0F);
    void* b = New(Set8);
    KsStore<std::uint8_t>(b, 0x3C);
    EXPECT_TRUE(Calc(a, Set8, b, Set8, CALC_SUB));
    EXPECT_EQ(KsLoad<std::uint8_t>(a), 0x03);
    EXPECT_TRUE(Calc(a, Set8, b, Set8, CALC_ADD));
    EXPECT_EQ(KsLoad<std::uint8_t>(a), 0x3F);
    EXPECT_TRUE(Calc(a, Set8, b, Set8, CALC_MUL));
    EXPECT_EQ(KsLoad<std::uint8_t>(a), 0x3C);
}

TEST_F(KsCalc, InPlaceOperations) {
    void* i = Make<std::int32_t>(T::Int, 5);
    EXPECT_TRUE(E.NegateValue(i, Ty(T::Int)));
    EXPECT_EQ(KsLoad<std::int32_t>(i), -5);
    void* b = Make<std::uint8_t>(T::Bool, 0);
    EXPECT_TRUE(E.LogicalNotValue(b, Ty(T::Bool)));
    EXPECT_EQ(KsLoad<std::uint8_t>(b), 1);
    void* w = Make<std::uint16_t>(T::U16, 0x00FF);
    EXPECT_TRUE(E.BitNotValue(w, Ty(T::U16)));
    EXPECT_EQ(KsLoad<std::uint16_t>(w), 0xFF00);
    void* c = Make<std::int64_t>(T::Cur, INT64_MIN);
    EXPECT_FALSE(E.NegateValue(c, Ty(T::Cur)));
    EXPECT_EQ(E.ErrorKind(), ErMathError);
    void* v = Variant(TKsVariant::FromInt32(0));
    EXPECT_TRUE(E.LogicalNotValue(v, Ty(T::Var)));
    EXPECT_TRUE(TKsVariant::Load(v).AsBoolean());
    v = Variant(TKsVariant::FromAnsi("not a number"));
    EXPECT_FALSE(E.NegateValue(v, Ty(T::Var)));
    EXPECT_EQ(E.ErrorKind(), ErTypeMismatch);
    EXPECT_FALSE(E.BitNotValue(Make<double>(T::Dbl, 1), Ty(T::Dbl)));
}

TEST_F(KsCalc, ValuesAsVariants) {
    TKsVariant out;
    EXPECT_TRUE(ValueToVariant(Make<std::uint8_t>(T::Bool, 1), Ty(T::Bool), out));
    EXPECT_EQ(out.VarType(), varBoolean);
    EXPECT_TRUE(ValueToVariant(Make<std::uint8_t>(T::Chr, 'q'), Ty(T::Chr), out));
    EXPECT_EQ(out.AsString(), "q");
    void* dyn = New(Dyn);
    DynArraySetLength(dyn, Ty(Dyn), 3);
    KsStore<std::int32_t>(DynArrayData(dyn) + 4, 8);
    EXPECT_TRUE(ValueToVariant(dyn, Ty(Dyn), out));
    EXPECT_EQ(out.ArrayLowBound(), 0);
    EXPECT_EQ(out.ArrayCount(), 3u);
    EXPECT_EQ(out.ArrayItem(1).AsInt32(), 8);
    EXPECT_FALSE(ValueToVariant(New(Rec1), Ty(Rec1), out));
    EXPECT_FALSE(ValueToVariant(New(T::Cur), Ty(T::Cur), out));
    EXPECT_TRUE(ValueToVariant(nullptr, nullptr, out));
    EXPECT_TRUE(out.IsNull());
}

}  // namespace
}  // namespace korvex::ks
