#include "core/Reader.h"

#include <algorithm>
#include <map>

#include "core/Command.h"
#include "core/Enviroment.h"
#include "base/Exceptions.h"
#include "core/ObjectNode.h"
#include "core/Writer.h"
#include "platform/Clock.h"
#include "platform/ConsoleInput.h"
#include "platform/ThreadTracker.h"

namespace korvex {

namespace {

std::string Rows(const char* const (*rows)[2], std::size_t count) {
    std::string table;
    for (std::size_t i = 0; i < count; ++i) table += HelpLine(rows[i][0], rows[i][1]);
    return table;
}

const char* const kReaderHelp[][2] = {
    {"Commands available", "Description"},
    {"------------------", "-----------"},
    {"Info", "Information"},
    {"self", "Path to self"},
    {"Enable", "Enable Writer"},
    {"Disable", "Disable Writer"},
    {"name <new name>", "Change name"},
    {"password <password>", "Set password"},
    {"defaultroot <root>", "Set default root for new connections"},
    {"destroy", "Remove this writer"},
    {"write <message>", "Write message"},
    {"log.help", "Help about logging this connection"},
};

const char* const kListHelp[][2] = {
    {"Commands available", "Description"},
    {"------------------", "-----------"},
    {"add <name> stdin", "Add input for standard input"},
    {"add <name> tcp <port> [ip]", "Add tcp port listener"},
    {"add <name> udp <port> [ip]", "Add udp port listener"},
    {"add <name> gorvin <port> [ip]", "Add half-life rcon port listener"},
    {"add <name> dastri <port> [ip]", "Add half-life 2 rcon port listener"},
    {"add <name> qvServer <port>[ip]", "Add listener for qvServer connection"},
    {"self", "Path to self"},
    {"info", "Information about inputs"},
    {"list", "List of inputs"},
    {"count", "Return number of inputs"},
    {"[id]", "Return input by [ID]"},
    {"<name>", "Return input by <name>"},
    {"all", "Return all inputs"},
    {"allStd", "Return all inputs for std in"},
    {"allTcp", "Return all tcp listeners"},
    {"allUdp", "Return all udp listeners"},
    {"allTcpConnection", "Return all tcp connections"},
    {"allQVServer", "Return all qvServer connection listeners"},
    {"allQVClient", "Return all qvClient connections"},
    {"allRcon", "Return all rcon inputs"},
    {"allGorvin", "Return all half-life rcon inputs"},
    {"defaultlog.help", "Template for all new inputs"},
};

// The per-kind selections of the list and the class each one reaches.
const char* const kSelections[][2] = {
    {"alludp", "udp"},           {"alltcp", "tcp"},
    {"allqvclient", "qvclient"}, {"allqvc", "qvclient"},
    {"allqvserver", "qvserver"}, {"allqvs", "qvserver"},
    {"allstd", "std"},           {"alltcpconnection", "tcpconnection"},
    {"allrcon", "rcon"},         {"allgorvin", "gorvin"},
};

// The registries below change only at start-up and in tests, under the global
// command lock; commands read them under the same lock.
std::map<std::string, TReaderFactory>& Kinds() {
    static auto* kinds = new std::map<std::string, TReaderFactory>;
    return *kinds;
}

std::map<std::string, TReaderClassTest>& ClassTests() {
    static auto* tests = [] {
        auto* t = new std::map<std::string, TReaderClassTest>;
        (*t)["std"] = [](const TReader& r) { return dynamic_cast<const TReaderStdIn*>(&r) != nullptr; };
        return t;
    }();
    return *tests;
}

bool IsOfClass(const std::string& selection, const TReader& reader) {
    auto it = ClassTests().find(selection);
    return it != ClassTests().end() && it->second && it->second(reader);
}

TAccessListFactory& AccessListFactory() {
    static auto* factory = new TAccessListFactory;
    return *factory;
}

TReaderList* gReaderList = nullptr;
TReaderStdIn* gConsole = nullptr;

void WriteError(const std::exception& e) {
    // The global log may be gone at shutdown; it is only read under the lock.
    TLockHold hold(GlobalCommandLock());
    if (TWriterList* log = GetWriterList()) log->Writeln("ERROR: " + DescribeException(e), MSG_ERROR);
}

}  // namespace

// ---------------------------------------------------------------- TReaderThread

void TReaderThread::Start() {
    if (FStarted.exchange(true)) return;
    // The thread keeps the shared state alive; the input may be gone before
    // the thread returns from its last step.
    std::shared_ptr<TReaderThread> self = shared_from_this();
    platform::StartTrackedThread([self] { Loop(self); });
}

void TReaderThread::Terminate() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FTerminated = true;
    }
    FWake.notify_all();
}

