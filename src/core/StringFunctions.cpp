#include "core/StringFunctions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/Exceptions.h"
#include "platform/Files.h"
#include "platform/Http.h"
#include "platform/Net.h"

namespace korvex {

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::mutex gCmdLineMutex;
TStringArray gCmdLine;

}  // namespace

void TStringStack::Pop(std::string& s) {
    if (FItems.empty()) {
        s.clear();
        return;
    }
    s = std::move(FItems.back());
    FItems.pop_back();
}

void TStringStack::Peek(std::string& s) const { s = FItems.empty() ? std::string() : FItems.back(); }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string SavedQuoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') continue;
        out += (c == '\r' || c == '\n' || c == '\0') ? ' ' : c;
    }
    return out + "\"";
}

namespace {
bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }
}  // namespace

std::string CleanOutsideText(std::string s) {
    for (char& c : s)
        if (IsControl(c) || c == '"' || c == '\'' || c == '`' || c == ';' || static_cast<unsigned char>(c) == 0xB4) c = '_';
    return s;
}

std::string PrintableText(std::string s) {
    for (char& c : s)
        if (IsControl(c)) c = '?';
    return s;
}

std::string UpperCaseAscii(std::string s) {
    for (char& c : s) c = UpperAscii(c);
    return s;
}

std::string SettingsValue(const std::string& value) {
    static constexpr std::string_view kNeedsQuotes(" \t;\"\r\n\0", 8);
    return value.empty() || value.find_first_of(kNeedsQuotes) != std::string::npos ? SavedQuoted(value) : value;
}

std::string LowerCaseAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

std::vector<TSpan> SpansOutsideQuotes(const std::string& text, char separator, char quote) {
    std::vector<TSpan> spans;
    bool inQuotes = false;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text[i] == quote) inQuotes = !inQuotes;
        if (end || (text[i] == separator && !inQuotes)) {
            if (i > begin) spans.push_back({begin, i});
            begin = i + 1;
        }
    }
    return spans;
}

TStringArray SplitOutsideQuotes(const std::string& text, char separator, char quote) {
    TStringArray pieces;
    for (const TSpan& span : SpansOutsideQuotes(text, separator, quote))
        pieces.push_back(text.substr(span.Begin, span.End - span.Begin));
    return pieces;
}

void SeparateLine(const std::string& names, TStringArray& list, char separator, char quote) {
    for (auto& piece : SplitOutsideQuotes(names, separator, quote)) list.push_back(std::move(piece));
}

TStringArray Explode(const std::string& names, char separator, char quote) {
    return SplitOutsideQuotes(names, separator, quote);
}

bool ContainsUnquoted(const std::string& line) {
    bool inQuotes = false;
    for (char c : line) {
        if (c == '"') inQuotes = !inQuotes;
        if (c == ';' && !inQuotes) return true;
    }
    return false;
}

std::string Implode(const TStringArray& lines, const std::string& glue) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += glue;
        out += lines[i];
    }
    return out;
}

TStringArray Outfit(const TStringArray& lines, const std::string& preLine, const std::string& postLine) {
    TStringArray out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back(preLine + line + postLine);
    return out;
}

TStringArray Indent(const TStringArray& lines, int space) {
    return Outfit(lines, std::string(static_cast<std::size_t>(space > 0 ? space : 0), ' '), "");
}

std::string IndentLines(const std::string& text, int space) {
    return Implode(Indent(Explode(text, SeparatorChar, '"'), space), std::string(1, SeparatorChar)) + SeparatorChar;
}

std::string IndentStr(const std::string& text, int space) { return IndentLines(text, space); }

std::string TrimWSQuoteStr(const std::string& line) {
    std::string trimmed = Trim(line);
    std::string out;
    out.reserve(trimmed.size());
    for (char c : trimmed)
        if (c != '"') out += c;
    return out;
}

void TrimWsQuotes(TStringArray& lines) {
    for (auto& line : lines) line = TrimWSQuoteStr(line);
}

std::string ByteStr(std::int64_t value) {
    static const char* const kUnits[] = {"Bytes", "kB", "MB", "GB", "TB", "PB"};
    for (int k = 0; k < 6; ++k) {
        std::uint64_t v = static_cast<std::uint64_t>(value) >> (10 * k);
        if (v < 1024) {
            if (k == 0 || v > 10) return std::to_string(v) + " " + kUnits[k];
            std::int64_t divisor = (std::int64_t{1} << (10 * k)) / 10;
            std::int64_t t = value / divisor;
            return std::to_string(t / 10) + "." + std::to_string(t % 10) + " " + kUnits[k];
        }
    }
    return "big number";
}

std::string ReadDocument(const std::string& url, int timeout, const std::string& userAgent) {
    return platform::HttpGet(url, timeout, userAgent);
}

bool InsensitiveCompare(const std::string& s1, const std::string& s2) {
    if (s1.size() != s2.size()) return false;
    for (std::size_t i = 0; i < s1.size(); ++i)
        if (UpperAscii(s1[i]) != UpperAscii(s2[i])) return false;
    return true;
}

