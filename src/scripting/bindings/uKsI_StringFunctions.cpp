#include "scripting/bindings/BindingUnits.h"

#include <sys/stat.h>

#include "core/StringFunctions.h"
#include "core/StringList.h"
#include "platform/Http.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scriptengine/runtime/uKsRunErrors.h"

namespace korvex {

namespace {

// Sizes that a script's arguments multiply are checked against the engine's
// limit for one value before anything is built (a wild Space or Len gets the
// out-of-memory run error, not an exhausted machine).
std::uint64_t TotalBytes(const TStringArray& lines) {
    std::uint64_t total = 0;
    for (const std::string& line : lines) total += line.size();
    return total;
}
void CheckBytes(std::uint64_t bytes) {
    if (bytes > ks::MAX_VALUE_BYTES) throw ks::EKsRunError(ks::erOutOfMemory, ks::ValueTooLargeText(bytes));
}
std::uint64_t Positive(std::int32_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; }

// Appends to the script's list (the host form fills an array).
void SeparateLineInto(const std::string& names, TStringList* list, char separator, char quote) {
    TStringList& into = NonNil(list, "List");
    TStringArray pieces;
    SeparateLine(names, pieces, separator, quote);
    for (const std::string& piece : pieces) into.Add(piece);
}

std::string CheckedImplode(const TStringArray& lines, const std::string& glue) {
    CheckBytes(TotalBytes(lines) + (lines.empty() ? 0 : (lines.size() - 1) * glue.size()));
    return Implode(lines, glue);
}

TStringArray CheckedOutfit(const TStringArray& lines, const std::string& preLine, const std::string& postLine) {
    CheckBytes(TotalBytes(lines) + lines.size() * (preLine.size() + postLine.size()));
    return Outfit(lines, preLine, postLine);
}

TStringArray CheckedIndent(const TStringArray& lines, std::int32_t space) {
    CheckBytes(TotalBytes(lines) + lines.size() * Positive(space));
    return Indent(lines, space);
}

std::string CheckedIndentStr(const std::string& text, std::int32_t space) {
    const std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), SeparatorChar)) + 1;
    CheckBytes(text.size() + lines * (Positive(space) + 1));
    return IndentStr(text, space);
}

void CheckedCreateStringArray(std::int32_t len, TStringArray& newArray) {
    if (len > 0) ks::CheckScriptAllocation(len, sizeof(void*));
    CreateStringArray(len, newArray);
}

TStringArray CheckedJoin(const TStringArray& lines1, const TStringArray& lines2) {
    ks::CheckScriptAllocation(static_cast<std::int64_t>(lines1.size() + lines2.size()), sizeof(void*));
    return Join(lines1, lines2);
}

// A script waits under the global lock: its time-out bounds the whole
// request, so a peer that drips bytes cannot hold the lock longer, and the
// body stops at what one script value may hold.
std::string BoundedReadDocument(const std::string& url, std::int32_t timeout, const std::string& userAgent) {
    return platform::HttpGet(url, timeout, userAgent, timeout > 0 ? timeout : 1,
                             static_cast<std::size_t>(ks::MAX_VALUE_BYTES));
}

std::string CheckedLoadFile(const std::string& fileName, std::string& error) {
    try {
        CheckScriptReadableFile(fileName);
    } catch (const EInOutError& e) {
        error = e.Message;
        return {};
    }
    return LoadFile(fileName, error);
}

}  // namespace

void CheckScriptReadableFile(const std::string& fileName) {
    struct stat st{};
    if (::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EInOutError("Not a regular file");
}

const ks::TKsBindingUnit& uKsI_StringFunctions() {
    using namespace ks;
    static const TKsBindingUnit unit{"uKsI_StringFunctions", {
        KsUnitType("TStringArray", "array of String"),
        KsUnitType("TDataArray", "array of Byte"),
        KsUnitRoutine("Procedure SeparateLine( Names : String; List : TStringList; Separator : Char; Quote : char)",
                      KsFunction<&SeparateLineInto>()),
        KsUnitRoutine("Function Explode( Names : String; Separator : Char; Quote : char) : TStringArray",
                      KsFunction<&Explode>()),
        KsUnitRoutine("Function Implode( Lines : TStringArray; Glue : String) : String", KsFunction<&CheckedImplode>()),
        KsUnitRoutine("Function Outfit( Lines : TStringArray; PreLine : String; PostLine : String) : TStringArray",
                      KsFunction<&CheckedOutfit>()),
        KsUnitRoutine("Function Indent( Lines : TStringArray; Space : Integer) : TStringArray",
                      KsFunction<&CheckedIndent>()),
        KsUnitRoutine("Function IndentStr( Text : String; Space : Integer) : String", KsFunction<&CheckedIndentStr>()),
        KsUnitRoutine("Function TrimWSQuoteStr( Line : String) : String", KsFunction<&TrimWSQuoteStr>()),
        KsUnitRoutine("Procedure TrimWsQuotes( var Lines : TStringArray)", KsFunction<&TrimWsQuotes>()),
        KsUnitRoutine("Function ByteStr( Int : Int64) : String", KsFunction<&ByteStr>()),
        KsUnitRoutine("Function ReadDocument( url : String; const timeout : Integer; const UserAgent : String) : String",
                      KsFunction<&BoundedReadDocument>()),
        KsUnitRoutine("Function InsensitiveCompare( S1, S2 : String) : Boolean", KsFunction<&InsensitiveCompare>()),
        KsUnitRoutine("Function RemoveFirst( Lines : TStringarray) : TStringArray", KsFunction<&RemoveFirst>()),
        KsUnitRoutine("Function ParseSquareBracketedNumber( Str : String) : integer",
                      KsFunction<&ParseSquareBracketedNumber>()),
        KsUnitRoutine("Function CmdLineParams : TStringArray", KsFunction<&CmdLineParams>()),
        KsUnitRoutine("Function RemoveEmptyLines( Text : String) : String", KsFunction<&RemoveEmptyLines>()),
        KsUnitRoutine("Function Join( Lines1, Lines2 : TStringArray) : TStringArray", KsFunction<&CheckedJoin>()),
        KsUnitRoutine("Function SaveFile( const Filename : String; const Text : String; var Error : String) : Boolean",
                      KsFunction<&SaveFile>()),
        KsUnitRoutine("Function Contains( Search : String; From : TStringArray) : Boolean", KsFunction<&Contains>()),
        KsUnitRoutine("Function LoadFile( const Filename : String; var Error : String) : String",
                      KsFunction<&CheckedLoadFile>()),
        KsUnitRoutine("Function BreakAddress( Address : String; var IP, Port : String) : Boolean",
                      KsFunction<&BreakAddress>()),
        KsUnitRoutine("Function StrRep( const Str, SearchFor, ReplaceWith : String) : String", KsFunction<&StrRep>()),
        KsUnitRoutine("Function FixDelimiter( FileName : String) : String", KsFunction<&FixDelimiter>()),
        KsUnitRoutine("Function WordWrap( const Line : String; MinWidth, MaxWidth : Integer) : TStringArray",
                      KsFunction<&WordWrap>()),
        KsUnitRoutine("Function FindFiles( const Filename : String) : TStringArray", KsFunction<&FindFiles>()),
        KsUnitRoutine("Function WildCompare( CompareTo, WildString : String) : Boolean", KsFunction<&WildCompare>()),
        KsUnitRoutine("Procedure CreateStringArray( Len : Integer; var newarray : TStringArray)",
                      KsFunction<&CheckedCreateStringArray>()),
    }};
    return unit;
}

}  // namespace korvex
