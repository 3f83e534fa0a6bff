#include "core/Reader.h"

#include <algorithm>
#include <map>

#include "base/Exceptions.h"
#include "core/Command.h"
#include "core/Enviroment.h"
#include "core/GlobalRoot.h"
#include "core/Guards.h"
#include "core/Masking.h"
#include "core/ObjectNode.h"
#include "core/PasswordGuard.h"
#include "core/ReaderNet.h"
#include "core/Writer.h"
#include "platform/Clock.h"
#include "platform/ConsoleInput.h"
#include "platform/ThreadTracker.h"

namespace korvex {

namespace {

// The registries below change at start-up and in tests; "add", the list's
// help and the masker read them from any thread. Leaf locks: nothing is
// called while one is held.
std::mutex gKindsMutex;

std::vector<TReaderKind>& Kinds() {
    static auto* kinds = [] {
        auto* k = new std::vector<TReaderKind>;
        TReaderKind console;
        console.Words = "stdin";
        console.ClassName = "TReaderStdIn";
        console.Help = {"add <name> stdin", "Add input for standard input", 10};
        console.Factory = [](const TStringArray&) { return std::unique_ptr<TReader>(std::make_unique<TReaderStdIn>()); };
        console.Selections = {{"allstd", {"allStd", "Return all inputs for std in", 10}, "std"}};
        k->push_back(std::move(console));
        // Known from the start; RegisterNetworkInputs gives them their factories.
        for (TReaderKind kind : NetworkInputKinds()) {
            kind.Factory = nullptr;
            k->push_back(std::move(kind));
        }
        return k;
    }();
    return *kinds;
}

std::string FirstWord(const std::string& words) { return words.substr(0, words.find(' ')); }

bool KindHasWord(const TReaderKind& kind, const std::string& word) {
    for (const auto& w : Explode(kind.Words, ' ', '\0'))
        if (w == word) return true;
    return false;
}

std::vector<TReaderKind> KindsCopy() {
    std::lock_guard<std::mutex> lock(gKindsMutex);
    return Kinds();
}

std::mutex gClassTestsMutex;

std::map<std::string, TReaderClassTest>& ClassTests() {
    static auto* tests = [] {
        auto* t = new std::map<std::string, TReaderClassTest>;
        (*t)["std"] = [](const TReader& r) { return dynamic_cast<const TReaderStdIn*>(&r) != nullptr; };
        return t;
    }();
    return *tests;
}

TReaderClassTest ClassTest(const std::string& selection) {
    std::lock_guard<std::mutex> lock(gClassTestsMutex);
    auto it = ClassTests().find(selection);
    return it == ClassTests().end() ? TReaderClassTest() : it->second;
}

// Every selection of every kind, in help order.
std::vector<TReaderSelection> Selections() {
    std::vector<TReaderSelection> all;
    for (const auto& kind : KindsCopy())
        for (const auto& selection : kind.Selections) all.push_back(selection);
    std::stable_sort(all.begin(), all.end(),
                     [](const TReaderSelection& a, const TReaderSelection& b) { return a.Help.Order < b.Help.Order; });
    return all;
}

TAccessListFactory& AccessListFactory() {
    static auto* factory = new TAccessListFactory;
    return *factory;
}

TReaderStdIn* gConsole = nullptr;

TGlobalRoot<TReaderList> gReaderList{{.Name = "input",
                                      .Keywords = {"input"},
                                      .Order = TRootKeyword::Input,
                                      .Section = TSettingsSection::Input,
                                      .Created =
                                          [](TReaderList& inputs) {
                                              inputs.SetPath("input");
                                              SetConsoleCloser([] {
                                                  if (gConsole) gConsole->CloseQuietly();
                                              });
                                          },
                                      .Freeing = [](TReaderList&) { SetConsoleCloser({}); }}};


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
    // What the input still had to send (the farewell of a shutdown) goes
    // before it does.
    try {
        input->FlushOutput();
    } catch (const std::exception& e) {
        LogError(e);
    }
    // Only this thread frees its input, and only under the global lock, so
    // commands that run under the lock never see it half destroyed.
    TLockHold hold(GlobalCommandLock());
    delete input;
}

// ---------------------------------------------------------------- TReader

TReader::TReader(bool withThread, bool withConnection)
    : FLog(std::make_shared<TWriterList>()),
      FEnviroment(std::make_unique<TEnviroment>("", withConnection)),
      FPasswordGuard(std::make_shared<TPasswordGuard>()) {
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

bool TReader::ReadByOwnThread() const { return FThread && FThread->Started(); }

std::string TReader::LoggedLine(const std::string& line, const std::string& password) {
    if (password.empty()) return line;
    // The first word is the password: it never reaches a log.
    const std::string trimmed = Trim(line);
    const std::size_t blank = trimmed.find(' ');
    return blank == std::string::npos ? std::string() : Trim(trimmed.substr(blank + 1));
}

std::string TReader::PeerAddress() { return {}; }

void TReader::SharePasswordGuard(std::shared_ptr<TPasswordGuard> guard) {
    if (guard) FPasswordGuard = std::move(guard);
}

bool TReader::PasswordAccepts(std::string& line, const std::string& password) {
    const std::string trimmed = Trim(line);
    const std::size_t blank = trimmed.find(' ');
    if (blank == std::string::npos || blank != password.size() || !InsensitiveCompare(trimmed.substr(0, blank), password))
        return false;
    line = trimmed.substr(blank + 1);
    return true;
}

void TReader::LogReceived(const std::string& line, const std::string& password) {
    // No writer: no line to make.
    if (FLog->Empty()) return;
    // Masked before control characters turn into "?": a game splits its
    // console line at a tab as at a blank, and so does the masker.
    FLog->WritelnMasked(PrintableText(MaskPasswords(LoggedLine(line, password))), MSG_LINE_RECEIVED);
}

TAnswerMask TReader::AnswerMasking(const std::string& line) { return AnswerMask(line); }

std::string TReader::CheckLine(std::string line) {
    KORVEX_ASSERT_COMMAND_LOCK();
    const std::string password = FEnviroment->Password;
    // What the peer sent, on one line of the log whatever it holds.
    LogReceived(line, password);
    if (!Enabled()) return {};
    if (password.empty()) return line;
    // An address that guessed too often is refused even the right password,
    // with the same answer, so that guessing on teaches nothing.
    const std::string peer = PeerAddress();
    if (FPasswordGuard->Locked(peer)) {
        Writeln("Wrong password");
        return {};
    }
    if (!PasswordAccepts(line, password)) {
        if (FPasswordGuard->Failed(peer)) FLog->Writeln(TPasswordGuard::LockLine(peer), MSG_GENERAL);
        Writeln("Wrong password");
        return {};
    }
    return line;
}

bool TReader::Ready() {
    if (Enabled()) return true;
    if (FThread)
        FThread->Sleep(500);
    else
        platform::SleepMs(500);
    return false;
}

bool TReader::EnterCommandLock() {
    GlobalCommandLock().Enter();
    return true;
}

bool TReader::EnterCommandLockUnless(const std::atomic<bool>& abort) {
    return GlobalCommandLock().EnterUnlessAborted(abort);
}

void TReader::Answer(const std::string& result) {
    if (!result.empty()) Writeln(result);
}

void TReader::LineFailed(const std::exception& e) { LogError(e); }

std::string TReader::RunLine(std::string line) {
    ++FLinesRecv;
    TCommandLockHold hold(EnterCommandLock());
    if (!hold.Held()) return {};
    line = CheckLine(std::move(line));
    if (line.empty()) return {};
    return ExecuteAndAnswer(line);
}

std::string TReader::ExecuteAndAnswer(const std::string& line, bool answerEmpty) {
    KORVEX_ASSERT_COMMAND_LOCK();
    TFlagHold busy(FBusy);
    TAnswerNotes notes;
    const std::string result = ExecuteLine(line);
    // How the answer is logged matters only to a log that takes it and to
    // the answer of a line around this one (a settings file's line, loaded
    // by it): without either, the masker is spared. Should a writer come
    // meanwhile, the answer reaches it masked whole.
    if (FLog->Empty() && notes.Outermost()) {
        TValueHold<TAnswerMask> masked(FAnswerMask, TAnswerMask::Whole);
        answerEmpty ? Writeln(result) : Answer(result);
        return result;
    }
    const TAnswerMask mask = AnswerMasking(line);
    // The answer of a settings file's line: what loads the file answers it too.
    if (mask == TAnswerMask::Whole) NotePasswordAnswer();
    const TAnswerLogging logging = notes.For(line, mask);
    TValueHold<TAnswerMask> masked(FAnswerMask, logging.Mask);
    TFlagHold outside(FAnswerOutside, logging.Outside);
    answerEmpty ? Writeln(result) : Answer(result);
    return result;
}

void TReader::ProcessLine() {
    if (!Ready()) return;
    try {
        std::string line;
        ReadRaw(line);
        if (!line.empty()) RunLine(std::move(line));
        FlushOutput();
    } catch (const std::exception& e) {
        LineFailed(e);
    } catch (...) {
        LineFailed(Exception("unknown error"));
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
        // A message may quote what a peer sent.
        NoteOutsideAnswer();
        return "ERROR: " + DescribeException(e);
    } catch (...) {
        return "ERROR: unknown error Exception";
    }
}

std::string TReader::DisableCommand() { return FParent->Path() + ".[" + std::to_string(FId) + "].disable"; }

struct TReader::TTable {
    static constexpr TCommand<TReader> Rows[] = {
        {.Words = "info", .Bare = true, .Help = {"Info", "Information"}, .Run = &TReader::CmdInfo},
        {.Words = "self", .Help = {"self", "Path to self"}, .Run = &TReader::CmdSelf},
        {.Words = "enable", .Help = {"Enable", "Enable Writer"}, .Run = &TReader::CmdEnable,
         .Saved = &TReader::SavedEnabled, .SaveAt = 1},
        {.Words = "disable", .Help = {"Disable", "Disable Writer"}, .Run = &TReader::CmdDisable},
        {.Words = "name", .Count = AtMost(1, "Bad param count"), .Help = {"name <new name>", "Change name"},
         .Run = &TReader::CmdName},
        // Never shown: the settings line is the only place it is written.
        {.Words = "password", .Count = AtMost(1, "Bad param count"), .Help = {"password <password>", "Set password"},
         .Run = &TReader::CmdPassword, .Saved = &TReader::SavedPassword, .SaveAt = 2},
        {.Words = "defaultroot", .Count = AtMost(1, "Bad param count"),
         .Help = {"defaultroot <root>", "Set default root for new connections"}, .Run = &TReader::CmdDefaultRoot,
         .Saved = &TReader::SavedDefaultRoot, .SaveAt = 5},
        {.Words = "close destroy", .Help = {"destroy", "Remove this writer"}, .Run = &TReader::CmdClose},
        {.Words = "write", .Help = {"write <message>", "Write message"}, .Run = &TReader::CmdWrite},
        {.Words = "log", .Help = {"log.help", "Help about logging this connection"}, .Run = &TReader::CmdLog,
         .SavedText = &TReader::SavedLog, .SaveAt = 4},
        {.Words = "access", .Help = {"Access", "Set IP-based access restrictions"}, .HelpWhen = &TReader::HasAccess,
         .Run = &TReader::CmdAccess, .SavedText = &TReader::SavedAccess, .SaveAt = 3},
        {.Words = "help", .Run = &TReader::CmdHelp},
    };
    static_assert(WellFormed(Rows));
};

std::string TReader::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    return "unknown Command";
}

std::string TReader::CmdInfo(const TCall&) {
    return "Listener: " + Info() + " " + Statistics() + (Enabled() ? " [Enabled]" : " [Disabled]");
}

std::string TReader::CmdEnable(const TCall&) {
    SetEnabled(true);
    return "enabled";
}

std::string TReader::CmdDisable(const TCall&) {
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

std::string TReader::CmdClose(const TCall&) {
    // Close may free this input: nothing of it is read afterwards.
    const std::string name = FName;
    std::string message;
    Close(message);
    return name + " " + (message.empty() ? std::string("Close requested") : message);
}

std::string TReader::CmdName(const TCall& call) {
    if (call.Params.empty()) return FName;
    const std::string& newName = call.Params[0];
    if (FParent && FParent->FindByName(newName)) return "Input by " + Quoted(FName) + " name already exists";
    const std::string oldName = FName;
    SetName(newName);
    return "Input name " + Quoted(oldName) + " changed to " + Quoted(newName);
}

std::string TReader::CmdDefaultRoot(const TCall& call) {
    if (call.Params.empty()) return Quoted(DefaultRoot());
    SetDefaultRoot(call.Params[0]);
    return "Default root changed to " + Quoted(call.Params[0]);
}

std::string TReader::CmdPassword(const TCall& call) {
    // Under the own lock: a listener's accept handler copies it under that lock alone.
    TLockHold hold(FLock);
    if (call.Params.empty()) return FEnviroment->Password.empty() ? "No password set" : "Password is set";
    FEnviroment->Password = call.Params[0];
    return "Password changed";
}

std::string TReader::CmdWrite(const TCall& call) {
    if (!FEnviroment->WithConnection) return "Cannot write to input with out a connection";
    Writeln(call.ParamStr);
    return {};
}

std::string TReader::CmdLog(const TCall& call) { return FLog->Run(call.Rest(), call.Params, call.ParamStr); }

std::string TReader::CmdSelf(const TCall&) { return Path(); }

std::string TReader::CmdAccess(const TCall& call) {
    if (!FAccess) return "This reader does not use IP-access lists";
    return FAccess->Run(call.Rest(), call.Params, call.ParamStr);
}

std::string TReader::CmdHelp(const TCall&) { return HelpHeader() + HelpOf(*this, TTable::Rows); }

std::string TReader::SavedEnabled() { return Enabled() ? "enable" : "disable"; }

std::string TReader::SavedPassword() {
    const std::string& password = FEnviroment->Password;
    return password.empty() ? std::string() : "password " + Quoted(password);
}

std::string TReader::SavedAccess() {
    if (!FAccess) return {};
    std::string text = "\n" + FAccess->Settings();
    if (text.back() != '\n') text += '\n';
    return text;
}

std::string TReader::SavedLog() {
    std::string text = FLog->Settings();
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

std::string TReader::SavedDefaultRoot() { return FDefaultRoot.empty() ? std::string() : "defaultroot " + Quoted(FDefaultRoot); }

std::string TReader::Path() {
    if (FParent) return FParent->Path() + "." + Quoted(FName);
    return FName;
}

std::string TReader::Statistics() {
    return std::to_string(FLinesRecv.load()) + " line(s) received and " + std::to_string(FLinesSent.load()) +
           " line(s) sent";
}

void TReader::Writeln(const std::string& line) {
    if (!FLog->Empty()) FLog->Writeln(LoggedAnswer(line, {FAnswerMask.load(), FAnswerOutside.load()}), MSG_LINE_SENT);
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
    return SettingsOf(*this, TTable::Rows, path);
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
    // Nothing of an overlong line runs, not even a piece of it.
    if (result == platform::ConsoleInput::Result::TooLong) {
        TCommandLockHold hold(EnterCommandLock());
        if (hold.Held())
            Writeln("Line too long (over " + std::to_string(platform::ConsoleInput::kMaxLineBytes) +
                    " bytes), refused");
        return;
    }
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
    KORVEX_ASSERT_COMMAND_LOCK();
    TFlagHold busy(FBusy);
    if (announce) Writeln("Control-C hit, Shutting down");
    const std::string result = ExecuteLine("shutdown");
    if (!result.empty()) Writeln(result);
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
        if (input->InSettings()) settings += input->Settings() + SeparatorChar;
    return settings;
}

struct TReaderList::TTable {
    static constexpr TCommand<TReaderList> Rows[] = {
        {.Words = "add", .Run = &TReaderList::CmdAdd, .MoreHelp = &TReaderList::KindHelp},
        {.Words = "self", .Help = {"self", "Path to self"}, .Run = &TReaderList::CmdSelf},
        {.Words = "info", .Bare = true, .Help = {"info", "Information about inputs"}, .Run = &TReaderList::CmdInfo},
        {.Words = "list", .Help = {"list", "List of inputs"}, .Run = &TReaderList::CmdList},
        {.Words = "count", .Help = {"count", "Return number of inputs"}, .Run = &TReaderList::CmdCount},
        {.Help = {"[id]", "Return input by [ID]"}},
        {.Help = {"<name>", "Return input by <name>"}},
        // The per-kind selections follow "all" in the help.
        {.Words = "all", .Help = {"all", "Return all inputs"}, .Run = &TReaderList::CmdAll,
         .MoreHelp = &TReaderList::SelectionHelp},
        {.Words = "defaultlog", .Help = {"defaultlog.help", "Template for all new inputs"},
         .Run = &TReaderList::CmdDefaultLog},
        {.Words = "help", .Run = &TReaderList::CmdHelp},
    };
    static_assert(WellFormed(Rows));
};

std::string TReaderList::Help() { return HelpHeader() + HelpOf(*this, TTable::Rows); }

std::string TReaderList::KindHelp() {
    std::vector<TReaderKind> kinds = KindsCopy();
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const TReaderKind& a, const TReaderKind& b) { return a.Help.Order < b.Help.Order; });
    std::string help;
    for (const auto& kind : kinds)
        if (!kind.Help.Command.empty()) help += HelpLine(kind.Help.Command, kind.Help.Text);
    return help;
}

std::string TReaderList::SelectionHelp() {
    std::string help;
    for (const auto& selection : Selections())
        if (!selection.Help.Command.empty()) help += HelpLine(selection.Help.Command, selection.Help.Text);
    return help;
}

std::string TReaderList::RunAll(const std::function<bool(TReader&)>& selected, const TCall& call) {
    // Handles, not pointers: an input's command may close and free another
    // input, or itself. From the last input to the first.
    std::vector<THandle> handles = Snapshot();
    std::reverse(handles.begin(), handles.end());
    const TStringArray rest = call.Rest();
    return RunOnAll<TReader>(
        handles, Handle(), [&](TReader& input) { return Has(&input) && selected(input); },
        [&](TReader& input) {
            return AllEntry(input.Id(), input.Name(), [&] { return input.Run(rest, call.Params, call.ParamStr); });
        });
}

std::string TReaderList::CmdAdd(const TCall& call) {
    const TStringArray& Params = call.Params;
    if (Params.size() < 2) return "bad param count";
    const std::string& name = Params[0];
    const std::string kind = LowerCaseAscii(Params[1]);
    if (FindByName(name)) return "Input by name " + name + " already exists";
    const std::optional<TReaderKind> record = FindReaderKind(kind);
    if (!record || !record->Factory) return {};
    if (Params.size() < record->MinParams || Params.size() > record->MaxParams) return "bad param count";

    std::unique_ptr<TReader> input;
    try {
        input = record->Factory(Params);
    } catch (const std::exception& e) {
        return "Failed to create reader " + ExceptionClassName(e) + " " + ExceptionMessage(e);
    }
    if (!input) return {};

    // Named before it joins, so that the list never holds two of one name.
    input->SetName(name);
    if (!Add(input.get())) return "Input by name " + name + " already exists";
    TReader* added = input.release();
    added->SetName(name);
    added->StartThread();
    return added->Path();
}

std::string TReaderList::CmdInfo(const TCall&) { return "Input: " + std::to_string(Count()) + " Input(s)"; }

std::string TReaderList::CmdDefaultLog(const TCall& call) {
    return FDefaultLog->Run(call.Rest(), call.Params, call.ParamStr);
}

std::string TReaderList::CmdList(const TCall&) {
    TLockHold hold(FLock);
    std::string list;
    for (TReader* input : FInputs) list += AllHeading(input->Id(), input->Name());
    return list;
}

std::string TReaderList::CmdSelf(const TCall&) { return Path(); }

std::string TReaderList::CmdCount(const TCall&) { return std::to_string(Count()); }

std::string TReaderList::CmdAll(const TCall& call) {
    return RunAll([](TReader&) { return true; }, call);
}

std::string TReaderList::CmdHelp(const TCall&) { return Help(); }

std::string TReaderList::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    const TCall call{Cmd, Params, ParamStr};
    if (auto reply = Dispatch(*this, TTable::Rows, call)) return *reply;
    const std::string& first = Cmd[0];
    for (const auto& selection : Selections()) {
        if (!table_detail::HasWord(selection.Words.c_str(), first)) continue;
        const TReaderClassTest test = ClassTest(selection.Class);
        return RunAll([&](TReader& r) { return test && test(r); }, call);
    }
    auto byName = [this](const std::string& name) { return FindByName(name); };
    auto byId = [this](int id) { return FindByID(id); };
    if (auto reply = RunMember(call, byName, byId, "Reader by ID ")) return *reply;
    return "unknown Command";
}

