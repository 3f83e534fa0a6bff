#include "scriptengine/utils/uKsUtils.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace korvex::ks {

// ---------------------------------------------------------------------------
// Names

std::uint32_t NameHash(std::string_view text) {
    std::uint32_t h = 0;
    for (unsigned char c : text) h = ((h << 7) | (h >> 25)) + c;
    return h;
}

std::string UpperAscii(std::string_view text) {
    std::string r(text);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string LowerAscii(std::string_view text) {
    std::string r(text);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// ---------------------------------------------------------------------------
// Text routines

std::string TakeFirstWord(std::string& text) {
    const auto blank = text.find(' ');
    if (blank == std::string::npos) {
        std::string all;
        all.swap(text);
        return all;
    }
    std::string word = text.substr(0, blank);
    text.erase(0, blank + 1);
    return word;
}

std::string TakeLastWord(std::string& text) {
    const auto blank = text.rfind(' ');
    if (blank == std::string::npos) {
        std::string all;
        all.swap(text);
        return all;
    }
    std::string word = text.substr(blank + 1);
    text.erase(blank);
    return word;
}

std::string IntToText(std::int32_t n) { return std::to_string(n); }

namespace {
bool ParseInt32(std::string_view text, std::int32_t& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > std::int64_t{1} << 31) return false;
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}
}  // namespace

std::int32_t TextToInt(std::string_view text) { return TextToIntDef(text, -1); }

std::int32_t TextToIntDef(std::string_view text, std::int32_t def) {
    std::int32_t v;
    return ParseInt32(text, v) ? v : def;
}

long double ParseFloat(std::string_view text) {
    // Accept exactly: [sign] digits [. digits] [(e|E) [sign] digits], at least
    // one mantissa digit. from_chars alone would also take "inf" and "nan".
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t start = i;
    std::size_t digits = 0;
    auto isDigit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    while (isDigit(i)) { ++i; ++digits; }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (isDigit(i)) { ++i; ++digits; }
    }
    if (digits > 0 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (!isDigit(k)) throw Exception("Invalid float");
        while (isDigit(k)) ++k;
        i = k;
    }
    if (digits == 0 || i != text.size()) throw Exception("Invalid float");
    long double value = 0;
    const auto r = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) throw Exception("Invalid float");
    return negative ? -value : value;
}

// ---------------------------------------------------------------------------
// Windows-1252

namespace {
// Code points of the bytes 0x80..0x9F. Bytes that the code page leaves
// undefined map to the control character of the same number, as Windows does.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool WideCharToAnsi(char16_t w, char& out) {
    if (w < 0x80 || (w >= 0xA0 && w <= 0xFF)) {
        out = static_cast<char>(w);
        return true;
    }
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == w) {
            out = static_cast<char>(0x80 + i);
            return true;
        }
    return false;
}
}  // namespace

std::string WideToAnsi(std::u16string_view text) {
    std::string r;
    r.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t w = text[i];
        char c;
        if (WideCharToAnsi(w, c)) {
            r += c;
            continue;
        }
        // A surrogate pair is one character the code page cannot hold.
        if (w >= 0xD800 && w <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        r += '?';
    }
    return r;
}

std::u16string AnsiToWide(std::string_view text) {
    std::u16string r;
    r.reserve(text.size());
    for (unsigned char c : text)
        r += (c >= 0x80 && c <= 0x9F) ? kHighControls[c - 0x80] : static_cast<char16_t>(c);
    return r;
}

// ---------------------------------------------------------------------------
// TKsList

namespace {
constexpr std::uint32_t kListInitialCapacity = 16;
constexpr std::uint32_t kListGrowth = 32;
constexpr std::uint32_t kListCompactAfter = 512;
constexpr std::uint32_t kListMinCompacted = 64;
}  // namespace

TKsList::TKsList() : FData(new void*[kListInitialCapacity]), FCapacity(kListInitialCapacity) {}

TKsList::~TKsList() = default;

