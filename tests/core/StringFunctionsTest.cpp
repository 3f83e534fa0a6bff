#include "core/StringFunctions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/Exceptions.h"

namespace korvex {
namespace {

using A = TStringArray;

struct ExplodeCase {
    std::string text;
    char sep;
    A expected;
};

TEST(StringFunctions, ExplodeSplitsOutsideQuotesAndDropsEmptyPieces) {
    const ExplodeCase cases[] = {
        {"  a  b  ", ' ', {"a", "b"}},
        {"a;;b;", ';', {"a", "b"}},
        {"x \"a b\" y", ' ', {"x", "\"a b\"", "y"}},
        {"a \"b c", ' ', {"a", "\"b c"}},  // an unclosed quote swallows the rest
        {"\"\"", ' ', {"\"\""}},
        {"", ' ', {}},
        {";;;", ';', {}},
        {"say \"a;b\";echo c", ';', {"say \"a;b\"", "echo c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Explode(c.text, c.sep, '"'), c.expected) << c.text;
    A list = {"keep"};
    SeparateLine("p q", list, ' ', '"');
    EXPECT_EQ(list, (A{"keep", "p", "q"}));
    EXPECT_TRUE(ContainsUnquoted("a;b"));
    EXPECT_FALSE(ContainsUnquoted("\"a;b\""));
}

TEST(StringFunctions, TrimmingJoiningIndenting) {
    EXPECT_EQ(TrimWSQuoteStr("  \"a b\"c  "), "a bc");
    EXPECT_EQ(TrimWSQuoteStr("\"\""), "");
    EXPECT_EQ(TrimWSQuoteStr("\t\r\n x\x01"), "x");
    A lines = {" \"a\" ", "b"};
    TrimWsQuotes(lines);
    EXPECT_EQ(lines, (A{"a", "b"}));

    EXPECT_EQ(Implode({}, ","), "");
    EXPECT_EQ(Implode({"a"}, ","), "a");
    EXPECT_EQ(Implode({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(Outfit({"a", "b"}, "<", ">"), (A{"<a>", "<b>"}));
    EXPECT_EQ(Indent({"a"}, 2), (A{"  a"}));
    EXPECT_EQ(IndentLines("a\nb", 1), " a\n b\n");
    EXPECT_EQ(IndentLines("", 3), "\n");
    EXPECT_EQ(RemoveEmptyLines("\na\n\nb"), "a\nb\n");
    EXPECT_EQ(RemoveFirst({"a", "b"}), (A{"b"}));
    EXPECT_EQ(RemoveFirst({}), A{});
    EXPECT_EQ(Join({"a"}, {"b", "c"}), (A{"a", "b", "c"}));
    EXPECT_EQ(Join({}, {"b"}), (A{"b"}));
    EXPECT_TRUE(Contains("a", {"b", "a"}));
    EXPECT_FALSE(Contains("A", {"a"}));
    A made;
    CreateStringArray(3, made);
    EXPECT_EQ(made.size(), 3u);
    EXPECT_EQ(TwoDigitStr(7), "07");
    EXPECT_EQ(TwoDigitStr(123), "123");
}

TEST(StringFunctions, KeywordsAndNumbers) {
    EXPECT_TRUE(InsensitiveCompare("Gameserver", "GAMESERVER"));
    EXPECT_FALSE(InsensitiveCompare("a", "ab"));
    EXPECT_FALSE(InsensitiveCompare("\xe4", "\xc4"));  // only a-z fold
    struct {
        const char* text;
        int expected;
    } brackets[] = {{"[12]", 12}, {"[-3]", -3}, {"[]", -1}, {"[x]", -1}, {"12", -1}, {"[12", -1},
                    {"[99999999999]", -1}, {"[1 ]", -1}};
    for (const auto& c : brackets) EXPECT_EQ(ParseSquareBracketedNumber(c.text), c.expected) << c.text;
    std::int32_t v;
    EXPECT_TRUE(TryStrToInt("-2147483648", v));
    EXPECT_FALSE(TryStrToInt("2147483648", v));
    EXPECT_FALSE(TryStrToInt("12abc", v));
    EXPECT_FALSE(TryStrToInt("+-1", v));
}

TEST(StringFunctions, ByteStr) {
    struct {
        std::int64_t value;
        const char* expected;
    } cases[] = {
        {0, "0 Bytes"},
        {500, "500 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1.0 kB"},
        {1536, "1.5 kB"},
        {11263, "11.0 kB"},  // still below 11 kB by the shift, but the divisor rounds
        {11264, "11 kB"},
        {20480, "20 kB"},
        {std::int64_t{1} << 40, "1.0 TB"},
        {(std::int64_t{1} << 50) * 5, "5.0 PB"},
        {std::int64_t{1} << 60, "big number"},
        {-1, "big number"},
    };
    for (const auto& c : cases) EXPECT_EQ(ByteStr(c.value), c.expected) << c.value;
}

TEST(StringFunctions, AddressesAndReplacing) {
    std::string ip, port;
    EXPECT_FALSE(BreakAddress("host:", ip, port));
    EXPECT_EQ(ip, "host");
    EXPECT_EQ(port, "");
    EXPECT_TRUE(BreakAddress(" \"1.2.3.4:27015\" ", ip, port));
    EXPECT_EQ(ip, "1.2.3.4");
    EXPECT_EQ(port, "27015");
    EXPECT_FALSE(BreakAddress("nocolon", ip, port));
    EXPECT_EQ(ip, "");

    EXPECT_EQ(StrRep("Hello hello HELLO", "hello", "x"), "x x x");
    EXPECT_EQ(StrRep("aaa", "a", "aa"), "aaaaaa");  // no re-scan of the replacement
    EXPECT_EQ(StrRep("abc", "", "x"), "abc");
    EXPECT_EQ(FixDelimiter("a\\b\\c.txt"), "a/b/c.txt");
    EXPECT_EQ(ResolveHost("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ResolveHost("localhost"), "127.0.0.1");
    // An empty name fails inside the resolver, with no query leaving the machine.
    EXPECT_THROW(ResolveHost(""), ESocketError);
}

TEST(StringFunctions, WordWrap) {
    std::string thirty(30, 'x');
    EXPECT_EQ(WordWrap(thirty, 10, 40), A{thirty});
    EXPECT_EQ(WordWrap("aaa bbb ccc ddd", 0, 8), (A{"aaa bbb", "ccc ddd"}));
    // A first word longer than the width is cut.
    EXPECT_EQ(WordWrap("abcdefghij k", 0, 4), (A{"abcd", "efgh", "ij", "k"}));
    EXPECT_EQ(WordWrap("abcdefghij k", 0, 5), (A{"abcde", "fghij", "k"}));
    // A line shorter than MinWidth takes the next word and is then cut.
    EXPECT_EQ(WordWrap("ab cdefgh", 5, 6), (A{"ab cde", "fgh"}));
    // Carriage returns go, empty lines are dropped.
    EXPECT_EQ(WordWrap("a\r\n\r\nb", 0, 10), (A{"a", "b"}));
    // A width below 1 is taken as 1 instead of looping for ever.
    EXPECT_EQ(WordWrap("ab", 0, 0), (A{"a", "b"}));
    EXPECT_EQ(WordWrap("ab", 0, -5), (A{"a", "b"}));
}

TEST(StringFunctions, WildCompare) {
    struct {
        const char* text;
        const char* pattern;
        bool expected;
    } cases[] = {
        {"Player.exe", "*.EXE;*.dll", true},
        {"lib.DLL", "*.EXE;*.dll", true},
        {"lib.so", "*.EXE;*.dll", false},
        {"", "*", false},
        {"", "", true},
        {"abc", "", false},
        {"anything", "*", true},
        {"abc", "abc", true},
        {"abc", "ABC", true},
        {"abc", "a?c", true},
        {"abc", "a?d", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"abc", "a*", true},
        {"abc", "*c", true},
        {"aab", "*ab", false},  // the matcher never moves the string back
        {"xab", "*ab", true},
        {"abcd", "a*d", true},
        {"abc", "x;abc", true},
    };
    for (const auto& c : cases) EXPECT_EQ(WildCompare(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
}

TEST(StringFunctions, StringStack) {
    TStringStack stack;
    std::string s = "unchanged";
    stack.Pop(s);
    EXPECT_EQ(s, "");
    stack.Push("a");
    stack.Push("b");
    stack.Peek(s);
    EXPECT_EQ(s, "b");
    EXPECT_EQ(stack.Count(), 2);
    stack.Pop(s);
    EXPECT_EQ(s, "b");
    stack.Clear();
    EXPECT_EQ(stack.Count(), 0);
}

class StringFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvex-sf-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(StringFiles, SaveTextFileWritesCrLfLinesPrivately) {
    std::string path = dir + "/settings.cfg";
    EXPECT_EQ(SaveTextFile(path, "a\nb\r\nc\n"), "File " + path + " written (3 rows)");
    std::string error;
    EXPECT_EQ(LoadFile(path, error), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(error, "");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(SaveTextFile(dir + "/missing/x.cfg", "a"), "error: No such file or directory");
}

TEST_F(StringFiles, AFailedWriteKeepsTheOldFile) {
    std::string path = dir + "/keep.txt";
    std::string error;
    ASSERT_TRUE(SaveFile(path, "old", error));
    // A directory where the temporary file would go makes the write fail.
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    bool saved = SaveFile(path, "new", error);
    chmod(dir.c_str(), 0700);
    if (geteuid() != 0) {  // root writes anyway
        EXPECT_FALSE(saved);
        EXPECT_EQ(error, "Permission denied");
        EXPECT_EQ(LoadFile(path, error), "old");
    }
    ASSERT_TRUE(SaveFile(path, std::string("bin\0ary", 7), error));
    EXPECT_EQ(LoadFile(path, error), std::string("bin\0ary", 7));
}

TEST_F(StringFiles, LoadingMissingFiles) {
    std::string error;
    EXPECT_EQ(LoadFile(dir + "/none", error), "");
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_THROW(ReadFileToString(dir + "/none"), EFOpenError);
    try {
        ReadFileToString(dir + "/none");
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message, "Cannot open file \"" + dir + "/none\". No such file or directory");
    }
}

TEST_F(StringFiles, FindFilesListsMatchingRegularFiles) {
    for (const char* name : {"a.txt", "B.TXT", "c.log"}) std::ofstream(dir + "/" + name) << "x";
    std::filesystem::create_directory(dir + "/sub.txt");
    A found = FindFiles(dir + "/*.txt");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (A{dir + "/B.TXT", dir + "/a.txt"}));
    EXPECT_EQ(FindFiles(dir + "\\c.*"), A{dir + "/c.log"});
    EXPECT_EQ(FindFiles(dir + "/nothere/*"), A{});
}

TEST(StringFunctions, CommandLine) {
    const char* argv[] = {"qvKorvex", "echo", "a+b"};
    SetCommandLine(3, argv);
    EXPECT_EQ(CmdLineParams(), (A{"echo", "a+b"}));
}

}  // namespace
}  // namespace korvex
