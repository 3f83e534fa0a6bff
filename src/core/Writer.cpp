#include "core/Writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <algorithm>

#include "base/Exceptions.h"
#include "core/Command.h"
#include "core/GlobalRoot.h"
#include "core/MySqlWriter.h"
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

std::unique_ptr<TWriter> MakeStdOut(const TStringArray&) { return std::make_unique<TWriterStdOut>(); }

std::unique_ptr<TWriter> MakeFile(const TStringArray& p) { return std::make_unique<TWriterFile>(p[2]); }

std::unique_ptr<TWriter> MakeUdp(const TStringArray& p) { return std::make_unique<TWriterUdp>(p[2], StrToInt(p[3])); }

// Changed at start-up and by tests; read by "add", the list's help and the
// masker from any thread. A leaf lock: nothing is called while it is held.
std::mutex gKindsMutex;

std::vector<TWriterKind>& Kinds() {
    static auto* kinds = [] {
        auto* k = new std::vector<TWriterKind>{
            {"stdout", "TWriterStdOut", 2, kAnyCount, {"add <name> stdout", "add standard out logger", 10}, {}, MakeStdOut},
            {"file", "TWriterFile", 3, 3, {"add <name> file <filename>", "add file logger", 20}, {}, MakeFile},
            {"udp", "TWriterUdp", 4, 4, {"add <name> udp <host> <port>", "add udp logger", 40}, {}, MakeUdp},
        };
        // Known from the start; RegisterMySqlWriter gives it its factory.
        TWriterKind mysql = MySqlWriterKind();
        mysql.Factory = nullptr;
        k->push_back(std::move(mysql));
        return k;
    }();
    return *kinds;
}

std::vector<TWriterKind> KindsInHelpOrder() {
    std::vector<TWriterKind> kinds;
    {
        std::lock_guard<std::mutex> lock(gKindsMutex);
        kinds = Kinds();
    }
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const TWriterKind& a, const TWriterKind& b) { return a.Help.Order < b.Help.Order; });
    return kinds;
}

TGlobalRoot<TWriterList> gGlobalWriterList{{.Name = "log",
                                             .Keywords = {"log"},
                                             .Order = TRootKeyword::Log,
                                             .Section = TSettingsSection::MainLogger,
                                             .Created = [](TWriterList& log) { log.SetPath("log"); }}};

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

void TWriter::Writeln(const std::string& line, int messageType) {
    if (!Enabled) return;
    WriteRaw(GetTimeStamp() ? StampLine(line) : line, messageType);
}

std::string TWriter::Path() const { return Parent ? Parent->Path() + "." + Name : Name; }

std::optional<std::string> TWriter::DeliveryFailed(const std::string& first, const std::string& reason) {
    return FFailures.Failed(first, "Writer " + Path(), reason);
}

std::optional<std::string> TWriter::DeliveryWorked() {
    // Cheap for a writer that has not failed: the path is built only to tell the end.
    if (!FFailures.Failing()) return std::nullopt;
    return FFailures.Succeeded("Writer " + Path());
}

std::string TWriter::AddPrefix() const { return (Parent ? Parent->Path() : std::string()) + ".add " + Name; }

struct TWriter::TTable {
    static constexpr TCommand<TWriter> Rows[] = {
        {.Words = "info", .Bare = true, .Help = {"Info", "Information"}, .Run = &TWriter::CmdInfo},
        {.Words = "self", .Help = {"self", "Path to self"}, .Run = &TWriter::CmdSelf},
        {.Words = "enable", .Help = {"Enable", "Enable Writer"}, .Run = &TWriter::CmdEnable,
         .Saved = &TWriter::SavedEnabled, .SaveAt = 3},
        {.Words = "disable", .Help = {"Disable", "Disable Writer"}, .Run = &TWriter::CmdDisable},
        {.Words = "name", .Count = AtMost(1, "Bad param count"), .Help = {"name <new name>", "Change name"},
         .Run = &TWriter::CmdName},
        {.Words = "destroy", .Help = {"destroy", "Remove this writer"}, .Run = &TWriter::CmdDestroy},
        {.Words = "write", .Help = {"write <message>", "Write a line"}, .Run = &TWriter::CmdWrite},
        {.Words = "timestamp", .Count = AtMost(1, "bad param count"), .Help = {"TimeStamp <enable/disable>", "Use time stamp"},
         .Run = &TWriter::CmdTimeStamp, .Saved = &TWriter::SavedTimeStamp, .SaveAt = 1},
        {.Words = "timestampformat", .Count = AtMost(1, "bad param count"),
         .Help = {"TimeStampFormat <formatstring>", "Format of time stamp"}, .Run = &TWriter::CmdTimeStampFormat,
         .Saved = &TWriter::SavedTimeStampFormat, .SaveAt = 2},
        {.Words = "help", .Run = &TWriter::CmdHelp},
    };
    static_assert(WellFormed(Rows));
};

std::string TWriter::Help() { return HelpHeader() + HelpOf(*this, TTable::Rows); }

std::string TWriter::BaseSettings() { return SettingsOf(*this, TTable::Rows, Path()); }

