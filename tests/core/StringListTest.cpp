#include "core/StringList.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "base/Exceptions.h"
#include "base/ScriptMemory.h"
#include "platform/Files.h"
#include "scriptengine/runtime/uKsRunErrors.h"
#include "support/ChildProcess.h"

namespace korvex {
namespace {

using Items = std::vector<std::string>;
using namespace std::string_literals;

Items ItemsOf(const TStringList& list) {
    Items items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list.Strings(i));
    return items;
}

void Fill(TStringList& list, const Items& items) {
    for (const auto& s : items) list.Add(s);
}

static_assert(MAX_LIST_BYTES == ks::MAX_VALUE_BYTES, "a list may hold what a script value may");

int Sign(int v) { return (v > 0) - (v < 0); }

// --- Order --------------------------------------------------------------------

TEST(StringListOrder, CompareIsAsciiCaseFoldThenBytes) {
    struct Case {
        std::string A, B;
        int Insensitive, Sensitive;
    } cases[] = {
        {"abc", "ABC", 0, 1},
        {"a", "B", -1, 1},
        {"[", "a", 1, -1},        // '[' lies between the capitals and the small letters
        {"ab", "abc", -1, -1},    // a prefix comes first
        {"", "", 0, 0},
        {"\xc3\xa9", "\xc3\x89", 1, 1},  // no locale: bytes past ASCII keep their case
        {"\x80", "z", 1, 1},      // bytes compare unsigned
        {"a\0b"s, "A\0c"s, -1, 1},
    };
    for (const auto& c : cases) {
        TStringList list;
        EXPECT_EQ(Sign(list.CompareStrings(c.A, c.B)), c.Insensitive) << c.A << " " << c.B;
        list.SetCaseSensitive(true);
        EXPECT_EQ(Sign(list.CompareStrings(c.A, c.B)), c.Sensitive) << c.A << " " << c.B;
    }
}

TEST(StringListOrder, SortedAddPerDuplicates) {
    struct Case {
        TDuplicates Duplicates;
        bool CaseSensitive;
        std::vector<int> Indexes;  // what each Add answered
        Items Final;
    } cases[] = {
        {dupIgnore, false, {0, 0, 0, 2, 1}, {"A", "b", "c"}},
        {dupAccept, false, {0, 0, 1, 3, 3}, {"A", "a", "b", "B", "c"}},  // equals stay in arrival order
        {dupIgnore, true, {0, 0, 1, 3, 1}, {"A", "B", "a", "b", "c"}},
    };
    for (const auto& c : cases) {
        TStringList list;
        list.SetSorted(true);
        list.SetDuplicates(c.Duplicates);
        list.SetCaseSensitive(c.CaseSensitive);
        std::vector<int> indexes;
        for (const char* s : {"b", "A", "a", "c", "B"}) indexes.push_back(list.Add(s));
        EXPECT_EQ(indexes, c.Indexes) << c.Duplicates << c.CaseSensitive;
        EXPECT_EQ(ItemsOf(list), c.Final) << c.Duplicates << c.CaseSensitive;
    }

    TStringList strict;
    strict.SetSorted(true);
    strict.SetDuplicates(dupError);
    strict.Add("x");
    try {
        strict.Add("X");
        FAIL() << "a duplicate was added";
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message, "String list does not allow duplicates");
    }
    EXPECT_EQ(ItemsOf(strict), Items{"x"});
}

TEST(StringListOrder, SortIsStableAndFollowsCaseSensitive) {
    TStringList list;
    Fill(list, {"b", "B", "a", "c", "A"});
    list.AddObject("b", 7);
    list.SetSorted(true);
    EXPECT_EQ(ItemsOf(list), (Items{"a", "A", "b", "B", "b", "c"}));
    EXPECT_EQ(list.Objects(4), 7u);  // objects travel with their strings

    // A sorted list re-sorts when the comparison changes, so Find stays right.
    list.SetCaseSensitive(true);
    EXPECT_EQ(ItemsOf(list), (Items{"A", "B", "a", "b", "b", "c"}));
    int index = -1;
    EXPECT_TRUE(list.Find("a", index));
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(list.Find("b", index));
    EXPECT_EQ(index, 3);  // the first of equals

    TStringList byLength;
    Fill(byLength, {"ccc", "a", "bb", "x", "yy"});
    byLength.CustomSort([](TStringList& l, int i, int j) { return int(l.Strings(i).size()) - int(l.Strings(j).size()); });
    EXPECT_EQ(ItemsOf(byLength), (Items{"a", "x", "bb", "yy", "ccc"}));
}

