#include "core/Writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "core/Command.h"
#include "base/Exceptions.h"
#include "platform/DateTime.h"
#include "platform/UdpSender.h"

namespace korvex {

namespace {

// Writes all of `data` to `fd` with as few calls as the system allows (one for
// every line of sane length).
void WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError(std::string("Write error: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

// ------------------------------------------------------------ kinds

// How many parameters "add" takes per kind (name and kind included). Kinds
// whose creator is not registered yet create nothing.
struct TKindRule {
    const char* Kind;
    std::size_t Min;
    std::size_t Max;
};

const TKindRule kKindRules[] = {
    {"stdout", 2, SIZE_MAX}, {"file", 3, 3},   {"udp", 4, 4},    {"mysql", 3, 5},  {"gorvin", 5, 5},
    {"velmor", 5, 5},        {"mohaarcon", 5, 5}, {"jaskel", 5, 5}, {"lumbra", 5, 5},
};

const TKindRule* FindKindRule(const std::string& kind) {
    for (const auto& rule : kKindRules)
        if (kind == rule.Kind) return &rule;
    return nullptr;
}

std::mutex gFactoryMutex;

std::map<std::string, TWriterFactory>& Factories() {
    static auto* factories = new std::map<std::string, TWriterFactory>{
        {"stdout", [](const TStringArray&) { return std::unique_ptr<TWriter>(std::make_unique<TWriterStdOut>()); }},
        {"file",
         [](const TStringArray& p) { return std::unique_ptr<TWriter>(std::make_unique<TWriterFile>(p[2])); }},
        {"udp",
         [](const TStringArray& p) {
             return std::unique_ptr<TWriter>(std::make_unique<TWriterUdp>(p[2], StrToInt(p[3])));
         }},
    };
    return *factories;
}

TWriterFactory FindFactory(const std::string& kind) {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    auto it = Factories().find(kind);
    return it == Factories().end() ? TWriterFactory() : it->second;
}

std::unique_ptr<TWriterList> gGlobalWriterList;

// ------------------------------------------------------------ masking

constexpr const char* kMask = "*****";

struct TSpan {
    std::size_t Begin;
    std::size_t End;
};

// Blank-separated words outside double quotes, as the interpreter splits.
std::vector<TSpan> WordSpans(const std::string& text) {
    std::vector<TSpan> spans;
    bool quoted = false;
    std::size_t start = std::string::npos;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text[i] == '"') quoted = !quoted;
        if (end || (text[i] == ' ' && !quoted)) {
            if (start != std::string::npos) spans.push_back({start, i});
            start = std::string::npos;
        } else if (start == std::string::npos) {
            start = i;
        }
    }
    return spans;
}

std::string Bare(const std::string& word) { return LowerCaseAscii(TrimWSQuoteStr(word)); }

bool IsRconKind(const std::string& kind) {
    return kind == "gorvin" || kind == "velmor" || kind == "mohaarcon" || kind == "jaskel" || kind == "lumbra";
}

// The password (fourth field) of every server entry of a MySQL configuration
// as the writer reads it (quotes already removed); empty pieces do not count,
// as the configuration parser drops them.
std::string MaskMySqlServers(const std::string& config) {
    std::string out;
    int field = 0;
    bool inField = false;
    for (char c : config) {
        if (c == ',' || c == ':') {
            if (inField) ++field;
            inField = false;
            if (c == ':') field = 0;
            out += c;
            continue;
        }
        if (!inField && field == 3) out += kMask;
        inField = true;
        if (field != 3) out += c;
    }
    return out;
}

std::string MaskCommand(const std::string& command) {
    const std::vector<TSpan> spans = WordSpans(command);
    if (spans.empty()) return command;
    std::vector<std::string> words;
    for (const auto& s : spans) words.push_back(command.substr(s.Begin, s.End - s.Begin));

    const TStringArray path = Explode(TrimWSQuoteStr(words[0]), '.', '"');
    const std::string last = path.empty() ? std::string() : LowerCaseAscii(path.back());
    std::vector<bool> masked(words.size(), false);
    bool changed = false;
    auto maskFrom = [&](std::size_t first) {
        for (std::size_t i = first; i < words.size(); ++i) masked[i] = changed = true;
    };

    if (last.find("password") != std::string::npos) {
        maskFrom(1);
    } else {
        // A variable whose name holds "password" (an rcon password of a game
        // server, for one) set through a variable command.
        const bool setsVariable = last == "var" || last == "set" || last == "add" || last == "attach" || last == "eval";
        if (setsVariable && words.size() > 2 && Bare(words[1]).find("password") != std::string::npos) maskFrom(2);

        // "add" of a writer: name, kind, then the kind's parameters.
        std::size_t name = 0;
        if (last == "add")
            name = 1;
        else if (words.size() > 1 && Bare(words[1]) == "add")
            name = 2;
        if (name && words.size() > name + 1) {
            const std::string kind = Bare(words[name + 1]);
            if (IsRconKind(kind) && words.size() > name + 4) masked[name + 4] = changed = true;
            if (kind == "mysql" && words.size() > name + 2) {
                std::string servers = MaskMySqlServers(TrimWSQuoteStr(words[name + 2]));
                if (servers != TrimWSQuoteStr(words[name + 2])) {
                    words[name + 2] = servers;
                    changed = true;
                }
            }
        }
    }
    if (!changed) return command;

    std::string out;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        out.append(command, pos, spans[i].Begin - pos);
        out += masked[i] ? std::string(kMask) : words[i];
        pos = spans[i].End;
    }
    out.append(command, pos, std::string::npos);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- helpers

int StrToInt(const std::string& text) {
    std::int32_t value;
    if (!TryStrToInt(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

void WriteStdOutLine(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    try {
        WriteAll(STDOUT_FILENO, line + "\n");
    } catch (const Exception&) {
        // Nowhere left to report a broken standard output.
    }
}

std::string MaskPasswords(const std::string& line) {
    std::string out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] == '"') quoted = !quoted;
        if (i == line.size() || (line[i] == ';' && !quoted)) {
            out += MaskCommand(line.substr(start, i - start));
            if (i < line.size()) out += ';';
            start = i + 1;
            quoted = false;
        }
    }
    return out;
}

// ---------------------------------------------------------------- TWriter

TWriter::TWriter() {
    const auto& formats = platform::FormatSettings();
    TimeStampString = formats.ShortDateFormat + " " + formats.LongTimeFormat;
}

TWriter::~TWriter() = default;

TWriter::TListHold::TListHold(TWriter& writer) : FLock(writer.Parent ? &writer.Parent->Lock() : nullptr) {
    if (FLock) FLock->Enter();
}

TWriter::TListHold::~TListHold() {
    if (FLock) FLock->Leave();
}

std::string TWriter::StampLine(const std::string& line) {
    return platform::FormatDateTime(TimeStampString, platform::Now()) + " " + line;
}

void TWriter::SetTimeStamp(bool value) { TimeStamp = value; }

bool TWriter::GetTimeStamp() { return TimeStamp; }

std::string TWriter::Help() {
    return HelpLine("Commands available", "Description") + HelpLine("------------------", "-----------") +
           HelpLine("Info", "Information") + HelpLine("self", "Path to self") + HelpLine("Enable", "Enable Writer") +
           HelpLine("Disable", "Disable Writer") + HelpLine("name <new name>", "Change name") +
           HelpLine("destroy", "Remove this writer") + HelpLine("write <message>", "Write a line") +
           HelpLine("TimeStamp <enable/disable>", "Use time stamp") +
           HelpLine("TimeStampFormat <formatstring>", "Format of time stamp");
}

void TWriter::Writeln(const std::string& line, int messageType) {
    if (!Enabled) return;
    WriteRaw(GetTimeStamp() ? StampLine(line) : line, messageType);
}

std::string TWriter::Path() const { return Parent ? Parent->Path() + "." + Name : Name; }

std::string TWriter::AddPrefix() const { return (Parent ? Parent->Path() : std::string()) + ".add " + Name; }

std::string TWriter::BaseSettings() {
    const std::string p = Path();
    return p + ".TimeStamp " + (GetTimeStamp() ? "enable" : "disable") + "\n" + p + ".TimeStampFormat " +
           Quoted(TimeStampString) + "\n" + p + (Enabled ? ".enable" : ".disable") + "\n";
}

std::string TWriter::Settings() { return BaseSettings(); }

std::string TWriter::Info() { return "Abstract Writer"; }

std::string TWriter::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    TListHold hold(*this);
    const std::string first = Cmd.empty() ? std::string() : Cmd[0];

