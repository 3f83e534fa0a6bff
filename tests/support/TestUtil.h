// Small helpers the test programs share.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace korvex::testsupport {

// Polls `condition` every millisecond; false when it did not hold within `ms`.
bool WaitUntil(const std::function<bool()>& condition, int ms = 3000);

// The whole file (empty when it cannot be read).
std::string ReadFile(const std::string& path);
// Every byte as two upper-case hex digits (as SQL's HEX() writes them).
std::string HexBytes(const std::string& bytes);

// SIGTERM, then up to graceMs for the process to end, then SIGKILL; reaps it
// and sets pid to -1. Nothing for pid <= 0.
void StopProcess(pid_t& pid, int graceMs);

}  // namespace korvex::testsupport