void TReaderThread::Sleep(unsigned ms) {
    std::unique_lock<std::mutex> lock(FMutex);
    FWake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FTerminated.load(); });
}

void TReaderThread::Loop(const std::shared_ptr<TReaderThread>& self) {
    TReader* input = self->FInput;
    while (!self->Terminated()) {
        input->ProcessLine();
        if (self->Terminated()) break;
        self->Sleep(1);
    }
    // Only this thread frees its input, and only under the global lock, so
    // commands that run under the lock never see it half destroyed.
    TLockHold hold(GlobalCommandLock());
    delete input;
}

// ---------------------------------------------------------------- TReader

TReader::TReader(bool withThread, bool withConnection)
    : FLog(std::make_shared<TWriterList>()), FEnviroment(std::make_unique<TEnviroment>("", withConnection)) {
    FEnviroment->Reader = this;
    FEnviroment->OnExecExit = [this](std::string& answer) { Close(answer); };
    FEnviroment->OnTerminate = [this] { CloseQuietly(); };
    if (withThread) FThread = std::make_shared<TReaderThread>(this);
    UpdateNames();
}

TReader::~TReader() {
    if (FParent) FParent->Detach(this);
    FParent = nullptr;
    TLockHold hold(FLock);
    FAccess.reset();
    FEnviroment.reset();
    FLog.reset();
}

void TReader::SetEnabled(bool value) { FEnabled = value; }

void TReader::SetName(const std::string& value) {
    FName = value;
    UpdateNames();
}

bool TReader::IsBusy() { return FBusy.load(); }

std::string TReader::Info() { return "Abstract Reader"; }

std::string TReader::Settings() { return BaseSettings(); }

std::string TReader::GetDefaultRoot() { return DefaultRoot(); }

std::string TReader::SetRoot(const std::string&, bool& ok) {
    ok = false;
    return "Cannot change root on connectionless commands";
}

std::string TReader::GetRoot() { return DefaultRoot(); }

void TReader::StartThread() {
    if (FThread) FThread->Start();
}

std::string TReader::Readln() {
    std::string line;
    ReadRaw(line);
    if (line.empty()) return {};
    ++FLinesRecv;
    TLockHold hold(GlobalCommandLock());
    return CheckLine(std::move(line));
}

std::string TReader::CheckLine(std::string line) {
    const std::string password = FEnviroment->Password;
    const std::string trimmed = Trim(line);
    const std::size_t blank = trimmed.find(' ');
    if (password.empty()) {
        FLog->Writeln(line, MSG_LINE_RECEIVED);
    } else {
        // The first word is the password: it never reaches a log.
        FLog->Writeln(blank == std::string::npos ? std::string() : Trim(trimmed.substr(blank + 1)), MSG_LINE_RECEIVED);
    }
    if (!Enabled()) return {};
    if (!password.empty()) {
        if (blank == std::string::npos || blank != password.size() ||
            !InsensitiveCompare(trimmed.substr(0, blank), password)) {
            Writeln("Wrong password");
            return {};
        }
        line = trimmed.substr(blank + 1);
    }
    return line;
}

