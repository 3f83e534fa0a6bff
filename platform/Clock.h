// Steady millisecond clock and sleeping: our stand-in for timeGetTime and Sleep.
#pragma once

#include <cstdint>

namespace korvex::platform {

// Milliseconds of a steady clock, never going back.
std::uint64_t MonotonicMs();

// The same clock cut to 32 bits, wrapping as timeGetTime does; compare two
// readings by unsigned subtraction.
std::uint32_t TickCount32();

void SleepMs(std::uint32_t ms);

}  // namespace korvex::platform
