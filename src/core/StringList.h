// The run-time library's string list, as scripts and host code use it.
//
// Rules:
// - An entry is a string and an object handle (THandle of base/TObject.h, 0
//   for none). The list never holds an object pointer and owns no object: a
//   handle whose object was freed simply resolves to nullptr.
// - Indexes run from 0. A bad index raises EListError "List index out of
//   bounds (<i>)"; a Capacity below Count raises EListError "List capacity
//   out of bounds (<n>)".
// - Strings compare per CaseSensitive: on, byte by byte; off, each byte's
//   ASCII upper case (a to z only), then byte by byte. No locale.
// - Sorted keeps the entries in that order. Sorting is stable. Add of a
//   string already there returns that entry's index (Duplicates dupIgnore,
//   the default), raises EListError "String list does not allow duplicates"
//   (dupError) or adds it after its equals (dupAccept). Insert, Move,
//   Exchange and writing Strings raise EListError "Operation not allowed on
//   sorted list" before touching anything. Changing CaseSensitive re-sorts.
// - Find is a binary search when sorted (the first equal entry), else a scan;
//   when absent, Index is where Add would put the string.
// - Text writes LF after each line; reading breaks lines at CR LF, LF or CR.
//   NUL is an ordinary byte (SetText takes a C string and stops at its NUL).
// - DelimitedText (CommaText: with "," and '"') writes items between
//   Delimiter, quoting (QuoteChar, inner quotes doubled) an item holding a
//   byte up to blank, a quote or a delimiter; a list of one empty item is two
//   quotes. Reading skips blanks and control bytes outside quotes, which also
//   end an unquoted item; a delimiter after a delimiter, or one at the very
//   end, makes an empty item; an unclosed quote takes the rest of the text.
// - Names and Values split an entry at its first "="; an entry without one
//   has an empty name. Writing an empty value deletes the entry.
// - Growth past MAX_LIST_BYTES (entries, Capacity, Text, DelimitedText,
//   LoadFromFile) raises EOutOfMemory ("Out of memory: " and what is over
//   the limit) before anything is allocated.
// - A list that counts as script memory (CountAsScriptMemory: one a script
//   made) counts each entry's text and place there; a change the scripts'
//   limit refuses raises EOutOfMemory and changes nothing.
// - SaveToFile replaces the file whole (on failure the old file stays);
//   both file members raise EInOutError with the system's message.
// - OnChanging/OnChange run before and after each change, or once around a
//   BeginUpdate/EndUpdate bracket.
// - StringsAdapter is an object handle the list keeps for its user; the list
//   never calls or frees it (no adapter class exists here).
//
// No locks: owners use a list under the global command lock or from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/TObject.h"

namespace korvex {

// The most bytes one list's entries, or one text made from them, may claim:
// the script engine's limit for one value (core may not include the engine).
inline constexpr std::uint64_t MAX_LIST_BYTES = std::uint64_t{256} << 20;

class TPersistent : public TObject {
public:
    TPersistent() = default;
    std::string ClassName() const override { return "TPersistent"; }

    // Copies Source into this object; a class that cannot raises
    // EConvertError "Cannot assign a <source class> to a <this class>"
    // ("nil" for no source).
    virtual void Assign(TPersistent* Source);
    // The object's name for designers: its class name (no owner here).
    virtual std::string GetNamePath() const { return ClassName(); }

protected:
    // Assign asks the source to copy itself into Dest when this class does
    // not know the source's class.
    virtual void AssignTo(TPersistent& Dest) const;
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

struct TStringItem {
    std::string FString;
    THandle FObject = 0;
};

class TStringList : public TPersistent {
public:
    using TNotifyEvent = std::function<void(TStringList& Sender)>;
    // Negative, zero or positive as the entry at Index1 sorts before, with or
    // after the entry at Index2. It must not change the list.
    using TStringListSortCompare = std::function<int(TStringList& List, int Index1, int Index2)>;

    TStringList() = default;
    ~TStringList() override;
    std::string ClassName() const override { return "TStringList"; }