void TReader::ProcessLine() {
    if (!Enabled()) {
        if (FThread)
            FThread->Sleep(500);
        else
            platform::SleepMs(500);
        return;
    }
    try {
        const std::string line = Readln();
        if (line.empty()) return;
        TLockHold hold(GlobalCommandLock());
        FBusy = true;
        struct TNotBusy {
            std::atomic<bool>& Busy;
            ~TNotBusy() { Busy = false; }
        } notBusy{FBusy};
        const std::string result = ExecuteLine(line);
        if (!result.empty()) Writeln(result);
    } catch (const std::exception& e) {
        WriteError(e);
    } catch (...) {
        WriteError(Exception("unknown error"));
    }
}

void TReader::Close(std::string& message) {
    TLockHold hold(FLock);
    if (!FThread) {
        message = "Connectionless input cannot be closed";
        return;
    }
    message = "Closing link";
    FThread->Terminate();
    // A thread that never ran still has to free its input.
    if (!FThread->Started()) FThread->Start();
}

void TReader::CloseQuietly() {
    std::string dropped;
    Close(dropped);
}

std::string TReader::ExecuteLine(const std::string& line) {
    try {
        return Execute(line, FEnviroment.get());
    } catch (const std::exception& e) {
        return "ERROR: " + DescribeException(e);
    } catch (...) {
        return "ERROR: unknown error Exception";
    }
}

std::string TReader::DisableCommand() { return FParent->Path() + ".[" + std::to_string(FId) + "].disable"; }

std::string TReader::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    const std::string first = Cmd.empty() ? std::string() : Cmd[0];

    if (Cmd.empty() || InsensitiveCompare(first, "info"))
        return "Listener: " + Info() + " " + Statistics() + (Enabled() ? " [Enabled]" : " [Disabled]");

    if (InsensitiveCompare(first, "enable")) {
        SetEnabled(true);
        return "enabled";
    }

    if (InsensitiveCompare(first, "disable")) {
        if (IsBusy() && FParent) {
            // The line that asked is still running on this input: disable it
            // once that line is done. The daemon input addresses it by id, which
            // holds no dots or blanks and is never given to another input.
            auto daemon = std::make_unique<TReaderDaemon>(DisableCommand());
            daemon->SetName("Thread that closes " + FName);
            TReader* started = daemon.release();
            FParent->Add(started);  // a daemon of that name already listed: this one runs unlisted
            started->StartThread();
        } else {
            SetEnabled(false);
        }
        return "disabled";
    }

    if (InsensitiveCompare(first, "close") || InsensitiveCompare(first, "destroy")) {
        // Close may free this input: nothing of it is read afterwards.
        const std::string name = FName;
        std::string message;
        Close(message);
        return name + " " + (message.empty() ? std::string("Close requested") : message);
    }

    if (InsensitiveCompare(first, "name")) {
        if (Params.empty()) return FName;
        if (Params.size() > 1) return "Bad param count";
        const std::string& newName = Params[0];
        if (FParent && FParent->FindByName(newName)) return "Input by " + Quoted(FName) + " name already exists";
        const std::string oldName = FName;
        SetName(newName);
        return "Input name " + Quoted(oldName) + " changed to " + Quoted(newName);
    }

    if (InsensitiveCompare(first, "defaultroot")) {
        if (Params.empty()) return Quoted(DefaultRoot());
        if (Params.size() > 1) return "Bad param count";
        SetDefaultRoot(Params[0]);
        return "Default root changed to " + Quoted(Params[0]);
    }

    if (InsensitiveCompare(first, "password")) {
        if (Params.size() > 1) return "Bad param count";
        TLockHold hold(FLock);
        if (Params.empty()) return FEnviroment->Password.empty() ? "No password set" : "Password is set";
        FEnviroment->Password = Params[0];
        return "Password changed";
    }

    if (InsensitiveCompare(first, "write")) {
        if (!FEnviroment->WithConnection) return "Cannot write to input with out a connection";
        Writeln(ParamStr);
        return {};
    }

    if (InsensitiveCompare(first, "log")) return FLog->Run(RemoveFirst(Cmd), Params, ParamStr);

    if (InsensitiveCompare(first, "self")) return Path();

    if (InsensitiveCompare(first, "access")) {
        if (!FAccess) return "This reader does not use IP-access lists";
        return FAccess->Run(RemoveFirst(Cmd), Params, ParamStr);
    }

    if (InsensitiveCompare(first, "help")) {
        std::string help = Rows(kReaderHelp, std::size(kReaderHelp));
        if (FAccess) help += HelpLine("Access", "Set IP-based access restrictions");
        return help;
    }

    return "unknown Command";
}