    if (Cmd.empty() || InsensitiveCompare(first, "info"))
        return "Writer " + Quoted(Name) + " " + Info() + (Enabled ? " [Enabled]" : " [Disabled]");

    if (InsensitiveCompare(first, "enable") || InsensitiveCompare(first, "disable")) {
        Enabled = InsensitiveCompare(first, "enable");
        return Enabled ? "enabled" : "disabled";
    }

    if (InsensitiveCompare(first, "self")) return Path();

    if (InsensitiveCompare(first, "write")) {
        Writeln(ParamStr, MSG_GENERAL);
        return "Message sent to " + Info();
    }

    if (InsensitiveCompare(first, "destroy")) {
        const std::string reply = Name + " destoyed";
        // Frees this writer: nothing of it may be touched afterwards.
        if (Parent)
            Parent->Remove(this);
        else
            delete this;
        return reply;
    }

    if (InsensitiveCompare(first, "timestamp")) {
        if (Params.size() > 1) return "bad param count";
        if (Params.size() == 1) {
            const std::string word = LowerCaseAscii(Params[0]);
            if (word == "enable")
                SetTimeStamp(true);
            else if (word == "disable")
                SetTimeStamp(false);
            else
                return "use either enable or disable";
        }
        return GetTimeStamp() ? "enabled" : "disabled";
    }

