// The tokenizer: source text to tokens with kind, text, row and column, and
// the lexical errors.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "scriptengine/utils/uKsUtils.h"

using namespace korvex::ks;

namespace {

struct Tok {
    TKsTokenKind Kind;
    std::string Text;   // TokenText
    std::uint32_t Row;
    std::uint32_t Col;
    bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
    return os << "{" << int(t.Kind) << ", \"" << t.Text << "\", " << t.Row << ":" << t.Col << "}";
}

struct Scanned {
    std::vector<Tok> Tokens;
    std::vector<std::uint8_t> Errors;
    std::uint32_t EndRow = 0, EndCol = 0;
};

Scanned ScanAll(const std::string& text, bool comments = false, bool whitespace = false) {
    Scanned r;
    TKsPascalParser p;
    p.ReturnComments = comments;
    p.ReturnWhitespace = whitespace;
    p.ErrorHandler = [&r](TKsPascalParser&, std::uint8_t e) { r.Errors.push_back(e); };
    p.SetText(text);
    for (int guard = 0; p.TokenKind() != TOK_EOF && guard < 1000; ++guard) {
        r.Tokens.push_back({p.TokenKind(), p.TokenText(), p.Row(), p.Column()});
        p.Next();
    }
    r.EndRow = p.Row();
    r.EndCol = p.Column();
    // Reading past the end (or past an error) keeps giving TOK_EOF.
    p.Next();
    p.Next();
    EXPECT_EQ(p.TokenKind(), TOK_EOF);
    return r;
}

}  // namespace

TEST(KsTokenizer, SourceToTokens) {
    struct Case {
        std::string source;
        std::vector<Tok> tokens;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a:=b", {{TOK_IDENTIFIER, "A", 1, 1}, {TOK_ASSIGNMENT, "", 1, 2}, {TOK_IDENTIFIER, "B", 1, 4}}},
        {"1..2", {{TOK_INTEGER, "1", 1, 1}, {TOK_TWO_DOTS, "", 1, 2}, {TOK_INTEGER, "2", 1, 4}}},
        {"1.2", {{TOK_REAL, "1.2", 1, 1}}},
        {"1e5 1E+5 1.5e-3", {{TOK_REAL, "1e5", 1, 1}, {TOK_REAL, "1E+5", 1, 5}, {TOK_REAL, "1.5e-3", 1, 10}}},
        {"1e", {{TOK_INTEGER, "1", 1, 1}, {TOK_IDENTIFIER, "E", 1, 2}}},
        {"1e+", {{TOK_INTEGER, "1", 1, 1}, {TOK_IDENTIFIER, "E", 1, 2}, {TOK_PLUS, "", 1, 3}}},
        {"1.x", {{TOK_REAL, "1.", 1, 1}, {TOK_IDENTIFIER, "X", 1, 3}}},
        {"2e", {{TOK_INTEGER, "2", 1, 1}, {TOK_IDENTIFIER, "E", 1, 2}}},
        {"1.e5", {{TOK_REAL, "1.e5", 1, 1}}},
        {"1.2.3", {{TOK_REAL, "1.2", 1, 1}, {TOK_PERIOD, "", 1, 4}, {TOK_INTEGER, "3", 1, 5}}},
        {"'it''s'", {{TOK_STRING, "'it''s'", 1, 1}}},
        {"''", {{TOK_STRING, "''", 1, 1}}},
        {"'a'#13#10'b'",
         {{TOK_STRING, "'a'", 1, 1}, {TOK_CHAR, "#13", 1, 4}, {TOK_CHAR, "#10", 1, 7}, {TOK_STRING, "'b'", 1, 10}}},
        {"#$0D #$ # $1aF $", {{TOK_CHAR, "#$0D", 1, 1}, {TOK_CHAR, "#$", 1, 6}, {TOK_CHAR, "#", 1, 9},
                              {TOK_HEX_INTEGER, "$1aF", 1, 11}, {TOK_HEX_INTEGER, "$", 1, 16}}},
        {"BeGiN End", {{TOK_BEGIN, "", 1, 1}, {TOK_END, "", 1, 7}}},
        {"_x1 x_2 BEGINX EN _END",
         {{TOK_IDENTIFIER, "_X1", 1, 1}, {TOK_IDENTIFIER, "X_2", 1, 5}, {TOK_IDENTIFIER, "BEGINX", 1, 9},
          {TOK_IDENTIFIER, "EN", 1, 16}, {TOK_IDENTIFIER, "_END", 1, 19}}},
        {"ImplementationX implementation",
         {{TOK_IDENTIFIER, "IMPLEMENTATIONX", 1, 1}, {TOK_IMPLEMENTATION, "", 1, 17}}},
        {"x // to the end", {{TOK_IDENTIFIER, "X", 1, 1}}},
        {"{ { } x", {{TOK_IDENTIFIER, "X", 1, 7}}},           // comments do not nest
        {"(* { *) y", {{TOK_IDENTIFIER, "Y", 1, 9}}},
        {"{ (* } z", {{TOK_IDENTIFIER, "Z", 1, 8}}},
        {"(*)*) w", {{TOK_IDENTIFIER, "W", 1, 7}}},           // "(*)" does not close itself
        {std::string("x\0y", 3), {{TOK_IDENTIFIER, "X", 1, 1}}},   // the text ends at a NUL
        {"; , . : ( ) [ ] = <> > >= < <= + - / * @ ^ ..",
         {{TOK_SEMICOLON, "", 1, 1},     {TOK_COMMA, "", 1, 3},        {TOK_PERIOD, "", 1, 5},
          {TOK_COLON, "", 1, 7},         {TOK_OPEN_ROUND, "", 1, 9},   {TOK_CLOSE_ROUND, "", 1, 11},
          {TOK_OPEN_BLOCK, "", 1, 13},   {TOK_CLOSE_BLOCK, "", 1, 15}, {TOK_EQUAL, "", 1, 17},
          {TOK_NOT_EQUAL, "", 1, 19},    {TOK_GREATER, "", 1, 22},     {TOK_GREATER_EQUAL, "", 1, 24},
          {TOK_LESS, "", 1, 27},         {TOK_LESS_EQUAL, "", 1, 29},  {TOK_PLUS, "", 1, 32},
          {TOK_MINUS, "", 1, 34},        {TOK_DIVIDE, "", 1, 36},      {TOK_MULTIPLY, "", 1, 38},
          {TOK_ADDRESS_OF, "", 1, 40},   {TOK_DEREFERENCE, "", 1, 42}, {TOK_TWO_DOTS, "", 1, 44}}},
        {"a<>b>=c", {{TOK_IDENTIFIER, "A", 1, 1}, {TOK_NOT_EQUAL, "", 1, 2}, {TOK_IDENTIFIER, "B", 1, 4},
                     {TOK_GREATER_EQUAL, "", 1, 5}, {TOK_IDENTIFIER, "C", 1, 7}}},
        // CR LF is one line end, a lone CR and a lone LF one each; a tab is one column.
        {"a\r\nb\rc\nd\n\ne\tf",
         {{TOK_IDENTIFIER, "A", 1, 1}, {TOK_IDENTIFIER, "B", 2, 1}, {TOK_IDENTIFIER, "C", 3, 1},
          {TOK_IDENTIFIER, "D", 4, 1}, {TOK_IDENTIFIER, "E", 6, 1}, {TOK_IDENTIFIER, "F", 6, 3}}},
        {"{ one\r\n two }  x\n(* \r\r *) y",
         {{TOK_IDENTIFIER, "X", 2, 9}, {TOK_IDENTIFIER, "Y", 5, 5}}},   // rows count inside comments
        {"\n\n  q", {{TOK_IDENTIFIER, "Q", 3, 3}}},
    };
    for (const auto& c : cases) {
        const Scanned s = ScanAll(c.source);
        EXPECT_EQ(s.Tokens, c.tokens) << "source: " << c.source;
        EXPECT_TRUE(s.Errors.empty()) << "source: " << c.source;
    }
}

