#include "support/LineClient.h"

#include <chrono>

#include "base/Exceptions.h"

namespace korvex::testsupport {

namespace {

int MsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

LineClient::LineClient(int port, const std::string& host, const std::string& from) {
    FClient.Connect(host, port, 3000, from);
}

void LineClient::Send(const std::string& text) {
    FClient.SetReadTimeout(3000);
    FClient.Write(text);
}

std::optional<std::string> LineClient::ReadLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        FClient.SetReadTimeout(std::max(1, MsLeft(deadline)));
        std::string c;
        try {
            c = FClient.ReadExact(1);
        } catch (const EReadTimeout&) {
            // What came of the line so far is kept for the next call.
            return std::nullopt;
        }
        FPartial += c;
        if (c == "\n") {
            std::string line;
            line.swap(FPartial);
            return line;
        }
    }
}

bool LineClient::WaitClosed(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    try {
        while (MsLeft(deadline) > 0) ReadLine(MsLeft(deadline));
    } catch (const EConnectionClosed&) {
        return true;
    }
    return false;
}

}  // namespace korvex::testsupport