// ---------------------------------------------------------------- registries and globals

TReaderMaker PortKind(TReaderFactory factory) {
    return [factory](const TStringArray& p) {
        const int port = StrToInt(p[2]);
        return factory(port, p.size() > 3 ? p[3] : std::string());
    };
}

TReaderKind PortReaderKind(std::string words, std::string className, THelpRow help, TReaderFactory factory,
                           std::vector<TReaderSelection> selections) {
    TReaderKind kind;
    kind.Words = std::move(words);
    kind.ClassName = std::move(className);
    kind.MinParams = 3;
    kind.MaxParams = 4;
    kind.Help = std::move(help);
    if (factory) kind.Factory = PortKind(std::move(factory));
    kind.Selections = std::move(selections);
    return kind;
}

void RegisterReaderKind(TReaderKind kind) {
    kind.Words = LowerCaseAscii(kind.Words);
    const std::string word = FirstWord(kind.Words);
    std::lock_guard<std::mutex> lock(gKindsMutex);
    for (auto& known : Kinds()) {
        if (FirstWord(known.Words) != word) continue;
        known = std::move(kind);
        return;
    }
    Kinds().push_back(std::move(kind));
}

void RegisterReaderKind(const std::string& kind, TReaderFactory factory) {
    const std::string word = LowerCaseAscii(kind);
    TReaderMaker maker = factory ? PortKind(factory) : TReaderMaker();
    std::lock_guard<std::mutex> lock(gKindsMutex);
    for (auto& known : Kinds()) {
        if (!KindHasWord(known, word)) continue;
        known.Factory = std::move(maker);
        return;
    }
    if (factory) Kinds().push_back(PortReaderKind(word, "TReader", {}, std::move(factory)));
}

