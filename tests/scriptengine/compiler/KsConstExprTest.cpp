// Constant expressions: the grammar and the literal readers through "const"
// declarations (expression -> typed value or the exact error), and the
// folding of one operator on typed values that no literal can make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/scriptengine/compiler/KsCompilerFixtures.h"

using namespace korvex::ks;
using korvex::ks::testing::TCompileResult;
using korvex::ks::testing::TTestHost;

namespace {

// "TYPE value": integers in decimal, reals with %Lg, Currency scaled,
// enumerations as ordinals, texts with #code for anything unprintable.
std::string Render(const CompileValue& v) {
    const TKsType* t = ResolveTypeLink(v.ValueType);
    if (!t) return "none";
    std::string s = (t->Name.empty() ? std::string(BaseTypeName(t->BaseType)) : t->Name) + " ";
    auto text = [&s](auto chars) {
        for (auto ch : chars) {
            const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<decltype(ch)>>(ch));
            if (code >= 32 && code < 127)
                s += static_cast<char>(code);
            else
                s += "#" + std::to_string(code);
        }
    };
    char buf[64];
    switch (t->BaseType) {
        case BASE_U8: return s + std::to_string(v.U8);
        case BASE_S8: return s + std::to_string(v.S8);
        case BASE_U16: return s + std::to_string(v.U16);
        case BASE_S16: return s + std::to_string(v.S16);
        case BASE_U32:
        case BASE_ENUM: return s + std::to_string(v.U32);
        case BASE_S32: return s + std::to_string(v.S32);
        case BASE_S64: return s + std::to_string(v.S64);
        case BASE_CURRENCY: return s + std::to_string(v.Currency);
        case BASE_SINGLE: std::snprintf(buf, sizeof buf, "%g", v.Single); return s + buf;
        case BASE_DOUBLE: std::snprintf(buf, sizeof buf, "%g", v.Double); return s + buf;
        case BASE_EXTENDED: std::snprintf(buf, sizeof buf, "%Lg", v.Extended); return s + buf;
        case BASE_CHAR: text(std::string(1, static_cast<char>(v.U8))); return s;
        case BASE_STRING: text(v.Str); return s;
        case BASE_WIDE_CHAR: text(std::u16string(1, static_cast<char16_t>(v.U16))); return s;
        case BASE_WIDE_STRING: text(v.WideStr); return s;
        case BASE_SET: {
            s += "[";
            for (std::int64_t n = 0; n < 256; ++n)
                if (SetValueTest(v, n)) s += (s.back() == '[' ? "" : " ") + std::to_string(n);
            return s + "]";
        }
        default: return s + "?";
    }
}

struct ConstCase {
    const char* Expression;
    const char* Result;   // "TYPE value", or the compiler's one message
};

void PrintTo(const ConstCase& c, std::ostream* os) { *os << c.Expression; }

class KsConstExpression : public ::testing::TestWithParam<ConstCase> {};

// The value of X in "const X = <expression>;", or the message.
std::string EvaluateInSource(const std::string& declarations) {
    TTestHost host;
    std::string value;
    host.Inspect = [&value](TKsPascalCompiler& c) {
        if (const TKsConstant* x = c.FindConstant("X")) value = Render(*x->Value);
    };
    const TCompileResult r = host.Compile(declarations + " begin end.");
    if (!r.Ok) return r.Lines.size() == 1 ? r.Lines[0] : "(" + std::to_string(r.Lines.size()) + " messages)";
    return value;
}

}  // namespace

