#include "daemon/Daemon.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>

#include "client/qvClient.h"
#include "client/qvClientConnection.h"
#include "client/qvServer.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "base/CritSection.h"
#include "base/Exceptions.h"
#include "client/FtpUploaderObject.h"
#include "core/Reader.h"
#include "core/Timers.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "game/GameServer.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "platform/Signals.h"
#include "platform/ThreadTracker.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scripting/ScriptObject.h"

namespace korvex {

namespace {

// How long shutdown waits for the threads the daemon started.
constexpr std::uint32_t kThreadWaitMs = 5000;

// One shutdown step: an error is reported and the shutdown goes on.
void Guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        WriteStdOutLine("Error " + ExceptionClassName(e) + " " + ExceptionMessage(e));
    } catch (...) {
        WriteStdOutLine("Error Exception unknown error");
    }
}

// A step that holds the global command lock for its duration.
void LockedStep(const std::function<void()>& step) {
    Guarded([&] {
        TLockHold hold(GlobalCommandLock());
        step();
    });
}

void TellEveryInput(const std::string& line) {
    TReaderList* inputs = GetReaderList();
    if (!inputs) return;
    const std::vector<THandle> handles = inputs->Snapshot();
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        Guarded([&] {
            if (TReader* input = TObject::ResolveAs<TReader>(*it)) input->Writeln(line);
        });
    }
}

}  // namespace

TStringArray BuildStartupCommands(const TStringArray& args) {
    std::string line = Implode(args, " ");
    for (char& c : line)
        if (c == '+') c = ';';
    TStringArray commands = Explode(line, ';', '"');
    TrimWsQuotes(commands);
    return commands;
}

void CreateRoots() {
    CreateGlobalAlias();
    GlobalCommandLock();
    CreateGlobalqvServer();
    CreateGlobalFtpUploadList();
    CreateGlobalTimerList();
    CreateGlobalScriptList();
    CreateGlobalGameServerList();  // with "AuthLevel" 11
    CreateGlobalVariableList();  // with "HeartBeatAddress", "sql_command" and "sql_args"
    CreateGlobalWriterList();
    CreateGlobalReaderList();
}

void RunMainLoop() {
    // Woken by the request itself: an idle daemon's main thread never wakes.
    WaitForTerminate();
}

void Shutdown() {
    // Exchanges with slow peers (a multi-line "say", "status.nb", an upload)
    // end within one wait instead of outliving the wait for threads.
    platform::RequestWorkerStop();
    // A script running now (holding the global lock) ends at its next
    // counted step; FINALIZATION, run later, runs as usual.
    ks::TKsExec::StopAllRuns();
    // 1. The farewell, to every input from the last to the first.
    LockedStep([] { TellEveryInput("Rebooting server"); });
    // 2. Every script's FINALIZATION runs, its timers and ports stop.
    LockedStep([] {
        if (TScriptList* scripts = Scripts()) scripts->FreeChildren();
    });
    // 3.
    LockedStep([] {
        if (TTimerList* timers = GetTimerList()) timers->FreeChildren();
    });
    // 4. Each destination tells its upload thread to end; the threads finish
    // on their own and are waited for with the others.
    LockedStep([] {
        if (TFtpUploadList* uploads = GetFtpUploadList()) uploads->FreeChildren();
    });
    // 5. Every client connection closes without the notice, so that the
    // client programs reconnect.
    LockedStep([] {
        if (TqvServer* node = GetqvServer()) node->CloseClientsForReboot();
    });
    // 6.
    LockedStep([] {
        if (TReaderList* inputs = GetReaderList()) inputs->Clear();
    });
    // 7.
    LockedStep([] {
        if (TGameServerList* servers = GetGameServerList()) servers->FreeChildren();
    });
    // 8.
    LockedStep([] {
        if (TqvServer* node = GetqvServer()) node->FreeChildren();
    });
    // 9.
    LockedStep([] {
        if (TVariable* vars = GetGlobalVariableList()) vars->Clear();
    });
    // 10.
    LockedStep([] {
        if (TAlias* aliases = GetGlobalAlias()) aliases->Clear();
    });
    // 11.
    LockedStep([] {
        if (TWriterList* log = GetWriterList()) log->Clear();
    });
    // 12. Each root is set to none under the global lock and then freed, so
    // threads that still finish a step find no root rather than a freed one.
    Guarded(FreeGlobalFtpUploadList);
    Guarded(FreeGlobalTimerList);
    Guarded(FreeGlobalReaderList);
    Guarded(FreeGlobalVariableList);
    Guarded(FreeGlobalAlias);
    Guarded(FreeGlobalGameServerList);
    Guarded(FreeGlobalqvServer);
    Guarded(FreeGlobalScriptList);
    Guarded(FreeGlobalWriterList);
}

// Every client connection holds a descriptor: take all that the system allows.
static void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        WriteStdOutLine("Could not raise the descriptor limit to " + std::to_string(limit.rlim_max));
}

int RunDaemon() {
    RaiseDescriptorLimit();
    // Before any executor: every script's executor binds the engine's built-ins.
    ks::InstallBuiltinRoutines();
    CreateRoots();
    WriteStdOutLine("qvServer Korvex");
    platform::Randomize();
    // A signal that came before this thread waits, blocked, until it runs.
    platform::StartSignalThread([](int sig) {
        // A script holding the global lock would keep the shutdown waiting.
        ks::TKsExec::StopAllRuns();
        HandleConsoleInterrupt(sig == SIGINT);
    });
    StartConsole(BuildStartupCommands(CmdLineParams()));
    StartConsoleThread();

    RunMainLoop();

    Shutdown();
    WriteStdOutLine("Waiting for all threads to finish");
    const bool allEnded = platform::WaitForTrackedThreads(kThreadWaitMs);
    platform::StopSignalThread();
    std::cout.flush();
    std::fflush(stdout);
    // A thread that did not end in time may still run: leave without the
    // static destructors it could be using.
    if (!allEnded) ::_exit(0);
    return 0;
}

}  // namespace korvex
