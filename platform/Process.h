// Starting helper programs without a shell, either without waiting for them
// (spawnProcess) or waiting, bounded, for their end (runProcess). The program
// gets an argument vector, so no value can turn into a second argument or a
// shell construct. Every child of spawnProcess is reaped by a background
// reaper that waits only for the children started here (never for other
// children of the process), so finished children leave no zombies behind;
// runProcess reaps its own child before it returns.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvex::platform {

struct SpawnOptions {
    // "NAME=value" entries that replace or add to the inherited environment.
    std::vector<std::string> SetEnvironment;
    // Names taken out of the inherited environment (before SetEnvironment).
    std::vector<std::string> RemoveEnvironment;
    // Standard error goes to /dev/null as well; otherwise it is inherited.
    bool NullStderr = false;
};

// Starts `program` (looked up in PATH when it holds no "/") with argv[0] the
// program and `args` after it. The child reads and writes /dev/null on its
// standard input and output, inherits no descriptor above 2, starts with the
// default signal mask and dispositions and in a process group of its own (a
// Ctrl-C at the console does not reach it). Answers the child's pid, or -1
// with `error` telling why it could not be started.
pid_t spawnProcess(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
                   std::string& error);

// How a child of runProcess ended.
struct RunResult {
    bool Started = false;  // false: Error tells why it could not be started
    std::string Error;
    bool TimedOut = false;  // killed (with its process group) at the time-out
    int ExitStatus = -1;    // its exit status when it exited
    int Signal = 0;         // the signal that ended it, when one did
    // The start of what it wrote to standard error (at most kRunErrorBytes).
    std::string Errors;
    bool Succeeded() const { return Started && !TimedOut && Signal == 0 && ExitStatus == 0; }
};

inline constexpr std::size_t kRunErrorBytes = 4096;

// Starts `program` as spawnProcess does (NullStderr aside: standard error is
// read), then waits for its end, at most timeoutMs; a child still running
// then is killed with its process group. Any thread; blocks the caller only.
RunResult runProcess(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
                     std::uint32_t timeoutMs);

// Children of spawnProcess that have not been reaped yet.
int runningChildCount();
// True when every child of spawnProcess ended and was reaped within timeoutMs.
bool waitForChildren(std::uint32_t timeoutMs);

}  // namespace korvex::platform
