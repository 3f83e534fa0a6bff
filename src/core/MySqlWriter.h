// The MySQL writer: every log line becomes one row of a table on one or more
// MySQL servers. There is no connection of our own: statements go through
// the MySQL command-line client (the variables "sql_command" and "sql_args"
// of "var").
//
// The client gets an argument vector, never a shell: "sql_args" is split at
// blanks outside double quotes first, then the placeholders of each argument
// are filled, so a value never becomes a second argument. The password goes
// to the client in its environment (MYSQL_PWD), not on its command line.
//
// Order: the writer's WriteRaw, its creation (the initialisation) and "query"
// only queue their statements (core/DeliveryQueue.h, at most
// kMySqlQueueLines, the oldest dropped and told). The writer's own thread
// runs them holding no daemon lock, server by server, one client at a time,
// each client waited for: so the initialisation ends before the first line's
// statement starts, and rows arrive in the order the lines were written.
// What queued up while a client ran goes into the next client together, the
// statements one per line of one --execute text, so a busy log costs one
// client start per batch. The client stops at a failing statement; the
// statements after it are run again by the next client, so one bad line
// loses only itself. A client that fails is told on standard output
// (writer, server, exit status; never a statement or a password) as
// core/FailureReport.h tells failures: once, a count a minute, and the end.
// A refused initialisation statement (the table that exists already) is
// expected and not told. Destroying the writer leaves what waits to its
// thread for kMySqlDrainMs, so shutdown does not lose the last lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/TObject.h"
#include "core/DeliveryQueue.h"
#include "core/Writer.h"
#include "platform/Process.h"

namespace korvex {

inline constexpr const char* kDefaultMySqlInsert =
    "INSERT INTO %table (time, messagetype, message) VALUES(NOW(), %messagetype, %message)";
inline constexpr const char* kDefaultMySqlInit =
    "CREATE TABLE %table (id int(11) not null auto_increment, time datetime, messagetype int(11), message "
    "varchar(255), primary key (id))";
inline constexpr const char* kDefaultMySqlTable = "Log";
// What the client is started with when "var" does not have the variables.
inline constexpr const char* kDefaultSqlCommand = "mysql";
inline constexpr const char* kDefaultSqlArgs =
    "--host=%host --port=%port --user=%user %database --execute=\"%command\"";

// Lines that wait for the writer's thread before the oldest are dropped.
inline constexpr std::size_t kMySqlQueueLines = 100000;
// The statement text of one client run at most: one argument of a program
// may not exceed 128 KiB on Linux (its "--execute=" and final NUL included).
inline constexpr std::size_t kMySqlBatchBytes = 120 * 1024;
// A client still running after this is killed (its statements are lost).
inline constexpr std::uint32_t kMySqlClientTimeoutMs = 30000;
// How long a destroyed writer's thread still runs what waited.
inline constexpr std::uint32_t kMySqlDrainMs = 4000;

// One configured server.
class TMysqlClient : public TObject {
public:
    std::string ClassName() const override { return "TMysqlClient"; }

    // Runs one statement (ClientStatement of it) with the current
    // "sql_command" and "sql_args" and waits for the client (bounded by
    // kMySqlClientTimeoutMs). False, with LastError telling how the client
    // ended, when it did not succeed.
    bool RunStatement(const std::string& statement);
    // Runs the client once with `statements` (final already: quotes turned,
    // ";" ended) as its command text; `command` and `args` are the values of
    // "sql_command" and "sql_args" to start it with. Waits for its end.
    platform::RunResult RunClient(const std::string& statements, const std::string& command,
                                  const std::string& args) const;
    // "user@host:port", how the failure lines name the server.
    std::string Name() const;

    std::string Host;
    std::string User;
    std::string Password;
    std::string Database;
    std::string Table;
    int Port = 0;
    // How the last RunStatement failed; cleared by every run.
    std::string LastError;
};

// The servers of one configuration text: entries separated by ":", fields by
// "," (both outside double quotes): host, port, user, password, database and
// optionally the table.
class TMySqlClientList : public TObject {
public:
    // Raises Exception for an entry of fewer than five fields and
    // EConvertError for a port that is not a number.
    TMySqlClientList(const std::string& configuration, const std::string& defaultTable);
    std::string ClassName() const override { return "TMySqlClientList"; }