TStringArray RemoveFirst(const TStringArray& lines) {
    if (lines.empty()) return {};
    return TStringArray(lines.begin() + 1, lines.end());
}

bool TryStrToInt64(const std::string& s, std::int64_t& value) {
    if (s.empty()) return false;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    if (*begin == '+') ++begin;
    if (begin == end || *begin == '+' || (begin != s.data() && *begin == '-')) return false;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end;
}

bool TryStrToInt(const std::string& s, std::int32_t& value) {
    std::int64_t v;
    if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

int ParseSquareBracketedNumber(const std::string& str) {
    if (str.size() < 2 || str.front() != '[' || str.back() != ']') return -1;
    std::int32_t v;
    return TryStrToInt(str.substr(1, str.size() - 2), v) ? v : -1;
}

void SetCommandLine(int argc, const char* const* argv) {
    std::lock_guard<std::mutex> lock(gCmdLineMutex);
    gCmdLine.clear();
    for (int i = 1; i < argc; ++i) gCmdLine.emplace_back(argv[i]);
}

TStringArray CmdLineParams() {
    std::lock_guard<std::mutex> lock(gCmdLineMutex);
    return gCmdLine;
}

std::string RemoveEmptyLines(const std::string& text) {
    std::string out;
    for (const auto& line : Explode(text, SeparatorChar, '"')) out += line + SeparatorChar;
    return out;
}

TStringArray Join(const TStringArray& lines1, const TStringArray& lines2) {
    TStringArray out = lines1;
    out.insert(out.end(), lines2.begin(), lines2.end());
    return out;
}

bool Contains(const std::string& search, const TStringArray& from) {
    for (const auto& s : from)
        if (s == search) return true;
    return false;
}

bool BreakAddress(const std::string& address, std::string& ip, std::string& port) {
    std::string a = TrimWSQuoteStr(address);
    std::size_t colon = a.find(':');
    if (colon == std::string::npos) {
        ip.clear();
        port.clear();
        return false;
    }
    ip = a.substr(0, colon);
    port = a.substr(colon + 1);
    return !ip.empty() && !port.empty();
}

std::string StrRep(const std::string& str, const std::string& searchFor, const std::string& replaceWith) {
    if (searchFor.empty()) return str;
    std::string upper = UpperCaseAscii(str);
    std::string needle = UpperCaseAscii(searchFor);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = upper.find(needle, pos);
        if (hit == std::string::npos) break;
        out.append(str, pos, hit - pos);
        out += replaceWith;
        pos = hit + needle.size();
    }
    out.append(str, pos, std::string::npos);
    return out;
}

std::string FixDelimiter(const std::string& fileName) {
    std::string out = fileName;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

TStringArray WordWrap(const std::string& line, int minWidth, int maxWidth) {
    // A width below 1 would never shorten a line.
    if (maxWidth < 1) maxWidth = 1;
    const std::size_t maxW = static_cast<std::size_t>(maxWidth);
    std::string text;
    for (char c : line)
        if (c != '\r') text += c;

    TStringArray out;
    auto cutLong = [&](std::string& current) {
        while (current.size() > maxW) {
            out.push_back(current.substr(0, maxW));
            current.erase(0, maxW);
        }
    };
    for (const auto& row : Explode(text, SeparatorChar, '"')) {
        if (row.size() <= maxW) {
            out.push_back(row);
            continue;
        }
        std::string current;
        for (const auto& word : Explode(row, ' ', '"')) {
            if (current.empty()) {
                current = word;
                cutLong(current);
            } else if (current.size() + 1 + word.size() < maxW) {
                current += ' ' + word;
            } else if (static_cast<int>(current.size()) >= minWidth) {
                out.push_back(current);
                current = word;
            } else {
                current += ' ' + word;
                cutLong(current);
            }
        }
        if (!current.empty()) out.push_back(current);
    }
    return out;
}

namespace {

// One ";"-free pattern [start, end) of `p` against `s`, both upper-cased. A
// "*" restarts without moving the string position back, so this is no full
// glob: scripts have long relied on exactly these answers.
bool WildMatchOne(const std::string& s, const std::string& p, std::size_t start, std::size_t end) {
    if (start >= end) return false;
    const long len = static_cast<long>(s.size());
    long i = 1;  // 1-based string position
    std::size_t j = start;
    bool starSet = false, questionSet = false;
    std::size_t star = 0, question = 0;
    long saved = 0;

    // Restart at the marked "?" with the next saved position; false when the
    // string has no character left for it.
    auto restartAtQuestion = [&]() {
        ++saved;
        if (saved > len) return false;
        j = question;
        i = saved;
        return true;
    };

    for (;;) {
        char pc = p[j];
        if (pc == '*') {
            starSet = true;
            star = j;
            --i;
            questionSet = false;
        } else if (pc == '?') {
            if (j > start && p[j - 1] == '*') {
                questionSet = true;
                question = j;
                saved = i;
            }
        } else if (i >= 1 && i <= len && pc == s[static_cast<std::size_t>(i - 1)]) {
            // a match: nothing more
        } else {
            if (questionSet) {
                if (!restartAtQuestion()) return false;
            } else if (starSet) {
                j = star;
            } else {
                return false;
            }
        }
        ++i;
        if (i <= len) {
            ++j;
            while (j >= end) {
                if (questionSet) {
                    if (!restartAtQuestion()) return false;
                } else {
                    return p[end - 1] == '*';
                }
            }
        } else {
            if (j == end - 1) return true;
            if (j + 1 == end - 1 && p[j + 1] == '*') return true;
            return false;
        }
    }
}

}  // namespace

bool WildCompare(const std::string& compareTo, const std::string& wildString) {
    if (compareTo == wildString) return true;
    if (compareTo.empty()) return false;
    if (wildString.empty()) return false;
    if (wildString == "*") return true;
    const std::string s = UpperCaseAscii(compareTo);
    const std::string p = UpperCaseAscii(wildString);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = p.find(';', start);
        if (end == std::string::npos) end = p.size();
        if (WildMatchOne(s, p, start, end)) return true;
        if (end >= p.size()) return false;
        start = end + 1;
    }
}