TEST(StringListOrder, FindSearchesSortedAndScansUnsorted) {
    struct Case {
        bool Sorted;
        std::string S;
        bool Found;
        int Index;
    } cases[] = {
        {false, "a", true, 1},   // a binary search of this order would miss it
        {false, "C", true, 0},
        {false, "z", false, 3},  // not found: where Add would put it
        {true, "a", true, 0},
        {true, "bb", false, 2},
        {true, "", false, 0},
    };
    for (const auto& c : cases) {
        TStringList list;
        Fill(list, {"c", "a", "b"});
        list.SetSorted(c.Sorted);
        int index = -1;
        EXPECT_EQ(list.Find(c.S, index), c.Found) << c.Sorted << c.S;
        EXPECT_EQ(index, c.Index) << c.Sorted << c.S;
        EXPECT_EQ(list.IndexOf(c.S), c.Found ? c.Index : -1);
    }
}

TEST(StringListOrder, MoveAndExchange) {
    struct Case {
        bool Exchange;
        int From, To;
        Items Expected;
    } cases[] = {
        {false, 0, 2, {"b", "c", "a", "d"}},
        {false, 3, 1, {"a", "d", "b", "c"}},
        {false, 2, 2, {"a", "b", "c", "d"}},
        {true, 0, 3, {"d", "b", "c", "a"}},
    };
    for (const auto& c : cases) {
        TStringList list;
        Fill(list, {"a", "b", "c", "d"});
        list.SetObjects(c.From, 42);
        c.Exchange ? list.Exchange(c.From, c.To) : list.Move(c.From, c.To);
        EXPECT_EQ(ItemsOf(list), c.Expected);
        EXPECT_EQ(list.IndexOfObject(42), c.To);
    }
}

// --- Errors -------------------------------------------------------------------

TEST(StringListErrors, BadIndexesSortedListsAndCapacity) {
    struct Case {
        const char* Label;
        bool Sorted;
        std::function<void(TStringList&)> Op;
        std::string Message;
    } cases[] = {
        {"read -1", false, [](TStringList& l) { l.Strings(-1); }, "List index out of bounds (-1)"},
        {"read Count", false, [](TStringList& l) { l.Strings(3); }, "List index out of bounds (3)"},
        {"write", false, [](TStringList& l) { l.SetStrings(5, "x"); }, "List index out of bounds (5)"},
        {"object", false, [](TStringList& l) { l.Objects(3); }, "List index out of bounds (3)"},
        {"set object", false, [](TStringList& l) { l.SetObjects(-2, 1); }, "List index out of bounds (-2)"},
        {"name", false, [](TStringList& l) { l.Names(9); }, "List index out of bounds (9)"},
        {"delete", false, [](TStringList& l) { l.Delete(3); }, "List index out of bounds (3)"},
        {"insert past end", false, [](TStringList& l) { l.Insert(4, "x"); }, "List index out of bounds (4)"},
        {"exchange", false, [](TStringList& l) { l.Exchange(0, 3); }, "List index out of bounds (3)"},
        {"move", false, [](TStringList& l) { l.Move(-1, 0); }, "List index out of bounds (-1)"},
        {"capacity", false, [](TStringList& l) { l.SetCapacity(2); }, "List capacity out of bounds (2)"},
        {"negative capacity", false, [](TStringList& l) { l.SetCapacity(-1); }, "List capacity out of bounds (-1)"},
        {"sorted insert", true, [](TStringList& l) { l.Insert(0, "x"); }, "Operation not allowed on sorted list"},
        {"sorted insert object", true, [](TStringList& l) { l.InsertObject(9, "x", 1); },
         "Operation not allowed on sorted list"},
        {"sorted move", true, [](TStringList& l) { l.Move(0, 2); }, "Operation not allowed on sorted list"},
        {"sorted exchange", true, [](TStringList& l) { l.Exchange(0, 2); }, "Operation not allowed on sorted list"},
        {"sorted write", true, [](TStringList& l) { l.SetStrings(0, "z"); }, "Operation not allowed on sorted list"},
    };
    for (const auto& c : cases) {
        TStringList list;
        Fill(list, {"a", "b", "c"});
        list.SetSorted(c.Sorted);
        try {
            c.Op(list);
            ADD_FAILURE() << c.Label << ": no error";
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message, c.Message) << c.Label;
        }
        EXPECT_EQ(ItemsOf(list), (Items{"a", "b", "c"})) << c.Label << ": the list changed";
    }
}

