// Counts the daemon's own threads that free themselves (timers, readers,
// short-lived workers), so that shutdown can wait for all of them, with a bound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace korvex::platform {

void TrackedThreadStarted();
void TrackedThreadEnded();
int TrackedThreadCount();
// True when every tracked thread ended within timeoutMs.
bool WaitForTrackedThreads(std::uint32_t timeoutMs);

// Starts a detached thread counted by the tracker; `body` must catch what it
// raises (what escapes is swallowed here, never ending the process).
void StartTrackedThread(std::function<void()> body);

}  // namespace korvex::platform
