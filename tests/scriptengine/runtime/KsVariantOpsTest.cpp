// The variant operations' rule table: how operands are classed and what each
// operation gives.
#include <gtest/gtest.h>

#include "scriptengine/runtime/uKsVariant.h"

namespace korvex::ks {
namespace {

using V = TKsVariant;

TEST(KsVariantOps, BinaryOperationsByTheirRules) {
    struct Case {
        const char* name;
        V a, b;
        TKsVarOp op;
        TKsVarType type;
        std::string text;
    } cases[] = {
        {"integers stay integers", V::FromInt32(2), V::FromByte(3), TKsVarOp::Add, varInteger, "5"},
        {"beyond LongInt: Int64", V::FromInt32(0x7FFFFFFF), V::FromInt32(1), TKsVarOp::Add, varInt64, "2147483648"},
        {"beyond Int64: Double", V::FromInt64(INT64_MAX), V::FromInt32(1), TKsVarOp::Add, varDouble,
         "9.22337203685478E18"},
        {"two strings concatenate", V::FromAnsi("ab"), V::FromAnsi("c"), TKsVarOp::Add, varString, "abc"},
        {"Empty beside a string", V(), V::FromAnsi("c"), TKsVarOp::Add, varString, "c"},
        {"a wide string makes it wide", V::FromWide(u"a"), V::FromAnsi("b"), TKsVarOp::Add, varOleStr, "ab"},
        {"a numeric string is a number", V::FromAnsi("40"), V::FromInt32(2), TKsVarOp::Add, varInteger, "42"},
        {"a real makes a Double", V::FromInt32(1), V::FromDouble(0.5), TKsVarOp::Add, varDouble, "1.5"},
        {"currency with an integer", V::FromCurrency(15000), V::FromInt32(2), TKsVarOp::Mul, varCurrency, "3"},
        {"Div is real", V::FromInt32(7), V::FromInt32(2), TKsVarOp::Div, varDouble, "3.5"},
        {"IntDiv truncates", V::FromInt32(-7), V::FromInt32(2), TKsVarOp::IntDiv, varInteger, "-3"},
        {"mod", V::FromInt32(-7), V::FromInt32(2), TKsVarOp::Mod, varInteger, "-1"},
        {"Booleans and", V::FromBoolean(true), V::FromBoolean(false), TKsVarOp::And, varBoolean, "False"},
        {"a Boolean counts 1", V::FromBoolean(true), V::FromInt32(1), TKsVarOp::Add, varInteger, "2"},
        {"shift of 64 is 0", V::FromInt32(1), V::FromInt32(64), TKsVarOp::Shl, varInteger, "0"},
        {"Null stays Null", V::Null(), V::FromInt32(1), TKsVarOp::Add, varNull, ""},
    };
    for (const auto& c : cases) {
        const V r = VarBinaryOp(c.a, c.b, c.op);
        EXPECT_EQ(r.VarType(), c.type) << c.name;
        if (!r.IsNull()) {
            EXPECT_EQ(r.AsString(), c.text) << c.name;
        }
    }
}

TEST(KsVariantOps, FaultsRaise) {
    EXPECT_THROW(VarBinaryOp(V::FromInt32(1), V::FromInt32(0), TKsVarOp::IntDiv), EDivByZero);
    EXPECT_THROW(VarBinaryOp(V::FromInt32(1), V::FromInt32(0), TKsVarOp::Div), EZeroDivide);
    EXPECT_THROW(VarBinaryOp(V::FromAnsi("x"), V::FromInt32(1), TKsVarOp::Sub), EVariantError);
    EXPECT_THROW(VarBinaryOp(V::MakeArray({}), V::FromInt32(1), TKsVarOp::Add), EVariantError);
    EXPECT_THROW(VarBinaryOp(V::FromDouble(1e308), V::FromDouble(1e308), TKsVarOp::Mul), EMathError);
    EXPECT_THROW(VarCompare(V::Null(), V::FromInt32(1)), EVariantError);
}

TEST(KsVariantOps, UnaryAndComparisons) {
    EXPECT_EQ(VarNegate(V::FromInt32(5)).AsInt32(), -5);
    EXPECT_TRUE(VarNegate(V::Null()).IsNull());
    EXPECT_EQ(VarNot(V::FromBoolean(true)).AsBoolean(), false);
    EXPECT_EQ(VarNot(V::FromInt32(0)).AsInt32(), -1);
    EXPECT_EQ(VarCompare(V::FromAnsi("ab"), V::FromAnsi("abc")), -1);
    EXPECT_EQ(VarCompare(V::FromInt64(INT64_MAX), V::FromInt64(INT64_MAX - 1)), 1);   // exact for integers
    EXPECT_EQ(VarCompare(V::FromAnsi("10"), V::FromInt32(9)), 1);                     // a number beside a number
    EXPECT_TRUE(VarEquals(V::Null(), V::Null()));
    EXPECT_FALSE(VarEquals(V::Null(), V::FromInt32(0)));
}

}  // namespace
}  // namespace korvex::ks
