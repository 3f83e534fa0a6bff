// Counts the daemon's own threads that free themselves (timers, readers,
// short-lived workers), so that shutdown can wait for all of them, with a bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace korvex::platform {

void TrackedThreadStarted();
void TrackedThreadEnded();
int TrackedThreadCount();
// True when every tracked thread ended within timeoutMs.
bool WaitForTrackedThreads(std::uint32_t timeoutMs);

// Shutdown's request to the worker threads that talk to peers (rcon and
// status exchanges, FTP uploads): set once by RequestWorkerStop, never
// cleared. Their waits look at it, so shutdown need not wait out a slow peer.
std::shared_ptr<const std::atomic<bool>> WorkerStopFlag();
void RequestWorkerStop();

// Starts a detached thread counted by the tracker; `body` must catch what it
// raises (what escapes is swallowed here, never ending the process).
void StartTrackedThread(std::function<void()> body);

}  // namespace korvex::platform
