#include "client/Pinger.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/Exceptions.h"
#include "core/Writer.h"
#include "platform/Clock.h"
#include "platform/ThreadTracker.h"

namespace korvex {

namespace {

// The shortest wait between ticks, as a timer thread keeps it.
constexpr std::int64_t kMinWaitMs = 10;

}  // namespace

struct TPinger::TState {
    THandlers Handlers;
    std::int64_t IntervalMs = 0;

    // Under the schedule's lock; while Busy only the pinger thread touches
    // the tick's fields, so its handlers run without the lock.
    bool Started = false;
    bool Removed = false;
    bool Busy = false;
    bool Recheck = false;  // answered during a step: look again
    bool Waiting = false;  // the tick waits for the answer
    bool TooSlow = false;
    std::int64_t LimitMs = 0;
    std::uint64_t TickStartMs = 0;
    std::uint64_t DueMs = 0;

    void Finish(std::uint64_t endMs) {
        Waiting = false;
        DueMs = std::max(TickStartMs + IntervalMs, endMs + kMinWaitMs);
    }
};

namespace {

using TStatePtr = std::shared_ptr<TPinger::TState>;

// The one pinger thread and what it is due to do, earliest first.
class TSchedule {
public:
    static TSchedule& Get() {
        // Never destroyed: the thread may outlive static destruction.
        static TSchedule* schedule = new TSchedule;
        return *schedule;
    }

    void Add(const TStatePtr& s) {
        std::lock_guard<std::mutex> lock(FMutex);
        if (s->Started || s->Removed) return;
        s->Started = true;
        s->DueMs = platform::MonotonicMs() + static_cast<std::uint64_t>(std::max(s->IntervalMs, kMinWaitMs));
        FDue.emplace(s->DueMs, s);
        if (!FRunning) {
            FRunning = true;
            try {
                platform::StartTrackedThread([this] { Run(); });
            } catch (...) {
                FRunning = false;
                FDue.erase({s->DueMs, s});
                s->Started = false;
                throw;
            }
        } else if (s->DueMs < FWakeAt) {
            FChanged.notify_one();
        }
    }

    void Remove(const TStatePtr& s) {
        std::unique_lock<std::mutex> lock(FMutex);
        s->Removed = true;
        FDue.erase({s->DueMs, s});
        // The last one gone: the thread ends now, not at its next due time.
        if (FDue.empty()) FChanged.notify_one();
        if (std::this_thread::get_id() != FThreadId) FIdle.wait(lock, [&] { return !s->Busy; });
    }

    void Answered(const TStatePtr& s) {
        std::lock_guard<std::mutex> lock(FMutex);
        if (s->Removed || !s->Started) return;
        if (s->Busy) {
            s->Recheck = true;
            return;
        }
        if (!s->Waiting) return;
        FDue.erase({s->DueMs, s});
        const std::uint64_t now = platform::MonotonicMs();
        if (s->TooSlow)
            s->DueMs = now;  // the pinger thread tells the client
        else
            s->Finish(now);
        FDue.emplace(s->DueMs, s);
        if (s->DueMs < FWakeAt) FChanged.notify_one();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(FMutex);
        FThreadId = std::this_thread::get_id();
        while (!FDue.empty()) {
            const std::uint64_t now = platform::MonotonicMs();
            const auto first = FDue.begin();
            if (first->first > now) {
                FWakeAt = first->first;
                FChanged.wait_for(lock, std::chrono::milliseconds(first->first - now));
                FWakeAt = kNever;
                continue;
            }
            TStatePtr s = first->second;
            FDue.erase(first);
            s->Busy = true;
            do {
                s->Recheck = false;
                lock.unlock();
                Step(*s);
                lock.lock();
            } while (s->Recheck && s->Waiting && !s->Removed);
            s->Busy = false;
            if (!s->Removed) FDue.emplace(s->DueMs, s);
            FIdle.notify_all();
        }
        // Nothing to ping: the thread ends, and the next pinger starts one.
        FRunning = false;
        FThreadId = {};
    }

    static void Step(TPinger::TState& s) {
        try {
            if (!s.Waiting) {
                s.TickStartMs = platform::MonotonicMs();
                const TPinger::TTick tick = s.Handlers.Tick();
                if (tick.Stop) {
                    s.Finish(platform::MonotonicMs());
                    return;
                }
                s.LimitMs = tick.LimitMs;
                s.TooSlow = tick.TooSlow;
                s.Waiting = true;
            }
            const TPinger::TOutstanding ping = s.Handlers.Outstanding();
            const std::uint64_t now = platform::MonotonicMs();
            const std::int64_t age = ping.SentMs ? static_cast<std::int64_t>(now - ping.SentMs) : 0;
            if (!ping.Stop && ping.SentMs && age < s.LimitMs) {
                s.DueMs = ping.SentMs + static_cast<std::uint64_t>(s.LimitMs);
                return;
            }
            s.Waiting = false;
            if (!ping.Stop && (s.TooSlow || (ping.SentMs && age > s.LimitMs))) s.Handlers.PastLimit(age, s.LimitMs);
        } catch (const std::exception& e) {
            // The handlers report their own failures; this is the last resort.
            WriteStdOutLine("Error " + ExceptionClassName(e) + " " + ExceptionMessage(e));
        } catch (...) {
            WriteStdOutLine("Error Exception unknown error");
        }
        s.Finish(platform::MonotonicMs());
    }

    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    std::mutex FMutex;
    std::condition_variable FChanged;  // to the thread: something is due sooner
    std::condition_variable FIdle;     // to removers: a step ended
    std::set<std::pair<std::uint64_t, TStatePtr>> FDue;
    bool FRunning = false;
    std::thread::id FThreadId;
    std::uint64_t FWakeAt = kNever;
};

}  // namespace

TPinger::TPinger(std::int32_t intervalMs, THandlers handlers) : FState(std::make_shared<TState>()) {
    FState->Handlers = std::move(handlers);
    FState->IntervalMs = intervalMs;
}

TPinger::~TPinger() { TSchedule::Get().Remove(FState); }

void TPinger::Start() { TSchedule::Get().Add(FState); }

void TPinger::Answered() { TSchedule::Get().Answered(FState); }

}  // namespace korvex
