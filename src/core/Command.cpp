#include "core/Command.h"

#include <algorithm>
#include <vector>

#include "core/Alias.h"
#include "base/CritSection.h"
#include "core/Enviroment.h"
#include "core/Guards.h"
#include "base/Exceptions.h"
#include "core/ObjectNode.h"
#include "core/Variables.h"

namespace korvex {

namespace {

// ------------------------------------------------------------ the root table

std::vector<TCommandRoot>& Roots() {
    // Never destroyed: roots unregister during shutdown, after statics of other
    // units may already be gone.
    static auto* roots = [] {
        auto* table = new std::vector<TCommandRoot>;
        TCommandRoot local;
        local.Name = "lalias";
        local.Keywords = {"lalias"};
        local.Order = TRootKeyword::LocalAlias;
        local.Available = [](TEnviroment* env) { return env && env->WithConnection; };
        local.Run = [](const TStringArray& cmd, const TStringArray& params, const std::string& paramStr,
                       TEnviroment* env) { return env->Alias().Run(cmd, params, paramStr); };
        table->push_back(std::move(local));
        return table;
    }();
    return *roots;
}

// The root that `word` reaches in this environment, the lowest keyword order
// first. Its Run is copied, so a Run that changes the table cannot pull it away.
bool FindRoot(const std::string& word, TEnviroment* env, TRootRun& run, int& order) {
    const TCommandRoot* best = nullptr;
    for (const auto& root : Roots()) {
        if (!root.Run) continue;
        if (best && root.Order >= best->Order) continue;
        bool hit = std::any_of(root.Keywords.begin(), root.Keywords.end(),
                               [&](const std::string& k) { return InsensitiveCompare(word, k); });
        if (hit && (!root.Available || root.Available(env))) best = &root;
    }
    if (!best) return false;
    run = best->Run;
    order = static_cast<int>(best->Order);
    return true;
}

// ------------------------------------------------------------ the seams

TFileLoader& FileLoader() {
    static TFileLoader loader;
    return loader;
}

THeartbeatSender& HeartbeatSender() {
    static THeartbeatSender sender;
    return sender;
}

std::function<void()>& ConsoleCloser() {
    static std::function<void()> closer;
    return closer;
}

// ------------------------------------------------------------ nesting

thread_local int tDepth = 0;

class TDepthGuard {
public:
    TDepthGuard() {
        if (tDepth >= kMaxCommandDepth)
            throw ERecursionLimit("Command nesting deeper than " + std::to_string(kMaxCommandDepth) + " levels");
        ++tDepth;
    }
    ~TDepthGuard() { --tDepth; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;
};

// The nesting level whose line ExecuteWithSubstitution has already
// substituted (-1: none). The parts of that line (its pieces, the branch of
// "if", an alias's expansion) carry the mark one level down, so an alias
// substitutes its own value only: its parameters, which may hold a value
// from outside, are never scanned for nested commands a second time.
thread_local int tSubstitutedLevel = -1;

class TSubstitutedMark {
public:
    explicit TSubstitutedMark(int level) : FOld(tSubstitutedLevel) { tSubstitutedLevel = level; }
    ~TSubstitutedMark() { tSubstitutedLevel = FOld; }
    TSubstitutedMark(const TSubstitutedMark&) = delete;
    TSubstitutedMark& operator=(const TSubstitutedMark&) = delete;

private:
    int FOld;
};

// Runs text that is part of the line being executed.
std::string ExecutePart(const std::string& text, TEnviroment* env, bool substituted) {
    TSubstitutedMark mark(substituted ? tDepth + 1 : -1);
    return Execute(text, env);
}

std::string Substitute(const std::string& Command, TEnviroment* Enviroment);

// "OnShutdown" runs once per shutdown command, never from within itself.
bool gShutdownTriggerRunning = false;

// ------------------------------------------------------------ keywords

// The interpreter's own keywords of the second pass, placed among the roots.
enum class TBuiltin { None, Shutdown, Null, Help, Settings, Save, Load, Heartbeat };

struct TBuiltinKeyword {
    const char* Word;
    TBuiltin Kind;
    int Order;
};

const TBuiltinKeyword kBuiltins[] = {
    {"shutdown", TBuiltin::Shutdown, 1}, {"reboot", TBuiltin::Shutdown, 1}, {"null", TBuiltin::Null, 2},
    {"help", TBuiltin::Help, 3},         {"settings", TBuiltin::Settings, 8}, {"save", TBuiltin::Save, 9},
    {"load", TBuiltin::Load, 10},        {"heartbeat", TBuiltin::Heartbeat, 11},
};

const TBuiltinKeyword* FindBuiltin(const std::string& word) {
    for (const auto& b : kBuiltins)
        if (InsensitiveCompare(word, b.Word)) return &b;
    return nullptr;
}

const char* const kHelpRows[][2] = {
    {"Commands available", "Description"},
    {"------------------", "-----------"},
    {"gameserver.help", "Help about game servers"},
    {"qvServer.help", "Help about screen shotting server"},
    {"alias.help", "Help about making server wide aliases"},
    {"lalias.help", "Help about making local aliases"},
    {"var.help", "Help about making global variables"},
    {"timer.help", "Help about making timers"},
    {"ftpupload.help", "Help about ftp uploading"},
    {"script.help", "Help about scripts"},
    {"input.help", "Help about input channels"},
    {"log.help", "Customizable writers"},
    {"save <file>", "Save settings to a file"},
    {"settings", "Print settings"},
    {"load <file>", "Load settings from a file"},
    {"load.nb <file>", "Load settings from a file non-blockingly"},
    {"heartbeat <name> <addresss>", "Send heartbeat to master server"},
    {"exit", "Disconnect"},
    {"if <boolean> <then>", "run <then> if <boolean> is true"},
    {"ifnot <boolean> <then>", "run <then> if <boolean> is false"},
    {"shutdown", "Shut down everything and quit"},
    {"reboot", "Shut down, clients will try to reconnect"},
};

const char* SectionTitle(TSettingsSection section) {
    switch (section) {
        case TSettingsSection::Alias: return "// Alias Settings //";
        case TSettingsSection::GlobalVariables: return "// Global variable settings //";
        case TSettingsSection::MainLogger: return "// Main Logger settings //";
        case TSettingsSection::Input: return "// Input settings //";
        case TSettingsSection::qvServer: return "// qvServer settings //";
        case TSettingsSection::GameServer: return "// Game Server settings //";
        case TSettingsSection::Timer: return "// Timer settings //";
        case TSettingsSection::FtpUploaders: return "// Ftp Uploaders //";
        case TSettingsSection::Scripts: return "// Scripts //";
        case TSettingsSection::None: break;
    }
    return "";
}

std::string RunShutdown(TEnviroment* env) {
    RequestTerminate();
    std::string answer = "Starting Shutdown Procedure";
    TVariable* vars = GetGlobalVariableList();
    if (vars && vars->HasName("OnShutdown") && !gShutdownTriggerRunning) {
        const std::string trigger = vars->GetPair("OnShutdown");
        TFlagHold running(gShutdownTriggerRunning);
        answer = Execute(trigger, env);
    }
    if (auto closer = ConsoleCloser()) closer();
    if (env) env->Terminate();
    return answer;
}

std::string RunBuiltin(TBuiltin kind, const TStringArray& cmd, const TStringArray& params, const std::string& paramStr,
                       TEnviroment* env) {
    switch (kind) {
        case TBuiltin::Shutdown: return RunShutdown(env);
        case TBuiltin::Null: return {};
        case TBuiltin::Help: return Help();
        case TBuiltin::Settings: return Settings();
        case TBuiltin::Save:
            if (paramStr.empty()) return "Specify file name";
            return SaveTextFile(paramStr, Settings());
        case TBuiltin::Load:
            if (paramStr.empty()) return "Specify file name";
            if (cmd.size() == 2 && (InsensitiveCompare(cmd[1], "nb") || InsensitiveCompare(cmd[1], "nonblocking")))
                return LoadSettingsFileInBackground(paramStr);
            return LoadSettingsFile(paramStr);
        case TBuiltin::Heartbeat: {
            if (params.size() != 2)
                return "Heartbeat requires to parameters (" + std::to_string(params.size()) +
                       " received) Public Name and Public Address";
            auto sender = HeartbeatSender();
            if (!sender) throw EInvalidOperation("Heartbeat is not available");
            TVariable* vars = GetGlobalVariableList();
            const std::string base = vars ? vars->GetPair("HeartBeatAddress") : std::string();
            return "Heartbeat: " + sender(base, params[0], params[1]);
        }
        case TBuiltin::None: break;
    }
    return {};
}

// The first keyword pass: words tested as typed, before the root path.
bool RunFirstPassKeyword(const std::string& trimmed, const TStringArray& cmd, const TStringArray& params,
                         const std::string& paramStr, TEnviroment* env, bool substituted, std::string& answer) {
    const std::string& word = cmd[0];

    if (InsensitiveCompare(word, "if") || InsensitiveCompare(word, "ifn") || InsensitiveCompare(word, "ifnot")) {
        if (params.size() < 2) {
            answer = "Bad Param count";
            return true;
        }
        const bool condition = InsensitiveCompare(params[0], "true") || InsensitiveCompare(params[0], "yes") || params[0] == "1";
        const bool wanted = InsensitiveCompare(word, "if");
        answer = condition == wanted ? ExecutePart(Implode(RemoveFirst(params), " "), env, substituted) : std::string();
        return true;
    }

    if (InsensitiveCompare(word, "null")) {
        answer.clear();
        return true;
    }

    if (InsensitiveCompare(word, "exit") || InsensitiveCompare(trimmed, "cd..")) {
        std::string root;
        if (env && env->PopRoot(root)) {
            answer = "Current root is " + Quoted(root);
            return true;
        }
        answer = "Disconnecting";
        if (env) env->Exit(answer);
        return true;
    }

    if (InsensitiveCompare(word, "chroot") || InsensitiveCompare(word, "root") || InsensitiveCompare(word, "cd")) {
        if (!env) {
            answer = "chroot not available for connectionless commands";
            return true;
        }
        const std::string current = env->GetRoot();
        if (params.empty()) {
            answer = "Current root " + Quoted(current);
        } else if (params.size() > 1) {
            answer = "bad param count";
        } else {
            const std::string root = current.empty() ? params[0] : current + "." + params[0];
            bool ok = false;
            answer = env->PushRoot(root, ok);
        }
        return true;
    }

    if (InsensitiveCompare(word, "echo") || InsensitiveCompare(word, "print")) {
        answer = paramStr;
        return true;
    }
    return false;
}

// The last resorts: aliases by exact name (local, then global), a game
// server's bare name, then a global alias the command word begins with.
std::string RunFallbacks(const std::string& commandWord, const TStringArray& cmd, const TStringArray& params,
                         const std::string& paramStr, TEnviroment* env, bool substituted) {
    auto runAlias = [&](TAlias& table, std::string& answer) {
        if (!table.HasName(commandWord)) return false;
        const std::string value = table.GetPair(commandWord);
        if (InsensitiveCompare(value, commandWord))
            answer.clear();
        else if (substituted)
            answer = ExecutePart(Substitute(value, env) + " " + paramStr, env, true);
        else
            answer = ExecuteWithSubstitution(value + " " + paramStr, env);
        return true;
    };

    std::string answer;
    if (env && env->WithConnection && runAlias(env->Alias(), answer)) return answer;
    TAlias* global = GetGlobalAlias();
    if (global && runAlias(*global, answer)) return answer;

    std::vector<std::function<TObjectLeaf*(const std::string&)>> finders;
    for (const auto& root : Roots())
        if (root.FindByName) finders.push_back(root.FindByName);
    for (const auto& find : finders)
        if (TObjectLeaf* obj = find(cmd[0])) return obj->Run(RemoveFirst(cmd), params, paramStr);

    if (global) {
        const std::string name = global->GetNameForTheLineBeginsWithName(commandWord);
        if (!name.empty())
            return ExecutePart(global->GetPair(name) + commandWord.substr(name.size()) + " " + paramStr, env,
                               substituted);
    }
    return "unknown command " + commandWord;
}

}  // namespace

std::string Execute(const std::string& Command, TEnviroment* Enviroment) {
    const std::string trimmed = Trim(Command);
    if (trimmed.compare(0, 2, "//") == 0) return {};

    TLockHold hold(GlobalCommandLock());
    TDepthGuard depth;
    const bool substituted = tSubstitutedLevel == tDepth;
    // A command this line runs (a file's lines, a trigger) is a line of its own.
    const TSubstitutedMark unmarked(-1);

    const TStringArray rootWords = Explode(Enviroment ? Enviroment->GetRoot() : std::string(), '.', '"');

    if (ContainsUnquoted(Command)) {
        std::string answer;
        for (const TSpan& piece : CommandPieces(Command))
            answer += ExecutePart(Command.substr(piece.Begin, piece.End - piece.Begin), Enviroment, substituted) + "\n";
        return answer;
    }

    TStringArray words;
    for (const TSpan& word : CommandWords(trimmed)) words.push_back(trimmed.substr(word.Begin, word.End - word.Begin));
    if (words.empty()) return {};

    const std::size_t skip = std::min(words[0].size() + 1, trimmed.size());
    const std::string paramStr = trimmed.substr(skip);

    TStringArray cmd = CommandPath(words[0]);
    TrimWsQuotes(words);
    const std::string commandWord = words[0];
    const TStringArray params = RemoveFirst(words);
    if (cmd.empty()) return {};

    std::string answer;
    if (RunFirstPassKeyword(trimmed, cmd, params, paramStr, Enviroment, substituted, answer)) return answer;

    cmd.insert(cmd.begin(), rootWords.begin(), rootWords.end());
    const std::string& word = cmd[0];

    const TBuiltinKeyword* builtin = FindBuiltin(word);
    TRootRun run;
    int order = 0;
    const bool haveRoot = FindRoot(word, Enviroment, run, order);
    if (builtin && (!haveRoot || builtin->Order < order)) return RunBuiltin(builtin->Kind, cmd, params, paramStr, Enviroment);
    if (haveRoot) return run(RemoveFirst(cmd), params, paramStr, Enviroment);

    return RunFallbacks(commandWord, cmd, params, paramStr, Enviroment, substituted);
}

namespace {

// The line with its nested commands replaced by their answers.
std::string Substitute(const std::string& Command, TEnviroment* Enviroment) {
    std::string output, current;
    TStringStack stack;
    for (char c : Command) {
        if (c == '`') {
            stack.Push(current);
            current.clear();
        } else if (c == '\'') {
            const std::string inner = current;
            stack.Pop(current);
            current += inner.empty() ? std::string("\"") : ExecuteWithSubstitution(inner, Enviroment);
            if (stack.Count() == 0) {
                output += current;
                current.clear();
            }
        } else if (stack.Count() == 0) {
            output += c;
        } else {
            current += c;
        }
    }
    return output;
}

}  // namespace

std::string ExecuteWithSubstitution(const std::string& Command, TEnviroment* Enviroment) {
    const std::string output = Substitute(Command, Enviroment);
    const TSubstitutedMark mark(tDepth + 1);
    return Execute(output, Enviroment);
}

std::string Help() {
    std::string help;
    for (const auto& row : kHelpRows) help += HelpLine(row[0], row[1]);
    return help;
}

std::string Settings() {
    struct TSection {
        TSettingsSection Section;
        std::function<std::string()> Settings;
    };
    TLockHold hold(GlobalCommandLock());
    std::vector<TSection> sections;
    for (const auto& root : Roots())
        if (root.Section != TSettingsSection::None && root.Settings) sections.push_back({root.Section, root.Settings});
    std::stable_sort(sections.begin(), sections.end(),
                     [](const TSection& a, const TSection& b) { return a.Section < b.Section; });

    std::string dump;
    std::size_t i = 0;
    while (i < sections.size()) {
        const TSettingsSection section = sections[i].Section;
        std::string text;
        for (; i < sections.size() && sections[i].Section == section; ++i) text += RemoveEmptyLines(sections[i].Settings());
        if (!text.empty()) dump += std::string(SectionTitle(section)) + "\n" + text + "\n";
    }
    return dump;
}

void LockCommands() { GlobalCommandLock().Enter(); }

void UnlockCommands() { GlobalCommandLock().Leave(); }

std::atomic<bool>& TerminateRequested() {
    static std::atomic<bool> flag{false};
    return flag;
}

void RequestTerminate() {
    TerminateRequested() = true;
    TerminateRequested().notify_all();
}

void RegisterRoot(TCommandRoot root) {
    TLockHold hold(GlobalCommandLock());
    auto& roots = Roots();
    for (auto& existing : roots) {
        if (existing.Name == root.Name) {
            existing = std::move(root);
            return;
        }
    }
    roots.push_back(std::move(root));
}

void UnregisterRoot(const std::string& name) {
    TLockHold hold(GlobalCommandLock());
    auto& roots = Roots();
    roots.erase(std::remove_if(roots.begin(), roots.end(), [&](const TCommandRoot& r) { return r.Name == name; }),
                roots.end());
}

bool HasRoot(const std::string& name) {
    TLockHold hold(GlobalCommandLock());
    for (const auto& root : Roots())
        if (root.Name == name) return true;
    return false;
}

void SetFileLoader(TFileLoader loader) {
    TLockHold hold(GlobalCommandLock());
    FileLoader() = std::move(loader);
}

std::string LoadSettingsFile(const std::string& fileName) {
    auto load = FileLoader().Blocking;
    if (!load) throw EInvalidOperation("Loading settings files is not available");
    return load(fileName);
}

std::string LoadSettingsFileInBackground(const std::string& fileName) {
    auto load = FileLoader().Background;
    if (!load) throw EInvalidOperation("Loading settings files is not available");
    load(fileName);
    return "Loading file " + fileName;
}

void SetHeartbeatSender(THeartbeatSender sender) {
    TLockHold hold(GlobalCommandLock());
    HeartbeatSender() = std::move(sender);
}

void SetConsoleCloser(std::function<void()> closer) {
    TLockHold hold(GlobalCommandLock());
    ConsoleCloser() = std::move(closer);
}

std::vector<TSpan> CommandPieces(const std::string& line) { return SpansOutsideQuotes(line, ';', '"'); }

std::vector<TSpan> CommandWords(const std::string& command) { return SpansOutsideQuotes(command, ' ', '"'); }

TStringArray CommandPath(const std::string& word) { return Explode(TrimWSQuoteStr(word), '.', '"'); }

std::string ValueTextOf(const TStringArray& Params, const std::string& ParamStr) {
    const std::size_t blank = ParamStr.find(' ');
    if (blank != std::string::npos && blank != 0) return TrimWSQuoteStr(ParamStr.substr(blank + 1));
    return TrimWSQuoteStr(Implode(RemoveFirst(Params), " "));
}

}  // namespace korvex