void CreateStringArray(int len, TStringArray& newArray) { newArray.resize(static_cast<std::size_t>(len > 0 ? len : 0)); }

std::string TwoDigitStr(int n) {
    std::string s = std::to_string(n);
    if (s.size() < 2) s.insert(s.begin(), 2 - s.size(), '0');
    return s;
}

TStringArray StringsToArray(const TStringArray& strings) { return strings; }

std::string ResolveHost(const std::string& name) { return platform::ResolveHostIPv4(name); }

TStringArray SplitLines(const std::string& text) {
    TStringArray lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string SaveTextFile(const std::string& fileName, const std::string& text) {
    TStringArray lines = SplitLines(text);
    std::string data;
    for (const auto& line : lines) data += line + "\r\n";
    try {
        // Settings files hold passwords: readable by the owner only.
        platform::WriteFileReplacing(fileName, data, 0600, true);
    } catch (const std::exception& e) {
        return "error: " + ExceptionMessage(e);
    }
    return "File " + fileName + " written (" + std::to_string(lines.size()) + " rows)";
}

bool SaveFile(const std::string& fileName, const std::string& text, std::string& error) {
    try {
        mode_t mask = ::umask(0);
        ::umask(mask);
        platform::WriteFileReplacing(fileName, text, 0666 & ~mask, false);
    } catch (const std::exception& e) {
        error = ExceptionMessage(e);
        return false;
    }
    error.clear();
    return true;
}

std::string LoadFile(const std::string& fileName, std::string& error) {
    try {
        std::string data = platform::ReadWholeFile(fileName);
        error.clear();
        return data;
    } catch (const std::exception& e) {
        error = ExceptionMessage(e);
        return {};
    }
}

std::string ReadFileToString(const std::string& fileName) {
    try {
        return platform::ReadWholeFile(fileName);
    } catch (const EInOutError& e) {
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + e.Message);
    }
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    if (mask == "*.*" || mask == "*") return true;
    const std::string n = UpperCaseAscii(name), m = UpperCaseAscii(mask);
    // Iterative glob with backtracking to the last "*".
    std::size_t i = 0, j = 0, starJ = std::string::npos, starI = 0;
    while (i < n.size()) {
        if (j < m.size() && (m[j] == '?' || m[j] == n[i])) {
            ++i;
            ++j;
        } else if (j < m.size() && m[j] == '*') {
            starJ = j++;
            starI = i;
        } else if (starJ != std::string::npos) {
            j = starJ + 1;
            i = ++starI;
        } else {
            return false;
        }
    }
    while (j < m.size() && m[j] == '*') ++j;
    return j == m.size();
}

TStringArray FindFiles(const std::string& fileName) {
    std::string path = FixDelimiter(fileName);
    std::size_t slash = path.rfind('/');
    std::string dir, mask;
    if (slash == std::string::npos) {
        char cwd[4096];
        dir = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" : std::string("./");
        mask = path;
    } else {
        dir = path.substr(0, slash + 1);
        mask = path.substr(slash + 1);
    }
    TStringArray result;
    std::vector<std::string> names;
    try {
        names = platform::ListRegularFiles(dir);
    } catch (const EInOutError&) {
        return result;  // an unreadable or missing directory lists nothing
    }
    for (const auto& name : names)
        if (MatchesMask(name, mask)) result.push_back(dir + name);
    return result;
}

std::string HelpRow(const std::string& command, const std::string& description, std::size_t width) {
    std::string row = command;
    if (row.size() < width) row.append(width - row.size(), ' ');
    return row + description;
}

std::string HelpLine(const std::string& command, const std::string& description, std::size_t width) {
    return HelpRow(command, description, width) + SeparatorChar;
}

}  // namespace korvex
