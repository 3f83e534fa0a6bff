// The text routines every part of the daemon builds on: splitting outside
// quotes, joining and indenting lines, keyword comparison, byte counts, word
// wrapping, wildcards, whole-file reading and writing, one HTTP GET.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

using TStringArray = std::vector<std::string>;
using TDataArray = std::vector<std::uint8_t>;

// The line separator of every multi-line text of the system.
inline constexpr char SeparatorChar = '\n';

// A stack of strings; the last element is the top. Not locked.
class TStringStack {
public:
    void Push(const std::string& s) { FItems.push_back(s); }
    // S becomes the top, which is removed; the empty text on an empty stack.
    void Pop(std::string& s);
    void Peek(std::string& s) const;
    int Count() const { return static_cast<int>(FItems.size()); }
    void Clear() { FItems.clear(); }

private:
    TStringArray FItems;
};

// A piece of a text: the positions of its first character and of the one
// after its last.
struct TSpan {
    std::size_t Begin = 0;
    std::size_t End = 0;
};
// Where SplitOutsideQuotes cuts: the pieces between separators outside
// quotes, empty pieces dropped.
std::vector<TSpan> SpansOutsideQuotes(const std::string& text, char separator, char quote);
TStringArray SplitOutsideQuotes(const std::string& text, char separator, char quote);
void SeparateLine(const std::string& names, TStringArray& list, char separator, char quote);
TStringArray Explode(const std::string& names, char separator, char quote);
bool ContainsUnquoted(const std::string& line);

std::string Implode(const TStringArray& lines, const std::string& glue);
TStringArray Outfit(const TStringArray& lines, const std::string& preLine, const std::string& postLine);
TStringArray Indent(const TStringArray& lines, int space);
std::string IndentLines(const std::string& text, int space);
std::string IndentStr(const std::string& text, int space);

std::string TrimWSQuoteStr(const std::string& line);
void TrimWsQuotes(TStringArray& lines);
std::string ByteStr(std::int64_t value);
std::string ReadDocument(const std::string& url, int timeout, const std::string& userAgent);
bool InsensitiveCompare(const std::string& s1, const std::string& s2);
TStringArray RemoveFirst(const TStringArray& lines);
int ParseSquareBracketedNumber(const std::string& str);
TStringArray CmdLineParams();
std::string RemoveEmptyLines(const std::string& text);
TStringArray Join(const TStringArray& lines1, const TStringArray& lines2);
bool Contains(const std::string& search, const TStringArray& from);
bool BreakAddress(const std::string& address, std::string& ip, std::string& port);
std::string StrRep(const std::string& str, const std::string& searchFor, const std::string& replaceWith);
std::string FixDelimiter(const std::string& fileName);
TStringArray WordWrap(const std::string& line, int minWidth, int maxWidth);
bool WildCompare(const std::string& compareTo, const std::string& wildString);
void CreateStringArray(int len, TStringArray& newArray);
std::string TwoDigitStr(int n);
TStringArray StringsToArray(const TStringArray& strings);
std::string ResolveHost(const std::string& name);

// Files. SaveTextFile answers a report text; SaveFile and LoadFile report
// errors through `error`; ReadFileToString raises them.
std::string SaveTextFile(const std::string& fileName, const std::string& text);
bool SaveFile(const std::string& fileName, const std::string& text, std::string& error);
std::string LoadFile(const std::string& fileName, std::string& error);
std::string ReadFileToString(const std::string& fileName);
TStringArray FindFiles(const std::string& fileName);

// Helpers shared by the core units.
// The text between two double quotes.
std::string Quoted(const std::string& s);
// The text between two double quotes as a saved settings line carries it:
// the double quotes dropped (loading removes them anyway) and CR, LF and NUL
// as blanks, so that the word never ends early and the line never splits.
std::string SavedQuoted(const std::string& s);
// A value from outside (a game server, a client program, a network peer) as
// it is stored: the double quote, apostrophe, back-quote, ";", byte 0xB4 and
// every control character become "_", so that the value can never end a
// quoted word, open a nested command or split a command or a line.
std::string CleanOutsideText(std::string s);
// Outside text as a log line shows it: control characters as "?".
std::string PrintableText(std::string s);
// A value of a settings line that reads back as one parameter: SavedQuoted
// when it is empty or holds a blank, a tab, a semicolon, a double quote or a
// line end.
std::string SettingsValue(const std::string& value);
std::string UpperCaseAscii(std::string s);
std::string LowerCaseAscii(std::string s);
// Blanks and control characters (0..32) removed at both ends.
std::string Trim(const std::string& s);
// Text split at CR, LF or CRLF, a final line break adding no empty line.
TStringArray SplitLines(const std::string& text);
// Decimal integer with optional sign and nothing else; false otherwise.
bool TryStrToInt(const std::string& s, std::int32_t& value);
bool TryStrToInt64(const std::string& s, std::int64_t& value);
// File-name mask with "*" and "?", letters compared without regard to case;
// "*.*" matches every name.
bool MatchesMask(const std::string& name, const std::string& mask);

// One row of a help table: the command padded with blanks to `width`
// characters (not cut when longer), then the description.
std::string HelpRow(const std::string& command, const std::string& description, std::size_t width = 31);
// The same row ended by a line feed, as every help table has it.
std::string HelpLine(const std::string& command, const std::string& description, std::size_t width = 31);

// Recorded once by main so that CmdLineParams can answer.
void SetCommandLine(int argc, const char* const* argv);

}  // namespace korvex