TEST_P(KsConstExpression, ValueOrError) {
    EXPECT_EQ(EvaluateInSource(std::string("const X = ") + GetParam().Expression + ";"), GetParam().Result);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, KsConstExpression,
    ::testing::Values(ConstCase{"1 + 2 * 3", "LONGINT 7"}, ConstCase{"(1 + 2) * 3", "LONGINT 9"},
                      ConstCase{"10 - 4 - 3", "LONGINT 3"},   // left-associative
                      ConstCase{"- 2 * 3 + 1", "LONGINT -5"},  // "-" negates the whole term
                      ConstCase{"- - 5", "LONGINT 5"}, ConstCase{"not 1 = -2", "BOOLEAN 1"},
                      ConstCase{"1 = 1 = True", "BOOLEAN 1"}, ConstCase{"7 div 2", "LONGINT 3"},
                      ConstCase{"7 / 2", "LONGINT 3"}, ConstCase{"(-7) div 2", "LONGINT -3"},
                      ConstCase{"(-7) mod 2", "LONGINT -1"}, ConstCase{"7.0 / 2", "EXTENDED 3.5"},
                      ConstCase{"1 + 1.5", "EXTENDED 2.5"}, ConstCase{"2 * 3.0", "EXTENDED 6"},
                      ConstCase{"1 < 2", "BOOLEAN 1"}, ConstCase{"2 <= 1", "BOOLEAN 0"},
                      ConstCase{"True and False", "BOOLEAN 0"}, ConstCase{"True xor True", "BOOLEAN 0"},
                      ConstCase{"not 0", "LONGINT -1"}, ConstCase{"not $FFFFFFFF", "LONGWORD 0"},
                      ConstCase{"(1", "[Error] (1:13): Close round expected"},
                      ConstCase{")", "[Error] (1:11): Syntax error"},
                      ConstCase{"Nothing", "[Error] (1:11): Unknown identifier ''"},
                      ConstCase{"1 in 2", "[Error] (1:13): Semicolon (';') expected"},
                      ConstCase{"-1.5", "[Error] (1:15): Type mismatch"},
                      ConstCase{"not True", "[Error] (1:19): Type mismatch"},
                      ConstCase{"-'a'", "[Error] (1:15): Type mismatch"}));