std::string TWriter::Settings() { return BaseSettings(); }

std::string TWriter::Info() { return "Abstract Writer"; }

std::string TWriter::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    TListHold hold(*this);
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    return "unknown Command";
}

std::string TWriter::CmdInfo(const TCall&) {
    return "Writer " + Quoted(Name) + " " + Info() + (Enabled ? " [Enabled]" : " [Disabled]");
}

std::string TWriter::CmdEnable(const TCall&) {
    Enabled = true;
    return "enabled";
}

std::string TWriter::CmdDisable(const TCall&) {
    Enabled = false;
    return "disabled";
}

std::string TWriter::CmdSelf(const TCall&) { return Path(); }

std::string TWriter::CmdWrite(const TCall& call) {
    Writeln(call.ParamStr, MSG_GENERAL);
    return "Message sent to " + Info();
}

std::string TWriter::CmdDestroy(const TCall&) {
    const std::string reply = Name + " destoyed";
    // Frees this writer: nothing of it may be touched afterwards.
    if (Parent)
        Parent->Remove(this);
    else
        delete this;
    return reply;
}

std::string TWriter::CmdTimeStamp(const TCall& call) {
    if (call.Params.size() == 1) {
        const std::string word = LowerCaseAscii(call.Params[0]);
        if (word == "enable")
            SetTimeStamp(true);
        else if (word == "disable")
            SetTimeStamp(false);
        else
            return "use either enable or disable";
    }
    return GetTimeStamp() ? "enabled" : "disabled";
}

std::string TWriter::CmdTimeStampFormat(const TCall& call) {
    if (call.Params.size() == 1) TimeStampString = call.Params[0];
    return TimeStampString;
}

std::string TWriter::CmdName(const TCall& call) {
    if (call.Params.empty()) return Name;
    const std::string& newName = call.Params[0];
    if (Parent && Parent->FindByName(newName)) return "Writer by " + Quoted(Name) + " name already exists";
    const std::string oldName = Name;
    Name = newName;
    PathChanged();
    return "Writer name " + Quoted(oldName) + " changed to " + Quoted(newName);
}

std::string TWriter::CmdHelp(const TCall&) { return Help(); }

std::string TWriter::SavedTimeStamp() { return std::string("TimeStamp ") + (GetTimeStamp() ? "enable" : "disable"); }

std::string TWriter::SavedTimeStampFormat() { return "TimeStampFormat " + Quoted(TimeStampString); }

std::string TWriter::SavedEnabled() { return Enabled ? "enable" : "disable"; }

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
    FCount = FWriters.size();
    writer->Parent = this;
    writer->Id = ++FLastId;
    writer->PathChanged();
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
        FCount = FWriters.size();
        gone->Parent = nullptr;
        gone->PathChanged();
        return;
    }
}

void TWriterList::Clear() {
    TLockHold hold(FLock);
    while (!FWriters.empty()) {
        std::unique_ptr<TWriter> gone = std::move(FWriters.back());
        FWriters.pop_back();
        FCount = FWriters.size();
        gone->Parent = nullptr;
    }
}

void TWriterList::Writeln(const std::string& line, int messageType) {
    WritelnMasked(messageType == MSG_LINE_RECEIVED ? MaskPasswords(line) : line, messageType);
}

