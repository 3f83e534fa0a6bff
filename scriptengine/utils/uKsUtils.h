// The small pieces every part of the script engine leans on: the name hash
// that keys every name table, ASCII case mapping, a few text routines, the
// engine's pointer and string lists, the 8-bit/wide text conversion, and the
// tokenizer of the script language.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/Exceptions.h"

namespace korvex::ks {

// ---------------------------------------------------------------------------
// Names

// Every name table stores the upper-case name with this hash and compares the
// hash before the text. Rotate left by 7, add the byte; "" hashes to 0.
std::uint32_t NameHash(std::string_view text);

// ASCII-only case mapping: only "a".."z" / "A".."Z" change.
std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);

// ---------------------------------------------------------------------------
// Text routines for declaration strings and literals

// The part before the first blank; text keeps what follows that blank. Without
// a blank: the whole text, and text becomes empty.
std::string TakeFirstWord(std::string& text);
// The part after the last blank; text is cut back to before that blank.
// Without a blank: the whole text, and text becomes empty.
std::string TakeLastWord(std::string& text);

std::string IntToText(std::int32_t n);
// Optional sign and decimal digits that fit 32 bits; -1 for anything else.
std::int32_t TextToInt(std::string_view text);
std::int32_t TextToIntDef(std::string_view text, std::int32_t def);
// A decimal number with optional sign, fraction and exponent; anything else
// raises korvex::Exception "Invalid float".
long double ParseFloat(std::string_view text);

// 8-bit text is Windows-1252. Wide to 8-bit gives "?" for every character the
// code page cannot hold.
std::string WideToAnsi(std::u16string_view text);
std::u16string AnsiToWide(std::string_view text);

// ---------------------------------------------------------------------------
// Lists

// An ordered list of untyped pointers; it owns nothing it points to. It grows
// by 32 items and compacts itself after every 512 changes, so a list that grew
// large and shrank gives its memory back.
class TKsList {
public:
    TKsList();
    virtual ~TKsList();
    TKsList(const TKsList&) = delete;
    TKsList& operator=(const TKsList&) = delete;

    std::uint32_t Add(void* item);       // the new item's index
    void Delete(std::uint32_t index);    // nothing at or beyond Count
    void DeleteLast();                   // nothing on an empty list
    void Remove(void* item);             // the first occurrence; nothing if absent
    virtual void Clear();
    std::uint32_t Count() const { return FCount; }
    void* Items(std::uint32_t index) const { return index < FCount ? FData[index] : nullptr; }
    void SetItem(std::uint32_t index, void* item);   // ignored at or beyond Count
    std::int32_t IndexOf(void* item) const;           // searched from the last; -1 when absent

    std::uint32_t Capacity() const { return FCapacity; }

private:
    void Changed();
    void Compact();

    std::unique_ptr<void*[]> FData;
    std::uint32_t FCapacity = 0;
    std::uint32_t FCount = 0;
    std::uint32_t FChanges = 0;
};

// A list of strings, each held in its own cell that the list owns.
class TKsStringList {
public:
    TKsStringList() = default;
    ~TKsStringList();
    TKsStringList(const TKsStringList&) = delete;
    TKsStringList& operator=(const TKsStringList&) = delete;

    std::uint32_t Add(std::string text);
    void Delete(std::uint32_t index);
    void Clear();
    std::uint32_t Count() const { return FList.Count(); }
    std::string Items(std::uint32_t index) const;   // empty when out of range
    void SetItem(std::uint32_t index, std::string text);

private:
    TKsList FList;
};

// ---------------------------------------------------------------------------
// Tokens of the script language. The numbers are stable: the compiler's
// grammar tests against them.

using TKsTokenKind = std::uint8_t;

