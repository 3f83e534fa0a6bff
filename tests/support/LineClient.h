// A line-oriented TCP client for tests of the daemon's command inputs.
#pragma once

#include <optional>
#include <string>

#include "platform/TcpClient.h"

namespace korvex::testsupport {

class LineClient {
public:
    // From the local address `from` when one is given.
    explicit LineClient(int port, const std::string& host = "127.0.0.1", const std::string& from = {});

    void Send(const std::string& text);
    // The line and CRLF.
    void SendLine(const std::string& line) { Send(line + "\r\n"); }
    // One line with its line end, as it came; nothing when none came within
    // timeoutMs. Raises EConnectionClosed once the server has closed.
    std::optional<std::string> ReadLine(int timeoutMs = 3000);
    // True when the server closes the connection within timeoutMs; lines
    // that come first are dropped.
    bool WaitClosed(int timeoutMs = 3000);

    platform::TcpClient& Socket() { return FClient; }

private:
    platform::TcpClient FClient;
    std::string FPartial;
};

}  // namespace korvex::testsupport
