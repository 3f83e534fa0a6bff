// A timer that calls its handler periodically on a thread of its own: the one
// timer primitive behind command timers, script timers and the client
// connections' timers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/TObject.h"

namespace korvex {

class TThreadTimer;
using TTimerEvent = std::function<void(TThreadTimer& sender)>;

// What the timer thread shares with its timer; it outlives the timer so the
// thread, which frees itself, never touches freed memory.
struct TTimerThread {
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Terminated{false};
    std::atomic<std::int32_t> Interval{0};
    std::atomic<bool> InHandler{false};
    std::atomic<bool> Enabled{false};
    std::thread::id ThreadId;

    // The Idle event: set while no handler runs.
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Idle = true;

    TThreadTimer* Timer = nullptr;
    TTimerEvent OnTimer;
};

class TThreadTimer : public TObject {
public:
    TThreadTimer() = default;
    ~TThreadTimer() override;
    std::string ClassName() const override { return "TThreadTimer"; }

    std::int32_t Interval() const { return FInterval; }
    void SetInterval(std::int32_t ms);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    // Set before the first enable; handlers run on the timer's thread.
    void SetOnTimer(TTimerEvent handler);

    // Set when the timer is being freed; handlers waiting for the global lock
    // give up when it reads true.
    const std::atomic<bool>& Stopping() const { return FStopping; }

    // True on the timer's own thread (a handler).
    bool InTimerThread() const;

private:
    void StopThread();

    std::int32_t FInterval = 0;
    bool FEnabled = false;
    std::atomic<bool> FStopping{false};
    TTimerEvent FOnTimer;
    std::shared_ptr<TTimerThread> FThread;
};

}  // namespace korvex
