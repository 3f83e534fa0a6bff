#include "core/Masking.h"

#include <algorithm>
#include <mutex>

#include "core/Alias.h"
#include "core/Command.h"
#include "core/Reader.h"
#include "core/StringFunctions.h"
#include "core/Writer.h"

namespace korvex {

namespace {

// ------------------------------------------------------------ what is a password
//
// The one table of it: every rule below asks these.

// A name that holds one of these (any case) names a password: a command
// ("input.x.password"), a variable ("RconPassword"), a game's setting
// ("rcon_password", "sv_password", "g_password").
constexpr const char* kPasswordNameParts[] = {"password"};

// Commands whose parameters, from the one given on (counted from 0), are a
// command line that runs now or later (a branch, a variable that a trigger
// runs, an alias, a timer's command): its passwords are masked as the line's
// own. The keywords count as the first word of the path, the others as its
// last words.
struct TInnerCommand {
    const char* Path;  // lower case, words separated by points
    std::size_t First;
    bool Keyword;
};
constexpr TInnerCommand kInnerCommands[] = {
    {"if", 1, true},           {"ifn", 1, true},          {"ifnot", 1, true},
    {"var.set", 1, false},     {"var.add", 1, false},     {"var.attach", 1, false},
    {"var.eval", 1, false},    {"alias.set", 1, false},   {"alias.add", 1, false},
    {"lalias.set", 1, false},  {"lalias.add", 1, false},  {"timer.add", 3, false},
    {"loadillegalfiles", 0, false},
};

// The path words of the commands that send a game server a console line;
// the line's settings that name a password are masked.
constexpr const char* kGameConsoleCommands[] = {"rcon", "rconnb"};
// Console words of the games that set the setting named next ("set
// sv_password x").
constexpr const char* kGameSetWords[] = {"set", "seta", "sets", "setu"};

// Variable commands: a variable whose name names a password has its value masked.
constexpr const char* kVariableCommands[] = {"var", "set", "add", "attach", "eval"};

// The commands whose answers are dumps, masked line by line: a settings
// dump's lines are commands, each logged as a received line would be; a
// listing's are "name"="value" pairs, a value that holds a command (a
// trigger's, an alias's) masked as one.
constexpr const char* kSettingsDump = "settings";
constexpr const char* kListings[] = {"var.list", "alias.list", "lalias.list"};

// Variables whose value is a command line that runs later, set by their
// own name ("gs.s1.OnStatus <command>"): every trigger is named "On" and its
// event, and a timer runs its "Command".
constexpr const char* kTriggerNamePrefix = "on";
constexpr const char* kCommandVariables[] = {"command"};

// Nested command lines deeper than this are masked whole.
constexpr int kMaxInnerDepth = 8;

template <std::size_t N>
bool OneOf(const char* const (&words)[N], const std::string& word) {
    return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return word == w; });
}

// `word` is lower case.
bool HoldsCommandLine(const std::string& word) {
    return (word.size() > 2 && word.compare(0, 2, kTriggerNamePrefix) == 0) || OneOf(kCommandVariables, word);
}

// ------------------------------------------------------------ the registry

struct TCommandPassword {
    TStringArray Path;  // lower case
    std::size_t Index;
};

std::mutex gCommandPasswordsMutex;

std::vector<TCommandPassword>& CommandPasswords() {
    static auto* passwords = new std::vector<TCommandPassword>;
    return *passwords;
}

std::string Bare(const std::string& word) { return LowerCaseAscii(TrimWSQuoteStr(word)); }

