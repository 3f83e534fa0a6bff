// The MySQL writer: every log line becomes one row of a table on one or more
// MySQL servers. There is no connection of our own: every statement starts
// the MySQL command-line client (the variables "sql_command" and "sql_args"
// of "var") and does not wait for it.
//
// The client gets an argument vector, never a shell: "sql_args" is split at
// blanks outside double quotes first, then the placeholders of each argument
// are filled, so a value never becomes a second argument. The password goes
// to the client in its environment (MYSQL_PWD), not on its command line.
//
// The writer's WriteRaw only queues the statements of a line (and its
// creation those of the initialisation): its own thread starts the clients,
// in order, holding no daemon lock (core/DeliveryQueue.h), so a busy log
// stalls no thread that logs. "query" starts its clients at once, as its
// answer reports the starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/TObject.h"
#include "core/DeliveryQueue.h"
#include "core/Writer.h"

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

// One configured server.
class TMysqlClient : public TObject {
public:
    std::string ClassName() const override { return "TMysqlClient"; }

    // Starts the client with one statement (ClientStatement of it) and does
    // not wait for it. False (and LastError set) when the program could not
    // be started.
    bool RunStatement(const std::string& statement);
    // The same for a statement whose quotes are final already; only a final
    // ";" is added when it lacks one. `command` and `args` are the values of
    // "sql_command" and "sql_args" to start it with.
    bool StartClient(const std::string& statement, const std::string& command, const std::string& args);

    std::string Host;
    std::string User;
    std::string Password;
    std::string Database;
    std::string Table;
    int Port = 0;
    // Why the last start failed; cleared by every start.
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
    // The statement started on every server in order; true when every start
    // was issued.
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

    TMySqlClientList& Servers() { return *FServers; }
    // True once every statement queued so far has been started (within
    // timeoutMs).
    bool WaitStarted(std::uint32_t timeoutMs);
    // Lines dropped because too many waited.
    std::uint64_t DroppedLines() const;

private:
    struct TTable;
    std::string CmdQuery(const TCall& call);
    std::string Label() const;

    std::unique_ptr<TMySqlClientList> FServers;
    // One line's statements, started by the writer's thread on a server
    // list of its own.
    struct TQueuedLine {
        std::string Command;    // "sql_command" when the line was written
        std::string Args;       // "sql_args" then
        TStringArray Statements;  // one per server, in the servers' order
    };
    void Queue(TStringArray statements);
    std::unique_ptr<TDeliveryQueue<TQueuedLine>> FQueue;
    std::string FInsert;
    std::string FConfiguration;
    std::string FInit;
};

// The line as an SQL text literal in double quotes: backslashes doubled,
// quotes of both kinds and NUL escaped with a backslash, so that nothing in
// the line can end the literal (also after double quotes become single ones).
std::string QuoteSqlText(const std::string& line);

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