INSTANTIATE_TEST_SUITE_P(
    Literals, KsConstExpression,
    ::testing::Values(ConstCase{"2147483647", "LONGINT 2147483647"}, ConstCase{"2147483648", "LONGWORD 2147483648"},
                      ConstCase{"4294967296", "INT64 4294967296"}, ConstCase{"$FFFFFFFF", "LONGWORD 4294967295"},
                      ConstCase{"9223372036854775807", "INT64 9223372036854775807"},
                      ConstCase{"9223372036854775808", "[Error] (1:11): Math Error"},
                      ConstCase{"$10000000000000000", "[Error] (1:11): Math Error"},
                      ConstCase{"$", "[Error] (1:11): Syntax error"},
                      ConstCase{"1e-5000", "EXTENDED 0"}, ConstCase{"1e5000", "[Error] (1:11): Math Error"},
                      ConstCase{"0.00000e99999", "EXTENDED 0"},
                      ConstCase{"'x'", "CHAR x"}, ConstCase{"''", "STRING "}, ConstCase{"'it''s'", "STRING it's"},
                      ConstCase{"#65", "CHAR A"}, ConstCase{"#$41", "CHAR A"},
                      ConstCase{"'ab'#13#10", "STRING ab#13#10"}, ConstCase{"'a' #66 'c'", "STRING aBc"},
                      ConstCase{"#300", "WIDECHAR #300"}, ConstCase{"'a'#300", "WIDESTRING a#300"},
                      ConstCase{"#65535", "WIDECHAR #65535"},
                      ConstCase{"#65536", "[Error] (1:11): Char error"},
                      ConstCase{"'a'#99999999999999999999", "[Error] (1:14): Char error"},
                      ConstCase{"#", "[Error] (1:11): Char error"}));

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, KsConstExpression,
    ::testing::Values(ConstCase{"255 + 1", "LONGINT 256"}, ConstCase{"$7FFFFFFF + 1", "LONGINT -2147483648"},
                      ConstCase{"$FFFFFFFF + 1", "INT64 4294967296"}, ConstCase{"-2147483648", "LONGINT -2147483648"},
                      ConstCase{"-4294967295", "INT64 -4294967295"}, ConstCase{"-5", "LONGINT -5"},
                      ConstCase{"1 / 0", "[Error] (1:16): Divide by Zero"},
                      ConstCase{"1 mod 0", "[Error] (1:18): Divide by Zero"},
                      ConstCase{"1.0 / 0", "[Error] (1:18): Divide by Zero"},
                      ConstCase{"(-2147483647 - 1) div -1", "[Error] (1:35): Math Error"},
                      ConstCase{"(-2147483647 - 1) mod -1", "[Error] (1:35): Math Error"},
                      ConstCase{"(-9223372036854775807 - 1) div -1", "[Error] (1:44): Math Error"},
                      ConstCase{"9223372036854775807 + 1", "INT64 -9223372036854775808"},
                      ConstCase{"1 shl 33", "LONGINT 2"}, ConstCase{"1 shl 32", "LONGINT 1"},
                      ConstCase{"1 shl -1", "LONGINT -2147483648"}, ConstCase{"(-1) shr 28", "LONGINT 15"},
                      ConstCase{"4294967296 shl 1", "INT64 8589934592"}, ConstCase{"4294967296 shl 64", "INT64 0"},
                      ConstCase{"4294967296 shr (-1)", "INT64 0"}, ConstCase{"(-4294967296) shr 63", "INT64 1"},
                      ConstCase{"1e4000 * 1e4000", "[Error] (1:26): Math Error"},
                      ConstCase{"'ab' + 'c'", "STRING abc"}, ConstCase{"'a' + 'b'", "STRING ab"},
                      ConstCase{"'abc' + #0", "STRING abc#0"}, ConstCase{"'a' + #300", "WIDESTRING a#300"},
                      ConstCase{"'a' = 'a'", "BOOLEAN 1"}, ConstCase{"'a' < 'b'", "BOOLEAN 1"},
                      ConstCase{"'ab' >= 'b'", "BOOLEAN 0"}, ConstCase{"'a' + 1", "[Error] (1:18): Type mismatch"},
                      ConstCase{"'a' - 'b'", "[Error] (1:20): Type mismatch"}));

TEST(KsConstExpressions, NamesOfConstantsAndArrayBounds) {
    EXPECT_EQ(EvaluateInSource("const A = 2; B = A * A; X = B + A;"), "LONGINT 6");
    EXPECT_EQ(EvaluateInSource("type T = (a, b, c); const X = c;"), "T 2");
    EXPECT_EQ(EvaluateInSource("type T = (a, b, c); const X = a + 1;"), "T 1");
    EXPECT_EQ(EvaluateInSource("const S = 'ab'; X = S + S;"), "STRING abab");
    // A constant cannot name itself: it exists only after its expression.
    EXPECT_EQ(EvaluateInSource("const X = X;"), "[Error] (1:11): Unknown identifier ''");

    TTestHost host;
    host.Inspect = [](TKsPascalCompiler& c) {
        const auto* t = dynamic_cast<const TKsStaticArrayType*>(c.GlobalVars.at(0)->VarType);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->StartIndex, -2);
        EXPECT_EQ(t->Length, 12);
    };
    EXPECT_TRUE(host.Compile("const N = 10; var v: array[-N div 5 .. N - 1] of Byte; begin end.").Ok);
}

