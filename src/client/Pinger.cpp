#include "client/Pinger.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "base/DueHeap.h"
#include "base/Exceptions.h"
#include "base/Futex.h"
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
    // Its slot in the schedule's heap; kNoDueSlot until it is first scheduled.
    TDueSlot Slot = kNoDueSlot;

    void Finish(std::uint64_t endMs) {
        Waiting = false;
        DueMs = std::max(TickStartMs + IntervalMs, endMs + kMinWaitMs);
    }
};

namespace {

using TStatePtr = std::shared_ptr<TPinger::TState>;

// What is due, earliest first. An answer moves its tick a little earlier and
// a tick goes back at the latest due time: both usually stay put.
class TDue {
public:
    bool Empty() const { return FHeap.Empty(); }
    std::uint64_t FirstDueMs() const { return FHeap.FirstDue(); }
    TStatePtr Take() { return FHeap.Take(); }

    void Push(TStatePtr s) {
        if (s->Slot == kNoDueSlot) s->Slot = FHeap.NewSlot();
        const TDueSlot slot = s->Slot;
        const std::uint64_t due = s->DueMs;
        FHeap.Push(slot, due, std::move(s));
    }
    // Once its DueMs changed.
    void Moved(const TPinger::TState& s) { FHeap.Move(s.Slot, s.DueMs); }
    // Takes it out; nothing when it is not in.
    void Erase(const TPinger::TState& s) { FHeap.Erase(s.Slot); }
    // Out for good: its slot goes to the next pinger.
    void Release(TPinger::TState& s) {
        FHeap.Release(s.Slot);
        s.Slot = kNoDueSlot;
    }

private:
    TDueHeap<TStatePtr> FHeap;
};

// The pinger thread's sleep until a due time: a futex word that a change of
// the schedule rings. A condition variable's timed wait would leave the
// schedule's mutex marked as waited for, so that its next unlock made a
// wake-up call for nobody, once per tick.
class TDoorbell {
public:
    // Read holding the schedule's lock, before it is released for the wait.
    std::uint32_t Seen() const { return FWord.load(std::memory_order_acquire); }
    // Call holding the schedule's lock.
    void Ring() {
        FWord.fetch_add(1, std::memory_order_release);
        FutexWake(FWord);
    }
    // Until rung after `seen` was read, or ms have passed (or spuriously:
    // the thread looks at the schedule again either way).
    void Wait(std::uint32_t seen, std::uint64_t ms) { FutexWait(FWord, seen, ms); }

private:
    std::atomic<std::uint32_t> FWord{0};
};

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
        FDue.Push(s);
        if (!FRunning) {
            FRunning = true;
            try {
                platform::StartTrackedThread([this] { Run(); });
            } catch (...) {
                FRunning = false;
                FDue.Erase(*s);
                s->Started = false;
                throw;
            }
        } else if (s->DueMs < FWakeAt) {
            FChanged.Ring();
        }
    }

    void Remove(const TStatePtr& s) {
        std::unique_lock<std::mutex> lock(FMutex);
        s->Removed = true;
        FDue.Release(*s);
        // The last one gone: the thread ends now, not at its next due time.
        if (FDue.Empty()) FChanged.Ring();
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
        const std::uint64_t now = platform::MonotonicMs();
        if (s->TooSlow)
            s->DueMs = now;  // the pinger thread tells the client
        else
            s->Finish(now);
        FDue.Moved(*s);
        if (s->DueMs < FWakeAt) FChanged.Ring();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(FMutex);
        FThreadId = std::this_thread::get_id();
        while (!FDue.Empty()) {
            const std::uint64_t now = platform::MonotonicMs();
            const std::uint64_t first = FDue.FirstDueMs();
            if (first > now) {
                FWakeAt = first;
                const std::uint32_t seen = FChanged.Seen();
                lock.unlock();
                FChanged.Wait(seen, first - now);
                lock.lock();
                FWakeAt = kNever;
                continue;
            }
            TStatePtr s = FDue.Take();
            s->Busy = true;
            do {
                s->Recheck = false;
                lock.unlock();
                Step(*s);
                lock.lock();
            } while (s->Recheck && s->Waiting && !s->Removed);
            s->Busy = false;
            if (!s->Removed) FDue.Push(std::move(s));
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
    TDoorbell FChanged;                // to the thread: something is due sooner
    std::condition_variable FIdle;     // to removers: a step ended
    TDue FDue;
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
