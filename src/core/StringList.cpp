#include "core/StringList.h"

#include <algorithm>
#include <istream>
#include <iterator>
#include <numeric>
#include <ostream>
#include <sys/stat.h>

#include "base/Exceptions.h"
#include "base/ScriptMemory.h"
#include "platform/Files.h"

namespace korvex {

namespace {

// Raised before anything is allocated, so a wild size from a script fails
// cleanly instead of exhausting the machine.
void CheckListAllocation(std::int64_t count, std::uint64_t elementSize) {
    if (count < 0) throw EOutOfMemory("Out of memory: a negative size (" + std::to_string(count) + ")");
    if (elementSize != 0 && std::uint64_t(count) > MAX_LIST_BYTES / elementSize)
        throw EOutOfMemory("Out of memory: " +
                           (elementSize == 1 ? "a text of " + std::to_string(count) + " bytes"
                                             : "a list of " + std::to_string(count) + " entries") +
                           " is over the limit of one list (" + std::to_string(MAX_LIST_BYTES >> 20) + " MiB)");
}

// An entry as the scripts' memory counts it: its place and its text.
std::uint64_t ItemBytes(const std::string& s) { return sizeof(TStringItem) + s.size(); }

unsigned char UpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

bool IsBlank(unsigned char c) { return c <= ' '; }

std::size_t EqualsSign(const std::string& s) { return s.find('='); }

}  // namespace

// --- TPersistent --------------------------------------------------------------

void TPersistent::Assign(TPersistent* Source) {
    if (!Source) AssignError(nullptr);
    Source->AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& Dest) const { Dest.AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const {
    throw EConvertError("Cannot assign a " + (Source ? Source->ClassName() : std::string("nil")) + " to a " +
                        ClassName());
}

// --- TStringList --------------------------------------------------------------

TStringList::~TStringList() {
    // A handler must not see a list half destroyed.
    OnChange = nullptr;
    OnChanging = nullptr;
    if (FScriptMemory) RefundScriptMemory(FCounted);
}

void TStringList::CountAsScriptMemory() {
    if (FScriptMemory) return;
    std::uint64_t bytes = 0;
    for (const auto& item : FList) bytes += ItemBytes(item.FString);
    if (!ChargeScriptMemory(bytes)) throw EOutOfMemory("Out of memory: " + ScriptMemoryLimitText());
    FScriptMemory = true;
    FCounted = bytes;
}

void TStringList::Charge(std::uint64_t bytes) {
    if (!FScriptMemory) return;
    if (!ChargeScriptMemory(bytes)) throw EOutOfMemory("Out of memory: " + ScriptMemoryLimitText());
    FCounted += bytes;
}

void TStringList::Refund(std::uint64_t bytes) {
    if (!FScriptMemory) return;
    FCounted -= bytes;
    RefundScriptMemory(bytes);
}

void TStringList::Assign(TPersistent* Source) {
    auto* other = dynamic_cast<TStringList*>(Source);
    if (!other) return TPersistent::Assign(Source);
    if (other == this) return;
    Updating([&] {
        Clear();
        FDelimiter = other->FDelimiter;
        FQuoteChar = other->FQuoteChar;
        AddStrings(*other);
    });
}

void TStringList::Changing() {
    if (FUpdateCount == 0 && OnChanging) OnChanging(*this);
}

void TStringList::Changed() {
    if (FUpdateCount == 0 && OnChange) OnChange(*this);
}

void TStringList::BeginUpdate() {
    if (FUpdateCount == 0) Changing();
    ++FUpdateCount;
}

void TStringList::EndUpdate() {
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0) Changed();
}

void TStringList::CheckIndex(int Index) const {
    if (Index < 0 || Index >= Count()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

void TStringList::CheckNotSorted() const {
    if (FSorted) throw EListError("Operation not allowed on sorted list");
}

void TStringList::SetCapacity(int NewCapacity) {
    if (NewCapacity < Count())
        throw EListError("List capacity out of bounds (" + std::to_string(NewCapacity) + ")");
    CheckListAllocation(NewCapacity, sizeof(TStringItem));
    if (std::size_t(NewCapacity) >= FList.capacity()) {
        FList.reserve(std::size_t(NewCapacity));
        return;
    }
    std::vector<TStringItem> smaller;
    smaller.reserve(std::size_t(NewCapacity));
    std::move(FList.begin(), FList.end(), std::back_inserter(smaller));
    FList.swap(smaller);
}

int TStringList::CompareStrings(const std::string& S1, const std::string& S2) const {
    std::size_t n = std::min(S1.size(), S2.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char a = static_cast<unsigned char>(S1[i]), b = static_cast<unsigned char>(S2[i]);
        if (!FCaseSensitive) a = UpperAscii(a), b = UpperAscii(b);
        if (a != b) return a < b ? -1 : 1;
    }
    return S1.size() < S2.size() ? -1 : (S1.size() > S2.size() ? 1 : 0);
}

int TStringList::LowerBound(const std::string& S) const {
    auto it = std::lower_bound(FList.begin(), FList.end(), S, [this](const TStringItem& item, const std::string& s) {
        return CompareStrings(item.FString, s) < 0;
    });
    return int(it - FList.begin());
}

int TStringList::UpperBound(const std::string& S) const {
    auto it = std::upper_bound(FList.begin(), FList.end(), S, [this](const std::string& s, const TStringItem& item) {
        return CompareStrings(s, item.FString) < 0;
    });
    return int(it - FList.begin());
}

bool TStringList::Find(const std::string& S, int& Index) const {
    if (FSorted) {
        Index = LowerBound(S);
        return Index < Count() && CompareStrings(FList[std::size_t(Index)].FString, S) == 0;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(FList[std::size_t(i)].FString, S) == 0) {
            Index = i;
            return true;
        }
    Index = Count();
    return false;
}

int TStringList::IndexOf(const std::string& S) const {
    int index = -1;
    return Find(S, index) ? index : -1;
}

void TStringList::InsertItem(int Index, const std::string& S, THandle AObject) {
    CheckListAllocation(std::int64_t(FList.size()) + 1, sizeof(TStringItem));
    Charge(ItemBytes(S));
    try {
        Changing();
        FList.insert(FList.begin() + Index, TStringItem{S, AObject});
    } catch (...) {
        Refund(ItemBytes(S));
        throw;
    }
    Changed();
}

int TStringList::AddObject(const std::string& S, THandle AObject) {
    int index = Count();
    if (FSorted) {
        int found = 0;
        if (Find(S, found)) {
            if (FDuplicates == dupIgnore) return found;
            if (FDuplicates == dupError) throw EListError("String list does not allow duplicates");
            index = UpperBound(S);
        } else {
            index = found;
        }
    }
    InsertItem(index, S, AObject);
    return index;
}

void TStringList::AddStrings(const TStringList& Strings) {
    // A copy first: the source may be this list.
    std::vector<TStringItem> items = Strings.FList;
    Updating([&] {
        for (const auto& item : items) AddObject(item.FString, item.FObject);
    });
}

void TStringList::InsertObject(int Index, const std::string& S, THandle AObject) {
    CheckNotSorted();
    if (Index < 0 || Index > Count()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    InsertItem(Index, S, AObject);
}

void TStringList::Delete(int Index) {
    CheckIndex(Index);
    Changing();
    const std::uint64_t bytes = ItemBytes(FList[std::size_t(Index)].FString);
    FList.erase(FList.begin() + Index);
    Refund(bytes);
    Changed();
}

void TStringList::Clear() {
    if (FList.empty()) return;
    Changing();
    FList.clear();
    FList.shrink_to_fit();
    Refund(FCounted);
    Changed();
}

void TStringList::Exchange(int Index1, int Index2) {
    CheckNotSorted();
    CheckIndex(Index1);
    CheckIndex(Index2);
    Changing();
    std::swap(FList[std::size_t(Index1)], FList[std::size_t(Index2)]);
    Changed();
}

void TStringList::Move(int CurIndex, int NewIndex) {
    CheckNotSorted();
    if (CurIndex == NewIndex) return;
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    Changing();
    auto first = FList.begin();
    if (CurIndex < NewIndex)
        std::rotate(first + CurIndex, first + CurIndex + 1, first + NewIndex + 1);
    else
        std::rotate(first + NewIndex, first + CurIndex, first + CurIndex + 1);
    Changed();
}

std::string TStringList::Strings(int Index) const {
    CheckIndex(Index);
    return FList[std::size_t(Index)].FString;
}

void TStringList::SetStrings(int Index, const std::string& S) {
    CheckNotSorted();
    CheckIndex(Index);
    Changing();
    std::string& entry = FList[std::size_t(Index)].FString;
    const std::uint64_t before = entry.size();
    if (S.size() > before) Charge(S.size() - before);
    try {
        entry = S;
    } catch (...) {
        if (S.size() > before) Refund(S.size() - before);
        throw;
    }
    if (S.size() < before) Refund(before - S.size());
    Changed();
}

THandle TStringList::Objects(int Index) const {
    CheckIndex(Index);
    return FList[std::size_t(Index)].FObject;
}

void TStringList::SetObjects(int Index, THandle AObject) {
    CheckIndex(Index);
    Changing();
    FList[std::size_t(Index)].FObject = AObject;
    Changed();
}

std::string TStringList::Names(int Index) const {
    CheckIndex(Index);
    const std::string& s = FList[std::size_t(Index)].FString;
    std::size_t eq = EqualsSign(s);
    return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

int TStringList::IndexOfName(const std::string& Name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = FList[std::size_t(i)].FString;
        std::size_t eq = EqualsSign(s);
        if (eq != std::string::npos && CompareStrings(s.substr(0, eq), Name) == 0) return i;
    }
    return -1;
}

int TStringList::IndexOfObject(THandle AObject) const {
    for (int i = 0; i < Count(); ++i)
        if (FList[std::size_t(i)].FObject == AObject) return i;
    return -1;
}

std::string TStringList::Values(const std::string& Name) const {
    int i = IndexOfName(Name);
    if (i < 0) return {};
    const std::string& s = FList[std::size_t(i)].FString;
    return s.substr(EqualsSign(s) + 1);
}

void TStringList::SetValues(const std::string& Name, const std::string& Value) {
    int i = IndexOfName(Name);
    if (Value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    std::string entry = Name + "=" + Value;
    if (i < 0) {
        Add(entry);
    } else if (!FSorted) {
        SetStrings(i, entry);
    } else {
        // The new text may sort elsewhere: the entry moves, keeping its object.
        int other = IndexOf(entry);
        if (FDuplicates == dupError && other >= 0 && other != i)
            throw EListError("String list does not allow duplicates");
        THandle object = FList[std::size_t(i)].FObject;
        Updating([&] {
            Delete(i);
            AddObject(entry, object);
        });
    }
}

bool TStringList::Equals(const TStringList& Strings) const {
    if (Count() != Strings.Count()) return false;
    for (std::size_t i = 0; i < FList.size(); ++i)
        if (FList[i].FString != Strings.FList[i].FString) return false;
    return true;
}

// --- Text forms ---------------------------------------------------------------

std::string TStringList::Text() const {
    std::int64_t size = 0;
    for (const auto& item : FList) size += std::int64_t(item.FString.size()) + 1;
    CheckListAllocation(size, 1);
    std::string text;
    text.reserve(std::size_t(size));
    for (const auto& item : FList) {
        text += item.FString;
        text += '\n';
    }
    return text;
}

void TStringList::SetText(const std::string& Value) {
    Updating([&] {
        Clear();
        std::size_t p = 0, n = Value.size();
        while (p < n) {
            std::size_t start = p;
            while (p < n && Value[p] != '\n' && Value[p] != '\r') ++p;
            Add(Value.substr(start, p - start));
            if (p < n && Value[p] == '\r') ++p;
            if (p < n && Value[p] == '\n') ++p;
        }
    });
}

void TStringList::SetText(const char* Value) { SetText(std::string(Value ? Value : "")); }

std::string TStringList::JoinDelimited(char delimiter, char quote) const {
    if (FList.size() == 1 && FList[0].FString.empty()) return std::string(2, quote);
    auto needsQuotes = [&](const std::string& s) {
        return std::any_of(s.begin(), s.end(), [&](char c) {
            return IsBlank(static_cast<unsigned char>(c)) || c == quote || c == delimiter;
        });
    };
    std::int64_t size = 0;
    for (const auto& item : FList) {
        const std::string& s = item.FString;
        size += std::int64_t(s.size()) + 1;
        if (needsQuotes(s)) size += 2 + std::count(s.begin(), s.end(), quote);
    }
    CheckListAllocation(size, 1);
    std::string text;
    text.reserve(std::size_t(size));
    for (std::size_t i = 0; i < FList.size(); ++i) {
        const std::string& s = FList[i].FString;
        if (i) text += delimiter;
        if (!needsQuotes(s)) {
            text += s;
            continue;
        }
        text += quote;
        for (char c : s) {
            if (c == quote) text += quote;
            text += c;
        }
        text += quote;
    }
    return text;
}

void TStringList::SplitDelimited(const std::string& Value, char delimiter, char quote) {
    const std::size_t n = Value.size();
    std::size_t p = 0;
    auto skipBlanks = [&] {
        // A blank or control byte chosen as delimiter or quote keeps its role.
        while (p < n && IsBlank(static_cast<unsigned char>(Value[p])) && Value[p] != delimiter && Value[p] != quote)
            ++p;
    };
    Updating([&] {
        Clear();
        skipBlanks();
        while (p < n) {
            std::string item;
            if (Value[p] == quote) {
                ++p;
                while (p < n) {
                    if (Value[p] == quote) {
                        if (p + 1 < n && Value[p + 1] == quote) {
                            item += quote;
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    item += Value[p++];
                }
            } else {
                std::size_t start = p;
                while (p < n && !IsBlank(static_cast<unsigned char>(Value[p])) && Value[p] != delimiter) ++p;
                item = Value.substr(start, p - start);
            }
            Add(item);
            skipBlanks();
            if (p < n && Value[p] == delimiter) {
                ++p;
                if (p == n) Add(std::string());
                skipBlanks();
            }
        }
    });
}

std::string TStringList::CommaText() const { return JoinDelimited(',', '"'); }

void TStringList::SetCommaText(const std::string& Value) { SplitDelimited(Value, ',', '"'); }

// --- Order --------------------------------------------------------------------

void TStringList::SortItems() {
    std::stable_sort(FList.begin(), FList.end(), [this](const TStringItem& a, const TStringItem& b) {
        return CompareStrings(a.FString, b.FString) < 0;
    });
}

void TStringList::Sort() {
    if (FSorted || FList.size() < 2) return;
    Changing();
    SortItems();
    Changed();
}

void TStringList::CustomSort(const TStringListSortCompare& Compare) {
    if (FSorted || FList.size() < 2 || !Compare) return;
    // The compare sees the list as it was: the order is worked out on indexes
    // and applied once at the end.
    std::vector<int> order(FList.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Compare(*this, a, b) < 0; });
    if (order.size() != FList.size()) throw EListError("List changed while being sorted");
    Changing();
    std::vector<TStringItem> sorted;
    sorted.reserve(FList.size());
    for (int i : order) sorted.push_back(std::move(FList[std::size_t(i)]));
    FList.swap(sorted);
    Changed();
}

void TStringList::SetSorted(bool Value) {
    if (Value == FSorted) return;
    if (Value) Sort();
    FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
    if (Value == FCaseSensitive) return;
    FCaseSensitive = Value;
    // A sorted list stays sorted in the new order, so Find stays right.
    if (FSorted && FList.size() > 1) {
        Changing();
        SortItems();
        Changed();
    }
}

// --- Files and streams --------------------------------------------------------

void TStringList::LoadFromFile(const std::string& FileName) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) CheckListAllocation(st.st_size, 1);
    SetText(platform::ReadWholeFile(FileName));
}

void TStringList::SaveToFile(const std::string& FileName) const {
    mode_t mask = ::umask(0);
    ::umask(mask);
    platform::WriteFileReplacing(FileName, Text(), 0666 & ~mask, false);
}

void TStringList::LoadFromStream(std::istream& Stream) {
    std::string text;
    char buffer[65536];
    while (Stream.read(buffer, sizeof buffer) || Stream.gcount() > 0) {
        CheckListAllocation(std::int64_t(text.size()) + Stream.gcount(), 1);
        text.append(buffer, std::size_t(Stream.gcount()));
    }
    SetText(text);
}

void TStringList::SaveToStream(std::ostream& Stream) const {
    std::string text = Text();
    Stream.write(text.data(), std::streamsize(text.size()));
    if (!Stream) throw EWriteError("Stream write error");
}

}  // namespace korvex