TEST(KsConstExpressions, NestingIsBoundedButChainsAreNot) {
    auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        s += "1";
        for (int i = 0; i < depth; ++i) s += close;
        return "const X = " + s + ";";
    };
    EXPECT_EQ(EvaluateInSource(nested(256, "(", ")")), "LONGINT 1");
    EXPECT_EQ(EvaluateInSource(nested(257, "(", ")")), "[Error] (1:267): Expression nested too deeply");
    EXPECT_EQ(EvaluateInSource(nested(256, "-", "")), "LONGINT 1");
    EXPECT_EQ(EvaluateInSource(nested(129, "not -", "")), "[Error] (1:651): Expression nested too deeply");

    // Operator chains fold and free by loops, whatever their length.
    std::string chain = "const X = 1";
    for (int i = 0; i < 200000; ++i) chain += i % 2 ? "+1" : "*1";
    chain += ";";
    EXPECT_EQ(EvaluateInSource(chain), "LONGINT 100001");
}

// ---------------------------------------------------------------------------
// Folding on typed values

namespace {

class KsFold : public ::testing::Test {
protected:
    void SetUp() override {
        c.Parser = &parser;
        c.DeclareStandardTypes();
        parser.SetText("x");
        setOfByte = c.DeclareTypeFromText("TByteSet", "set of Byte");
        otherSet = c.DeclareTypeFromText("TOtherSet", "set of Byte");
    }

    CompileValue Int(const char* type, std::int64_t n) {
        CompileValue v;
        InitValue(v, c.LookupType(type));
        SetIntegerValue(v, n);
        return v;
    }
    CompileValue Real(const char* type, long double x) {
        CompileValue v;
        InitValue(v, c.LookupType(type));
        ConvertToRealValue(v, x);
        return v;
    }
    static void ConvertToRealValue(CompileValue& v, long double x) {
        switch (ResolveTypeLink(v.ValueType)->BaseType) {
            case BASE_SINGLE: v.Single = static_cast<float>(x); break;
            case BASE_DOUBLE: v.Double = static_cast<double>(x); break;
            case BASE_CURRENCY: v.Currency = static_cast<std::int64_t>(std::llround(x * 10000)); break;
            default: v.Extended = x; break;
        }
    }
    CompileValue Text(const char* type, const std::string& s) {
        CompileValue v;
        InitValue(v, c.LookupType(type));
        if (v.ValueType->BaseType == BASE_CHAR) v.U8 = static_cast<std::uint8_t>(s[0]);
        if (v.ValueType->BaseType == BASE_WIDE_CHAR) v.U16 = static_cast<std::uint8_t>(s[0]);
        if (v.ValueType->BaseType == BASE_STRING) v.Str = s;
        if (v.ValueType->BaseType == BASE_WIDE_STRING) v.WideStr = AnsiToWide(s);
        return v;
    }
    CompileValue Set(TKsType* type, std::initializer_list<int> members) {
        CompileValue v;
        InitValue(v, type);
        for (int m : members) SetValueInclude(v, m);
        return v;
    }

    // The result, or "error N".
    std::string Fold(TKsBinaryOp op, CompileValue left, const CompileValue& right) {
        c.FirstError.reset();
        if (!c.FoldBinary(op, left, right)) return "error " + std::to_string(c.FirstError ? c.FirstError->Kind : -1);
        return Render(left);
    }

    struct FoldCase {
        TKsBinaryOp Op;
        CompileValue Left, Right;
        const char* Result;   // the folded value, or "error N"
    };
    void Expect(const std::vector<FoldCase>& cases) {
        for (const auto& k : cases)
            EXPECT_EQ(Fold(k.Op, k.Left, k.Right), k.Result) << Render(k.Left) << " op " << int(k.Op);
    }

    TKsCompilation c;
    TKsPascalParser parser;
    TKsType* setOfByte = nullptr;
    TKsType* otherSet = nullptr;
};

}  // namespace