TEST(StringListErrors, SizesPastTheValueLimitFailBeforeAllocating) {
    TStringList list;
    Fill(list, {"a"});
    EXPECT_THROW(list.SetCapacity(0x7fffffff), EOutOfMemory);
    EXPECT_EQ(list.Count(), 1);
    list.SetCapacity(100);
    EXPECT_GE(list.Capacity(), 100);
    list.SetCapacity(1);
    EXPECT_EQ(list.Capacity(), 1);
    EXPECT_EQ(ItemsOf(list), Items{"a"});

    // A sparse file larger than the limit is refused before it is read.
    testsupport::TempDir dir;
    std::string path = dir.File("huge");
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(MAX_LIST_BYTES) + 1), 0);
    ::close(fd);
    try {
        list.LoadFromFile(path);
        FAIL() << "loaded";
    } catch (const EOutOfMemory& e) {
        EXPECT_EQ(e.Message, "Out of memory: a text of " + std::to_string(MAX_LIST_BYTES + 1) +
                                 " bytes is over the limit of one list (256 MiB)");
    }
    EXPECT_EQ(ItemsOf(list), Items{"a"});
}

// A list a script made counts its entries (their place and text) in the
// scripts' memory: each change by what it adds or takes, all of it once the
// list goes; a change the limit refuses raises EOutOfMemory and changes
// nothing.
TEST(StringListScriptMemory, EachChangeCountsAndTheListCountsOutAsItGoes) {
    const std::uint64_t entry = sizeof(TStringItem);
    const std::uint64_t before = ScriptMemoryHeld();
    auto list = std::make_unique<TStringList>();
    list->Add("abc");   // there before: counted when the list starts to count
    list->CountAsScriptMemory();
    struct Step {
        const char* What;
        std::function<void(TStringList&)> Change;
        std::uint64_t Held;   // above before
        Items Left;
    } steps[] = {
        {"counting starts", [](TStringList&) {}, entry + 3, {"abc"}},
        {"an add", [](TStringList& l) { l.Add("hello"); }, 2 * entry + 8, {"abc", "hello"}},
        {"a longer entry", [](TStringList& l) { l.SetStrings(0, "abcdef"); }, 2 * entry + 11, {"abcdef", "hello"}},
        {"a shorter entry", [](TStringList& l) { l.SetStrings(1, "h"); }, 2 * entry + 7, {"abcdef", "h"}},
        {"an insert", [](TStringList& l) { l.Insert(0, "zz"); }, 3 * entry + 9, {"zz", "abcdef", "h"}},
        {"a delete", [](TStringList& l) { l.Delete(1); }, 2 * entry + 3, {"zz", "h"}},
        {"a value written", [](TStringList& l) { l.SetValues("k", "v"); }, 3 * entry + 6, {"zz", "h", "k=v"}},
        {"a move and a sort", [](TStringList& l) { l.Move(0, 2); l.Sort(); }, 3 * entry + 6, {"h", "k=v", "zz"}},
        {"the text replaced", [](TStringList& l) { l.SetText("one\ntwo\n"); }, 2 * entry + 6, {"one", "two"}},
        {"the comma text", [](TStringList& l) { l.SetCommaText("a,b,c"); }, 3 * entry + 3, {"a", "b", "c"}},
        {"a clear", [](TStringList& l) { l.Clear(); }, 0, {}},
        {"added again", [](TStringList& l) { l.Add("again"); }, entry + 5, {"again"}},
    };
    for (const Step& s : steps) {
        s.Change(*list);
        EXPECT_EQ(ScriptMemoryHeld() - before, s.Held) << s.What;
        EXPECT_EQ(ItemsOf(*list), s.Left) << s.What;
    }

    // Past the limit: refused, the list as it was.
    const std::uint64_t limit = ScriptMemoryLimit();
    SetScriptMemoryLimit(ScriptMemoryHeld() + 10);
    const std::string refusal = "Out of memory: scripts would hold more than their limit of " +
                                std::to_string(ScriptMemoryLimit()) + " bytes (setting Script.MemoryLimit)";
    const std::function<void(TStringList&)> refused[] = {
        [](TStringList& l) { l.Add(std::string(20, 'x')); },
        [](TStringList& l) { l.SetStrings(0, std::string(20, 'x')); },
        [](TStringList& l) { l.Insert(0, std::string(20, 'x')); },
    };
    for (const auto& change : refused) {
        try {
            change(*list);
            ADD_FAILURE() << "not refused";
        } catch (const EOutOfMemory& e) {
            EXPECT_EQ(e.Message, refusal);
        }
        EXPECT_EQ(ItemsOf(*list), Items{"again"});
        EXPECT_EQ(ScriptMemoryHeld() - before, entry + 5);
    }
    list->SetStrings(0, "again12");   // within it
    EXPECT_EQ(ScriptMemoryHeld() - before, entry + 7);
    SetScriptMemoryLimit(limit);

    list.reset();
    EXPECT_EQ(ScriptMemoryHeld(), before);

    // A list that does not count changes nothing there.
    TStringList plain;
    plain.Add(std::string(1000, 'p'));
    EXPECT_EQ(ScriptMemoryHeld(), before);
}

