// Command tables: a class's commands, their parameter counts, the replies to
// a wrong count, its help rows and the settings lines of its properties come
// from one static table of rows, read by one dispatcher, one help builder
// and one settings builder. The "all" walk of every list is here too.
//
// A class writes its table as a constexpr array of TCommand<Class> in its
// .cpp, inside a nested struct so that the rows may name private members,
// and checks it with static_assert(WellFormed(...)):
//
//     struct TThing::TTable {
//         static constexpr TCommand<TThing> Rows[] = {
//             {.Words = "status", .Help = {"Status", "Query status"}, .Run = &TThing::Status},
//             {.Words = "port", .Count = AtMost(1, "Bad param count"), .Help = {"Port [port]", "Get or set the port"},
//              .Run = &TThing::PortCommand, .Saved = &TThing::SavedPort, .SaveAt = 1},
//         };
//         static_assert(WellFormed(Rows));
//     };
//     std::string TThing::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
//         if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
//         ... the inherited Run ...
//     }
//
// Contract: the table is data and takes no lock; Dispatch runs the handler on
// the calling thread with whatever locks the caller holds (for tree objects,
// the global command lock). Rows never outlive their program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/TObject.h"
#include "core/StringFunctions.h"

namespace korvex {

// One command as a Run receives it.
struct TCall {
    const TStringArray& Cmd;     // the path from the word that chose the row on
    const TStringArray& Params;  // the parameters, quotes removed
    const std::string& ParamStr;  // the raw text after the command word
    std::string Word() const { return Cmd.empty() ? std::string() : Cmd[0]; }
    TStringArray Rest() const { return RemoveFirst(Cmd); }
};

// How much of the path a row claims.
enum class TReach : unsigned char {
    Single,  // the path is the row's word and nothing else
    First,   // the path begins with the row's word; the rest is the row's business
};

inline constexpr std::size_t kAnyCount = static_cast<std::size_t>(-1);

// The parameter counts a row takes and what it answers outside them.
struct TParams {
    std::size_t Min = 0;
    std::size_t Max = kAnyCount;
    const char* TooFew = nullptr;
    const char* TooMany = nullptr;
};
constexpr TParams AtMost(std::size_t max, const char* reply) { return {0, max, nullptr, reply}; }
constexpr TParams AtLeast(std::size_t min, const char* reply) { return {min, kAnyCount, reply, nullptr}; }
constexpr TParams Between(std::size_t min, std::size_t max, const char* tooFew, const char* tooMany) {
    return {min, max, tooFew, tooMany};
}
constexpr TParams Exactly(std::size_t count, const char* reply) { return {count, count, reply, reply}; }

// A help row: the command column and the description. "{type}" in the
// description becomes the object's TypeName.
struct THelp {
    const char* Command = nullptr;  // none: the row has no help line
    const char* Text = "";
};

// A member pointer that knows whether it was given: the compiler's checks of
// a table may not compare member pointers themselves (not under -fsanitize).
template <class TPtr>
struct TMember {
    TPtr Ptr = nullptr;
    bool Given = false;
    constexpr TMember() = default;
    constexpr TMember(TPtr ptr) : Ptr(ptr), Given(true) {}  // NOLINT: rows name members directly
};

template <class T>
struct TCommand {
    // Words that reach the row, lower case, separated by one blank ("destroy close").
    // Empty for a row that only adds help lines.
    const char* Words = "";
    TReach Reach = TReach::First;
    // Also reached by the empty path (the object itself).
    bool Bare = false;
    TParams Count = {};
    THelp Help = {};
    // The answer of "help <word>" ("{type}" as in Help).
    const char* Detail = nullptr;
    // The row exists only while this holds: it is neither reached, nor shown,
    // nor saved otherwise.
    TMember<bool (T::*)() const> When = {};
    // Its help line shows only while this holds (default: When).
    TMember<bool (T::*)() const> HelpWhen = {};
    TMember<std::string (T::*)(const TCall&)> Run = {};
    // Help lines computed at the time (the kinds of a list, say), after Help.
    TMember<std::string (T::*)()> MoreHelp = {};
    // The property's settings line after "<path>." ("TimeStamp enable"); an
    // empty answer writes no line.
    TMember<std::string (T::*)()> Saved = {};
    // Settings text written as it is (a sub-object's lines).
    TMember<std::string (T::*)()> SavedText = {};
    // Place among the settings lines, from 1; 0 for a row that saves nothing.
    int SaveAt = 0;
};

namespace table_detail {

bool HasWord(const char* words, const std::string& word);
bool Exactly(const char* words, const std::string& word);
// `text` with every "{type}" replaced by `type`.
std::string WithType(const char* text, const std::string& type);
// The reply to a count outside the row's range, or nothing.
std::optional<std::string> WrongCount(const TParams& count, std::size_t given);

constexpr bool WordsWellFormed(const char* words) {
    bool wordStart = true;
    for (const char* p = words; *p; ++p) {
        const char c = *p;
        if (c == ' ') {
            if (wordStart) return false;  // empty word
            wordStart = true;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '[' || c == ']';
        if (!ok) return false;
        wordStart = false;
    }
    return *words == '\0' || !wordStart;
}

constexpr bool SameWord(const char* a, const char* aEnd, const char* b, const char* bEnd) {
    if (aEnd - a != bEnd - b) return false;
    for (; a != aEnd; ++a, ++b)
        if (*a != *b) return false;
    return true;
}

constexpr const char* WordEnd(const char* p) {
    while (*p && *p != ' ') ++p;
    return p;
}

// Whether any word of `a` is also a word of `b`.
constexpr bool ShareAWord(const char* a, const char* b) {
    for (const char* p = a; *p;) {
        const char* pe = WordEnd(p);
        for (const char* q = b; *q;) {
            const char* qe = WordEnd(q);
            if (SameWord(p, pe, q, qe)) return true;
            q = *qe ? qe + 1 : qe;
        }
        p = *pe ? pe + 1 : pe;
    }
    return false;
}

}  // namespace table_detail

// Checks what the compiler can: words in lower case, one row per word (among
// rows that are always there), counts in order with their replies, settings
// places given once and with something to save, help-only rows that show
// something.
template <class T, std::size_t N>
constexpr bool WellFormed(const TCommand<T> (&rows)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        const TCommand<T>& row = rows[i];
        if (!table_detail::WordsWellFormed(row.Words)) return false;
        const bool reached = *row.Words != '\0' || row.Bare;
        if (row.Run.Given != reached) return false;
        if (!row.Run.Given && !row.Help.Command && !row.MoreHelp.Given && !row.Saved.Given && !row.SavedText.Given)
            return false;
        if (row.Count.Min > row.Count.Max) return false;
        if (row.Count.Min > 0 && !row.Count.TooFew) return false;
        if (row.Count.Max != kAnyCount && !row.Count.TooMany) return false;
        if ((row.SaveAt > 0) != (row.Saved.Given || row.SavedText.Given)) return false;
        for (std::size_t j = i + 1; j < N; ++j) {
            const TCommand<T>& other = rows[j];
            if (row.SaveAt > 0 && row.SaveAt == other.SaveAt) return false;
            const bool always = row.Run.Given && other.Run.Given && !row.When.Given && !other.When.Given;
            if (always && table_detail::ShareAWord(row.Words, other.Words)) return false;
            if (always && row.Bare && other.Bare) return false;
        }
    }
    return true;
}

// Whether the row answers this path.
template <class T>
bool Reaches(const TCommand<T>& row, const TStringArray& cmd) {
    if (cmd.empty()) return row.Bare;
    if (row.Reach == TReach::Single && cmd.size() != 1) return false;
    return table_detail::HasWord(row.Words, cmd[0]);
}

// Runs the first row that the path reaches and that exists now; nothing when
// none does (the caller goes on with its inherited commands). A count outside
// the row's range answers the row's reply instead of running it.
template <class T, std::size_t N>
std::optional<std::string> Dispatch(T& self, const TCommand<T> (&rows)[N], const TCall& call) {
    for (const TCommand<T>& row : rows) {
        if (!row.Run.Given || !Reaches(row, call.Cmd)) continue;
        if (row.When.Given && !(self.*row.When.Ptr)()) continue;
        if (auto reply = table_detail::WrongCount(row.Count, call.Params.size())) return reply;
        return (self.*row.Run.Ptr)(call);
    }
    return std::nullopt;
}

// Whether a row of the table is reached by the word, whether or not the row
// exists now.
template <class T, std::size_t N>
bool TableHasWord(const TCommand<T> (&rows)[N], const std::string& word) {
    for (const TCommand<T>& row : rows)
        if (table_detail::HasWord(row.Words, word)) return true;
    return false;
}

// The table's help lines in table order, the command column `width` wide.
template <class T, std::size_t N>
std::string HelpOf(T& self, const TCommand<T> (&rows)[N], const std::string& type = {}, std::size_t width = 31) {
    std::string help;
    for (const TCommand<T>& row : rows) {
        const auto& shown = row.HelpWhen.Given ? row.HelpWhen : row.When;
        if (shown.Given && !(self.*shown.Ptr)()) continue;
        if (row.Help.Command) help += HelpLine(row.Help.Command, table_detail::WithType(row.Help.Text, type), width);
        if (row.MoreHelp.Given) help += (self.*row.MoreHelp.Ptr)();
    }
    return help;
}

// The answer of "help <word>" from the table (the word as given, lower case);
// nothing when no row has one.
template <class T, std::size_t N>
std::optional<std::string> DetailOf(const TCommand<T> (&rows)[N], const std::string& word, const std::string& type = {}) {
    for (const TCommand<T>& row : rows)
        if (row.Detail && table_detail::Exactly(row.Words, word)) return table_detail::WithType(row.Detail, type);
    return std::nullopt;
}

// The settings lines of the table's properties in their order: "<path>." and
// the saved text of each, then line feed; sub-object texts as they are.
template <class T, std::size_t N>
std::string SettingsOf(T& self, const TCommand<T> (&rows)[N], const std::string& path) {
    std::string settings;
    int last = 0;
    for (;;) {
        const TCommand<T>* next = nullptr;
        for (const TCommand<T>& row : rows)
            if (row.SaveAt > last && (!next || row.SaveAt < next->SaveAt)) next = &row;
        if (!next) return settings;
        last = next->SaveAt;
        if (next->When.Given && !(self.*next->When.Ptr)()) continue;
        if (next->Saved.Given) {
            const std::string line = (self.*next->Saved.Ptr)();
            if (!line.empty()) settings += path + "." + line + SeparatorChar;
        }
        if (next->SavedText.Given) settings += (self.*next->SavedText.Ptr)();
    }
}

// A help row that a registry holds (a kind's row in its list's help): the
// command column, the description, and its place among the registry's rows.
struct THelpRow {
    std::string Command;  // empty: no row
    std::string Text;
    int Order = 0;
};

// A list's member by the path's first word: the member of that name, else
// the one of the id in square brackets ("[3]") runs the rest of the path;
// an id that no member has answers `idLabel`, the id and " not found".
// Nothing when the word is neither a member's name nor an id.
template <class TByName, class TById>
std::optional<std::string> RunMember(const TCall& call, TByName byName, TById byId, const char* idLabel) {
    const std::string& word = call.Cmd.at(0);
    if (auto* member = byName(word)) return member->Run(call.Rest(), call.Params, call.ParamStr);
    const int id = ParseSquareBracketedNumber(word);
    if (id == -1) return std::nullopt;
    if (auto* member = byId(id)) return member->Run(call.Rest(), call.Params, call.ParamStr);
    return idLabel + std::to_string(id) + " not found";
}

// The first two rows of every help table.
std::string HelpHeader(std::size_t width = 31);

// The heading of one entry of an "all" walk: "[id] name" and a line feed.
std::string AllHeading(int id, const std::string& name);

// The "all" walk: for each handle of the snapshot, in its order, whose object
// still lives and still `belongs`, the text `entry` makes of it (AllEntry).
// An object that an earlier entry's command freed is skipped; the walk ends
// when `owner` (a handle, 0 for none) is freed by one of them.
//
// Call it with what keeps the objects alive (the global command lock); take
// the snapshot under the owner's own lock and walk without it, so that the
// commands may change the list.
template <class TItem, class TBelongs, class TEntry>
std::string RunOnAll(const std::vector<THandle>& snapshot, THandle owner, TBelongs belongs, TEntry entry) {
    std::string all;
    for (THandle handle : snapshot) {
        if (owner && !TObject::Resolve(owner)) break;
        TItem* item = TObject::ResolveAs<TItem>(handle);
        if (!item || !belongs(*item)) continue;
        all += entry(*item);
    }
    return all;
}

// One entry of the walk: the heading, taken before the command runs (which
// may free the object), the command's answer indented by four blanks, an
// empty line.
template <class TRun>
std::string AllEntry(int id, const std::string& name, TRun run) {
    std::string entry = AllHeading(id, name);
    entry += IndentLines(run(), 4);
    entry += SeparatorChar;
    return entry;
}

}  // namespace korvex