std::string TReader::Path() {
    if (FParent) return FParent->Path() + "." + Quoted(FName);
    return FName;
}

std::string TReader::Statistics() {
    return std::to_string(FLinesRecv.load()) + " line(s) received and " + std::to_string(FLinesSent.load()) +
           " line(s) sent";
}

void TReader::Writeln(const std::string& line) {
    FLog->Writeln(line, MSG_LINE_SENT);
    ++FLinesSent;
    WriteRaw(line);
}

void TReader::CreateAccessList() {
    auto& factory = AccessListFactory();
    if (!factory) throw EInvalidOperation("IP access lists are not available");
    FAccess = factory();
    UpdateNames();
}

void TReader::UpdateNames() {
    const std::string path = Path();
    if (FAccess) FAccess->SetFixedPath(path + ".access");
    if (FOwnsLog) FLog->SetPath(path + ".log");
}

void TReader::UseLog(std::shared_ptr<TWriterList> log) {
    if (!log) return;
    FLog = std::move(log);
    FOwnsLog = false;
}

void TReader::LeaveList() {
    if (FParent) FParent->Detach(this);
    FParent = nullptr;
}

std::string TReader::DefaultRoot() {
    TLockHold hold(FLock);
    return FDefaultRoot;
}

void TReader::SetDefaultRoot(const std::string& root) {
    TLockHold hold(FLock);
    FDefaultRoot = root;
}

std::string TReader::BaseSettings() {
    // The path first: the list's lock comes before the input's own.
    const std::string path = Path();
    TLockHold hold(FLock);
    std::string settings = path + (Enabled() ? ".enable" : ".disable") + SeparatorChar;
    if (!FEnviroment->Password.empty()) settings += path + ".password " + Quoted(FEnviroment->Password) + SeparatorChar;
    if (FAccess) {
        settings += SeparatorChar;
        settings += FAccess->Settings();
        if (settings.back() != '\n') settings += SeparatorChar;
    }
    settings += FLog->Settings();
    if (!settings.empty() && settings.back() != '\n') settings += SeparatorChar;
    if (!FDefaultRoot.empty()) settings += path + ".defaultroot " + Quoted(FDefaultRoot) + SeparatorChar;
    return settings;
}

std::string TReader::AddPrefix() { return (FParent ? FParent->Path() : std::string()) + ".add " + FName; }

// ---------------------------------------------------------------- TReaderStdIn

TReaderStdIn::TReaderStdIn(int fd) : TReaderConnection(true), FConsole(std::make_unique<platform::ConsoleInput>(fd)) {}

TReaderStdIn::~TReaderStdIn() {
    if (gConsole == this) gConsole = nullptr;
}

void TReaderStdIn::ReadRaw(std::string& line) {
    line.clear();
    const auto result = FConsole->ReadLine(line);
    if (result == platform::ConsoleInput::Result::Line) return;
    line.clear();
    // Nothing more will come: the input ends; the daemon goes on without it.
    if (result == platform::ConsoleInput::Result::EndOfInput) {
        std::string dropped;
        TReader::Close(dropped);
    }
}

void TReaderStdIn::WriteRaw(const std::string& line) { WriteStdOutLine(line); }

std::string TReaderStdIn::Info() { return "Standard Input Reader"; }

std::string TReaderStdIn::Settings() { return AddPrefix() + " stdin" + SeparatorChar + BaseSettings(); }

