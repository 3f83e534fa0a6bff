// The trees the expression compiler makes: literal types, operator types,
// precedence, and what folds into one constant.
#include <gtest/gtest.h>

#include "tests/scriptengine/compiler/KsScriptFixtures.h"

namespace korvex::ks::testing {
namespace {

struct TreeCase {
    const char* Expression;
    TKsValueKind Kind;
    const char* Type;
    const char* Constant;   // for folded constants
};

class KsExpressionTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(KsExpressionTree, HasTheKindAndType) {
    const TreeCase& k = GetParam();
    TExpressionProbe probe;
    const bool ok = probe.CompileSource(std::string("var b: Byte; i, j: Integer; d: Double; s: string;\nbegin ") +
                                        k.Expression + " end.");
    std::string messages;
    for (std::size_t n = 0; n < probe.MessageCount(); ++n) messages += probe.MessageItem(n)->FullText() + "\n";
    ASSERT_TRUE(ok && probe.Seen.Read) << k.Expression << "\n" << messages;
    EXPECT_EQ(probe.Seen.Kind, k.Kind) << k.Expression;
    EXPECT_EQ(probe.Seen.TypeName, k.Type) << k.Expression;
    EXPECT_EQ(probe.Seen.Constant, k.Constant) << k.Expression;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, KsExpressionTree,
    ::testing::Values(
        // Literals
        TreeCase{"2147483647", TKsValueKind::Data, "LONGINT", "2147483647"},
        TreeCase{"2147483648", TKsValueKind::Data, "LONGWORD", "2147483648"},
        TreeCase{"4294967296", TKsValueKind::Data, "INT64", "4294967296"},
        TreeCase{"$FF", TKsValueKind::Data, "LONGINT", "255"},
        TreeCase{"1.5", TKsValueKind::Data, "EXTENDED", "1.5"},
        TreeCase{"'a'", TKsValueKind::Data, "CHAR", "a"},
        TreeCase{"#65", TKsValueKind::Data, "CHAR", "A"},
        TreeCase{"'ab'#13#10", TKsValueKind::Data, "STRING", "ab\r\n"},
        TreeCase{"#300", TKsValueKind::Data, "WIDECHAR", "?"},
        TreeCase{"'a'#300", TKsValueKind::Data, "WIDESTRING", "a?"},
        // Folding
        TreeCase{"-2147483648", TKsValueKind::Data, "LONGINT", "-2147483648"},
        TreeCase{"-1.5", TKsValueKind::Data, "EXTENDED", "-1.5"},
        TreeCase{"1 + 2 * 3", TKsValueKind::Data, "LONGINT", "7"},
        TreeCase{"7 div 2", TKsValueKind::Data, "LONGINT", "3"},
        TreeCase{"7 / 2", TKsValueKind::Data, "LONGINT", "3"},
        TreeCase{"7.0 / 2", TKsValueKind::Data, "EXTENDED", "3.5"},
        TreeCase{"'a' + 'b'", TKsValueKind::Data, "STRING", "ab"},
        TreeCase{"not True", TKsValueKind::Data, "BOOLEAN", "0"},
        TreeCase{"not 0", TKsValueKind::Data, "LONGINT", "-1"},
        TreeCase{"1 < 2", TKsValueKind::Data, "BOOLEAN", "1"},
        TreeCase{"Ord('A')", TKsValueKind::Data, "LONGWORD", "65"},
        TreeCase{"Chr(66)", TKsValueKind::Data, "CHAR", "B"},
        TreeCase{"Byte(300)", TKsValueKind::Data, "BYTE", "44"},
        TreeCase{"Succ(41)", TKsValueKind::Data, "LONGINT", "42"},
        // Operators on variables
        TreeCase{"b + i", TKsValueKind::BinOp, "LONGINT", ""},
        TreeCase{"-b", TKsValueKind::UnOp, "LONGINT", ""},
        TreeCase{"not b", TKsValueKind::UnOp, "BYTE", ""},
        TreeCase{"i / j", TKsValueKind::BinOp, "LONGINT", ""},
        TreeCase{"i + d", TKsValueKind::BinOp, "DOUBLE", ""},
        TreeCase{"s + 'x'", TKsValueKind::BinOp, "STRING", ""},
        TreeCase{"-i * j", TKsValueKind::UnOp, "LONGINT", ""},
        TreeCase{"-i + j", TKsValueKind::BinOp, "LONGINT", ""},
        TreeCase{"not i = j", TKsValueKind::BinOp, "BOOLEAN", ""},
        TreeCase{"i < j = True", TKsValueKind::BinOp, "BOOLEAN", ""},
        TreeCase{"Succ(b)", TKsValueKind::BinOp, "BYTE", ""},
        TreeCase{"Ord(b)", TKsValueKind::UnOp, "LONGWORD", ""},
        TreeCase{"Integer", TKsValueKind::Data, "BASE_TYPE_VALUE", ""},
        TreeCase{"[i, 2]", TKsValueKind::Array, "TVARIANTARRAY", ""}));

}  // namespace
}  // namespace korvex::ks::testing