inline constexpr TKsTokenKind TOK_EOF = 0;            // end of text, also after a lexical error
inline constexpr TKsTokenKind TOK_COMMENT = 1;
inline constexpr TKsTokenKind TOK_WHITESPACE = 2;
inline constexpr TKsTokenKind TOK_IDENTIFIER = 3;
inline constexpr TKsTokenKind TOK_SEMICOLON = 4;
inline constexpr TKsTokenKind TOK_COMMA = 5;
inline constexpr TKsTokenKind TOK_PERIOD = 6;
inline constexpr TKsTokenKind TOK_COLON = 7;
inline constexpr TKsTokenKind TOK_OPEN_ROUND = 8;
inline constexpr TKsTokenKind TOK_CLOSE_ROUND = 9;
inline constexpr TKsTokenKind TOK_OPEN_BLOCK = 10;
inline constexpr TKsTokenKind TOK_CLOSE_BLOCK = 11;
inline constexpr TKsTokenKind TOK_ASSIGNMENT = 12;
inline constexpr TKsTokenKind TOK_EQUAL = 13;
inline constexpr TKsTokenKind TOK_NOT_EQUAL = 14;
inline constexpr TKsTokenKind TOK_GREATER = 15;
inline constexpr TKsTokenKind TOK_GREATER_EQUAL = 16;
inline constexpr TKsTokenKind TOK_LESS = 17;
inline constexpr TKsTokenKind TOK_LESS_EQUAL = 18;
inline constexpr TKsTokenKind TOK_PLUS = 19;
inline constexpr TKsTokenKind TOK_MINUS = 20;
inline constexpr TKsTokenKind TOK_DIVIDE = 21;
inline constexpr TKsTokenKind TOK_MULTIPLY = 22;
inline constexpr TKsTokenKind TOK_INTEGER = 23;
inline constexpr TKsTokenKind TOK_REAL = 24;
inline constexpr TKsTokenKind TOK_STRING = 25;
inline constexpr TKsTokenKind TOK_CHAR = 26;
inline constexpr TKsTokenKind TOK_HEX_INTEGER = 27;
inline constexpr TKsTokenKind TOK_ADDRESS_OF = 28;
inline constexpr TKsTokenKind TOK_DEREFERENCE = 29;
inline constexpr TKsTokenKind TOK_TWO_DOTS = 30;
inline constexpr TKsTokenKind TOK_AND = 31;
inline constexpr TKsTokenKind TOK_ARRAY = 32;
inline constexpr TKsTokenKind TOK_BEGIN = 33;
inline constexpr TKsTokenKind TOK_CASE = 34;
inline constexpr TKsTokenKind TOK_CONST = 35;
inline constexpr TKsTokenKind TOK_DIV = 36;
inline constexpr TKsTokenKind TOK_DO = 37;
inline constexpr TKsTokenKind TOK_DOWNTO = 38;
inline constexpr TKsTokenKind TOK_ELSE = 39;
inline constexpr TKsTokenKind TOK_END = 40;
inline constexpr TKsTokenKind TOK_FOR = 41;
inline constexpr TKsTokenKind TOK_FUNCTION = 42;
inline constexpr TKsTokenKind TOK_IF = 43;
inline constexpr TKsTokenKind TOK_IN = 44;
inline constexpr TKsTokenKind TOK_MOD = 45;
inline constexpr TKsTokenKind TOK_NOT = 46;
inline constexpr TKsTokenKind TOK_OF = 47;
inline constexpr TKsTokenKind TOK_OR = 48;
inline constexpr TKsTokenKind TOK_PROCEDURE = 49;
inline constexpr TKsTokenKind TOK_PROGRAM = 50;
inline constexpr TKsTokenKind TOK_REPEAT = 51;
inline constexpr TKsTokenKind TOK_RECORD = 52;
inline constexpr TKsTokenKind TOK_SET = 53;
inline constexpr TKsTokenKind TOK_SHL = 54;
inline constexpr TKsTokenKind TOK_SHR = 55;
inline constexpr TKsTokenKind TOK_THEN = 56;
inline constexpr TKsTokenKind TOK_TO = 57;
inline constexpr TKsTokenKind TOK_TYPE = 58;
inline constexpr TKsTokenKind TOK_UNTIL = 59;
inline constexpr TKsTokenKind TOK_USES = 60;
inline constexpr TKsTokenKind TOK_VAR = 61;
inline constexpr TKsTokenKind TOK_WHILE = 62;
inline constexpr TKsTokenKind TOK_WITH = 63;
inline constexpr TKsTokenKind TOK_XOR = 64;
inline constexpr TKsTokenKind TOK_EXIT = 65;
inline constexpr TKsTokenKind TOK_CLASS = 66;
inline constexpr TKsTokenKind TOK_CONSTRUCTOR = 67;
inline constexpr TKsTokenKind TOK_DESTRUCTOR = 68;
inline constexpr TKsTokenKind TOK_INHERITED = 69;
inline constexpr TKsTokenKind TOK_PRIVATE = 70;
inline constexpr TKsTokenKind TOK_PUBLIC = 71;
inline constexpr TKsTokenKind TOK_PUBLISHED = 72;
inline constexpr TKsTokenKind TOK_PROTECTED = 73;
inline constexpr TKsTokenKind TOK_PROPERTY = 74;
inline constexpr TKsTokenKind TOK_VIRTUAL = 75;
inline constexpr TKsTokenKind TOK_OVERRIDE = 76;
inline constexpr TKsTokenKind TOK_AS = 77;
inline constexpr TKsTokenKind TOK_IS = 78;
inline constexpr TKsTokenKind TOK_UNIT = 79;
inline constexpr TKsTokenKind TOK_TRY = 80;
inline constexpr TKsTokenKind TOK_EXCEPT = 81;
inline constexpr TKsTokenKind TOK_FINALLY = 82;
inline constexpr TKsTokenKind TOK_EXTERNAL = 83;
inline constexpr TKsTokenKind TOK_FORWARD = 84;
inline constexpr TKsTokenKind TOK_EXPORT = 85;
inline constexpr TKsTokenKind TOK_LABEL = 86;
inline constexpr TKsTokenKind TOK_GOTO = 87;
inline constexpr TKsTokenKind TOK_CHR = 88;
inline constexpr TKsTokenKind TOK_ORD = 89;
inline constexpr TKsTokenKind TOK_INTERFACE = 90;
inline constexpr TKsTokenKind TOK_IMPLEMENTATION = 91;
inline constexpr TKsTokenKind TOK_OUT = 92;
inline constexpr TKsTokenKind TOK_NIL = 93;