    if (InsensitiveCompare(first, "timestampformat")) {
        if (Params.size() > 1) return "bad param count";
        if (Params.size() == 1) TimeStampString = Params[0];
        return TimeStampString;
    }

    if (InsensitiveCompare(first, "name")) {
        if (Params.empty()) return Name;
        if (Params.size() > 1) return "Bad param count";
        const std::string& newName = Params[0];
        if (Parent && Parent->FindByName(newName)) return "Writer by " + Quoted(Name) + " name already exists";
        const std::string oldName = Name;
        Name = newName;
        return "Writer name " + Quoted(oldName) + " changed to " + Quoted(newName);
    }

    if (InsensitiveCompare(first, "help")) return Help();

    return "unknown Command";
}

// ---------------------------------------------------------------- outputs

void TWriterStdOut::WriteRaw(const std::string& line, int) { WriteStdOutLine(line); }

std::string TWriterStdOut::Settings() { return AddPrefix() + " stdout\n" + BaseSettings(); }

std::string TWriterStdOut::Info() { return "Standard out"; }

TWriterFile::TWriterFile(const std::string& fileName) : FFileName(FixDelimiter(fileName)) {
    do {
        FFile = ::open(FFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    } while (FFile < 0 && errno == EINTR);
    if (FFile < 0) throw EFCreateError("Cannot open file " + Quoted(FFileName) + ". " + std::strerror(errno));
}

TWriterFile::~TWriterFile() {
    if (FFile >= 0) ::close(FFile);
}

void TWriterFile::WriteRaw(const std::string& line, int) { WriteAll(FFile, line + "\n"); }

std::string TWriterFile::Settings() { return AddPrefix() + " file " + FFileName + "\n" + BaseSettings(); }

std::string TWriterFile::Info() { return "to file " + Quoted(FFileName); }

TWriterUdp::TWriterUdp(const std::string& host, int port) : FClient(std::make_unique<platform::UdpSender>(host, port)) {}

TWriterUdp::~TWriterUdp() = default;

void TWriterUdp::WriteRaw(const std::string& line, int) { FClient->Send(line); }

std::string TWriterUdp::Settings() {
    return AddPrefix() + " udp " + FClient->Host() + " " + std::to_string(FClient->Port()) + "\n" + BaseSettings();
}

std::string TWriterUdp::Info() { return "UDP to " + FClient->Host() + ":" + std::to_string(FClient->Port()); }

// ---------------------------------------------------------------- rcon writers

TWriterRcon::TWriterRcon(const std::string& kind, const std::string& host, int port, const std::string& password,
                         std::unique_ptr<TRconLineSender> client)
    : FKind(kind), FHost(host), FPort(port), FPassword(password), FClient(std::move(client)) {}

TWriterRcon::~TWriterRcon() = default;

std::string TWriterRcon::Help() {
    return TWriter::Help() + HelpLine("Password <new password>", "Var: Password") + HelpLine("Host", "Get Host") +
           HelpLine("Port", "Get Port") + "\n";
}

void TWriterRcon::WriteRaw(const std::string& line, int) {
    if (!FClient) return;
    try {
        FClient->SendCommand(line, FPassword);
    } catch (const std::exception&) {
        // The line is lost for this writer; the next one is tried again.
    }
}

std::string TWriterRcon::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (Cmd.size() == 1) {
        const std::string word = LowerCaseAscii(Cmd[0]);
        if (word == "password") {
            if (Params.size() > 1) return "Too many parameters";
            TListHold hold(*this);
            if (Params.size() == 1) {
                FPassword = Params[0];
                return "Password set";
            }
            return FPassword.empty() ? "No password set" : "Password is set";
        }
        if (word == "host" || word == "port") {
            if (Params.size() > 1) return "Too many parameters";
            return word == "host" ? FHost : std::to_string(FPort);
        }
    }
    return TWriter::Run(Cmd, Params, ParamStr);
}

std::string TWriterRcon::Settings() {
    return AddPrefix() + " " + FKind + " " + FHost + " " + std::to_string(FPort) + " " + FPassword + "\n" +
           BaseSettings();
}

std::string TWriterRcon::Info() { return "Rcon writer to " + FHost + ":" + std::to_string(FPort); }

// ---------------------------------------------------------------- TWriterList

TWriterList::TWriterList() = default;

TWriterList::~TWriterList() { Clear(); }

std::string TWriterList::Path() const {
    TLockHold hold(FLock);
    return FPath;
}

void TWriterList::SetPath(const std::string& path) {
    TLockHold hold(FLock);
    FPath = path;
}

bool TWriterList::Add(TWriter* writer) {
    if (!writer) return false;
    TLockHold hold(FLock);
    if (FindByName(writer->Name)) return false;
    FWriters.emplace_back(writer);
    writer->Parent = this;
    writer->Id = ++FLastId;
    return true;
}

int TWriterList::Count() {
    TLockHold hold(FLock);
    return static_cast<int>(FWriters.size());
}

TWriter* TWriterList::Writer(int index) {
    TLockHold hold(FLock);
    if (index < 0 || static_cast<std::size_t>(index) >= FWriters.size()) return nullptr;
    return FWriters[static_cast<std::size_t>(index)].get();
}

TWriter* TWriterList::FindByID(int id) {
    TLockHold hold(FLock);
    for (auto& w : FWriters)
        if (w->Id == id) return w.get();
    return nullptr;
}

TWriter* TWriterList::FindByName(const std::string& name) {
    TLockHold hold(FLock);
    for (auto& w : FWriters)
        if (InsensitiveCompare(w->Name, name)) return w.get();
    return nullptr;
}

void TWriterList::Remove(TWriter* writer) {
    TLockHold hold(FLock);
    for (auto it = FWriters.begin(); it != FWriters.end(); ++it) {
        if (it->get() != writer) continue;
        std::unique_ptr<TWriter> gone = std::move(*it);
        FWriters.erase(it);
        gone->Parent = nullptr;
        return;
    }
}

void TWriterList::Clear() {
    TLockHold hold(FLock);
    while (!FWriters.empty()) {
        std::unique_ptr<TWriter> gone = std::move(FWriters.back());
        FWriters.pop_back();
        gone->Parent = nullptr;
    }
}

void TWriterList::Writeln(const std::string& line, int messageType) {
    const std::string text = messageType == MSG_LINE_RECEIVED ? MaskPasswords(line) : line;
    TLockHold hold(FLock);
    for (auto& writer : FWriters) {
        try {
            writer->Writeln(text, messageType);
        } catch (const std::exception& e) {
            WriteStdOutLine("ERROR " + ExceptionClassName(e) + " " + ExceptionMessage(e));
        } catch (...) {
            WriteStdOutLine("ERROR Exception unknown error");
        }
    }
}

std::string TWriterList::Info() {
    TLockHold hold(FLock);
    std::string info = std::to_string(FWriters.size()) + " Writer(s):\n";
    for (std::size_t i = 0; i < FWriters.size(); ++i)
        info += "[" + std::to_string(i + 1) + "] " + IndentLines(FWriters[i]->Info(), 5);
    return info;
}

std::string TWriterList::Settings() {
    TLockHold hold(FLock);
    std::string settings;
    for (auto& writer : FWriters) settings += writer->Settings() + "\n";
    return settings;
}

std::string TWriterList::Help() {
    static const char* const kRows[][2] = {
        {"Commands available", "Description"},
        {"------------------", "-----------"},
        {"add <name> stdout", "add standard out logger"},
        {"add <name> file <filename>", "add file logger"},
        {"add <name> mysql <host,port,user,pass,db,table:host...> [querystr] [InitQuery]", ""},
        {"add <name> udp <host> <port>", "add udp logger"},
        {"add <name> gorvin <host> <port> <pwd>", "add Half-Life rcon logger"},
        {"add <name> velmor <host> <port> <pwd>", "add Enemy-Territory rcon logger"},
        {"add <name> mohaarcon <hst> <prt> <pw>", "add MOHAA rcon logger"},
        {"add <name> jaskel <host> <port> <pw>", "add Call of Duty rcon logger"},
        {"add <name> lumbra <host> <port> <pwd>", "add Quake 3 rcon logger"},
        {"info", "Information"},
        {"write <message>", "Write message to log"},
        {"self", "Path to self"},
        {"list", "List of loggers"},
        {"count", "Return number of loggers"},
        {"all", "Return all writers"},
        {"<name>", "Return writer by name"},
    };
    std::string help;
    for (const auto& row : kRows) help += HelpLine(row[0], row[1], 39);
    return help + "\n";
}

std::string TWriterList::AddWriter(const TStringArray& Params) {
    if (Params.size() < 2) return "bad param count";
    const std::string& name = Params[0];
    const std::string kind = LowerCaseAscii(Params[1]);
    if (FindByName(name)) return "Writer by that name already exists";
    const TKindRule* rule = FindKindRule(kind);
    if (!rule) return {};
    if (Params.size() < rule->Min || Params.size() > rule->Max) return "bad param count";
    TWriterFactory factory = FindFactory(kind);
    if (!factory) return {};
    std::unique_ptr<TWriter> writer;
    try {
        writer = factory(Params);
    } catch (const std::exception& e) {
        return "Failed to create writer " + ExceptionClassName(e) + " " + ExceptionMessage(e);
    }
    if (!writer) return {};
    writer->Name = name;
    TWriter* added = writer.get();
    if (!Add(added)) return "Writer by that name already exists";
    writer.release();
    return added->Path();
}

std::string TWriterList::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    const std::string first = Cmd.empty() ? std::string() : Cmd[0];
    const TStringArray rest = RemoveFirst(Cmd);