TEST(StringListErrors, AssignAcceptsStringListsOnly) {
    TStringList source;
    source.SetDelimiter(';');
    source.AddObject("x", 5);
    source.Add("y");
    TStringList target;
    target.Add("old");
    target.Assign(&source);
    EXPECT_EQ(ItemsOf(target), (Items{"x", "y"}));
    EXPECT_EQ(target.Objects(0), 5u);
    EXPECT_EQ(target.Delimiter(), ';');
    EXPECT_TRUE(target.Equals(source));

    TPersistent plain;
    struct Case {
        TPersistent* Dest;
        TPersistent* Source;
        std::string Message;
    } cases[] = {
        {&target, nullptr, "Cannot assign a nil to a TStringList"},
        {&target, &plain, "Cannot assign a TPersistent to a TStringList"},
        {&plain, &source, "Cannot assign a TStringList to a TPersistent"},
    };
    for (const auto& c : cases) {
        try {
            c.Dest->Assign(c.Source);
            ADD_FAILURE() << c.Message << ": assigned";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, c.Message);
        }
    }
    EXPECT_EQ(ItemsOf(target), (Items{"x", "y"}));
    EXPECT_EQ(target.GetNamePath(), "TStringList");
    EXPECT_EQ(plain.GetNamePath(), "TPersistent");
}

// --- Objects ------------------------------------------------------------------

TEST(StringListObjects, HandlesOutliveTheirObjects) {
    TStringList list;
    THandle handle;
    {
        TPersistent object;
        handle = object.Handle();
        list.AddObject("o", handle);
        EXPECT_EQ(TObject::Resolve(list.Objects(0)), &object);
        EXPECT_EQ(list.IndexOfObject(handle), 0);
    }
    // The list keeps the handle, which now resolves to nothing.
    EXPECT_EQ(list.Objects(0), handle);
    EXPECT_EQ(TObject::Resolve(list.Objects(0)), nullptr);
    EXPECT_EQ(list.IndexOfObject(12345678), -1);
}

// --- Text forms ---------------------------------------------------------------

