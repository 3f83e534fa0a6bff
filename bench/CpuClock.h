// The calling thread's CPU time, for benches whose anchor measures CPU time
// too (Lua's os.clock) or that compare runs on a loaded machine: other
// processes' load slows neither figure alone.
#pragma once

#include <sched.h>

#include <ctime>

namespace korvex::ks::bench {

inline double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Keeps the process, and the programs it starts (the Lua anchor), on the CPU
// it runs on: a machine's CPUs need not be alike (on this virtual machine
// some run 40 % slower than others), and a ratio is fair only when both
// sides run on the same one. The CPU, or -1 when it cannot be pinned.
inline int PinToThisCpu() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

}  // namespace korvex::ks::bench