bool EndsWith(const TStringArray& words, const TStringArray& tail) {
    if (tail.size() > words.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (words[words.size() - tail.size() + i] != tail[i]) return false;
    return true;
}

std::string MaskedLine(const std::string& line, int depth);
bool LineNamesPassword(const std::string& line, int depth);

// ------------------------------------------------------------ game console lines

// A game's console line (what "rcon" sends) preceded by the words `lead`
// (path words after "rcon"): the value of a setting that names a password
// masked. `named` tells whether the line names such a setting (a read shows
// its value). A ";" between commands never gets here: the interpreter splits
// the daemon's line there first.
std::string MaskedConsoleLine(const TStringArray& lead, const std::string& text, bool& named) {
    // The games split their console lines at every blank and control
    // character ("rcon_password<TAB>x" sets it), the interpreter only at
    // blanks: the words are found as the game finds them.
    std::string spaced = text;
    for (char& c : spaced)
        if (static_cast<unsigned char>(c) < ' ') c = ' ';
    const std::vector<TSpan> spans = CommandWords(spaced);
    TStringArray words = lead;
    for (const TSpan& s : spans) words.push_back(Bare(spaced.substr(s.Begin, s.End - s.Begin)));
    const std::size_t setting = words.size() > 1 && OneOf(kGameSetWords, words[0]) ? 1 : 0;
    named = words.size() > setting && IsPasswordName(words[setting]);
    // Keep the line up to the setting's name; the value goes.
    const std::size_t keep = setting + 1 > lead.size() ? setting + 1 - lead.size() : 0;
    if (!named || keep >= spans.size()) return text;
    return (keep == 0 ? std::string() : text.substr(0, spans[keep - 1].End) + " ") + kPasswordMask;
}

// ------------------------------------------------------------ one command

// One command of a line, split as the interpreter splits it, with the words
// that are to be masked.
class TMaskedCommand {
public:
    TMaskedCommand(const std::string& command, int depth) : FCommand(command), FDepth(depth), FSpans(CommandWords(command)) {
        for (const TSpan& s : FSpans) FWords.push_back(command.substr(s.Begin, s.End - s.Begin));
        FMasked.assign(FWords.size(), false);
        if (!FWords.empty()) {
            FPath = CommandPath(FWords[0]);
            for (auto& word : FPath) word = LowerCaseAscii(word);
        }
        FInnerFirst = InnerFirstWord();
    }

    bool NamesPassword() {
        if (FWords.empty()) return false;
        Masked();
        if (FChanged || FNamesSetting) return true;
        // A read: "gs.s1.rconpassword", "var.rconpassword.noquotes", "var rconpassword".
        for (const std::string& word : FPath)
            if (IsPasswordName(word)) return true;
        if (!FPath.empty() && FPath.back() == "var" && FWords.size() > 1 && IsPasswordName(Bare(FWords[1]))) return true;
        // A branch or a stored command that reads one.
        const std::size_t first = FInnerFirst;
        return first < FWords.size() && (FDepth >= kMaxInnerDepth || LineNamesPassword(InnerText(first), FDepth + 1));
    }

    bool DumpsSettings() {
        if (FWords.empty()) return false;
        if (!FPath.empty() && FPath.back() == kSettingsDump) return true;
        static const auto* listings = [] {
            auto* split = new std::vector<TStringArray>;
            for (const char* listing : kListings) split->push_back(Explode(listing, '.', '"'));
            return split;
        }();
        for (const TStringArray& listing : *listings)
            if (EndsWith(FPath, listing)) return true;
        const std::size_t first = FInnerFirst;
        if (first >= FWords.size() || FDepth >= kMaxInnerDepth) return false;
        const std::string inner = InnerText(first);
        for (const TSpan& piece : CommandPieces(inner))
            if (TMaskedCommand(inner.substr(piece.Begin, piece.End - piece.Begin), FDepth + 1).DumpsSettings()) return true;
        return false;
    }

    std::string Masked() {
        if (FWords.empty()) return FCommand;
        if (FDone) return FResult;
        FDone = true;
        MaskFor(FPath, 1, true);
        // "log add ..." is no command, but a slip of the point must not
        // leak the password either.
        if (FWords.size() > 1 && Bare(FWords[1]) == "add") {
            TStringArray longer = FPath;
            longer.push_back("add");
            MaskFor(longer, 2, false);
        }
        MaskConsoleLine();
        MaskInner();
        MaskAliasCall();
        FResult = FChanged ? Rebuilt() : FCommand;
        return FResult;
    }

private:
    // The rules for the path, its parameters starting at word `first`.
    void MaskFor(const TStringArray& path, std::size_t first, bool byName) {
        const std::string last = path.empty() ? std::string() : path.back();
        if (byName) {
            if (IsPasswordName(last)) {
                MaskFrom(first);
                return;
            }
            // A variable whose name names a password (a game server's rcon
            // password, for one) set through a variable command.
            if (OneOf(kVariableCommands, last) && FWords.size() > first + 1 && IsPasswordName(Bare(FWords[first])))
                MaskFrom(first + 1);
            for (const auto& registered : Registered())
                if (EndsWith(path, registered.Path) || EndsWith(registered.Path, path)) Mask(first + registered.Index, {});
        }
        // "add" of a writer or an input: the kind's own password parameters.
        if (last == "add" && FWords.size() > first + 1) {
            const std::string kind = Bare(FWords[first + 1]);
            for (const auto& param : WriterKindPasswords(kind)) Mask(first + param.Index, param.Mask);
            for (const auto& param : ReaderKindPasswords(kind)) Mask(first + param.Index, param.Mask);
        }
    }

    // "gs.s1.rcon rcon_password x", "gs.s1.rcon.set sv_password x".
    void MaskConsoleLine() {
        const auto rcon = std::find_if(FPath.begin(), FPath.end(), [](const std::string& w) { return OneOf(kGameConsoleCommands, w); });
        if (rcon == FPath.end() || FWords.size() < 2 || AnyMaskedFrom(1)) return;
        const TStringArray lead(rcon + 1, FPath.end());
        const std::string text = FCommand.substr(FSpans[1].Begin, FSpans.back().End - FSpans[1].Begin);
        bool named = false;
        const std::string masked = MaskedConsoleLine(lead, text, named);
        FNamesSetting = FNamesSetting || named;
        if (masked != text) ReplaceFrom(1, masked);
    }

    // The command line inside a branch or a stored command, masked as a line.
    void MaskInner() {
        const std::size_t first = FInnerFirst;
        if (first >= FWords.size() || AnyMaskedFrom(first)) return;
        if (FDepth >= kMaxInnerDepth) {
            MaskFrom(first);
            return;
        }
        const std::string inner = InnerText(first);
        const std::string masked = MaskedLine(inner, FDepth + 1);
        if (masked == inner) return;
        // One quoted word stays one quoted word.
        const bool quoted = first + 1 == FWords.size() && !FWords[first].empty() && FWords[first][0] == '"';
        ReplaceFrom(first, quoted ? "\"" + masked + "\"" : masked);
    }

    // "setpw x", the alias "setpw" being "gs.s1.rconpassword": the call's
    // parameters are masked when what it runs would show them masked. The
    // aliases are read only holding the global command lock (they may be
    // freed without it); a line logged without it keeps its own words.
    void MaskAliasCall() {
        if (FPath.size() != 1 || FWords.size() < 2 || AnyMaskedFrom(1) || FDepth >= kMaxInnerDepth) return;
        if (!GlobalCommandLock().HeldByCurrentThread()) return;
        TAlias* aliases = GetGlobalAlias();
        if (!aliases || !aliases->HasName(FWords[0])) return;
        const std::string runs = aliases->GetPair(FWords[0]) + " " + InnerText(1);
        if (MaskedLine(runs, FDepth + 1) != runs) MaskFrom(1);
    }

    // The word where the command line of a command that runs one begins;
    // past the end when the command runs none.
    std::size_t InnerFirstWord() const {
        static const auto* paths = [] {
            auto* split = new std::vector<TStringArray>;
            for (const TInnerCommand& inner : kInnerCommands) split->push_back(Explode(inner.Path, '.', '"'));
            return split;
        }();
        for (std::size_t i = 0; i < std::size(kInnerCommands); ++i) {
            const TStringArray& path = (*paths)[i];
            const bool matches = kInnerCommands[i].Keyword ? !FPath.empty() && FPath[0] == path[0] : EndsWith(FPath, path);
            if (matches) return kInnerCommands[i].First + 1;
        }
        // A trigger or a timer's command set by its name, directly or
        // through "var <name> <command>".
        if (!FPath.empty() && HoldsCommandLine(FPath.back())) return 1;
        if (!FPath.empty() && FPath.back() == "var" && FWords.size() > 2 && HoldsCommandLine(Bare(FWords[1]))) return 2;
        return FWords.size();
    }

    // The inner line as the interpreter runs it: the words without their
    // quotes, joined by blanks.
    std::string InnerText(std::size_t first) const {
        TStringArray words;
        for (std::size_t i = first; i < FWords.size(); ++i) words.push_back(TrimWSQuoteStr(FWords[i]));
        return Implode(words, " ");
    }

    static std::vector<TCommandPassword> Registered() {
        std::lock_guard<std::mutex> lock(gCommandPasswordsMutex);
        return CommandPasswords();
    }

    bool AnyMaskedFrom(std::size_t first) const {
        for (std::size_t i = first; i < FWords.size(); ++i)
            if (FMasked[i] || FWords[i] != FCommand.substr(FSpans[i].Begin, FSpans[i].End - FSpans[i].Begin)) return true;
        // A replaced tail reaches the end.
        return FTailFrom < FWords.size();
    }

    void MaskFrom(std::size_t first) {
        for (std::size_t i = first; i < FWords.size(); ++i) FMasked[i] = FChanged = true;
    }

    // The words from `first` on become `text`.
    void ReplaceFrom(std::size_t first, std::string text) {
        FTailFrom = first;
        FTail = std::move(text);
        FChanged = true;
    }

    void Mask(std::size_t index, const std::function<std::string(const std::string&)>& mask) {
        if (index >= FWords.size() || FMasked[index]) return;
        if (!mask) {
            FMasked[index] = FChanged = true;
            return;
        }
        // The word as the command reads it, its parts masked.
        const std::string bare = TrimWSQuoteStr(FWords[index]);
        const std::string masked = mask(bare);
        if (masked == bare) return;
        FWords[index] = masked;
        FChanged = true;
    }

    std::string Rebuilt() const {
        std::string out;
        std::size_t pos = 0;
        const std::size_t end = std::min(FTailFrom, FWords.size());
        for (std::size_t i = 0; i < end; ++i) {
            out.append(FCommand, pos, FSpans[i].Begin - pos);
            out += FMasked[i] ? std::string(kPasswordMask) : FWords[i];
            pos = FSpans[i].End;
        }
        if (end < FWords.size()) {
            out.append(FCommand, pos, FSpans[end].Begin - pos);
            out += FTail;
            pos = FSpans.back().End;
        }
        out.append(FCommand, pos, std::string::npos);
        return out;
    }

    std::string FCommand;
    int FDepth;
    std::vector<TSpan> FSpans;
    TStringArray FWords;
    TStringArray FPath;  // lower case
    std::vector<bool> FMasked;
    std::size_t FInnerFirst = 0;  // where the command line it runs begins (InnerFirstWord)
    std::size_t FTailFrom = static_cast<std::size_t>(-1);
    std::string FTail;
    bool FChanged = false;
    bool FNamesSetting = false;  // a game console line names a password setting
    bool FDone = false;
    std::string FResult;
};

std::string MaskedLine(const std::string& line, int depth) {
    std::string out;
    std::size_t pos = 0;
    for (const TSpan& piece : CommandPieces(line)) {
        out.append(line, pos, piece.Begin - pos);
        out += TMaskedCommand(line.substr(piece.Begin, piece.End - piece.Begin), depth).Masked();
        pos = piece.End;
    }
    out.append(line, pos, std::string::npos);
    return out;
}

// The texts between a back-quote and an apostrophe: commands that a
// substituting run (a trigger, an alias) runs first.
TStringArray NestedCommands(const std::string& line) {
    TStringArray nested;
    std::size_t open = line.find('`');
    while (open != std::string::npos) {
        const std::size_t close = line.find('\'', open + 1);
        if (close == std::string::npos) break;
        nested.push_back(line.substr(open + 1, close - open - 1));
        open = line.find('`', close + 1);
    }
    return nested;
}

// The line with the commands between back-quotes and apostrophes masked too:
// a stored trigger or alias runs them.
std::string MaskedNested(const std::string& line, int depth) {
    if (depth >= kMaxInnerDepth) return line;
    std::string out;
    std::size_t pos = 0;
    std::size_t open = line.find('`');
    while (open != std::string::npos) {
        const std::size_t close = line.find('\'', open + 1);
        if (close == std::string::npos) break;
        out.append(line, pos, open + 1 - pos);
        const std::string inner = line.substr(open + 1, close - open - 1);
        out += MaskedNested(MaskedLine(inner, depth + 1), depth + 1);
        pos = close;
        open = line.find('`', close + 1);
    }
    out.append(line, pos, std::string::npos);
    return out;
}

bool LineNamesPassword(const std::string& line, int depth) {
    for (const TSpan& piece : CommandPieces(line))
        if (TMaskedCommand(line.substr(piece.Begin, piece.End - piece.Begin), depth).NamesPassword()) return true;
    if (depth >= kMaxInnerDepth) return false;
    for (const std::string& nested : NestedCommands(line))
        if (LineNamesPassword(nested, depth + 1)) return true;
    return false;
}

// ------------------------------------------------------------ answers

thread_local bool tOutsideAnswer = false;
thread_local bool tPasswordAnswer = false;
thread_local int tNotesOpen = 0;

}  // namespace

