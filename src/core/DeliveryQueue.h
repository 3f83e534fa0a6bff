// A writer's own delivery thread. A writer whose output is slow (an rcon
// exchange with its time-outs, a client process started per line) must not
// hold the thread that logs, its writer list's lock or the global command
// lock while it delivers: its WriteRaw queues the line and returns, and the
// writer's thread delivers what is queued in order, holding no daemon lock:
// one item at a time, or (the batch form) everything that waits, up to a
// bound, in one call, so an output with a high cost per delivery (a client
// process) pays it once per batch.
//
// The queue is bounded: when `capacity` items wait, the oldest goes and is
// counted. Drops are told as a failing output tells its failures
// (core/FailureReport.h): the first of a streak at once, then at most once a
// minute with a count, and the end of the streak (the thread has caught up
// and the queue is empty) with the total; on standard output, not in a log:
// the writer may be in the very list that would carry it.
//
// Lifetime: the owner and the thread share the queue's state. The owner's
// destructor does not wait for the thread. Without a drain time it drops what
// still waits; the thread ends after the delivery in progress (bounded by the
// output's own time-outs). With one, the thread goes on delivering what waits
// until the queue is empty or the drain time is over. Then it frees the
// state, `deliver` and what it holds. The thread is tracked, so shutdown
// waits for it. `deliver` runs only on that thread and must not reach the
// owner.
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
#include <vector>

#include "base/Exceptions.h"
#include "core/FailureReport.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"

namespace korvex {

// Lines a writer's thread keeps waiting before it drops the oldest.
inline constexpr std::size_t kDeliveryQueueLines = 1000;

template <class TItem>
class TDeliveryQueue {
public:
    using TDeliver = std::function<void(TItem&)>;
    // Gets the items in the order they were pushed; an exception loses the
    // rest of the batch (told on standard output).
    using TDeliverBatch = std::function<void(std::vector<TItem>&)>;

    struct TOptions {
        std::size_t Capacity = kDeliveryQueueLines;
        std::size_t MaxBatch = 1;    // items handed over in one call at most
        std::uint32_t DrainMs = 0;   // how long what waits is still delivered after the owner left
    };

    // One item per call. Starts the thread; raises what starting a thread raises.
    TDeliveryQueue(TDeliver deliver, std::string label, std::size_t capacity = kDeliveryQueueLines)
        : TDeliveryQueue(
              [deliver = std::move(deliver)](std::vector<TItem>& items) {
                  for (TItem& item : items) deliver(item);
              },
              std::move(label), TOptions{.Capacity = capacity}) {}

    // Batches of up to options.MaxBatch items.
    TDeliveryQueue(TDeliverBatch deliver, std::string label, TOptions options)
        : FState(std::make_shared<TState>()) {
        FState->Deliver = std::move(deliver);
        FState->Label = std::move(label);
        FState->Capacity = options.Capacity == 0 ? 1 : options.Capacity;
        FState->MaxBatch = options.MaxBatch == 0 ? 1 : options.MaxBatch;
        FState->DrainMs = options.DrainMs;
        platform::StartTrackedThread([state = FState] { Loop(*state); });
    }

    ~TDeliveryQueue() {
        std::lock_guard<std::mutex> lock(FState->Mutex);
        FState->Stop = true;
        FState->DrainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(FState->DrainMs);
        if (FState->DrainMs == 0) FState->Items.clear();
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
                const std::string full = std::to_string(FState->Capacity) + " lines wait, the oldest are dropped";
                told = FState->Drops.Failed(FState->Label + ": " + full, FState->Label, full).value_or("");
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
        TDeliverBatch Deliver;
        std::string Label;
        std::size_t Capacity = kDeliveryQueueLines;
        std::size_t MaxBatch = 1;
        std::uint32_t DrainMs = 0;
        std::chrono::steady_clock::time_point DrainUntil{};
        std::uint64_t Dropped = 0;
        TFailureReport Drops;
        bool Busy = false;
        bool Stop = false;
    };

    static void Loop(TState& state) {
        std::unique_lock<std::mutex> lock(state.Mutex);
        std::vector<TItem> batch;
        for (;;) {
            state.Wake.wait(lock, [&] { return state.Stop || !state.Items.empty(); });
            if (state.Stop && (state.Items.empty() || std::chrono::steady_clock::now() >= state.DrainUntil)) break;
            batch.clear();
            while (!state.Items.empty() && batch.size() < state.MaxBatch) {
                batch.push_back(std::move(state.Items.front()));
                state.Items.pop_front();
            }
            state.Busy = true;
            const std::string label = state.Label;
            lock.unlock();
            try {
                state.Deliver(batch);
            } catch (const std::exception& e) {
                WriteStdOutLine(label + ": ERROR " + ExceptionClassName(e) + " " + ExceptionMessage(e));
            } catch (...) {
                WriteStdOutLine(label + ": ERROR Exception unknown error");
            }
            batch.clear();
            lock.lock();
            // Told while still busy, so that whoever waits for idle sees it.
            if (state.Items.empty()) {
                if (auto told = state.Drops.Succeeded(state.Label)) {
                    lock.unlock();
                    WriteStdOutLine(*told);
                    lock.lock();
                }
            }
            state.Busy = false;
            if (state.Items.empty()) state.Idle.notify_all();
        }
        // What `deliver` holds goes on this thread, outside the queue's lock.
        TDeliverBatch gone = std::move(state.Deliver);
        state.Items.clear();
        lock.unlock();
    }

    std::shared_ptr<TState> FState;
};

}  // namespace korvex
