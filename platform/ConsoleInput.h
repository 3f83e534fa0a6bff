// Line reading from standard input (or any descriptor) that another thread can
// interrupt: Close wakes a reader blocked in poll through a pipe, so closing
// the console or shutting down never leaves a thread stuck in read.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace korvex::platform {

class ConsoleInput {
public:
    explicit ConsoleInput(int fd = 0);
    ~ConsoleInput();
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;

    enum class Result { Line, TooLong, EndOfInput, Closed };
    static constexpr std::size_t kMaxLineBytes = 65536;

    // Waits for the next line (without its CR/LF). A line longer than
    // maxLineBytes is refused whole: TooLong comes (with `line` empty) as
    // soon as it is seen, and what remains of it up to its line end is
    // dropped, never answered as a line of its own. At end of input a last
    // unterminated line is still answered as a Line.
    Result ReadLine(std::string& line, std::size_t maxLineBytes = kMaxLineBytes);

    // Wakes ReadLine for good; safe from any thread, any number of times.
    void Close();
    bool IsClosed() const { return FClosed.load(); }

private:
    int FFd;
    int FWake[2] = {-1, -1};
    std::atomic<bool> FClosed{false};
    bool FEof = false;
    bool FDiscarding = false;  // inside a refused line, until its line end
    std::string FBuffer;
};

}  // namespace korvex::platform