TEST(KsTokenizer, EmptyTextIsEndAtOnce) {
    TKsPascalParser p;
    p.SetText("");
    EXPECT_EQ(p.TokenKind(), TOK_EOF);
    EXPECT_EQ(p.Row(), 1u);
    EXPECT_EQ(p.Column(), 1u);
    EXPECT_EQ(p.Position(), 0u);
}

TEST(KsTokenizer, RawTokenKeepsTheWrittenForm) {
    TKsPascalParser p;
    p.SetText("myVar 'Quoted' begin 12");
    EXPECT_EQ(p.RawToken(), "myVar");
    EXPECT_EQ(p.TokenText(), "MYVAR");
    p.Next();
    EXPECT_EQ(p.RawToken(), "'Quoted'");
    EXPECT_EQ(p.TokenText(), "'Quoted'");
    p.Next();
    EXPECT_EQ(p.TokenKind(), TOK_BEGIN);
    EXPECT_EQ(p.RawToken(), "");
    p.Next();
    EXPECT_EQ(p.RawToken(), "12");
    EXPECT_EQ(p.Position(), 21u);
    EXPECT_EQ(p.TokenLength(), 2u);
}

TEST(KsTokenizer, ReturnedCommentsAndWhitespaceKeepTheirStart) {
    // A returned token that spans lines sits where it begins; the line ends
    // inside it count for the tokens after it.
    const Scanned s = ScanAll("a {x\ny} b\n//c\n", true, true);
    const std::vector<Tok> expected = {
        {TOK_IDENTIFIER, "A", 1, 1}, {TOK_WHITESPACE, " ", 1, 2}, {TOK_COMMENT, "{x\ny}", 1, 3},
        {TOK_WHITESPACE, " ", 2, 3}, {TOK_IDENTIFIER, "B", 2, 4}, {TOK_WHITESPACE, "\n", 2, 5},
        {TOK_COMMENT, "//c", 3, 1},  {TOK_WHITESPACE, "\n", 3, 4},
    };
    EXPECT_EQ(s.Tokens, expected);
    EXPECT_EQ(s.EndRow, 4u);
    EXPECT_EQ(s.EndCol, 1u);
}

