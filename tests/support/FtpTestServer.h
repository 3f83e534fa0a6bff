// A real FTP server for the upload tests: Debian's pyftpdlib, run from
// tests/support/ftp_server.py by /usr/bin/python3 on 127.0.0.1 at a port the
// system picks, with a fresh temporary root that every user shares. It logs
// each received command at DEBUG to a file; Commands() reads them back in
// order ("USER korvex", "PASS ******", "CWD /", ...). The server ends with
// this object (killed by pid) and also when the test program dies.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korvex::testsupport {

class ChildProcess;
class TempDir;

struct FtpTestUser {
    std::string Name;
    std::string Password;
    std::string Permissions = "elradfmwMT";  // pyftpdlib's letters; "elr" reads only
};

struct FtpTestServerOptions {
    std::vector<FtpTestUser> Users = {{"korvex", "pw", "elradfmwMT"}};
    std::string Banner;         // the greeting's text; over 75 characters makes it two lines
    double IdleTimeoutS = 0;    // 0: pyftpdlib's own (300 s)
    std::string Masquerade;     // address written into PASV replies
};

class FtpTestServer {
public:
    static bool Installed();

    // Raises std::runtime_error (with the server's errors) when it does not come up.
    explicit FtpTestServer(FtpTestServerOptions options = {});
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    int Port() const { return FPort; }
    const std::string& Root() const;
    // A file below the root ("pub/shots/a.jpg"), empty when missing.
    std::string FileAt(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

    std::string Log() const;
    // The commands received, in order, over every session.
    std::vector<std::string> Commands() const;
    // Sessions opened so far.
    int Sessions() const;
    // Waits until `command` (exactly) was received `count` times.
    bool WaitForCommand(const std::string& command, int ms, int count = 1) const;

private:
    std::unique_ptr<TempDir> FDir;
    std::string FRoot;
    std::unique_ptr<ChildProcess> FProcess;
    int FPort = 0;
};

}  // namespace korvex::testsupport
