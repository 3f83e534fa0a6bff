// The outgoing queue of one client connection. Whoever sends a packet (often
// under the global command lock) only queues its frame; the queue's own writer
// thread writes the frames to the socket, outside every lock of ours, one frame
// at a time and in the order they were queued. A client that stops reading
// therefore stalls only its own writer thread, never the sender.
//
// Bounds: the bytes waiting may not pass the limit (a push that would is
// refused and the queue fails), and the write function is expected to give up
// on a peer that takes nothing for a while (the connection's 10 s). Either
// failure is reported once through the failure handler, after which the queue
// takes nothing more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace korvex {

class FrameQueue {
public:
    // Writes one whole frame or raises.
    using WriteFn = std::function<void(const std::string& frame)>;
    // Told why the queue failed; runs on the pushing thread (overflow) or the
    // writer thread (a write that raised). It may log and disconnect the
    // socket, but must not wait for the queue or for a lock held by a sender.
    using FailFn = std::function<void(const std::string& reason)>;

    static constexpr std::size_t DefaultLimit = 4u << 20;

    FrameQueue(WriteFn write, FailFn failed, std::size_t limitBytes = DefaultLimit);
    // Stop, then waits for the writer thread (which Stop has woken; it may
    // still finish the frame it is writing, bounded by the write function).
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // False when the queue is closed or has failed, and when the frame would
    // pass the limit (the queue then fails).
    bool Push(std::string frame);
    // Takes no more frames; writes what is queued, then runs `drained` on the
    // writer thread (also when a write fails on the way), or at once on the
    // caller's thread when the writer has ended already.
    void CloseAfterDrain(std::function<void()> drained);
    // Drops what is queued and ends the writer after its current frame.
    void Stop();

    std::size_t QueuedBytes() const;
    bool Failed() const;

private:
    void Run();
    void Fail(std::unique_lock<std::mutex>& lock, const std::string& reason);

    WriteFn FWrite;
    FailFn FFailed;
    const std::size_t FLimit;

    mutable std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::string> FFrames;
    std::size_t FBytes = 0;
    bool FClosed = false;   // no more pushes
    bool FStopped = false;  // writer ends
    bool FFailedOnce = false;
    bool FEnded = false;    // the writer thread has returned
    std::function<void()> FDrained;
    std::thread FThread;
};

}  // namespace korvex