TEST_F(KsFold, IntegersComputeWideEnoughForBoth) {
    Expect({
        {BIN_ADD, Int("Byte", 250), Int("LongInt", 10), "LONGINT 260"},
        {BIN_ADD, Int("ShortInt", 100), Int("ShortInt", 100), "LONGINT 200"},
        {BIN_ADD, Int("Byte", 255), Int("Word", 1), "LONGINT 256"},
        {BIN_ADD, Int("LongWord", 4294967295), Int("LongWord", 1), "LONGWORD 0"},   // both unsigned: wraps
        {BIN_ADD, Int("LongWord", 4294967295), Int("Byte", 1), "LONGWORD 0"},
        {BIN_ADD, Int("LongWord", 4294967295), Int("LongInt", 1), "INT64 4294967296"},   // signed meets LongWord
        {BIN_MUL, Int("LongInt", 3), Int("Int64", 827370449), "INT64 2482111347"},
        {BIN_DIV, Int("ShortInt", -128), Int("LongInt", -1), "LONGINT 128"},
        {BIN_DIV, Int("Int64", INT64_MIN), Int("LongInt", -1), "error 38"},
        {BIN_MOD, Int("Int64", 5), Int("Byte", 0), "error 37"},
        {BIN_DIV, Int("LongWord", 4294967295), Int("LongInt", 2), "INT64 2147483647"},
        {BIN_DIV, Int("LongWord", 4294967295), Int("LongInt", -7), "INT64 -613566756"},
        {BIN_SHL, Int("Word", 1), Int("LongInt", 20), "LONGINT 1048576"},
        {BIN_SHL, Int("Byte", 1), Int("Int64", 40), "LONGINT 256"},   // the count's type widens nothing
        {BIN_SHR, Int("ShortInt", -2), Int("LongInt", 1), "LONGINT 2147483647"},   // widened with its sign first
        {BIN_SHR, Int("LongInt", -2), Int("LongInt", 1), "LONGINT 2147483647"},
        {BIN_SHR, Int("Int64", -1), Int("Int64", 4294967297), "INT64 0"},    // the whole count, not its low bits
        {BIN_AND, Int("Word", 0xFF0F), Int("LongInt", 0x0FF0), "LONGINT 3840"},
        {BIN_GT, Int("LongWord", 4294967295), Int("LongInt", 1), "BOOLEAN 1"},
        {BIN_GT, Int("LongWord", 4294967295), Int("LongInt", -1), "BOOLEAN 1"},
        {BIN_LT, Int("LongInt", -1), Int("LongWord", 1), "BOOLEAN 1"},
        {BIN_GT, Int("Byte", 200), Int("ShortInt", -1), "BOOLEAN 1"},
        {BIN_EQ, Int("Char", 65), Int("Byte", 65), "error 14"},   // Char is text, Byte is not
        {BIN_ADD, Int("Int64", 1), Int("Char", 65), "INT64 66"},
        {BIN_ADD, Int("LongInt", 1), Text("string", "a"), "error 14"},
        {BIN_AS, Int("LongInt", 1), Int("LongInt", 1), "error 14"},
        {BIN_IS, Int("LongInt", 1), Int("LongInt", 1), "error 14"},
        {BIN_MUL, Int("Boolean", 1), Int("Boolean", 1), "error 14"},
        {BIN_OR, Int("Boolean", 0), Int("Boolean", 1), "BOOLEAN 1"},
        {BIN_NE, Int("Boolean", 0), Int("Boolean", 1), "BOOLEAN 1"},
        {BIN_GT, Int("Boolean", 0), Int("Boolean", 1), "error 14"},
    });
}