void TWriterList::WritelnMasked(const std::string& text, int messageType) {
    TLockHold hold(FLock);
    for (auto& writer : FWriters) {
        // A disabled writer delivers nothing, so it cannot end a streak.
        const bool delivers = writer->Enabled;
        std::optional<std::string> told;
        try {
            writer->Writeln(text, messageType);
            if (delivers) told = writer->DeliveryWorked();
        } catch (const std::exception& e) {
            const std::string message = ExceptionMessage(e);
            told = writer->DeliveryFailed("ERROR " + ExceptionClassName(e) + " " + message, message);
        } catch (...) {
            told = writer->DeliveryFailed("ERROR Exception unknown error", "unknown error");
        }
        if (told) WriteStdOutLine(*told);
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

struct TWriterList::TTable {
    static constexpr TCommand<TWriterList> Rows[] = {
        {.Words = "add", .Run = &TWriterList::CmdAdd, .MoreHelp = &TWriterList::KindHelp},
        {.Words = "info", .Bare = true, .Help = {"info", "Information"}, .Run = &TWriterList::CmdInfo},
        {.Words = "write", .Help = {"write <message>", "Write message to log"}, .Run = &TWriterList::CmdWrite},
        {.Words = "self", .Help = {"self", "Path to self"}, .Run = &TWriterList::CmdSelf},
        {.Words = "list", .Help = {"list", "List of loggers"}, .Run = &TWriterList::CmdList},
        {.Words = "count", .Help = {"count", "Return number of loggers"}, .Run = &TWriterList::CmdCount},
        {.Words = "all", .Help = {"all", "Return all writers"}, .Run = &TWriterList::CmdAll},
        {.Help = {"<name>", "Return writer by name"}},
        {.Words = "help", .Run = &TWriterList::CmdHelp},
    };
    static_assert(WellFormed(Rows));
};

constexpr std::size_t kListHelpWidth = 39;

std::string TWriterList::Help() { return HelpHeader(kListHelpWidth) + HelpOf(*this, TTable::Rows, {}, kListHelpWidth) + "\n"; }

std::string TWriterList::KindHelp() {
    std::string help;
    for (const TWriterKind& kind : KindsInHelpOrder())
        if (!kind.Help.Command.empty()) help += HelpLine(kind.Help.Command, kind.Help.Text, kListHelpWidth);
    return help;
}

std::string TWriterList::CmdAdd(const TCall& call) {
    const TStringArray& Params = call.Params;
    if (Params.size() < 2) return "bad param count";
    const std::string& name = Params[0];
    const std::string kind = LowerCaseAscii(Params[1]);
    if (FindByName(name)) return "Writer by that name already exists";
    const std::optional<TWriterKind> record = FindWriterKind(kind);
    if (!record) return {};
    if (Params.size() < record->MinParams || Params.size() > record->MaxParams) return "bad param count";
    if (!record->Factory) return {};
    std::unique_ptr<TWriter> writer;
    try {
        writer = record->Factory(Params);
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

std::string TWriterList::CmdInfo(const TCall&) { return "Logger " + Info() + " " + std::to_string(Count()) + " logger(s)"; }

std::string TWriterList::CmdList(const TCall&) {
    TLockHold hold(FLock);
    std::string list;
    for (auto& w : FWriters) list += AllHeading(w->Id, w->Name);
    return list;
}

std::string TWriterList::CmdCount(const TCall&) { return std::to_string(Count()); }

std::string TWriterList::CmdWrite(const TCall& call) {
    TLockHold hold(FLock);
    for (auto i = FWriters.size(); i-- > 0;) FWriters[i]->Writeln(call.ParamStr, MSG_GENERAL);
    return "Message sent";
}

std::string TWriterList::CmdSelf(const TCall&) { return Path(); }

std::string TWriterList::CmdAll(const TCall& call) {
    // Under the list's lock, from the last writer to the first; a writer's
    // command may destroy itself or another writer of the list.
    TLockHold hold(FLock);
    std::vector<THandle> handles;
    for (auto it = FWriters.rbegin(); it != FWriters.rend(); ++it) handles.push_back((*it)->Handle());
    const TStringArray rest = call.Rest();
    return RunOnAll<TWriter>(
        handles, Handle(), [this](TWriter& writer) { return writer.Parent == this; },
        [&](TWriter& writer) {
            return AllEntry(writer.Id, writer.Name, [&] { return writer.Run(rest, call.Params, call.ParamStr); });
        });
}

std::string TWriterList::CmdHelp(const TCall&) { return Help(); }

std::string TWriterList::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    const TCall call{Cmd, Params, ParamStr};
    if (auto reply = Dispatch(*this, TTable::Rows, call)) return *reply;
    auto byName = [this](const std::string& name) { return FindByName(name); };
    auto byId = [this](int id) { return FindByID(id); };
    if (auto reply = RunMember(call, byName, byId, "Writer by ID ")) return *reply;
    return "unknown Command";
}

// ---------------------------------------------------------------- registration

void RegisterWriterKind(TWriterKind kind) {
    kind.Kind = LowerCaseAscii(kind.Kind);
    std::lock_guard<std::mutex> lock(gKindsMutex);
    for (auto& known : Kinds()) {
        if (known.Kind != kind.Kind) continue;
        known = std::move(kind);
        return;
    }
    Kinds().push_back(std::move(kind));
}

void RegisterWriterKind(const std::string& kind, TWriterFactory factory) {
    const std::string word = LowerCaseAscii(kind);
    std::lock_guard<std::mutex> lock(gKindsMutex);
    for (auto& known : Kinds()) {
        if (known.Kind != word) continue;
        known.Factory = std::move(factory);
        return;
    }
    if (factory) Kinds().push_back({word, "TWriter", 2, kAnyCount, {}, {}, std::move(factory)});
}

std::optional<TWriterKind> FindWriterKind(const std::string& kind) {
    const std::string word = LowerCaseAscii(kind);
    std::lock_guard<std::mutex> lock(gKindsMutex);
    for (const auto& known : Kinds())
        if (known.Kind == word) return known;
    return std::nullopt;
}

std::vector<TPasswordParam> WriterKindPasswords(const std::string& kind) {
    const std::string word = LowerCaseAscii(kind);
    std::lock_guard<std::mutex> lock(gKindsMutex);
    for (const auto& known : Kinds())
        if (known.Kind == word) return known.Passwords;
    return {};
}

void LogError(const std::exception& e) {
    // The global log may be gone at shutdown; it is only read under the lock.
    TLockHold hold(GlobalCommandLock());
    if (TWriterList* log = GetWriterList()) log->Writeln("ERROR: " + DescribeException(e), MSG_ERROR);
}

TWriterList* GetWriterList() { return gGlobalWriterList.Get(); }

void CreateGlobalWriterList() { gGlobalWriterList.Create(); }

void FreeGlobalWriterList() { gGlobalWriterList.Free(); }

}  // namespace korvex
