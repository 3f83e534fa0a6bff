// A MariaDB server of our own for the tests (Debian's mariadb-server): a
// fresh data directory in a temporary directory, listening on 127.0.0.1 at a
// free port and on a socket in that directory, stopped by its pid. Root
// connects over the socket without a password; CreateUser adds a user with a
// password who connects over TCP.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvex::testsupport {

class MariaDbServer {
public:
    static bool Installed();

    // Raises std::runtime_error (with the server's log) when it does not come up.
    MariaDbServer();
    ~MariaDbServer();
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    int Port() const { return FPort; }
    const std::string& Directory() const { return FDir; }
    std::string Log() const;

    // Runs statements as root over the socket; answers the rows (tab-separated
    // batch output without column names). Raises std::runtime_error on failure.
    std::string RootQuery(const std::string& sql);
    // The same as a user over TCP, with the password in the client's environment.
    std::string Query(const std::string& user, const std::string& password, const std::string& database,
                      const std::string& sql);
    // A database and a user on 127.0.0.1 with every right on it.
    void CreateUser(const std::string& user, const std::string& password, const std::string& database);

private:
    bool Start();
    bool WaitUntilAnswering(int timeoutMs);
    void Stop();
    std::string Client(const std::vector<std::string>& args, const std::string& password);

    std::string FDir;
    int FPort = 0;
    pid_t FPid = -1;
};

}  // namespace korvex::testsupport
