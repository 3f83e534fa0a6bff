#include "core/StringPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "base/Exceptions.h"
#include "core/GameTypes.h"
#include "core/MD5.h"

namespace korvex {
namespace {

using Names = std::vector<std::string>;

Names NamesOf(const TStringPairArray& pairs) {
    Names names;
    for (const auto& p : pairs) names.push_back(p.Name);
    return names;
}

// --- Contract shared by both table classes -----------------------------------

struct TableKind {
    const char* Label;
    std::function<std::unique_ptr<TCustomStringPair>(bool)> Make;
};

void PrintTo(const TableKind& kind, std::ostream* os) { *os << kind.Label; }

class TableContract : public ::testing::TestWithParam<TableKind> {};

TEST_P(TableContract, AbsentNamesAnswerEmptyAndRemoveAnswersFalse) {
    auto t = GetParam().Make(false);
    EXPECT_EQ(t->GetPair("missing"), "");
    EXPECT_FALSE(t->HasName("missing"));
    EXPECT_FALSE(t->RemovePair("missing"));
    t->SetPair("x", "1");
    EXPECT_FALSE(t->RemovePair("missing"));
    EXPECT_EQ(t->Count(), 1);
}

TEST_P(TableContract, SetReplacesRemoveDeletesClearEmpties) {
    auto t = GetParam().Make(false);
    t->SetPair("alpha", "1");
    t->SetPair("beta", "2");
    t->SetVarString("alpha", "3");
    EXPECT_EQ(t->Count(), 2);
    EXPECT_EQ(t->VarString("alpha"), "3");
    EXPECT_TRUE(t->RemovePair("ALPHA"));
    EXPECT_FALSE(t->HasName("alpha"));
    EXPECT_EQ(t->GetPair("beta"), "2");
    EXPECT_EQ(t->Count(), 1);
    t->Clear();
    EXPECT_EQ(t->Count(), 0);
    EXPECT_TRUE(t->GetSnapShot().empty());
    t->SetPair("beta", "again");  // usable after Clear
    EXPECT_EQ(t->GetPair("beta"), "again");
}

TEST_P(TableContract, LetterCaseCountsOnlyWhenCaseSensitive) {
    auto insensitive = GetParam().Make(false);
    insensitive->SetPair("Name", "v");
    EXPECT_TRUE(insensitive->HasName("nAME"));
    EXPECT_EQ(insensitive->GetPair("NAME"), "v");
    insensitive->SetPair("NAME", "w");
    EXPECT_EQ(insensitive->Count(), 1);

    auto sensitive = GetParam().Make(true);
    EXPECT_TRUE(sensitive->CaseSensitive());
    sensitive->SetPair("Name", "v");
    EXPECT_FALSE(sensitive->HasName("name"));
    EXPECT_EQ(sensitive->GetPair("name"), "");
    EXPECT_FALSE(sensitive->RemovePair("NAME"));
    sensitive->SetPair("name", "w");
    EXPECT_EQ(sensitive->Count(), 2);
    EXPECT_EQ(sensitive->GetPair("Name"), "v");
}

TEST_P(TableContract, OnlyAsciiLettersFoldInInsensitiveTables) {
    auto t = GetParam().Make(false);
    t->SetPair("\xe9t\xe9", "accented");  // Latin-1 bytes do not fold
    EXPECT_FALSE(t->HasName("\xc9T\xc9"));
    EXPECT_TRUE(t->HasName("\xe9T\xe9"));
    t->SetPair("[", "bracket");  // '[' follows 'Z'; must not meet '{' after 'z'
    EXPECT_FALSE(t->HasName("{"));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TableContract,
    ::testing::Values(
        TableKind{"List", [](bool cs) -> std::unique_ptr<TCustomStringPair> { return std::make_unique<TStringPair>(cs); }},
        TableKind{"Tree", [](bool cs) -> std::unique_ptr<TCustomStringPair> { return std::make_unique<TStringPairTree>(cs); }},
        TableKind{"Variables",
                  [](bool cs) -> std::unique_ptr<TCustomStringPair> { return std::make_unique<TVariablePair>(cs); }}),
    [](const auto& info) { return std::string(info.param.Label); });

// --- Order of snapshots ---------------------------------------------------------

TEST(StringPairTree, InsensitiveSnapshotSortsByCapitalsAndKeepsFirstCase) {
    TStringPairTree t(false);
    for (const char* n : {"b", "A", "c", "_x"}) t.SetPair(n, n);
    // '_' (0x5F) sorts after the capitals, so after every letter here.
    EXPECT_EQ(NamesOf(t.GetSnapShot()), (Names{"A", "b", "c", "_x"}));
    t.SetPair("B", "new");
    auto snap = t.GetSnapShot();
    ASSERT_EQ(snap.size(), 4u);
    EXPECT_EQ(snap[1].Name, "b");
    EXPECT_EQ(snap[1].Value, "new");
}

TEST(StringPairTree, SensitiveSnapshotIsByteOrder) {
    TStringPairTree t(true);
    for (const char* n : {"b", "A", "c", "_x", "B", "\xe9"}) t.SetPair(n, n);
    EXPECT_EQ(NamesOf(t.GetSnapShot()), (Names{"A", "B", "_x", "b", "c", "\xe9"}));
}

TEST(StringPair, KeepsInsertionOrderAndTakesTheNewLetterCase) {
    TStringPair t(false);
    t.SetPair("b", "1");
    t.SetPair("a", "2");
    EXPECT_EQ(NamesOf(t.GetSnapShot()), (Names{"b", "a"}));
    t.SetPair("B", "3");
    EXPECT_EQ(NamesOf(t.GetSnapShot()), (Names{"B", "a"}));
    EXPECT_EQ(t.GetValue(0), "3");
}

TEST(StringPair, RemoveKeepsNamesAndValuesAligned) {
    TStringPair t(false);
    for (const char* n : {"one", "two", "three"}) t.SetPair(n, std::string(n) + "-value");
    EXPECT_TRUE(t.RemovePair("two"));
    ASSERT_EQ(t.Count(), 2);
    EXPECT_EQ(t.GetName(1), "three");
    EXPECT_EQ(t.GetValue(1), "three-value");
}

TEST(StringPair, IndexOutOfRangeRaisesListError) {
    TStringPair t(false);
    t.SetPair("only", "v");
    EXPECT_THROW(t.GetName(1), EListError);
    EXPECT_THROW(t.GetValue(-1), EListError);
    EXPECT_EQ(t.GetName(0), "only");
}

// --- Typed accessors --------------------------------------------------------------

TEST(VariablePair, BooleanReadsOnlyOneTrueAndYes) {
    struct Case {
        const char* Text;
        bool Expected;
    };
    const Case cases[] = {{"Yes", true},  {"TRUE", true},  {"1", true},   {"true", true}, {"2", false},
                          {"on", false},  {"", false},     {" yes", false}, {"yes ", false}, {"01", false},
                          {"False", false}};
    TVariablePair v(false);
    for (const Case& c : cases) {
        v.SetPair("b", c.Text);
        EXPECT_EQ(v.VarBoolean("b"), c.Expected) << '"' << c.Text << '"';
    }
    EXPECT_FALSE(v.VarBoolean("absent"));
    v.SetVarBoolean("b", true);
    EXPECT_EQ(v.GetPair("b"), "True");
    v.SetVarBoolean("b", false);
    EXPECT_EQ(v.GetPair("b"), "False");
}

TEST(VariablePair, IntegerReadsDecimalOrZero) {
    struct Case {
        const char* Text;
        std::int32_t Expected;
    };
    const Case cases[] = {{"42", 42},
                          {"-17", -17},
                          {"+8", 8},
                          {"007", 7},
                          {"12abc", 0},
                          {"", 0},
                          {"-", 0},
                          {"+", 0},
                          {" 5", 0},
                          {"5 ", 0},
                          {"0x10", 0},
                          {"1.5", 0},
                          {"2147483647", 2147483647},
                          {"-2147483648", std::numeric_limits<std::int32_t>::min()},
                          {"2147483648", 0},
                          {"-2147483649", 0},
                          {"99999999999999999999999", 0}};
    TVariablePair v(false);
    for (const Case& c : cases) {
        v.SetPair("i", c.Text);
        EXPECT_EQ(v.VarInteger("i"), c.Expected) << '"' << c.Text << '"';
    }
    v.SetVarInteger("i", -123);
    EXPECT_EQ(v.GetPair("i"), "-123");
}

TEST(VariablePair, Int64ReadsTheFullRange) {
    struct Case {
        const char* Text;
        std::int64_t Expected;
    };
    const Case cases[] = {{"2147483648", 2147483648LL},
                          {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                          {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                          {"9223372036854775808", 0},
                          {"18446744073709551616", 0},
                          {"12abc", 0},
                          {"", 0}};
    TVariablePair v(false);
    for (const Case& c : cases) {
        v.SetPair("i", c.Text);
        EXPECT_EQ(v.VarInt64("i"), c.Expected) << '"' << c.Text << '"';
    }
    v.SetVarInt64("i", -5000000000LL);
    EXPECT_EQ(v.GetPair("i"), "-5000000000");
    EXPECT_EQ(v.VarInt64("i"), -5000000000LL);
}

TEST(VariablePair, DatesAndTimesUseTheLocaleTexts) {
    using namespace platform;
    TVariablePair v(false);
    TDateTime when = EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 9, 0);

    v.SetVarDateTime("dt", when);
    EXPECT_EQ(v.GetPair("dt"), "2024-02-29 13:05:09");
    EXPECT_NEAR(v.VarDateTime("dt"), when, 1e-8);

    v.SetVarDate("d", when);
    EXPECT_EQ(v.GetPair("d"), "2024-02-29");
    EXPECT_DOUBLE_EQ(v.VarDate("d"), EncodeDate(2024, 2, 29));

    v.SetVarTime("t", when);
    EXPECT_EQ(v.GetPair("t"), "13:05:09");
    EXPECT_NEAR(v.VarTime("t"), EncodeTime(13, 5, 9, 0), 1e-8);

    for (const char* bad : {"", "garbage", "2024-13-01", "25:00:00"}) {
        v.SetPair("x", bad);
        EXPECT_EQ(v.VarDateTime("x"), 0) << bad;
        EXPECT_EQ(v.VarDate("x"), 0) << bad;
        EXPECT_EQ(v.VarTime("x"), 0) << bad;
    }
    EXPECT_EQ(v.VarDateTime("absent"), 0);
}

TEST(VariablePair, GameTypesStoreTheDisplayName) {
    TVariablePair v(false);
    for (int code : {GT_HL, GT_MOHAA, GT_BF, GT_ET, GT_COD, GT_Q3, GT_HL2, GT_RTCW}) {
        v.SetVarGameType("g", code);
        EXPECT_EQ(v.GetPair("g"), GameTypeString(code));
        EXPECT_EQ(v.VarGameType("g"), code) << code;
    }
    v.SetVarGameType("g", GT_HL2);
    EXPECT_EQ(v.GetPair("g"), "Half-Life 2");
    v.SetVarGameType("g", GT_CSS);  // no name of its own: reads back unknown
    EXPECT_EQ(v.GetPair("g"), "Unknown");
    EXPECT_EQ(v.VarGameType("g"), GT_UNKNOWN);
    v.SetPair("g", "cod");
    EXPECT_EQ(v.VarGameType("g"), GT_COD);
}

TEST(VariablePair, SetMD5StoresLowerCaseHex) {
    TVariablePair v(false);
    v.SetMD5("sum", MD5Digest("abc"));
    EXPECT_EQ(v.GetPair("sum"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DigestToHex, HighDigitFirstLowerCase) {
    TMD5Digest d;
    for (int i = 0; i < 16; ++i) d[i] = std::uint8_t(i);
    EXPECT_EQ(DigestToHex(d), "000102030405060708090a0b0c0d0e0f");
    d.fill(0);
    d[0] = 0xf0;
    d[15] = 0xab;
    EXPECT_EQ(DigestToHex(d), "f0" + std::string(28, '0') + "ab");
}

// --- The red-black tree ------------------------------------------------------------

// Checks every red-black and search-tree property; answers the black height.
int CheckSubtree(const TStringTree& tree, TBinaryTreeNode* node, TBinaryTreeNode* parent, std::vector<std::string>& keys) {
    if (!node) return 1;
    auto* n = static_cast<TStringTreeNode*>(node);
    EXPECT_EQ(n->Parent, parent) << "parent link of " << n->Key;
    if (n->Colour == TBRColour::Red && parent) {
        EXPECT_EQ(static_cast<TBRTreeNode*>(parent)->Colour, TBRColour::Black) << "red under red at " << n->Key;
    }
    int left = CheckSubtree(tree, n->Left, n, keys);
    if (!keys.empty()) {
        EXPECT_LT(tree.Compare(keys.back(), n->Key), 0) << "order at " << n->Key;
    }
    keys.push_back(n->Key);
    int right = CheckSubtree(tree, n->Right, n, keys);
    EXPECT_EQ(left, right) << "black height at " << n->Key;
    return left + (n->Colour == TBRColour::Black ? 1 : 0);
}

std::vector<std::string> CheckTree(const TStringTree& tree) {
    std::vector<std::string> keys;
    if (tree.Root()) {
        EXPECT_EQ(static_cast<TBRTreeNode*>(tree.Root())->Colour, TBRColour::Black);
    }
    CheckSubtree(tree, tree.Root(), nullptr, keys);
    EXPECT_EQ(int(keys.size()), tree.Count());
    return keys;
}

TEST(StringTree, RandomInsertsAndDeletesKeepEveryInvariant) {
    std::mt19937 rng(20240229);
    std::uniform_int_distribution<int> keyOf(0, 599);
    TStringTree tree(true);
    std::set<std::string> model;
    for (int step = 0; step < 6000; ++step) {
        std::string key = "k" + std::to_string(keyOf(rng));
        // Phases bias towards growth, then shrinkage, so both long insert and
        // long delete runs get exercised at many sizes.
        bool insert = (step / 1000) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
        if (insert) {
            bool added = false;
            TStringTreeNode* node = tree.FindOrAdd(key, &added);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(added, model.insert(key).second);
            EXPECT_EQ(node->Key, key);
            node->Value = "v" + key;
        } else {
            EXPECT_EQ(tree.Delete(key), model.erase(key) == 1);
        }
        if (step % 7 == 0 || HasFailure()) {
            ASSERT_EQ(CheckTree(tree), std::vector<std::string>(model.begin(), model.end())) << "after step " << step;
            ASSERT_FALSE(HasFailure()) << "after step " << step;
        }
    }
    for (const std::string& key : model) {
        TStringTreeNode* node = tree.Find(key);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Value, "v" + key);  // values travel with their keys through rotations
    }
    // Delete everything, checking as the tree empties.
    std::vector<std::string> rest(model.begin(), model.end());
    std::shuffle(rest.begin(), rest.end(), rng);
    for (const std::string& key : rest) {
        ASSERT_TRUE(tree.Delete(key));
        model.erase(key);
        ASSERT_EQ(CheckTree(tree), std::vector<std::string>(model.begin(), model.end()));
    }
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_EQ(tree.Root(), nullptr);
}

TEST(StringTree, SortedInsertionStaysBalanced) {
    // Ascending keys degenerate an unbalanced tree into a list.
    TStringTree tree(true);
    for (int i = 0; i < 1024; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "%05d", i);
        tree.FindOrAdd(key);
    }
    CheckTree(tree);
    std::function<int(TBinaryTreeNode*)> depth = [&](TBinaryTreeNode* n) {
        return n ? 1 + std::max(depth(n->Left), depth(n->Right)) : 0;
    };
    EXPECT_LE(depth(tree.Root()), 2 * 11);  // 2 log2(n + 1)
}

TEST(StringTree, InsensitiveKeysMeetTheFirstSpelling) {
    TStringTree tree(false);
    bool added = false;
    TStringTreeNode* first = tree.FindOrAdd("Mixed", &added);
    EXPECT_TRUE(added);
    EXPECT_EQ(tree.FindOrAdd("mIXED", &added), first);
    EXPECT_FALSE(added);
    EXPECT_EQ(first->Key, "Mixed");
    EXPECT_EQ(tree.Find("MIXED"), first);
    EXPECT_TRUE(tree.Delete("mixed"));
    EXPECT_EQ(tree.Count(), 0);
}

TEST(StringTree, DeletingANodeLeavesOtherNodePointersValid) {
    TStringTree tree(true);
    std::vector<TStringTreeNode*> nodes;
    for (const char* k : {"d", "b", "f", "a", "c", "e", "g"}) nodes.push_back(tree.FindOrAdd(k));
    tree.Delete(nodes[0]);  // "d", the root, has two children
    for (std::size_t i = 1; i < nodes.size(); ++i) EXPECT_EQ(tree.Find(nodes[i]->Key), nodes[i]);
    EXPECT_EQ(CheckTree(tree), (std::vector<std::string>{"a", "b", "c", "e", "f", "g"}));
}

TEST(TreeEnumerators, InOrderAndPostOrderWalkEveryNodeOnce) {
    TStringTree tree(true);
    TBinaryTreeInOrderEnum emptyWalk(tree);
    EXPECT_FALSE(emptyWalk.MoveNext());
    TBinaryTreePostOrderEnum emptyPost(tree);
    EXPECT_FALSE(emptyPost.MoveNext());

    for (int i = 0; i < 50; ++i) tree.FindOrAdd(std::to_string((i * 37) % 101));
    std::vector<std::string> inOrder;
    TBinaryTreeInOrderEnum walk(tree);
    while (walk.MoveNext()) inOrder.push_back(static_cast<TStringTreeNode*>(walk.Current())->Key);
    EXPECT_EQ(inOrder, CheckTree(tree));
    EXPECT_FALSE(walk.MoveNext());  // stays finished

    std::set<TBinaryTreeNode*> seen;
    TBinaryTreePostOrderEnum post(tree);
    TBinaryTreeNode* last = nullptr;
    while (post.MoveNext()) {
        TBinaryTreeNode* n = post.Current();
        for (TBinaryTreeNode* child : {n->Left, n->Right}) {
            if (child) {
                EXPECT_TRUE(seen.count(child)) << "child after parent";
            }
        }
        EXPECT_TRUE(seen.insert(n).second) << "visited twice";
        last = n;
    }
    EXPECT_EQ(int(seen.size()), tree.Count());
    EXPECT_EQ(last, tree.Root());
}

TEST(StringTree, ClearFreesAllAndTheTreeStaysUsable) {
    TStringTree tree(false);
    for (int i = 0; i < 200; ++i) tree.FindOrAdd("key" + std::to_string(i));
    tree.Clear();  // ASan reports a leak or double free here if the walk goes wrong
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_EQ(tree.Root(), nullptr);
    EXPECT_EQ(tree.Find("key1"), nullptr);
    tree.FindOrAdd("again");
    EXPECT_EQ(CheckTree(tree), (std::vector<std::string>{"again"}));
}

}  // namespace
}  // namespace korvex
