// A writer's own delivery thread. A writer whose output is slow (an rcon
// exchange with its time-outs, a client process started per line) must not
// hold the thread that logs, its writer list's lock or the global command
// lock while it delivers: its WriteRaw queues the line and returns, and the
// writer's thread delivers what is queued one item at a time, in order,
// holding no daemon lock.
//
// The queue is bounded: when `capacity` items wait, the oldest goes and is
// counted. The first drop of a streak (a streak lasts until the thread has
// caught up and the queue is empty) writes one line to standard output, not
// to a log: the writer may be in the very list that would carry it.
//
// Lifetime: the owner and the thread share the queue's state. The owner's
// destructor drops what still waits and does not wait for the thread, which
// ends after the item it is delivering (bounded by the output's own
// time-outs) and frees the state, `deliver` and what it holds with it. The
// thread is tracked, so shutdown waits for it. `deliver` runs only on that
// thread and must not reach the owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/Exceptions.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"

namespace korvex {

// Lines a writer's thread keeps waiting before it drops the oldest.
inline constexpr std::size_t kDeliveryQueueLines = 1000;

template <class TItem>
class TDeliveryQueue {
public:
    using TDeliver = std::function<void(TItem&)>;

    // Starts the thread; raises what starting a thread raises.
    TDeliveryQueue(TDeliver deliver, std::string label, std::size_t capacity = kDeliveryQueueLines)
        : FState(std::make_shared<TState>()) {
        FState->Deliver = std::move(deliver);
        FState->Label = std::move(label);
        FState->Capacity = capacity == 0 ? 1 : capacity;
        platform::StartTrackedThread([state = FState] { Loop(*state); });
    }

    ~TDeliveryQueue() {
        std::lock_guard<std::mutex> lock(FState->Mutex);
        FState->Stop = true;
        FState->Items.clear();
        FState->Wake.notify_all();
        FState->Idle.notify_all();
    }

    TDeliveryQueue(const TDeliveryQueue&) = delete;
    TDeliveryQueue& operator=(const TDeliveryQueue&) = delete;

    void Push(TItem item) {
        std::string told;
        {
            std::lock_guard<std::mutex> lock(FState->Mutex);
            if (FState->Stop) return;
            if (FState->Items.size() >= FState->Capacity) {
                FState->Items.pop_front();
                ++FState->Dropped;
                if (!FState->Overflowing) {
                    FState->Overflowing = true;
                    told = FState->Label + ": " + std::to_string(FState->Capacity) +
                           " lines wait, the oldest are dropped (" + std::to_string(FState->Dropped) +
                           " dropped so far)";
                }
            }
            FState->Items.push_back(std::move(item));
            FState->Wake.notify_one();
        }
        if (!told.empty()) WriteStdOutLine(told);
    }

    // What the overflow line and an escaped error name the writer by.
    void SetLabel(std::string label) {
        std::lock_guard<std::mutex> lock(FState->Mutex);
        FState->Label = std::move(label);
    }

    // Items dropped because the queue was full, since creation.
    std::uint64_t Dropped() const {
        std::lock_guard<std::mutex> lock(FState->Mutex);
        return FState->Dropped;
    }

    // True once nothing waits and nothing is being delivered (within
    // timeoutMs); for whoever must see the deliveries done (tests).
    bool WaitIdle(std::uint32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(FState->Mutex);
        return FState->Idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return FState->Stop || (FState->Items.empty() && !FState->Busy); });
    }

private:
    struct TState {
        std::mutex Mutex;
        std::condition_variable Wake;
        std::condition_variable Idle;
        std::deque<TItem> Items;
        TDeliver Deliver;
        std::string Label;
        std::size_t Capacity = kDeliveryQueueLines;
        std::uint64_t Dropped = 0;
        bool Overflowing = false;
        bool Busy = false;
        bool Stop = false;
    };

    static void Loop(TState& state) {
        std::unique_lock<std::mutex> lock(state.Mutex);
        for (;;) {
            state.Wake.wait(lock, [&] { return state.Stop || !state.Items.empty(); });
            if (state.Stop) break;
            TItem item = std::move(state.Items.front());
            state.Items.pop_front();
            state.Busy = true;
            const std::string label = state.Label;
            lock.unlock();
            try {
                state.Deliver(item);
            } catch (const std::exception& e) {
                WriteStdOutLine(label + ": ERROR " + ExceptionClassName(e) + " " + ExceptionMessage(e));
            } catch (...) {
                WriteStdOutLine(label + ": ERROR Exception unknown error");
            }
            lock.lock();
            state.Busy = false;
            if (state.Items.empty()) {
                state.Overflowing = false;
                state.Idle.notify_all();
            }
        }
        // What `deliver` holds goes on this thread, outside the queue's lock.
        TDeliver deliver = std::move(state.Deliver);
        lock.unlock();
    }

    std::shared_ptr<TState> FState;
};

}  // namespace korvex
