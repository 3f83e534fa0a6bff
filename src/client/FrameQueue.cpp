#include "client/FrameQueue.h"

#include "base/Exceptions.h"

namespace korvex {

FrameQueue::FrameQueue(WriteFn write, FailFn failed, std::size_t limitBytes)
    : FWrite(std::move(write)), FFailed(std::move(failed)), FLimit(limitBytes) {
    FThread = std::thread([this] { Run(); });
}

FrameQueue::~FrameQueue() {
    Stop();
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id()) FThread.detach();
        else FThread.join();
    }
}

bool FrameQueue::Push(std::string frame) {
    std::unique_lock<std::mutex> lock(FMutex);
    if (FClosed || FFailedOnce) return false;
    if (FBytes + frame.size() > FLimit) {
        Fail(lock, "outgoing queue full (" + std::to_string(FBytes) + " bytes waiting)");
        return false;
    }
    FBytes += frame.size();
    FFrames.push_back(std::move(frame));
    lock.unlock();
    FWake.notify_one();
    return true;
}

void FrameQueue::CloseAfterDrain(std::function<void()> drained) {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FClosed = true;
        if (!FEnded) {
            if (FDrained && drained)
                FDrained = [first = std::move(FDrained), second = std::move(drained)] {
                    first();
                    second();
                };
            else if (drained)
                FDrained = std::move(drained);
            drained = nullptr;
        }
    }
    FWake.notify_one();
    if (drained) drained();  // the writer has ended already
}

void FrameQueue::Stop() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FClosed = true;
        FStopped = true;
        FFrames.clear();
        FBytes = 0;
        FDrained = nullptr;
    }
    FWake.notify_one();
}

std::size_t FrameQueue::QueuedBytes() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FBytes;
}

bool FrameQueue::Failed() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FFailedOnce;
}

void FrameQueue::Fail(std::unique_lock<std::mutex>& lock, const std::string& reason) {
    if (FFailedOnce) return;
    FFailedOnce = true;
    FClosed = true;
    FFrames.clear();
    FBytes = 0;
    lock.unlock();
    FWake.notify_one();
    if (FFailed) FFailed(reason);
    lock.lock();
}

void FrameQueue::Run() {
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return FStopped || !FFrames.empty() || FClosed; });
        if (FStopped) {
            FEnded = true;
            return;
        }
        if (FFrames.empty()) {
            // Closed and drained (or failed): hand over once and end.
            auto drained = std::move(FDrained);
            FDrained = nullptr;
            FEnded = true;
            lock.unlock();
            if (drained) drained();
            return;
        }
        std::string frame = std::move(FFrames.front());
        FFrames.pop_front();
        FBytes -= frame.size();
        lock.unlock();
        std::string failure;
        try {
            FWrite(frame);
        } catch (const std::exception& e) {
            failure = "write failed: " + DescribeException(e);
        }
        lock.lock();
        if (!failure.empty() && !FStopped) Fail(lock, failure);
    }
}

}  // namespace korvex
