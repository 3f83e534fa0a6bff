// SIGINT, SIGTERM, SIGHUP and SIGQUIT are taken on a thread of their own
// (never inside an arbitrary thread's stack), so each of them leads to the one
// clean shutdown; SIGPIPE is ignored so a closed socket only fails its write.
#pragma once

#include <functional>

namespace korvex::platform {

// Must run before any other thread starts: blocks the four signals in the
// calling thread (and so in every thread it creates) and ignores SIGPIPE.
void PrepareProcessSignals();

// Starts the thread that calls `handler` with the signal number for every
// one of the four. The handler runs on that thread.
void StartSignalThread(std::function<void(int)> handler);

// Stops and joins the signal thread (no-op when none runs).
void StopSignalThread();

}  // namespace korvex::platform