// Lexical error numbers handed to the parser's error handler.
inline constexpr std::uint8_t LEX_COMMENT_ERROR = 1;
inline constexpr std::uint8_t LEX_STRING_ERROR = 2;
inline constexpr std::uint8_t LEX_CHAR_ERROR = 3;
inline constexpr std::uint8_t LEX_SYNTAX_ERROR = 4;

struct TRTab {
    std::string_view Keyword;   // upper case
    TKsTokenKind Token;
};

inline constexpr std::size_t KEYWORD_COUNT = 63;

// Sorted by byte order of the text: identifiers are looked up by binary search.
inline constexpr std::array<TRTab, KEYWORD_COUNT> KeywordTable = {{
    {"AND", TOK_AND},
    {"ARRAY", TOK_ARRAY},
    {"AS", TOK_AS},
    {"BEGIN", TOK_BEGIN},
    {"CASE", TOK_CASE},
    {"CHR", TOK_CHR},
    {"CLASS", TOK_CLASS},
    {"CONST", TOK_CONST},
    {"CONSTRUCTOR", TOK_CONSTRUCTOR},
    {"DESTRUCTOR", TOK_DESTRUCTOR},
    {"DIV", TOK_DIV},
    {"DO", TOK_DO},
    {"DOWNTO", TOK_DOWNTO},
    {"ELSE", TOK_ELSE},
    {"END", TOK_END},
    {"EXCEPT", TOK_EXCEPT},
    {"EXIT", TOK_EXIT},
    {"EXPORT", TOK_EXPORT},
    {"EXTERNAL", TOK_EXTERNAL},
    {"FINALLY", TOK_FINALLY},
    {"FOR", TOK_FOR},
    {"FORWARD", TOK_FORWARD},
    {"FUNCTION", TOK_FUNCTION},
    {"GOTO", TOK_GOTO},
    {"IF", TOK_IF},
    {"IMPLEMENTATION", TOK_IMPLEMENTATION},
    {"IN", TOK_IN},
    {"INHERITED", TOK_INHERITED},
    {"INTERFACE", TOK_INTERFACE},
    {"IS", TOK_IS},
    {"LABEL", TOK_LABEL},
    {"MOD", TOK_MOD},
    {"NIL", TOK_NIL},
    {"NOT", TOK_NOT},
    {"OF", TOK_OF},
    {"OR", TOK_OR},
    {"ORD", TOK_ORD},
    {"OUT", TOK_OUT},
    {"OVERRIDE", TOK_OVERRIDE},
    {"PRIVATE", TOK_PRIVATE},
    {"PROCEDURE", TOK_PROCEDURE},
    {"PROGRAM", TOK_PROGRAM},
    {"PROPERTY", TOK_PROPERTY},
    {"PROTECTED", TOK_PROTECTED},
    {"PUBLIC", TOK_PUBLIC},
    {"PUBLISHED", TOK_PUBLISHED},
    {"RECORD", TOK_RECORD},
    {"REPEAT", TOK_REPEAT},
    {"SET", TOK_SET},
    {"SHL", TOK_SHL},
    {"SHR", TOK_SHR},
    {"THEN", TOK_THEN},
    {"TO", TOK_TO},
    {"TRY", TOK_TRY},
    {"TYPE", TOK_TYPE},
    {"UNIT", TOK_UNIT},
    {"UNTIL", TOK_UNTIL},
    {"USES", TOK_USES},
    {"VAR", TOK_VAR},
    {"VIRTUAL", TOK_VIRTUAL},
    {"WHILE", TOK_WHILE},
    {"WITH", TOK_WITH},
    {"XOR", TOK_XOR},
}};

