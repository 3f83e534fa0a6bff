// Steady millisecond clock and sleeping: our stand-in for timeGetTime and Sleep.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvex::platform {

// Milliseconds of a steady clock, never going back.
std::uint64_t MonotonicMs();

// The same clock cut to 32 bits, wrapping as timeGetTime does; compare two
// readings by unsigned subtraction.
std::uint32_t TickCount32();

void SleepMs(std::uint32_t ms);

// How long this thread has waited for peers so far: sockets (WaitFor), HTTP
// requests, host name look-ups. A script's time bound counts its own running
// and leaves out these waits, which have bounds of their own.
const std::chrono::steady_clock::duration& PeerWaitTotal();

// Adds the time of its scope to this thread's PeerWaitTotal.
class TPeerWait {
public:
    TPeerWait() : FStart(std::chrono::steady_clock::now()) {}
    ~TPeerWait();
    TPeerWait(const TPeerWait&) = delete;
    TPeerWait& operator=(const TPeerWait&) = delete;

private:
    std::chrono::steady_clock::time_point FStart;
};

}  // namespace korvex::platform