void TReaderStdIn::Close(std::string& message) {
    // Closed by "shutdown" while listed, the console stays until shutdown
    // takes it out of the list, so that it still hears the farewell shutdown
    // sends every input.
    if (TerminateRequested() && Parent()) {
        message = "Closing link";
        return;
    }
    TReader::Close(message);
    FConsole->Close();  // wakes a read in progress
}

void TReaderStdIn::Interrupt(bool announce) {
    FBusy = true;
    if (announce) Writeln("Control-C hit, Shutting down");
    const std::string result = ExecuteLine("shutdown");
    if (!result.empty()) Writeln(result);
    FBusy = false;
}

// ---------------------------------------------------------------- TReaderDaemon

TReaderDaemon::TReaderDaemon(const std::string& command) : TReaderConnection(true), FCommand(command) {
    FEnabled = true;
}

void TReaderDaemon::ReadRaw(std::string& line) {
    if (!FDone) {
        FDone = true;
        line.swap(FCommand);
        return;
    }
    line.clear();
    CloseQuietly();
}

void TReaderDaemon::WriteRaw(const std::string&) {}

std::string TReaderDaemon::Info() { return "Daemon command executer"; }

std::string TReaderDaemon::Settings() { return {}; }

// ---------------------------------------------------------------- TReaderList

TReaderList::TReaderList() : FDefaultLog(std::make_unique<TWriterList>()) { FDefaultLog->SetPath(".defaultlog"); }

TReaderList::~TReaderList() { Clear(); }

std::string TReaderList::Path() {
    TLockHold hold(FLock);
    return FPath;
}

void TReaderList::SetPath(const std::string& path) {
    TLockHold hold(FLock);
    FPath = path;
    FDefaultLog->SetPath(path + ".defaultlog");
    for (TReader* input : FInputs) input->SetName(input->Name());
}

bool TReaderList::Add(TReader* input) {
    if (!input) return false;
    {
        TLockHold hold(FLock);
        if (FindByName(input->Name())) return false;
        FInputs.push_back(input);
        input->FParent = this;
        input->FId = GetNewId();
    }
    input->UpdateNames();
    return true;
}

void TReaderList::Detach(TReader* input) {
    TLockHold hold(FLock);
    auto it = std::find(FInputs.begin(), FInputs.end(), input);
    if (it != FInputs.end()) FInputs.erase(it);
    if (input->FParent == this) input->FParent = nullptr;
}

void TReaderList::Remove(TReader* input) {
    {
        TLockHold hold(FLock);
        auto it = std::find(FInputs.begin(), FInputs.end(), input);
        if (it == FInputs.end()) return;
        FInputs.erase(it);
        input->FParent = nullptr;
    }
    std::string dropped;
    input->Close(dropped);
}

bool TReaderList::Has(const TReader* input) {
    TLockHold hold(FLock);
    return std::find(FInputs.begin(), FInputs.end(), input) != FInputs.end();
}

int TReaderList::Count() {
    TLockHold hold(FLock);
    return static_cast<int>(FInputs.size());
}

TReader* TReaderList::FindByID(int id) {
    TLockHold hold(FLock);
    for (TReader* input : FInputs)
        if (input->Id() == id) return input;
    return nullptr;
}

TReader* TReaderList::FindByName(const std::string& name) {
    TLockHold hold(FLock);
    for (TReader* input : FInputs)
        if (InsensitiveCompare(input->Name(), name)) return input;
    return nullptr;
}

TReader* TReaderList::Reader(int index) {
    TLockHold hold(FLock);
    if (index < 0 || static_cast<std::size_t>(index) >= FInputs.size()) return nullptr;
    return FInputs[static_cast<std::size_t>(index)];
}

int TReaderList::GetNewId() {
    TLockHold hold(FLock);
    return ++FLastId;
}

