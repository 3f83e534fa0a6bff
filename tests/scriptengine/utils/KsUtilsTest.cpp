// Names, text routines, code-page conversion and the engine's lists.
#include <gtest/gtest.h>

#include <vector>

#include "scriptengine/utils/uKsUtils.h"

using namespace korvex::ks;

TEST(KsNameHash, RotatesBySevenAndAdds) {
    struct Case {
        std::string text;
        std::uint32_t hash;
    };
    // Reference values worked out by hand / independently of the engine.
    const std::vector<Case> cases = {
        {"", 0},
        {"A", 65},
        {"AB", 65 * 128 + 66},
        {"ABCDE", 407953993u},   // the fifth byte wraps round the 32 bits
        {"INTTOSTR", 1250436343u},
        {"IDISPATCHINVOKE", 3824516440u},
        {std::string(6, '\xFF'), 270551175u},   // bytes are unsigned
    };
    for (const auto& c : cases) EXPECT_EQ(NameHash(c.text), c.hash) << c.text;
}

TEST(KsCaseMapping, OnlyAsciiLettersChange) {
    EXPECT_EQ(UpperAscii("aBz_09\xE9\xFF{"), "ABZ_09\xE9\xFF{");
    EXPECT_EQ(LowerAscii("AbZ_@[\xC9"), "abz_@[\xC9");
}

TEST(KsWords, TakeFirstAndLastWord) {
    struct Case {
        std::string text;
        std::string first, restAfterFirst;
        std::string last, restAfterLast;
    };
    const std::vector<Case> cases = {
        {"a b c", "a", "b c", "c", "a b"},
        {"single", "single", "", "single", ""},
        {"", "", "", "", ""},
        {" lead", "", "lead", "lead", ""},
        {"trail ", "trail", "", "", "trail"},
        {"x  y", "x", " y", "y", "x "},
    };
    for (const auto& c : cases) {
        std::string t = c.text;
        EXPECT_EQ(TakeFirstWord(t), c.first) << c.text;
        EXPECT_EQ(t, c.restAfterFirst) << c.text;
        t = c.text;
        EXPECT_EQ(TakeLastWord(t), c.last) << c.text;
        EXPECT_EQ(t, c.restAfterLast) << c.text;
    }
}

TEST(KsNumbers, TextToIntAndDefault) {
    struct Case {
        std::string text;
        std::int32_t value;   // with default 77
    };
    const std::vector<Case> cases = {
        {"0", 0},           {"123", 123},  {"-5", -5},  {"+7", 7},
        {"2147483647", 2147483647},        {"-2147483648", -2147483647 - 1},
        {"2147483648", 77}, {"", 77},      {"-", 77},   {"12a", 77},
        {" 1", 77},         {"1 ", 77},    {"$10", 77}, {"99999999999999999999", 77},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToIntDef(c.text, 77), c.value) << c.text;
        EXPECT_EQ(TextToInt(c.text), c.value == 77 ? -1 : c.value) << c.text;
    }
    EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
}

TEST(KsNumbers, ParseFloatAcceptsDecimalNumbersOnly) {
    struct Good {
        std::string text;
        long double value;
    };
    const std::vector<Good> good = {
        {"0", 0.0L}, {"1.5", 1.5L}, {"-2.25", -2.25L}, {"1e3", 1000.0L}, {"1.5E-2", 0.015L},
        {"+4", 4.0L}, {"1.", 1.0L}, {".5", 0.5L}, {"1e4000", 1e4000L},
    };
    for (const auto& g : good) EXPECT_EQ(ParseFloat(g.text), g.value) << g.text;

    for (const std::string bad : {"", ".", "-", "e5", "1e", "1e+", "1.2.3", "inf", "nan", "0x10", " 1", "1 ", "1e99999"}) {
        try {
            ParseFloat(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const korvex::Exception& e) {
            EXPECT_EQ(e.Message, "Invalid float") << bad;
        }
    }
}

TEST(KsCodePage, Windows1252BothWays) {
    // Every byte survives the round trip, the 0x80..0x9F block included.
    std::string all;
    for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);

    EXPECT_EQ(AnsiToWide("\x80\x9F\xE9"), (std::u16string{0x20AC, 0x0178, 0x00E9}));
    EXPECT_EQ(AnsiToWide("\x81"), std::u16string{0x0081});
    // What the code page cannot hold becomes "?"; a surrogate pair is one character.
    EXPECT_EQ(WideToAnsi(std::u16string{u'a', 0x0100, 0x4E2D, 0xD83D, 0xDE00, u'b'}), "a???b");
    EXPECT_EQ(WideToAnsi(std::u16string{0x0080}), "?");   // its byte stands for the euro sign
    EXPECT_EQ(WideToAnsi(std::u16string{0xDC00}), "?");   // a lone low surrogate
}

