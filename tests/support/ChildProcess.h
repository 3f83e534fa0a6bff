// Runs a real program for end-to-end tests: its standard input is a pipe we
// write lines to, its standard output and error are read with time-outs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvex::testsupport {

class ChildProcess {
public:
    // Starts `program` with `args` (no shell). `workDir` empty keeps ours;
    // `env` entries ("NAME=value") are added to our environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir = {},
                 const std::vector<std::string>& env = {});
    ~ChildProcess();  // kills a still running child
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return FPid; }

    void Write(const std::string& text);
    void WriteLine(const std::string& line) { Write(line + "\n"); }
    void CloseStdin();

    // Waits until standard output holds a line containing `needle` (searched
    // from the read mark); answers that line and moves the mark past it. The
    // default is generous: a sanitizer build on a loaded machine can take
    // several seconds to start, and a line that comes ends the wait at once.
    std::optional<std::string> WaitForLine(const std::string& needle,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Everything read from standard output / error so far.
    std::string Output();
    std::string Errors();

    void Signal(int sig);
    // The exit code (128 + signal when killed), or nothing on time-out.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void Pump(int timeoutMs);  // reads whatever the pipes hold
    void ReapIfExited(bool block);

    pid_t FPid = -1;
    int FIn = -1, FOut = -1, FErr = -1;
    std::string FStdout, FStderr;
    std::size_t FMark = 0;
    std::optional<int> FExit;
};

// A free TCP/UDP port on 127.0.0.1 (bound and released; good enough for tests).
int FreePort(bool udp = false);

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

}  // namespace korvex::testsupport