void TReaderList::Clear() {
    for (;;) {
        TReader* input = nullptr;
        {
            TLockHold hold(FLock);
            if (FInputs.empty()) return;
            input = FInputs.front();
            FInputs.erase(FInputs.begin());
            input->FParent = nullptr;
        }
        // One input that fails to close must not keep the others open.
        try {
            std::string dropped;
            input->Close(dropped);
        } catch (const std::exception& e) {
            WriteStdOutLine("Error " + ExceptionClassName(e) + " " + ExceptionMessage(e));
        }
    }
}

std::vector<THandle> TReaderList::Snapshot() {
    TLockHold hold(FLock);
    std::vector<THandle> handles;
    handles.reserve(FInputs.size());
    for (TReader* input : FInputs) handles.push_back(input->Handle());
    return handles;
}

std::string TReaderList::Settings() {
    TLockHold hold(FLock);
    std::string settings = FDefaultLog->Settings() + SeparatorChar;
    for (TReader* input : FInputs)
        if (!IsOfClass("qvclient", *input)) settings += input->Settings() + SeparatorChar;
    return settings;
}

std::string TReaderList::Help() { return Rows(kListHelp, std::size(kListHelp)); }

std::string TReaderList::RunAll(const std::function<bool(TReader&)>& selected, const TStringArray& rest,
                                const TStringArray& Params, const std::string& ParamStr) {
    // Handles, not pointers: an input's command may close and free another
    // input, or itself.
    const std::vector<THandle> handles = Snapshot();
    const THandle self = Handle();
    std::string all;
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        if (TObject::Resolve(self) != this) break;
        TReader* input = TObject::ResolveAs<TReader>(*it);
        if (!input || !Has(input) || !selected(*input)) continue;
        all += "[" + std::to_string(input->Id()) + "] " + input->Name() + SeparatorChar;
        all += IndentLines(input->Run(rest, Params, ParamStr), 4);
        all += SeparatorChar;
    }
    return all;
}

std::string TReaderList::AddReader(const TStringArray& Params) {
    if (Params.size() < 2) return "bad param count";
    const std::string& name = Params[0];
    const std::string kind = LowerCaseAscii(Params[1]);
    if (FindByName(name)) return "Input by name " + name + " already exists";

    std::unique_ptr<TReader> input;
    try {
        if (kind == "stdin") {
            input = std::make_unique<TReaderStdIn>();
        } else {
            auto it = Kinds().find(kind);
            if (it == Kinds().end() || !it->second) return {};
            if (Params.size() != 3 && Params.size() != 4) return "bad param count";
            const int port = StrToInt(Params[2]);
            input = it->second(port, Params.size() == 4 ? Params[3] : std::string());
            if (!input) return {};
        }
    } catch (const std::exception& e) {
        return "Failed to create reader " + ExceptionClassName(e) + " " + ExceptionMessage(e);
    }

    // Named before it joins, so that the list never holds two of one name.
    input->SetName(name);
    if (!Add(input.get())) return "Input by name " + name + " already exists";
    TReader* added = input.release();
    added->SetName(name);
    added->StartThread();
    return added->Path();
}

std::string TReaderList::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    const std::string first = Cmd.empty() ? std::string() : Cmd[0];
    const TStringArray rest = RemoveFirst(Cmd);

    if (Cmd.empty() || InsensitiveCompare(first, "info")) return "Input: " + std::to_string(Count()) + " Input(s)";
    if (InsensitiveCompare(first, "defaultlog")) return FDefaultLog->Run(rest, Params, ParamStr);
    if (InsensitiveCompare(first, "list")) {
        TLockHold hold(FLock);
        std::string list;
        for (TReader* input : FInputs) list += "[" + std::to_string(input->Id()) + "] " + input->Name() + SeparatorChar;
        return list;
    }
    if (InsensitiveCompare(first, "self")) return Path();
    if (InsensitiveCompare(first, "count")) return std::to_string(Count());
    if (InsensitiveCompare(first, "all")) return RunAll([](TReader&) { return true; }, rest, Params, ParamStr);
    for (const auto& selection : kSelections) {
        if (!InsensitiveCompare(first, selection[0])) continue;
        const std::string klass = selection[1];
        return RunAll([&](TReader& r) { return IsOfClass(klass, r); }, rest, Params, ParamStr);
    }
    if (InsensitiveCompare(first, "add")) return AddReader(Params);
    if (InsensitiveCompare(first, "help")) return Help();
    if (TReader* input = FindByName(first)) return input->Run(rest, Params, ParamStr);
    const int id = ParseSquareBracketedNumber(first);
    if (id != -1) {
        if (TReader* input = FindByID(id)) return input->Run(rest, Params, ParamStr);
        return "Reader by ID " + std::to_string(id) + " not found";
    }
    return "unknown Command";
}

