// Log lines stored per second by the MySQL writer on a MariaDB server of the
// bench's own, next to the same INSERT statements piped into one `mariadb`
// client on the same server in the same run: what starting a client per
// batch costs against a client that stays connected. Every run checks that
// all rows arrived, in the order they were written.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Alias.h"
#include "core/Command.h"
#include "core/MySqlWriter.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/Process.h"
#include "platform/ThreadTracker.h"
#include "support/ChildProcess.h"
#include "support/MariaDbServer.h"

namespace {

using namespace korvex;
using Clock = std::chrono::steady_clock;
using testsupport::MariaDbServer;

constexpr int kLines = 20000;
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";
constexpr const char* kDatabase = "benchlog";

std::string LineText(int i) { return "bench line " + std::to_string(i) + " from player \"x\" it's 100%"; }

std::string Expected() {
    std::string rows;
    for (int i = 0; i < kLines; ++i) rows += LineText(i) + "\n";
    return rows;
}

// The rows of the table in id order, each message on a line.
std::string Rows(MariaDbServer& server) {
    return server.Query(kUser, kPassword, kDatabase, "SELECT message FROM Log ORDER BY id");
}

void Fresh(MariaDbServer& server) { server.Query(kUser, kPassword, kDatabase, "TRUNCATE TABLE Log"); }

// Lines per second through the writer: from the first line written until
// every statement has run.
double WriterRun(MariaDbServer& server) {
    Fresh(server);
    TWriter* writer = GetWriterList()->FindByName("db");
    auto* mysql = dynamic_cast<TWriterMySql*>(writer);
    const auto start = Clock::now();
    for (int i = 0; i < kLines; ++i) GetWriterList()->Writeln(LineText(i), 0);
    if (!mysql->WaitDelivered(600000)) throw std::runtime_error("the writer did not finish");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (Rows(server) != Expected()) throw std::runtime_error("the writer's rows are not complete and in order");
    return kLines / seconds;
}

// The same statements, one a line, into one client's standard input.
double PipeRun(MariaDbServer& server, const std::string& statements) {
    Fresh(server);
    const auto start = Clock::now();
    testsupport::ChildProcess client("/usr/bin/mariadb",
                                     {"--no-defaults", "--protocol=tcp", "--host=127.0.0.1",
                                      "--port=" + std::to_string(server.Port()), "--user=" + std::string(kUser),
                                      kDatabase},
                                     {}, {"MYSQL_PWD=" + std::string(kPassword)});
    client.Write(statements);
    client.CloseStdin();
    const auto rc = client.WaitExit(std::chrono::seconds(600));
    if (rc != 0) throw std::runtime_error("the piped client failed: " + client.Errors());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (Rows(server) != Expected()) throw std::runtime_error("the piped rows are not complete and in order");
    return kLines / seconds;
}

}  // namespace

int main() {
    try {
        MariaDbServer server;
        server.CreateUser(kUser, kPassword, kDatabase);
        CreateGlobalAlias();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        RegisterMySqlWriter();
        GetGlobalVariableList()->SetPair("sql_command", "/usr/bin/mariadb");
        const std::string entry = "127.0.0.1," + std::to_string(server.Port()) + "," + kUser + "," + kPassword +
                                  "," + kDatabase;
        if (Execute("log.add db mysql " + entry, nullptr) != "log.db") throw std::runtime_error("no writer");
        if (!dynamic_cast<TWriterMySql*>(GetWriterList()->FindByName("db"))->WaitDelivered(60000))
            throw std::runtime_error("no table");

        // The statements as the writer makes them (one insert per line).
        std::string statements;
        for (int i = 0; i < kLines; ++i)
            statements += ClientStatement(FillStatement(kDefaultMySqlInsert, "Log", "0", QuoteSqlText(LineText(i)),
                                                        SqlDateTimeNow())) +
                          "\n";

        std::printf("%d lines of %zu bytes each, MariaDB on 127.0.0.1\n", kLines, LineText(0).size());
        std::printf("%-6s %18s %22s %8s\n", "run", "writer lines/s", "one piped client /s", "ratio");
        for (int run = 1; run <= 3; ++run) {
            const double writer = WriterRun(server);
            const double piped = PipeRun(server, statements);
            std::printf("%-6d %18.0f %22.0f %8.2f\n", run, writer, piped, writer / piped);
            std::fflush(stdout);
        }
        GetWriterList()->Clear();
        platform::WaitForTrackedThreads(10000);
        FreeGlobalWriterList();
        FreeGlobalVariableList();
        FreeGlobalAlias();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_mysql_writer: %s\n", e.what());
        return 1;
    }
    return 0;
}