    // A string list takes the strings, objects, delimiter and quote of
    // another string list.
    void Assign(TPersistent* Source) override;

    int Count() const { return int(FList.size()); }
    int Capacity() const { return int(FList.capacity()); }
    void SetCapacity(int NewCapacity);

    std::string Strings(int Index) const;
    void SetStrings(int Index, const std::string& S);
    THandle Objects(int Index) const;
    void SetObjects(int Index, THandle AObject);
    std::string Names(int Index) const;
    std::string Values(const std::string& Name) const;
    void SetValues(const std::string& Name, const std::string& Value);

    std::string Text() const;
    void SetText(const std::string& Value);
    std::string GetText() const { return Text(); }
    void SetText(const char* Value);
    std::string CommaText() const;
    void SetCommaText(const std::string& Value);
    std::string DelimitedText() const { return JoinDelimited(FDelimiter, FQuoteChar); }
    void SetDelimitedText(const std::string& Value) { SplitDelimited(Value, FDelimiter, FQuoteChar); }
    char Delimiter() const { return FDelimiter; }
    void SetDelimiter(char Value) { FDelimiter = Value; }
    char QuoteChar() const { return FQuoteChar; }
    void SetQuoteChar(char Value) { FQuoteChar = Value; }

    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool Value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
    THandle StringsAdapter() const { return FStringsAdapter; }
    void SetStringsAdapter(THandle Value) { FStringsAdapter = Value; }

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

    int Add(const std::string& S) { return AddObject(S, 0); }
    int AddObject(const std::string& S, THandle AObject);
    void Append(const std::string& S) { Add(S); }
    void AddStrings(const TStringList& Strings);
    void Insert(int Index, const std::string& S) { InsertObject(Index, S, 0); }
    void InsertObject(int Index, const std::string& S, THandle AObject);
    void Delete(int Index);
    void Clear();
    void Exchange(int Index1, int Index2);
    void Move(int CurIndex, int NewIndex);

    bool Find(const std::string& S, int& Index) const;
    int IndexOf(const std::string& S) const;
    int IndexOfName(const std::string& Name) const;
    int IndexOfObject(THandle AObject) const;
    // Same count and the same strings, byte for byte.
    bool Equals(const TStringList& Strings) const;

    void Sort();
    void CustomSort(const TStringListSortCompare& Compare);

    void BeginUpdate();
    void EndUpdate();

    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName) const;
    void LoadFromStream(std::istream& Stream);
    void SaveToStream(std::ostream& Stream) const;

    // The order of the list: negative, zero or positive, per CaseSensitive.
    int CompareStrings(const std::string& S1, const std::string& S2) const;

    // From now on the entries count in the scripts' memory (base/ScriptMemory.h),
    // those there now too; they are counted out as they go and with the list.
    void CountAsScriptMemory();

private:
    // Runs the change inside one BeginUpdate/EndUpdate bracket, closed on
    // failure too (the failure goes on to the caller).
    template <class F>
    void Updating(F&& change) {
        BeginUpdate();
        try {
            change();
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
    }
    void Changing();
    void Changed();
    void CheckIndex(int Index) const;
    void CheckNotSorted() const;
    void InsertItem(int Index, const std::string& S, THandle AObject);
    // The scripts' memory: bytes counted in (refused past the limit) and out.
    void Charge(std::uint64_t bytes);
    void Refund(std::uint64_t bytes);
    void SortItems();
    std::string JoinDelimited(char delimiter, char quote) const;
    void SplitDelimited(const std::string& Value, char delimiter, char quote);
    // First index whose string is not below S, and one past the last equal.
    int LowerBound(const std::string& S) const;
    int UpperBound(const std::string& S) const;

    std::vector<TStringItem> FList;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = dupIgnore;
    char FDelimiter = ',';
    char FQuoteChar = '"';
    int FUpdateCount = 0;
    THandle FStringsAdapter = 0;
    bool FScriptMemory = false;
    std::uint64_t FCounted = 0;   // of the scripts' memory
};

}  // namespace korvex