    if (Cmd.empty() || InsensitiveCompare(first, "info")) return "Logger " + Info() + " " + std::to_string(Count()) + " logger(s)";

    if (InsensitiveCompare(first, "list")) {
        TLockHold hold(FLock);
        std::string list;
        for (auto& w : FWriters) list += "[" + std::to_string(w->Id) + "] " + w->Name + "\n";
        return list;
    }

    if (InsensitiveCompare(first, "count")) return std::to_string(Count());

    if (InsensitiveCompare(first, "write")) {
        TLockHold hold(FLock);
        for (auto i = FWriters.size(); i-- > 0;) FWriters[i]->Writeln(ParamStr, MSG_GENERAL);
        return "Message sent";
    }

    if (InsensitiveCompare(first, "self")) return Path();

    if (InsensitiveCompare(first, "all")) {
        TLockHold hold(FLock);
        std::string all;
        // From the last to the first, so a writer that destroys itself moves
        // none of those still to come.
        for (auto i = FWriters.size(); i-- > 0;) {
            if (i >= FWriters.size()) continue;
            TWriter* writer = FWriters[i].get();
            all += "[" + std::to_string(writer->Id) + "] " + writer->Name + "\n";
            all += IndentLines(writer->Run(rest, Params, ParamStr), 4) + "\n";
        }
        return all;
    }