namespace detail {
constexpr bool KeywordTableSorted() {
    for (std::size_t i = 1; i < KeywordTable.size(); ++i)
        if (!(KeywordTable[i - 1].Keyword < KeywordTable[i].Keyword)) return false;
    return true;
}
constexpr bool KeywordTokensComplete() {
    // Every keyword token 31..93 appears exactly once.
    for (unsigned tok = TOK_AND; tok <= TOK_NIL; ++tok) {
        int seen = 0;
        for (const auto& k : KeywordTable)
            if (k.Token == tok) ++seen;
        if (seen != 1) return false;
    }
    return true;
}
}  // namespace detail

static_assert(detail::KeywordTableSorted(), "the keyword table must be sorted by byte order");
static_assert(detail::KeywordTokensComplete(), "every keyword token must appear once");

// The keyword token of an upper-case word, or TOK_IDENTIFIER.
TKsTokenKind LookupKeyword(std::string_view upperWord);

// ---------------------------------------------------------------------------
// The tokenizer. Tokens are scanned in place over the source text; only
// identifiers, literals and returned comments or whitespace carry text.

class TKsPascalParser {
public:
    // Called with the parser and the lexical error number (LEX_...). After an
    // error the parser presents TOK_EOF until the next SetText.
    using TKsParserErrorHandler = std::function<void(TKsPascalParser& parser, std::uint8_t error)>;

    TKsPascalParser() = default;
    virtual ~TKsPascalParser() = default;
    TKsPascalParser(const TKsPascalParser&) = delete;
    TKsPascalParser& operator=(const TKsPascalParser&) = delete;

    // Reads the next token.
    virtual void Next();
    // Stores the text and reads its first token.
    virtual void SetText(std::string text);

    TKsTokenKind TokenKind() const { return FTokenKind; }
    // Identifiers: upper case; literals, comments, whitespace: as written;
    // empty for symbols and keywords.
    const std::string& TokenText() const { return FTokenText; }
    // The token as written; empty for symbols and keywords.
    const std::string& RawToken() const { return FRawToken; }
    std::uint32_t Position() const { return FPosition; }        // from 0
    std::uint32_t TokenLength() const { return FTokenLength; }
    std::uint32_t Row() const { return FRow; }                  // from 1
    std::uint32_t Column() const { return FPosition - FLineStart + 1; }   // from 1

    TKsParserErrorHandler ErrorHandler;
    bool ReturnComments = false;
    bool ReturnWhitespace = false;

private:
    struct Scan {
        TKsTokenKind Kind;
        std::uint32_t Length;
        std::uint8_t Error;   // 0 = none
    };

    unsigned char At(std::uint32_t index) const {
        return index < FText.size() ? static_cast<unsigned char>(FText[index]) : 0;
    }
    Scan ScanToken(std::uint32_t pos);
    // At CR or LF: counts one line end for the tokens that follow and returns
    // the index after it (CR LF is one line end).
    std::uint32_t SkipLineEnd(std::uint32_t pos);

    std::string FText;
    bool FHasText = false;          // false for an empty text
    bool FFailed = false;           // a lexical error was reported: stay at TOK_EOF
    std::uint32_t FLineStart = 0;
    std::uint32_t FRow = 1;
    std::uint32_t FNextLineStart = 0;   // row and line start after the current token
    std::uint32_t FNextRow = 1;
    std::uint32_t FPosition = 0;
    std::uint32_t FTokenLength = 0;
    TKsTokenKind FTokenKind = TOK_EOF;
    std::string FTokenText;
    std::string FRawToken;
};

}  // namespace korvex::ks
