// Starting helper programs without a shell and without waiting for them.
// The program gets an argument vector, so no value can turn into a second
// argument or a shell construct. Every child is reaped by a background reaper
// that waits only for the children started here (never for other children of
// the process), so finished children leave no zombies behind.
#pragma once

#include <sys/types.h>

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

// Children of spawnProcess that have not been reaped yet.
int runningChildCount();
// True when every child of spawnProcess ended and was reaped within timeoutMs.
bool waitForChildren(std::uint32_t timeoutMs);

}  // namespace korvex::platform