    if (InsensitiveCompare(first, "add")) return AddWriter(Params);

    if (InsensitiveCompare(first, "help")) return Help();

    if (TWriter* writer = FindByName(first)) return writer->Run(rest, Params, ParamStr);

    const int id = ParseSquareBracketedNumber(first);
    if (id != -1) {
        if (TWriter* writer = FindByID(id)) return writer->Run(rest, Params, ParamStr);
        return "Writer by ID " + std::to_string(id) + " not found";
    }

    return "unknown Command";
}

// ---------------------------------------------------------------- registration

void RegisterWriterKind(const std::string& kind, TWriterFactory factory) {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    if (factory)
        Factories()[LowerCaseAscii(kind)] = std::move(factory);
    else
        Factories().erase(LowerCaseAscii(kind));
}

void RegisterRconWriterKind(const std::string& kind, TRconSenderFactory factory) {
    const std::string k = LowerCaseAscii(kind);
    if (!factory) {
        RegisterWriterKind(k, {});
        return;
    }
    RegisterWriterKind(k, [k, factory](const TStringArray& p) -> std::unique_ptr<TWriter> {
        const std::string& host = p[2];
        const int port = StrToInt(p[3]);
        const std::string& password = p[4];
        auto client = factory(host, port);
        if (k == "gorvin") return std::make_unique<TWriterGorvin>(host, port, password, std::move(client));
        if (k == "velmor") return std::make_unique<TWriterVelmor>(host, port, password, std::move(client));
        if (k == "mohaarcon") return std::make_unique<TWriterMOHAARcon>(host, port, password, std::move(client));
        if (k == "jaskel") return std::make_unique<TWriterJaskel>(host, port, password, std::move(client));
        if (k == "lumbra") return std::make_unique<TWriterLumbra>(host, port, password, std::move(client));
        return std::make_unique<TWriterRcon>(k, host, port, password, std::move(client));
    });
}

TWriterList* GetWriterList() { return gGlobalWriterList.get(); }

void CreateGlobalWriterList() {
    TLockHold hold(GlobalCommandLock());
    gGlobalWriterList = std::make_unique<TWriterList>();
    gGlobalWriterList->SetPath("log");
    TCommandRoot root;
    root.Name = "log";
    root.Keywords = {"log"};
    root.Order = TRootKeyword::Log;
    root.Run = [](const TStringArray& cmd, const TStringArray& params, const std::string& paramStr, TEnviroment*) {
        return gGlobalWriterList ? gGlobalWriterList->Run(cmd, params, paramStr) : std::string();
    };
    root.Section = TSettingsSection::MainLogger;
    root.Settings = [] { return gGlobalWriterList ? gGlobalWriterList->Settings() : std::string(); };
    RegisterRoot(std::move(root));
}

void FreeGlobalWriterList() {
    TLockHold hold(GlobalCommandLock());
    UnregisterRoot("log");
    gGlobalWriterList.reset();
}

}  // namespace korvex