TEST(KsTokenizer, LexicalErrors) {
    struct Case {
        std::string source;
        std::uint8_t error;
        std::uint32_t row, col;   // where the parser stands when it reports
        std::size_t tokensBefore;
    };
    const std::vector<Case> cases = {
        {"'abc\nx", LEX_STRING_ERROR, 1, 1, 0},
        {"x 'abc", LEX_STRING_ERROR, 1, 3, 1},
        {"ok 'str\r", LEX_STRING_ERROR, 1, 4, 1},
        {"#13a", LEX_CHAR_ERROR, 1, 1, 0},
        {"#13_", LEX_CHAR_ERROR, 1, 1, 0},
        {"a }", LEX_SYNTAX_ERROR, 1, 3, 1},
        {"{ never", LEX_COMMENT_ERROR, 1, 1, 0},
        {"(* never *", LEX_COMMENT_ERROR, 1, 1, 0},
        // An unclosed comment that ran over lines is reported where it begins,
        // at a real row and column.
        {"x\n  { \n\n unclosed", LEX_COMMENT_ERROR, 2, 3, 1},
        {"x\r\n (* a\r\n b", LEX_COMMENT_ERROR, 2, 2, 1},
    };
    for (const auto& c : cases) {
        const Scanned s = ScanAll(c.source);
        ASSERT_EQ(s.Errors.size(), 1u) << c.source;   // reported once, then TOK_EOF
        EXPECT_EQ(s.Errors[0], c.error) << c.source;
        EXPECT_EQ(s.EndRow, c.row) << c.source;
        EXPECT_EQ(s.EndCol, c.col) << c.source;
        EXPECT_EQ(s.Tokens.size(), c.tokensBefore) << c.source;
    }
}

TEST(KsTokenizer, BytesOutsideTheLanguageAreSyntaxErrors) {
    for (int b = 1; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool legal = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                           std::string(" \t\r\n_#$'{(/:<>.)[],;=+-*@^").find(c) != std::string::npos;
        const Scanned s = ScanAll(std::string("x ") + c + "}");   // "}" closes a "{" comment
        const bool syntaxError = !s.Errors.empty() && s.Errors[0] == LEX_SYNTAX_ERROR && s.EndCol == 3;
        EXPECT_EQ(syntaxError, !legal) << "byte " << b;
    }
}

TEST(KsTokenizer, KeywordsInAnyCase) {
    // A few numbers written out independently of the table.
    const std::vector<std::pair<std::string, TKsTokenKind>> known = {
        {"and", 31},  {"begin", 33}, {"procedure", 49}, {"with", 63}, {"xor", 64},       {"exit", 65},
        {"class", 66}, {"as", 77},   {"is", 78},        {"unit", 79}, {"try", 80},       {"external", 83},
        {"chr", 88},  {"ord", 89},   {"interface", 90}, {"implementation", 91}, {"out", 92}, {"nil", 93},
    };
    for (const auto& [word, token] : known) {
        TKsPascalParser p;
        p.SetText(word);
        EXPECT_EQ(p.TokenKind(), token) << word;
    }
    // Every entry of the table is found by the binary search, in any case.
    for (const auto& k : KeywordTable) {
        std::string mixed(k.Keyword);
        for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(mixed[i] | 0x20);
        TKsPascalParser p;
        p.SetText(mixed + " " + LowerAscii(k.Keyword));
        EXPECT_EQ(p.TokenKind(), k.Token) << mixed;
        EXPECT_EQ(p.TokenText(), "");
        p.Next();
        EXPECT_EQ(p.TokenKind(), k.Token) << k.Keyword;
        EXPECT_EQ(LookupKeyword(std::string(k.Keyword) + "X"), TOK_IDENTIFIER);
        EXPECT_NE(LookupKeyword(k.Keyword.substr(0, k.Keyword.size() - 1)), k.Token);
    }
}

TEST(KsTokenizer, SetTextStartsOver) {
    TKsPascalParser p;
    int errors = 0;
    p.ErrorHandler = [&](TKsPascalParser&, std::uint8_t) { ++errors; };
    p.SetText("a\n|");
    p.Next();
    EXPECT_EQ(p.TokenKind(), TOK_EOF);
    EXPECT_EQ(errors, 1);
    p.SetText("\n\nb");
    EXPECT_EQ(p.TokenKind(), TOK_IDENTIFIER);
    EXPECT_EQ(p.Row(), 3u);
    EXPECT_EQ(p.Column(), 1u);
    EXPECT_EQ(errors, 1);
}
