#include "platform/Signals.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

namespace korvex::platform {

namespace {

std::mutex gMutex;
std::thread gThread;
std::function<void(int)> gHandler;

sigset_t HandledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    sigaddset(&set, SIGUSR2);  // our own wake-up for StopSignalThread
    return set;
}

}  // namespace

void PrepareProcessSignals() {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set = HandledSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StartSignalThread(std::function<void(int)> handler) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gThread.joinable()) return;
    gHandler = std::move(handler);
    gThread = std::thread([] {
        sigset_t set = HandledSignals();
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (sig == SIGUSR2) return;
            try {
                if (gHandler) gHandler(sig);
            } catch (...) {
                // A failing handler must not end the signal thread; the
                // handler reports its own failures (this layer has no log).
            }
        }
    });
}

void StopSignalThread() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!gThread.joinable()) return;
        pthread_kill(gThread.native_handle(), SIGUSR2);
        t = std::move(gThread);
    }
    t.join();
}

}  // namespace korvex::platform
