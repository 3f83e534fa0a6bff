#include "core/ThreadTimer.h"

#include "base/Exceptions.h"
#include "core/Writer.h"
#include "platform/Clock.h"
#include "platform/ThreadTracker.h"

namespace korvex {

namespace {

void TimerLoop(const std::shared_ptr<TTimerThread>& t) {
    std::uint64_t lastTook = 0;
    while (!t->Terminated.load()) {
        std::int64_t wait = static_cast<std::int64_t>(t->Interval.load()) - static_cast<std::int64_t>(lastTook);
        if (wait < 10) wait = 10;
        {
            std::unique_lock<std::mutex> lock(t->Mutex);
            t->Changed.wait_for(lock, std::chrono::milliseconds(wait), [&] { return t->Terminated.load(); });
        }
        std::uint64_t start = platform::MonotonicMs();
        if (!t->Terminated.load() && !t->Stopping.load()) {
            TTimerEvent handler;
            {
                std::lock_guard<std::mutex> lock(t->Mutex);
                t->Idle = false;
                handler = t->OnTimer;  // a copy: the timer may be given another one meanwhile
            }
            // A stop that began before Idle was reset is seen here.
            if (!t->Terminated.load() && !t->Stopping.load() && t->Enabled.load() && handler) {
                t->InHandler = true;
                try {
                    handler(*t->Timer);
                } catch (const std::exception& e) {
                    // A failing handler never ends the timer; its owner's
                    // handler reports its own errors, this is the last resort.
                    WriteStdOutLine("Error " + ExceptionClassName(e) + " " + ExceptionMessage(e));
                } catch (...) {
                    WriteStdOutLine("Error Exception unknown error");
                }
                t->InHandler = false;
            }
            handler = nullptr;
            {
                std::lock_guard<std::mutex> lock(t->Mutex);
                t->Idle = true;
            }
            t->Changed.notify_all();
        }
        lastTook = platform::MonotonicMs() - start;
    }
}

}  // namespace

TThreadTimer::~TThreadTimer() {
    FStopping = true;
    StopThread();
}

void TThreadTimer::SetInterval(std::int32_t ms) {
    FInterval = ms;
    if (FThread) FThread->Interval = ms;
}

void TThreadTimer::SetOnTimer(TTimerEvent handler) {
    FOnTimer = std::move(handler);
    if (FThread) {
        // Never waits for a running handler (which may itself wait for the
        // global lock that the caller holds); the next firing uses the new one.
        std::lock_guard<std::mutex> lock(FThread->Mutex);
        FThread->OnTimer = FOnTimer;
    }
}

void TThreadTimer::SetEnabled(bool value) {
    FEnabled = value;
    if (FThread) {
        FThread->Enabled = value;
        return;
    }
    if (!value) return;
    auto t = std::make_shared<TTimerThread>();
    t->Interval = FInterval;
    t->Timer = this;
    t->OnTimer = FOnTimer;
    t->Enabled = true;
    FThread = t;
    // From the start of the thread on, a handler may free this timer: only
    // locals are touched below. The thread id is handed over through the
    // shared block, which lives as long as either side needs it.
    bool haveId = false;
    try {
        platform::StartTrackedThread([t, &haveId] {
            {
                std::lock_guard<std::mutex> lock(t->Mutex);
                t->ThreadId = std::this_thread::get_id();
                haveId = true;
                t->Changed.notify_all();
            }
            TimerLoop(t);
        });
    } catch (...) {
        // No thread ran, so this timer is still ours: it stays disabled and
        // a later enable tries again; the command answers with the error.
        FThread.reset();
        FEnabled = false;
        throw;
    }
    std::unique_lock<std::mutex> lock(t->Mutex);
    t->Changed.wait(lock, [&] { return haveId; });
}

bool TThreadTimer::InTimerThread() const { return FThread && FThread->ThreadId == std::this_thread::get_id(); }

void TThreadTimer::StopThread() {
    std::shared_ptr<TTimerThread> t = std::move(FThread);
    if (!t) return;
    t->Stopping = true;
    {
        std::unique_lock<std::mutex> lock(t->Mutex);
        // A handler that frees its own timer must not wait for itself.
        if (t->ThreadId != std::this_thread::get_id()) t->Changed.wait(lock, [&] { return t->Idle; });
        t->Terminated = true;
    }
    t->Changed.notify_all();
}

}  // namespace korvex