TEST(StringListText, LinesEndAtCrLfLfOrCr) {
    struct Case {
        std::string Text;
        Items Lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\r\r\n\n", {"", "", ""}},
        {"\n\r", {"", ""}},  // LF CR is two breaks
        {"a\0b\n"s, {"a\0b"s}},
    };
    for (const auto& c : cases) {
        TStringList list;
        list.Add("old");
        list.SetText(c.Text);
        EXPECT_EQ(ItemsOf(list), c.Lines) << c.Text;
        std::string written;
        for (const auto& line : c.Lines) written += line + "\n";
        EXPECT_EQ(list.Text(), written);
        EXPECT_EQ(list.GetText(), written);
    }
    TStringList list;
    list.SetText("a\nb\0c"s.c_str());
    EXPECT_EQ(ItemsOf(list), (Items{"a", "b"}));
}

TEST(StringListText, CommaTextReads) {
    struct Case {
        std::string Text;
        Items Items_;
    } cases[] = {
        {"", {}},
        {"a,b c", {"a", "b", "c"}},           // blanks split too
        {"  a  ,  b  ", {"a", "b"}},
        {"\"a b\",c", {"a b", "c"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {",", {"", ""}},
        {"a, ", {"a"}},
        {"\"\"", {""}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"ab\"cd", {"ab", "cd"}},
        {"\"abc", {"abc"}},                    // an unclosed quote takes the rest
        {"a\tb\x01" "c", {"a", "b", "c"}},
        {"\"x\0y\""s, {"x\0y"s}},
    };
    for (const auto& c : cases) {
        TStringList list;
        list.Add("old");
        list.SetCommaText(c.Text);
        EXPECT_EQ(ItemsOf(list), c.Items_) << c.Text;
    }
}

TEST(StringListText, DelimitedTextWritesAndReadsBack) {
    struct Case {
        char Delimiter, Quote;
        Items Items_;
        std::string Text;
    } cases[] = {
        {',', '"', {}, ""},
        {',', '"', {""}, "\"\""},
        {',', '"', {"a", "b"}, "a,b"},
        {',', '"', {"a b", "c"}, "\"a b\",c"},
        {',', '"', {"a,b"}, "\"a,b\""},
        {',', '"', {"q\"x"}, "\"q\"\"x\""},
        {',', '"', {"tab\t"}, "\"tab\t\""},
        {',', '"', {"nul\0"s}, "\"nul\0\""s},
        {',', '"', {"a", ""}, "a,"},
        {',', '"', {"", ""}, ","},
        {',', '"', {"", "a", ""}, ",a,"},
        {';', '\'', {"a;b", "c,d", "it's"}, "'a;b';c,d;'it''s'"},
        {';', '\'', {""}, "''"},
        {' ', '"', {"a", "", "b"}, "a  b"},
    };
    for (const auto& c : cases) {
        TStringList list;
        list.SetDelimiter(c.Delimiter);
        list.SetQuoteChar(c.Quote);
        Fill(list, c.Items_);
        EXPECT_EQ(list.DelimitedText(), c.Text);
        TStringList back;
        back.SetDelimiter(c.Delimiter);
        back.SetQuoteChar(c.Quote);
        back.SetDelimitedText(c.Text);
        EXPECT_EQ(ItemsOf(back), c.Items_) << c.Text;
    }
    // CommaText keeps to comma and double quote whatever the list's own are.
    TStringList list;
    list.SetDelimiter(';');
    list.SetQuoteChar('\'');
    Fill(list, {"a;b", "c d"});
    EXPECT_EQ(list.CommaText(), "a;b,\"c d\"");
    list.SetCommaText("'x',y;z");
    EXPECT_EQ(ItemsOf(list), (Items{"'x'", "y;z"}));
    EXPECT_EQ(list.Delimiter(), ';');
    EXPECT_EQ(list.QuoteChar(), '\'');
}

// --- Names and values ---------------------------------------------------------

TEST(StringListValues, SplitAtTheFirstEqualsSign) {
    TStringList list;
    Fill(list, {"a=1", "b=2=3", "c", "=x", "B=late"});
    struct Case {
        int Index;
        std::string Name;
    } names[] = {{0, "a"}, {1, "b"}, {2, ""}, {3, ""}, {4, "B"}};
    for (const auto& c : names) EXPECT_EQ(list.Names(c.Index), c.Name) << c.Index;

    struct ValueCase {
        bool CaseSensitive;
        std::string Name, Value;
        int Index;
    } values[] = {
        {false, "b", "2=3", 1}, {false, "B", "2=3", 1}, {true, "B", "late", 4},
        {false, "c", "", -1},   {false, "", "x", 3},    {false, "zz", "", -1},
    };
    for (const auto& c : values) {
        list.SetCaseSensitive(c.CaseSensitive);
        EXPECT_EQ(list.Values(c.Name), c.Value) << c.Name;
        EXPECT_EQ(list.IndexOfName(c.Name), c.Index) << c.Name;
    }
}

TEST(StringListValues, WritingReplacesAddsOrDeletes) {
    for (bool sorted : {false, true}) {
        TStringList list;
        Fill(list, {"m=1", "b=2", "z=3"});
        list.SetObjects(list.IndexOfName("m"), 9);
        list.SetSorted(sorted);
        list.SetValues("m", "0");
        list.SetValues("new", "v");
        list.SetValues("b", "");
        list.SetValues("absent", "");
        Items expected = sorted ? Items{"m=0", "new=v", "z=3"} : Items{"m=0", "z=3", "new=v"};
        EXPECT_EQ(ItemsOf(list), expected) << sorted;
        EXPECT_EQ(list.Objects(list.IndexOfName("m")), 9u) << sorted;
    }
    // In a sorted list a changed entry moves to its new place.
    TStringList sorted;
    sorted.SetSorted(true);
    sorted.SetDuplicates(dupAccept);
    Fill(sorted, {"x=1", "x=5"});
    sorted.SetValues("x", "9");
    EXPECT_EQ(ItemsOf(sorted), (Items{"x=5", "x=9"}));
}

// --- Notifications ------------------------------------------------------------

TEST(StringListNotifications, OncePerChangeOrOncePerBracket) {
    TStringList list;
    std::string seen;
    list.OnChanging = [&](TStringList&) { seen += '<'; };
    list.OnChange = [&](TStringList& l) { seen += std::to_string(l.Count()) + '>'; };
    list.Add("a");
    list.Add("b");
    list.SetText("x\ny\nz");
    list.BeginUpdate();
    list.Delete(0);
    list.Delete(0);
    list.EndUpdate();
    EXPECT_EQ(seen, "<1><2><3><1>");
}

// --- Files and streams --------------------------------------------------------

class StringListFiles : public ::testing::Test {
protected:
    testsupport::TempDir dir;
};

TEST_F(StringListFiles, SaveAndLoadRoundTrip) {
    TStringList list;
    Fill(list, {"one", "", "t\0o"s});
    std::string path = dir.File("list.txt");
    list.SaveToFile(path);
    EXPECT_EQ(platform::ReadWholeFile(path), "one\n\nt\0o\n"s);
    TStringList back;
    back.LoadFromFile(path);
    EXPECT_TRUE(back.Equals(list));

    std::stringstream stream;
    list.SaveToStream(stream);
    TStringList fromStream;
    fromStream.LoadFromStream(stream);
    EXPECT_TRUE(fromStream.Equals(list));

    EXPECT_THROW(back.LoadFromFile(dir.File("missing")), EInOutError);
    EXPECT_TRUE(back.Equals(list));
}

TEST_F(StringListFiles, FailedSaveKeepsTheOldFile) {
    std::string path = dir.File("keep.txt");
    TStringList list;
    list.Add("old");
    list.SaveToFile(path);
    list.SetText("a much longer replacement that cannot be written");

    // A file size limit makes the write fail, even for root.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    try {
        list.SaveToFile(path);
    } catch (const EInOutError&) {
        failed = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(failed);
    EXPECT_EQ(platform::ReadWholeFile(path), "old\n");
    EXPECT_EQ(platform::ListRegularFiles(dir.Path()), std::vector<std::string>{"keep.txt"});
}

}  // namespace
}  // namespace korvex