std::optional<TReaderKind> FindReaderKind(const std::string& kind) {
    const std::string word = LowerCaseAscii(kind);
    std::lock_guard<std::mutex> lock(gKindsMutex);
    for (const auto& known : Kinds())
        if (KindHasWord(known, word)) return known;
    return std::nullopt;
}

std::vector<TPasswordParam> ReaderKindPasswords(const std::string& kind) {
    const std::optional<TReaderKind> known = FindReaderKind(kind);
    return known ? known->Passwords : std::vector<TPasswordParam>();
}

void RegisterReaderClass(const std::string& selection, TReaderClassTest test) {
    std::lock_guard<std::mutex> lock(gClassTestsMutex);
    ClassTests()[LowerCaseAscii(selection)] = std::move(test);
}

void SetAccessListFactory(TAccessListFactory factory) {
    TLockHold hold(GlobalCommandLock());
    AccessListFactory() = std::move(factory);
}

TReaderList* GetReaderList() { return gReaderList.Get(); }

void CreateGlobalReaderList() { gReaderList.Create(); }

// None while it is destroyed: its inputs' threads must not find it.
void FreeGlobalReaderList() { gReaderList.Free(); }

TReaderStdIn* ConsoleReader() { return gConsole; }

void StartConsole(const TStringArray& commands, int fd) {
    // Held throughout: the console cannot be freed (its thread needs the lock)
    // while its start-up commands run, even when one of them closes it.
    TLockHold hold(GlobalCommandLock());
    auto* console = new TReaderStdIn(fd);
    gConsole = console;
    console->SetName("Console");
    console->SetEnabled(true);
    if (TReaderList* inputs = gReaderList.Get()) inputs->Add(console);
    // As typed lines are answered: a settings file loaded here must not put
    // its passwords into a log the file itself adds.
    for (const auto& command : commands) console->ExecuteAndAnswer(command, true);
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
