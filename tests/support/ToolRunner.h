// Runs a program as its own process with arguments and standard input, and
// collects its standard output, standard error and exit code.
#pragma once

#include <string>
#include <vector>

namespace korvex::testsupport {

struct ToolResult {
    int ExitCode = -1;  // -1: killed (by a signal or for taking too long)
    std::string Out;
    std::string Err;
    long ElapsedMs = 0;
};

// The program is killed after timeoutMs.
ToolResult RunTool(const std::string& path, const std::vector<std::string>& args, const std::string& input = "",
                   int timeoutMs = 20000);

}  // namespace korvex::testsupport