std::string MaskPasswords(const std::string& line) { return MaskedNested(MaskedLine(line, 0), 0); }

bool NamesPassword(const std::string& line) { return LineNamesPassword(line, 0); }

TAnswerMask AnswerMask(const std::string& line) {
    bool dumps = false;
    for (const TSpan& piece : CommandPieces(line)) {
        TMaskedCommand command(line.substr(piece.Begin, piece.End - piece.Begin), 0);
        if (command.NamesPassword()) return TAnswerMask::Whole;
        dumps = dumps || command.DumpsSettings();
    }
    for (const std::string& nested : NestedCommands(line))
        if (LineNamesPassword(nested, 1)) return TAnswerMask::Whole;
    return dumps ? TAnswerMask::ByLine : TAnswerMask::None;
}

namespace {

// One line of a dump as the log shows it.
std::string MaskedDumpLine(const std::string& line) {
    const std::size_t open = line.find_first_not_of(' ');
    const std::size_t pair = open == std::string::npos || line[open] != '"' ? std::string::npos : line.find("\"=\"", open + 1);
    if (pair == std::string::npos || line.size() < pair + 4 || line.back() != '"') return MaskPasswords(line);
    const std::string name = line.substr(open + 1, pair - open - 1);
    const std::string value = line.substr(pair + 3, line.size() - pair - 4);
    return line.substr(0, pair + 3) + (IsPasswordName(name) ? std::string(kPasswordMask) : MaskPasswords(value)) + "\"";
}

}  // namespace