TEST(KsList, GrowsBy32AndCompactsAfter512Changes) {
    TKsList list;
    EXPECT_EQ(list.Capacity(), 16u);
    std::vector<int> cells(600);
    for (int i = 0; i < 16; ++i) list.Add(&cells[i]);
    EXPECT_EQ(list.Capacity(), 16u);
    list.Add(&cells[16]);
    EXPECT_EQ(list.Capacity(), 48u);

    // 17 adds so far; 495 more changes reach 512, the next one compacts.
    for (int i = 17; i < 512; ++i) list.Add(&cells[i]);
    EXPECT_EQ(list.Count(), 512u);
    EXPECT_EQ(list.Capacity(), 528u);
    list.DeleteLast();   // change 513: 511 items in a block of 512
    EXPECT_EQ(list.Capacity(), 512u);
    for (int i = 0; i < 499; ++i) list.DeleteLast();   // 499 changes: no compaction yet
    EXPECT_EQ(list.Count(), 12u);
    EXPECT_EQ(list.Capacity(), 512u);
    for (int i = 0; i < 12; ++i) list.Delete(0);       // changes 500..511
    list.Delete(0);                                    // nothing to delete: no change
    list.DeleteLast();
    EXPECT_EQ(list.Count(), 0u);
    list.Add(&cells[0]);                               // 512
    EXPECT_EQ(list.Capacity(), 512u);
    list.DeleteLast();                                 // 513: compacted, at least 64
    EXPECT_EQ(list.Capacity(), 64u);

    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Capacity(), 64u);
}

TEST(KsList, EditingOperations) {
    TKsList list;
    int a = 0, b = 0, c = 0;
    list.Add(&a);
    list.Add(&b);
    list.Add(&a);
    list.Add(&c);
    EXPECT_EQ(list.IndexOf(&a), 2);   // searched from the last
    EXPECT_EQ(list.IndexOf(&list), -1);
    list.Remove(&a);                  // the first occurrence goes
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Items(0), &b);
    EXPECT_EQ(list.Items(1), &a);
    list.Remove(&list);               // absent: nothing
    list.Delete(7);                   // beyond the end: nothing
    EXPECT_EQ(list.Count(), 3u);
    list.Delete(0);
    EXPECT_EQ(list.Items(0), &a);
    EXPECT_EQ(list.Items(1), &c);
    EXPECT_EQ(list.Items(2), nullptr);
    list.SetItem(5, &b);              // ignored
    list.SetItem(1, &b);
    EXPECT_EQ(list.Items(1), &b);
    list.DeleteLast();
    list.DeleteLast();
    list.DeleteLast();                // empty: nothing
    EXPECT_EQ(list.Count(), 0u);
}

TEST(KsStringList, OwnsItsCells) {
    TKsStringList list;
    EXPECT_EQ(list.Add("one"), 0u);
    EXPECT_EQ(list.Add("two"), 1u);
    EXPECT_EQ(list.Add("three"), 2u);
    list.Delete(1);
    list.Delete(9);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Items(1), "three");
    EXPECT_EQ(list.Items(2), "");
    list.SetItem(0, "uno");
    list.SetItem(4, "ignored");
    EXPECT_EQ(list.Items(0), "uno");
    EXPECT_EQ(list.Count(), 2u);
    // The destructor frees the rest; the leak checker watches.
}
