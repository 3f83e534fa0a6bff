#include "core/Masking.h"

#include <mutex>

#include "core/Command.h"
#include "core/Reader.h"
#include "core/StringFunctions.h"
#include "core/Writer.h"

namespace korvex {

namespace {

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

// One command of a line, split as the interpreter splits it, with the words
// that are to be masked.
class TMaskedCommand {
public:
    explicit TMaskedCommand(const std::string& command) : FCommand(command), FSpans(CommandWords(command)) {
        for (const TSpan& s : FSpans) FWords.push_back(command.substr(s.Begin, s.End - s.Begin));
        FMasked.assign(FWords.size(), false);
    }

    bool NamesPassword() {
        if (FWords.empty()) return false;
        Masked();
        if (FChanged) return true;
        // A read: "gs.s1.rconpassword", "var.rconpassword.noquotes", "var rconpassword".
        const TStringArray path = CommandPath(FWords[0]);
        for (const std::string& word : path)
            if (LowerCaseAscii(word).find("password") != std::string::npos) return true;
        return !path.empty() && LowerCaseAscii(path.back()) == "var" && FWords.size() > 1 &&
               Bare(FWords[1]).find("password") != std::string::npos;
    }

    std::string Masked() {
        if (FWords.empty()) return FCommand;
        TStringArray path = CommandPath(FWords[0]);
        for (auto& word : path) word = LowerCaseAscii(word);
        MaskFor(path, 1, true);
        // "log add ..." is no command, but a slip of the point must not
        // leak the password either.
        if (FWords.size() > 1 && Bare(FWords[1]) == "add") {
            TStringArray longer = path;
            longer.push_back("add");
            MaskFor(longer, 2, false);
        }
        if (!FChanged) return FCommand;
        std::string out;
        std::size_t pos = 0;
        for (std::size_t i = 0; i < FWords.size(); ++i) {
            out.append(FCommand, pos, FSpans[i].Begin - pos);
            out += FMasked[i] ? std::string(kPasswordMask) : FWords[i];
            pos = FSpans[i].End;
        }
        out.append(FCommand, pos, std::string::npos);
        return out;
    }

private:
    // The rules for the path, its parameters starting at word `first`.
    void MaskFor(const TStringArray& path, std::size_t first, bool byName) {
        const std::string last = path.empty() ? std::string() : path.back();
        if (byName) {
            if (last.find("password") != std::string::npos) {
                MaskFrom(first);
                return;
            }
            // A variable whose name holds "password" (a game server's rcon
            // password, for one) set through a variable command.
            const bool setsVariable =
                last == "var" || last == "set" || last == "add" || last == "attach" || last == "eval";
            if (setsVariable && FWords.size() > first + 1 && Bare(FWords[first]).find("password") != std::string::npos)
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

    static std::vector<TCommandPassword> Registered() {
        std::lock_guard<std::mutex> lock(gCommandPasswordsMutex);
        return CommandPasswords();
    }

    void MaskFrom(std::size_t first) {
        for (std::size_t i = first; i < FWords.size(); ++i) FMasked[i] = FChanged = true;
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

    std::string FCommand;
    std::vector<TSpan> FSpans;
    TStringArray FWords;
    std::vector<bool> FMasked;
    bool FChanged = false;
};

}  // namespace

std::string MaskPasswords(const std::string& line) {
    std::string out;
    std::size_t pos = 0;
    for (const TSpan& piece : CommandPieces(line)) {
        out.append(line, pos, piece.Begin - pos);
        out += TMaskedCommand(line.substr(piece.Begin, piece.End - piece.Begin)).Masked();
        pos = piece.End;
    }
    out.append(line, pos, std::string::npos);
    return out;
}

bool NamesPassword(const std::string& line) {
    for (const TSpan& piece : CommandPieces(line))
        if (TMaskedCommand(line.substr(piece.Begin, piece.End - piece.Begin)).NamesPassword()) return true;
    return false;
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
    return text;
}

}  // namespace korvex