std::string MaskedAnswer(const std::string& answer, TAnswerMask how) {
    switch (how) {
        case TAnswerMask::None: return answer;
        case TAnswerMask::Whole: return kPasswordMask;
        case TAnswerMask::ByLine: break;
    }
    std::string out;
    std::size_t begin = 0;
    while (begin <= answer.size()) {
        std::size_t end = answer.find('\n', begin);
        if (end == std::string::npos) end = answer.size();
        out += MaskedDumpLine(answer.substr(begin, end - begin));
        if (end < answer.size()) out += '\n';
        begin = end + 1;
    }
    return out;
}

void RegisterCommandPassword(const std::string& path, std::size_t index) {
    TStringArray words = Explode(LowerCaseAscii(path), '.', '"');
    std::lock_guard<std::mutex> lock(gCommandPasswordsMutex);
    for (const auto& known : CommandPasswords())
        if (known.Path == words && known.Index == index) return;
    CommandPasswords().push_back({std::move(words), index});
}

std::string MaskedReason(std::string text, const std::string& password) {
    static constexpr std::size_t kMaxReason = 200;
    const std::size_t lineEnd = text.find_first_of("\r\n");
    if (lineEnd != std::string::npos) text.erase(lineEnd);
    if (!password.empty()) text = StrRep(text, password, kPasswordMask);
    if (text.size() > kMaxReason) text = text.substr(0, kMaxReason) + "...";
    // The peer's own text: one printable line.
    return PrintableText(text);
}

