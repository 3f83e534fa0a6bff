#include "platform/ThreadTracker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvex::platform {

namespace {

std::mutex& Mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::condition_variable& AllDone() {
    static auto* cv = new std::condition_variable;
    return *cv;
}
int gCount = 0;

std::shared_ptr<std::atomic<bool>>& StopFlag() {
    static auto* flag = new std::shared_ptr<std::atomic<bool>>(std::make_shared<std::atomic<bool>>(false));
    return *flag;
}

}  // namespace

std::shared_ptr<const std::atomic<bool>> WorkerStopFlag() { return StopFlag(); }

void RequestWorkerStop() { StopFlag()->store(true); }

void TrackedThreadStarted() {
    std::lock_guard<std::mutex> lock(Mutex());
    ++gCount;
}

void TrackedThreadEnded() {
    std::lock_guard<std::mutex> lock(Mutex());
    if (--gCount == 0) AllDone().notify_all();
}

int TrackedThreadCount() {
    std::lock_guard<std::mutex> lock(Mutex());
    return gCount;
}

bool WaitForTrackedThreads(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(Mutex());
    return AllDone().wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return gCount == 0; });
}

void StartTrackedThread(std::function<void()> body) {
    TrackedThreadStarted();
    try {
        std::thread([body = std::move(body)] {
            try {
                body();
            } catch (...) {
                // The bodies report their own failures (this layer has no
                // log); an exception must not leave a thread, and the thread
                // must still count as ended.
            }
            TrackedThreadEnded();
        }).detach();
    } catch (...) {
        TrackedThreadEnded();
        throw;
    }
}

}  // namespace korvex::platform