// ---------------------------------------------------------------- registries and globals

void RegisterReaderKind(const std::string& kind, TReaderFactory factory) {
    TLockHold hold(GlobalCommandLock());
    if (factory)
        Kinds()[LowerCaseAscii(kind)] = std::move(factory);
    else
        Kinds().erase(LowerCaseAscii(kind));
}

void RegisterReaderClass(const std::string& selection, TReaderClassTest test) {
    TLockHold hold(GlobalCommandLock());
    ClassTests()[LowerCaseAscii(selection)] = std::move(test);
}

void SetAccessListFactory(TAccessListFactory factory) {
    TLockHold hold(GlobalCommandLock());
    AccessListFactory() = std::move(factory);
}

TReaderList* GetReaderList() { return gReaderList; }

void CreateGlobalReaderList() {
    TLockHold hold(GlobalCommandLock());
    gReaderList = new TReaderList;
    gReaderList->SetPath("input");
    TCommandRoot root;
    root.Name = "input";
    root.Keywords = {"input"};
    root.Order = TRootKeyword::Input;
    root.Run = [](const TStringArray& cmd, const TStringArray& params, const std::string& paramStr, TEnviroment*) {
        return gReaderList ? gReaderList->Run(cmd, params, paramStr) : std::string();
    };
    root.Section = TSettingsSection::Input;
    root.Settings = [] { return gReaderList ? gReaderList->Settings() : std::string(); };
    RegisterRoot(std::move(root));
    SetConsoleCloser([] {
        if (!gConsole) return;
        gConsole->CloseQuietly();
    });
}

void FreeGlobalReaderList() {
    TLockHold hold(GlobalCommandLock());
    UnregisterRoot("input");
    SetConsoleCloser({});
    // None while it is destroyed: its inputs' threads must not find it.
    TReaderList* list = gReaderList;
    gReaderList = nullptr;
    delete list;
}

TReaderStdIn* ConsoleReader() { return gConsole; }

void StartConsole(const TStringArray& commands, int fd) {
    // Held throughout: the console cannot be freed (its thread needs the lock)
    // while its start-up commands run, even when one of them closes it.
    TLockHold hold(GlobalCommandLock());
    auto* console = new TReaderStdIn(fd);
    gConsole = console;
    console->SetName("Console");
    console->SetEnabled(true);
    if (gReaderList) gReaderList->Add(console);
    for (const auto& command : commands) console->Writeln(console->ExecuteLine(command));
}

void StartConsoleThread() {
    TLockHold hold(GlobalCommandLock());
    if (gConsole) gConsole->StartThread();
}

void HandleConsoleInterrupt(bool announce) {
    if (TerminateRequested()) return;
    TLockHold hold(GlobalCommandLock());
    if (TerminateRequested()) return;
    if (gConsole) {
        gConsole->Interrupt(announce);
        return;
    }
    // The console is gone (its input ended): shut down all the same.
    if (announce) WriteStdOutLine("Control-C hit, Shutting down");
    try {
        const std::string result = Execute("shutdown", nullptr);
        if (!result.empty()) WriteStdOutLine(result);
    } catch (const std::exception& e) {
        WriteStdOutLine("ERROR: " + DescribeException(e));
    }
}

}  // namespace korvex
