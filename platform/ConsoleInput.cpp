#include "platform/ConsoleInput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace korvex::platform {

ConsoleInput::ConsoleInput(int fd) : FFd(fd) {
    if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) FWake[0] = FWake[1] = -1;
}

ConsoleInput::~ConsoleInput() {
    for (int fd : FWake)
        if (fd >= 0) ::close(fd);
}

void ConsoleInput::Close() {
    if (FClosed.exchange(true)) return;
    if (FWake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(FWake[1], &c, 1);
    }
}

ConsoleInput::Result ConsoleInput::ReadLine(std::string& line, std::size_t maxLineBytes) {
    line.clear();
    for (;;) {
        if (FClosed.load()) return Result::Closed;
        const std::size_t nl = FBuffer.find('\n');
        if (FDiscarding) {
            FBuffer.erase(0, nl == std::string::npos ? FBuffer.size() : nl + 1);
            FDiscarding = nl == std::string::npos;
            if (!FDiscarding) continue;
        } else if (nl != std::string::npos) {
            std::size_t length = nl;
            if (length > 0 && FBuffer[length - 1] == '\r') --length;
            if (length > maxLineBytes) {
                FBuffer.erase(0, nl + 1);
                return Result::TooLong;
            }
            line = FBuffer.substr(0, length);
            FBuffer.erase(0, nl + 1);
            return Result::Line;
        } else if (FBuffer.size() - (!FBuffer.empty() && FBuffer.back() == '\r') > maxLineBytes) {
            // Told at once, not when the end comes: the rest may be long.
            FBuffer.clear();
            FDiscarding = true;
            return Result::TooLong;
        } else if (FEof && !FBuffer.empty()) {
            line.swap(FBuffer);
            FBuffer.clear();
            if (line.back() == '\r') line.pop_back();
            return Result::Line;
        }
        if (FEof) return Result::EndOfInput;

        pollfd fds[2] = {{FFd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        int n = ::poll(fds, FWake[0] >= 0 ? 2 : 1, FWake[0] >= 0 ? -1 : 100);
        if (n < 0) {
            if (errno == EINTR) continue;
            FEof = true;
            continue;
        }
        if (FWake[0] >= 0 && (fds[1].revents & POLLIN)) return Result::Closed;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char chunk[4096];
            ssize_t got = ::read(FFd, chunk, sizeof chunk);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                FEof = true;
            } else if (got == 0) {
                FEof = true;
            } else {
                FBuffer.append(chunk, static_cast<std::size_t>(got));
            }
        }
    }
}

}  // namespace korvex::platform