    int Count() const { return static_cast<int>(FClients.size()); }
    // None out of range.
    TMysqlClient* Client(int index) const;
    // RunStatement on every server in order; true when every one succeeded.
    bool Exec(const std::string& statement);

private:
    std::vector<std::unique_ptr<TMysqlClient>> FClients;
};

class TWriterMySql : public TWriter {
public:
    // Raises what the configuration raises; runs the initialisation
    // statement on every server.
    TWriterMySql(const std::string& servers, const std::string& insertTemplate, const std::string& initTemplate);
    ~TWriterMySql() override;
    std::string ClassName() const override { return "TWriterMySql"; }

    std::string Help() override;
    void WriteRaw(const std::string& line, int messageType) override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;
    std::string Settings() override;
    std::string Info() override;
    void PathChanged() override;

    TMySqlClientList& Servers() { return *FServers; }
    // True once every statement queued so far has been run (within timeoutMs).
    bool WaitDelivered(std::uint32_t timeoutMs);
    // Lines dropped because too many waited.
    std::uint64_t DroppedLines() const;

    // What the writer's thread runs: the statements of one line, of the
    // initialisation or of one "query", for every server.
    enum class TStatementKind { Init, Line, Query };
    struct TQueuedLine {
        std::string Command;      // "sql_command" when the line was written
        std::string Args;         // "sql_args" then
        TStringArray Statements;  // one per server, in the servers' order, final
        TStatementKind Kind = TStatementKind::Line;
    };

private:
    struct TTable;
    class TDelivery;
    std::string CmdQuery(const TCall& call);
    std::string Label() const;

    std::unique_ptr<TMySqlClientList> FServers;
    void Queue(TStringArray statements, TStatementKind kind);
    std::shared_ptr<TDelivery> FDelivery;
    std::unique_ptr<TDeliveryQueue<TQueuedLine>> FQueue;
    std::string FInsert;
    std::string FConfiguration;
    std::string FInit;
};

// The line as an SQL literal that nothing in it can end, in any SQL mode
// (NO_BACKSLASH_ESCAPES too), in any character set of the connection, and
// that no client-side parsing can misread: a hex literal X'..' of its bytes,
// which the server stores byte for byte. It holds no quote that turning
// double quotes into single ones could change.
std::string QuoteSqlText(const std::string& line);

// How the client ended, as the failure lines tell it: never a statement's
// text, only the server's error code ("ERROR 1146 (42S02)") when it gave one.
std::string DescribeClientEnd(const platform::RunResult& result);
// The statement line the client stopped at ("ERROR ... at line N"), or 0.
int ClientErrorLine(const platform::RunResult& result);

// "%table", "%messagetype", "%message" and "%datetime" (any letter case,
// every occurrence) replaced in one pass: inserted text is never searched.
std::string FillStatement(const std::string& statementTemplate, const std::string& table,
                          const std::string& messageType, const std::string& message, const std::string& dateTime);

// The current local time as the statements hold it: "yyyy-mm-dd hh:nn:ss"
// in double quotes.
std::string SqlDateTimeNow();

// A statement as the client gets it: a final ";" added when it lacks one
// and every double quote turned into a single one, the standard quote of SQL
// texts.
std::string ClientStatement(const std::string& statement);

// The client's arguments for one statement on one server: `sqlArgs` split at
// blanks outside double quotes (the quotes dropped), then the first
// "%user", "%password", "%host", "%port", "%database" and "%command" of the
// whole text filled in. Arguments left empty are dropped.
TStringArray MySqlClientArguments(const std::string& sqlArgs, const TMysqlClient& client,
                                  const std::string& statement);

// The server list of a MySQL writer's "add" with every password replaced.
std::string MaskMySqlServers(const std::string& config);

// The kind "mysql" of the writer lists: its facts and its factory. The
// writer lists know it from the start; RegisterMySqlWriter lets them create
// it.
TWriterKind MySqlWriterKind();
void RegisterMySqlWriter();

}  // namespace korvex