std::uint32_t TKsList::Add(void* item) {
    if (FCount == FCapacity) {
        if (FCapacity > std::numeric_limits<std::uint32_t>::max() - kListGrowth) throw std::length_error("TKsList full");
        const std::uint32_t grown = FCapacity + kListGrowth;
        std::unique_ptr<void*[]> block(new void*[grown]);
        std::memcpy(block.get(), FData.get(), sizeof(void*) * FCount);
        FData = std::move(block);
        FCapacity = grown;
    }
    const std::uint32_t index = FCount;
    FData[FCount++] = item;
    Changed();
    return index;
}

void TKsList::Delete(std::uint32_t index) {
    if (index >= FCount) return;
    std::memmove(&FData[index], &FData[index + 1], sizeof(void*) * (FCount - index - 1));
    --FCount;
    Changed();
}

void TKsList::DeleteLast() {
    if (FCount == 0) return;
    --FCount;
    Changed();
}

void TKsList::Remove(void* item) {
    for (std::uint32_t i = 0; i < FCount; ++i)
        if (FData[i] == item) {
            Delete(i);
            return;
        }
}

void TKsList::Clear() {
    FCount = 0;
    Compact();
}

void TKsList::SetItem(std::uint32_t index, void* item) {
    if (index < FCount) FData[index] = item;
}

std::int32_t TKsList::IndexOf(void* item) const {
    for (std::uint32_t i = FCount; i-- > 0;)
        if (FData[i] == item) return static_cast<std::int32_t>(i);
    return -1;
}

void TKsList::Changed() {
    if (++FChanges > kListCompactAfter) Compact();
}

void TKsList::Compact() {
    std::uint32_t cap = (FCount + kListGrowth - 1) / kListGrowth * kListGrowth;
    if (cap < kListMinCompacted) cap = kListMinCompacted;
    std::unique_ptr<void*[]> block(new void*[cap]);
    std::memcpy(block.get(), FData.get(), sizeof(void*) * FCount);
    FData = std::move(block);
    FCapacity = cap;
    FChanges = 0;
}

// ---------------------------------------------------------------------------
// TKsStringList

namespace {
void FreeCell(void* cell) { std::unique_ptr<std::string>(static_cast<std::string*>(cell)); }
}  // namespace

TKsStringList::~TKsStringList() { Clear(); }

std::uint32_t TKsStringList::Add(std::string text) {
    auto cell = std::make_unique<std::string>(std::move(text));
    const std::uint32_t index = FList.Add(cell.get());
    cell.release();
    return index;
}

void TKsStringList::Delete(std::uint32_t index) {
    if (index >= FList.Count()) return;
    FreeCell(FList.Items(index));
    FList.Delete(index);
}

void TKsStringList::Clear() {
    for (std::uint32_t i = 0; i < FList.Count(); ++i) FreeCell(FList.Items(i));
    FList.Clear();
}

std::string TKsStringList::Items(std::uint32_t index) const {
    auto* cell = static_cast<const std::string*>(FList.Items(index));
    return cell ? *cell : std::string();
}

void TKsStringList::SetItem(std::uint32_t index, std::string text) {
    if (auto* cell = static_cast<std::string*>(FList.Items(index))) *cell = std::move(text);
}

// ---------------------------------------------------------------------------
// Keywords