TEST_F(KsFold, RealsAndCurrency) {
    Expect({
        {BIN_MUL, Real("Single", 3e38), Int("LongInt", 10), "error 38"},
        {BIN_MUL, Real("Double", 1e300), Real("Double", 1e300), "error 38"},
        {BIN_DIV, Real("Double", 1), Int("LongInt", 4), "DOUBLE 0.25"},
        {BIN_SUB, Real("Extended", 1), Real("Extended", 1), "EXTENDED 0"},
        {BIN_MUL, Real("Currency", 1.5), Int("LongInt", 2), "CURRENCY 30000"},
        {BIN_DIV, Real("Currency", 1.5), Real("Currency", 0.5), "CURRENCY 30000"},
        {BIN_ADD, Real("Currency", 1.5), Real("Currency", 0.25), "CURRENCY 17500"},
        {BIN_DIV, Real("Currency", 1), Int("LongInt", 0), "error 37"},
        {BIN_MUL, Real("Currency", 900000000000000), Int("LongInt", 100), "error 38"},
        {BIN_EQ, Real("Currency", 1.5), Real("Extended", 1.5), "BOOLEAN 1"},
        {BIN_ADD, Int("LongInt", 1), Real("Currency", 1.5), "CURRENCY 25000"},   // the left becomes Currency
        {BIN_ADD, Int("Int64", INT64_MAX), Real("Currency", 1), "error 38"},
        {BIN_LT, Int("LongInt", 1), Real("Single", 1.5), "BOOLEAN 1"},
        {BIN_MOD, Real("Extended", 5), Int("LongInt", 2), "error 14"},
        {BIN_ADD, Real("Extended", 1), Text("string", "x"), "error 14"},
    });
}

TEST_F(KsFold, TextsAndSets) {
    Expect({
        {BIN_ADD, Text("Char", "a"), Text("Char", "b"), "STRING ab"},
        {BIN_ADD, Text("WideChar", "a"), Text("string", "bc"), "WIDESTRING abc"},
        {BIN_ADD, Text("WideString", "a"), Text("Char", "b"), "WIDESTRING ab"},
        {BIN_EQ, Text("WideString", "ab"), Text("string", "ab"), "BOOLEAN 1"},
        {BIN_GT, Text("string", "b"), Text("WideChar", "a"), "BOOLEAN 1"},
        {BIN_ADD, Text("PChar", ""), Text("string", "x"), "error 14"},
        {BIN_ADD, Set(setOfByte, {1, 2}), Set(setOfByte, {3}), "TBYTESET [1 2 3]"},
        {BIN_SUB, Set(setOfByte, {1, 2}), Set(setOfByte, {2}), "TBYTESET [1]"},
        {BIN_MUL, Set(setOfByte, {1, 2}), Set(setOfByte, {2, 255}), "TBYTESET [2]"},
        {BIN_GE, Set(setOfByte, {1, 2}), Set(setOfByte, {2}), "BOOLEAN 1"},
        {BIN_LE, Set(setOfByte, {1, 2}), Set(setOfByte, {2}), "BOOLEAN 0"},
        {BIN_NE, Set(setOfByte, {1}), Set(setOfByte, {1}), "BOOLEAN 0"},
        {BIN_LT, Set(setOfByte, {1}), Set(setOfByte, {1}), "error 14"},
        {BIN_ADD, Set(setOfByte, {1}), Set(otherSet, {1}), "error 14"},   // a different set type
        {BIN_IN, Int("Byte", 3), Set(setOfByte, {3}), "BOOLEAN 1"},
        {BIN_IN, Int("Byte", 4), Set(setOfByte, {3}), "BOOLEAN 0"},
        {BIN_IN, Int("LongInt", 3), Set(setOfByte, {3}), "error 14"},   // not the member type
        {BIN_IN, Int("Byte", 3), Int("Byte", 3), "error 14"},
    });
}

TEST_F(KsFold, FoldedTextStaysUnderTheValueCap) {
    CompileValue big = Text("string", "");
    big.Str.assign(MAX_CONSTANT_BYTES, 'x');
    c.FirstError.reset();
    EXPECT_FALSE(c.FoldBinary(BIN_ADD, big, Text("Char", "y")));
    ASSERT_TRUE(c.FirstError);
    EXPECT_EQ(c.FirstError->Kind, ecCustomError);
    EXPECT_EQ(c.FirstError->Param, "Constant too long");
    EXPECT_EQ(big.Str.size(), MAX_CONSTANT_BYTES);
}