bool IsPasswordName(const std::string& name) {
    const std::string lower = LowerCaseAscii(name);
    return std::any_of(std::begin(kPasswordNameParts), std::end(kPasswordNameParts),
                       [&](const char* part) { return lower.find(part) != std::string::npos; });
}

void NoteShownValue(const std::string& name, const std::string& value) {
    if (IsPasswordName(name) || NamesPassword(value)) NotePasswordAnswer();
}

void NoteOutsideAnswer() { tOutsideAnswer = true; }

void NotePasswordAnswer() { tPasswordAnswer = true; }

TAnswerNotes::TAnswerNotes() : FOuterOutside(tOutsideAnswer), FOuterPassword(tPasswordAnswer), FDepth(++tNotesOpen) {
    tOutsideAnswer = tPasswordAnswer = false;
}

TAnswerNotes::~TAnswerNotes() {
    --tNotesOpen;
    // What an inner answer held, the outer one may hold too.
    tOutsideAnswer = FOuterOutside || tOutsideAnswer;
    tPasswordAnswer = FOuterPassword || tPasswordAnswer;
}

TAnswerLogging TAnswerNotes::For(const std::string& line, TAnswerMask mask) const {
    TAnswerLogging how{tPasswordAnswer ? TAnswerMask::Whole : mask, tOutsideAnswer};
    // A line from a peer may have its own control characters echoed.
    if (PrintableText(line) != line) how.Outside = true;
    return how;
}

std::string LoggedAnswer(const std::string& answer, const TAnswerLogging& how) {
    const std::string masked = MaskedAnswer(answer, how.Mask);
    return how.Outside ? PrintableText(masked) : masked;
}

}  // namespace korvex