TKsTokenKind LookupKeyword(std::string_view upperWord) {
    int low = 0;
    int high = static_cast<int>(KeywordTable.size()) - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int c = upperWord.compare(KeywordTable[middle].Keyword);
        if (c == 0) return KeywordTable[middle].Token;
        if (c > 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return TOK_IDENTIFIER;
}

// ---------------------------------------------------------------------------
// TKsPascalParser

namespace {
constexpr bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(unsigned char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
constexpr std::size_t LongestKeyword() {
    std::size_t n = 0;
    for (const auto& k : KeywordTable) n = k.Keyword.size() > n ? k.Keyword.size() : n;
    return n;
}
constexpr std::uint32_t kLongestKeyword = LongestKeyword();
// Positions are 32-bit; nothing a script holds comes near this.
constexpr std::size_t kMaxText = std::numeric_limits<std::uint32_t>::max() - 16;
}  // namespace

void TKsPascalParser::SetText(std::string text) {
    if (text.size() > kMaxText) text.resize(kMaxText);
    FText = std::move(text);
    FHasText = !FText.empty();
    FFailed = false;
    FPosition = 0;
    FTokenLength = 0;
    FLineStart = 0;
    FRow = 1;
    FNextLineStart = 0;
    FNextRow = 1;
    FTokenKind = TOK_EOF;
    FTokenText.clear();
    FRawToken.clear();
    Next();
}

void TKsPascalParser::Next() {
    FTokenText.clear();
    FRawToken.clear();
    if (!FHasText || FFailed) {
        if (!FHasText) FPosition = 0;
        FTokenLength = 0;
        FTokenKind = TOK_EOF;
        return;
    }
    for (;;) {
        // Line ends inside the token just passed count from here on, so the
        // row and column of a token are always those of its first character.
        FRow = FNextRow;
        FLineStart = FNextLineStart;
        FPosition += FTokenLength;
        const Scan s = ScanToken(FPosition);
        if (s.Error != 0) {
            FNextRow = FRow;
            FNextLineStart = FLineStart;
            FTokenLength = 0;
            FTokenKind = TOK_EOF;
            FFailed = true;
            if (ErrorHandler) ErrorHandler(*this, s.Error);
            return;
        }
        FTokenLength = s.Length;
        FTokenKind = s.Kind;
        switch (s.Kind) {
            case TOK_COMMENT:
                if (!ReturnComments) continue;
                break;
            case TOK_WHITESPACE:
                if (!ReturnWhitespace) continue;
                break;
            default:
                break;
        }
        switch (s.Kind) {
            case TOK_COMMENT:
            case TOK_WHITESPACE:
            case TOK_INTEGER:
            case TOK_REAL:
            case TOK_STRING:
            case TOK_CHAR:
            case TOK_HEX_INTEGER:
                FRawToken.assign(FText, FPosition, FTokenLength);
                FTokenText = FRawToken;
                break;
            case TOK_IDENTIFIER:
                FRawToken.assign(FText, FPosition, FTokenLength);
                FTokenText = UpperAscii(FRawToken);
                break;
            default:
                break;
        }
        return;
    }
}

std::uint32_t TKsPascalParser::SkipLineEnd(std::uint32_t pos) {
    if (At(pos) == 13 && At(pos + 1) == 10)
        pos += 2;
    else
        pos += 1;
    ++FNextRow;
    FNextLineStart = pos;
    return pos;
}

TKsPascalParser::Scan TKsPascalParser::ScanToken(std::uint32_t pos) {
    const unsigned char c = At(pos);
    auto token = [&](TKsTokenKind kind, std::uint32_t end) { return Scan{kind, end - pos, 0}; };
    auto error = [](std::uint8_t e) { return Scan{TOK_EOF, 0, e}; };

    switch (c) {
        case 0:
            return token(TOK_EOF, pos);
        case ' ':
        case 9:
        case 10:
        case 13: {
            std::uint32_t i = pos;
            for (;;) {
                const unsigned char w = At(i);
                if (w == ' ' || w == 9)
                    ++i;
                else if (w == 10 || w == 13)
                    i = SkipLineEnd(i);
                else
                    break;
            }
            return token(TOK_WHITESPACE, i);
        }
        case '\'': {
            std::uint32_t i = pos + 1;
            for (;;) {
                const unsigned char s = At(i);
                if (s == 0 || s == 10 || s == 13) return error(LEX_STRING_ERROR);
                if (s == '\'') {
                    if (At(i + 1) != '\'') return token(TOK_STRING, i + 1);
                    i += 2;
                } else {
                    ++i;
                }
            }
        }
        case '#': {
            std::uint32_t i = pos + 1;
            if (At(i) == '$') {
                ++i;
                while (IsHexDigit(At(i))) ++i;
                return token(TOK_CHAR, i);
            }
            while (IsDigit(At(i))) ++i;
            if (IsLetter(At(i))) return error(LEX_CHAR_ERROR);
            return token(TOK_CHAR, i);
        }
        case '$': {
            std::uint32_t i = pos + 1;
            while (IsHexDigit(At(i))) ++i;
            return token(TOK_HEX_INTEGER, i);
        }
        case '{': {
            std::uint32_t i = pos + 1;
            for (;;) {
                const unsigned char k = At(i);
                if (k == 0) return error(LEX_COMMENT_ERROR);
                if (k == '}') return token(TOK_COMMENT, i + 1);
                i = (k == 10 || k == 13) ? SkipLineEnd(i) : i + 1;
            }
        }
        case '(': {
            if (At(pos + 1) != '*') return token(TOK_OPEN_ROUND, pos + 1);
            std::uint32_t i = pos + 2;
            for (;;) {
                const unsigned char k = At(i);
                if (k == 0) return error(LEX_COMMENT_ERROR);
                if (k == '*' && At(i + 1) == ')') return token(TOK_COMMENT, i + 2);
                i = (k == 10 || k == 13) ? SkipLineEnd(i) : i + 1;
            }
        }
        case '/': {
            if (At(pos + 1) != '/') return token(TOK_DIVIDE, pos + 1);
            std::uint32_t i = pos + 2;
            while (At(i) != 0 && At(i) != 10 && At(i) != 13) ++i;
            return token(TOK_COMMENT, i);
        }
        case ':':
            return At(pos + 1) == '=' ? token(TOK_ASSIGNMENT, pos + 2) : token(TOK_COLON, pos + 1);
        case '<':
            if (At(pos + 1) == '=') return token(TOK_LESS_EQUAL, pos + 2);
            if (At(pos + 1) == '>') return token(TOK_NOT_EQUAL, pos + 2);
            return token(TOK_LESS, pos + 1);
        case '>':
            return At(pos + 1) == '=' ? token(TOK_GREATER_EQUAL, pos + 2) : token(TOK_GREATER, pos + 1);
        case '.':
            return At(pos + 1) == '.' ? token(TOK_TWO_DOTS, pos + 2) : token(TOK_PERIOD, pos + 1);
        case ')': return token(TOK_CLOSE_ROUND, pos + 1);
        case '[': return token(TOK_OPEN_BLOCK, pos + 1);
        case ']': return token(TOK_CLOSE_BLOCK, pos + 1);
        case ',': return token(TOK_COMMA, pos + 1);
        case ';': return token(TOK_SEMICOLON, pos + 1);
        case '=': return token(TOK_EQUAL, pos + 1);
        case '+': return token(TOK_PLUS, pos + 1);
        case '-': return token(TOK_MINUS, pos + 1);
        case '*': return token(TOK_MULTIPLY, pos + 1);
        case '@': return token(TOK_ADDRESS_OF, pos + 1);
        case '^': return token(TOK_DEREFERENCE, pos + 1);
        default:
            break;
    }

    if (IsLetter(c)) {
        std::uint32_t i = pos + 1;
        while (IsLetter(At(i)) || IsDigit(At(i))) ++i;
        // Keywords are short: look them up in a local buffer, no allocation.
        char upper[kLongestKeyword];
        const std::uint32_t length = i - pos;
        if (length > kLongestKeyword) return token(TOK_IDENTIFIER, i);
        for (std::uint32_t k = 0; k < length; ++k) {
            const char ch = FText[pos + k];
            upper[k] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        }
        return token(LookupKeyword(std::string_view(upper, length)), i);
    }

    if (IsDigit(c)) {
        std::uint32_t i = pos + 1;
        bool real = false;
        while (IsDigit(At(i))) ++i;
        if (At(i) == '.' && At(i + 1) != '.') {
            real = true;
            ++i;
            while (IsDigit(At(i))) ++i;
        }
        if (At(i) == 'e' || At(i) == 'E') {
            std::uint32_t k = i + 1;
            if (At(k) == '+' || At(k) == '-') ++k;
            if (IsDigit(At(k))) {
                while (IsDigit(At(k))) ++k;
                i = k;
                real = true;
            }
        }
        return token(real ? TOK_REAL : TOK_INTEGER, i);
    }

    return error(LEX_SYNTAX_ERROR);
}

}  // namespace korvex::ks
