// The calling thread's CPU time, for benches whose anchor measures CPU time
// too (Lua's os.clock) or that compare runs on a loaded machine: other
// processes' load slows neither figure alone.
#pragma once

#include <ctime>

namespace korvex::ks::bench {

inline double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace korvex::ks::bench
