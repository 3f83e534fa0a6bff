#include "core/MySqlWriter.h"

#include <mutex>

#include "base/CritSection.h"
#include "base/Exceptions.h"
#include "core/StringFunctions.h"
#include "core/Variables.h"
#include "platform/DateTime.h"
#include "platform/Process.h"

namespace korvex {

namespace {

// Whether `text` holds `placeholder` at `pos`, in any letter case.
bool PlaceholderAt(const std::string& text, std::size_t pos, const std::string& placeholder) {
    return text.size() - pos >= placeholder.size() && InsensitiveCompare(text.substr(pos, placeholder.size()), placeholder);
}

// ------------------------------------------------------------ client command

// The last values of "sql_command" and "sql_args" that a statement read.
// A line may be written under a writer list's lock by a thread without the
// global command lock; such a thread must not wait for that lock, so it
// takes the values only when the lock is free (or already its own) and else
// uses the copy of the last read.
std::mutex gClientCommandMutex;
std::string gClientCommand = kDefaultSqlCommand;
std::string gClientArgs = kDefaultSqlArgs;

void CurrentClientCommand(std::string& command, std::string& args) {
    TCriticalSection& global = GlobalCommandLock();
    if (global.TryEnter()) {
        std::string c = kDefaultSqlCommand;
        std::string a = kDefaultSqlArgs;
        if (TVariable* vars = GetGlobalVariableList()) {
            if (vars->HasName("sql_command")) c = vars->GetPair("sql_command");
            if (vars->HasName("sql_args")) a = vars->GetPair("sql_args");
        }
        global.Leave();
        std::lock_guard<std::mutex> lock(gClientCommandMutex);
        gClientCommand = std::move(c);
        gClientArgs = std::move(a);
    }
    std::lock_guard<std::mutex> lock(gClientCommandMutex);
    command = gClientCommand;
    args = gClientArgs;
}

std::string SingleQuotes(std::string text) {
    for (char& c : text)
        if (c == '"') c = '\'';
    return text;
}

// Blank-separated words outside double quotes, without their quotes.
TStringArray SplitArguments(const std::string& text) {
    TStringArray words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
            continue;
        }
        if (c == ' ' && !quoted) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        word += c;
        inWord = true;
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::string QuoteSqlText(const std::string& line) {
    std::string out;
    out.reserve(line.size() + 8);
    out += '"';
    for (char c : line) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        // An argument ends at NUL; the client's escape keeps the character.
        case '\0': out += "\\0"; break;
        default: out += c;
        }
    }
    out += '"';
    return out;
}

std::string FillStatement(const std::string& statementTemplate, const std::string& table,
                          const std::string& messageType, const std::string& message, const std::string& dateTime) {
    // "%messagetype" before "%message", whose text it begins with.
    const std::pair<std::string, const std::string*> placeholders[] = {
        {"%table", &table}, {"%messagetype", &messageType}, {"%message", &message}, {"%datetime", &dateTime}};
    std::string out;
    out.reserve(statementTemplate.size() + message.size());
    std::size_t pos = 0;
    while (pos < statementTemplate.size()) {
        bool replaced = false;
        if (statementTemplate[pos] == '%') {
            for (const auto& [name, value] : placeholders) {
                if (!PlaceholderAt(statementTemplate, pos, name)) continue;
                out += *value;
                pos += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += statementTemplate[pos++];
    }
    return out;
}

std::string SqlDateTimeNow() { return Quoted(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now())); }

std::string ClientStatement(const std::string& statement) {
    std::string sql = SingleQuotes(statement);
    if (sql.empty() || sql.back() != ';') sql += ';';
    return sql;
}

TStringArray MySqlClientArguments(const std::string& sqlArgs, const TMysqlClient& client,
                                  const std::string& statement) {
    const std::string port = std::to_string(client.Port);
    struct TFill {
        const char* Name;
        const std::string* Value;
        bool Done;
    };
    TFill fills[] = {{"%user", &client.User, false},         {"%password", &client.Password, false},
                     {"%host", &client.Host, false},         {"%port", &port, false},
                     {"%database", &client.Database, false}, {"%command", &statement, false}};

    TStringArray arguments;
    for (const std::string& word : SplitArguments(sqlArgs)) {
        std::string argument;
        std::size_t pos = 0;
        while (pos < word.size()) {
            bool replaced = false;
            if (word[pos] == '%') {
                for (auto& fill : fills) {
                    if (fill.Done || !PlaceholderAt(word, pos, fill.Name)) continue;
                    argument += *fill.Value;
                    pos += std::char_traits<char>::length(fill.Name);
                    fill.Done = replaced = true;
                    break;
                }
            }
            if (!replaced) argument += word[pos++];
        }
        // A command line would have had nothing there (an empty database).
        if (!argument.empty()) arguments.push_back(std::move(argument));
    }
    return arguments;
}

// ---------------------------------------------------------------- TMysqlClient

bool TMysqlClient::RunStatement(const std::string& statement) {
    std::string command, args;
    CurrentClientCommand(command, args);
    return StartClient(ClientStatement(statement), command, args);
}

bool TMysqlClient::StartClient(const std::string& statement, const std::string& command, const std::string& args) {
    LastError.clear();
    const std::string sql = statement.empty() || statement.back() != ';' ? statement + ';' : statement;
    platform::SpawnOptions options;
    // Not on the command line, where every user of the machine could read it.
    options.RemoveEnvironment = {"MYSQL_PWD"};
    if (!Password.empty()) options.SetEnvironment = {"MYSQL_PWD=" + Password};
    std::string error;
    if (platform::spawnProcess(command, MySqlClientArguments(args, *this, sql), options, error) < 0) {
        LastError = error;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- TMySqlClientList

TMySqlClientList::TMySqlClientList(const std::string& configuration, const std::string& defaultTable) {
    for (const std::string& entry : SplitOutsideQuotes(configuration, ':', '"')) {
        const TStringArray fields = SplitOutsideQuotes(entry, ',', '"');
        if (fields.size() < 5) throw Exception("too few params in mysql configuration line: " + entry);
        auto client = std::make_unique<TMysqlClient>();
        client->Host = fields[0];
        client->Port = StrToInt(fields[1]);
        client->User = fields[2];
        client->Password = fields[3];
        client->Database = fields[4];
        client->Table = fields.size() > 5 ? fields[5] : defaultTable;
        FClients.push_back(std::move(client));
    }
}

TMysqlClient* TMySqlClientList::Client(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return FClients[static_cast<std::size_t>(index)].get();
}

bool TMySqlClientList::Exec(const std::string& statement) {
    bool all = true;
    for (auto& client : FClients)
        if (!client->RunStatement(statement)) all = false;
    return all;
}

// ---------------------------------------------------------------- TWriterMySql

TWriterMySql::TWriterMySql(const std::string& servers, const std::string& insertTemplate,
                           const std::string& initTemplate)
    : FServers(std::make_unique<TMySqlClientList>(servers, kDefaultMySqlTable)),
      FInsert(insertTemplate),
      FConfiguration(servers),
      FInit(initTemplate) {
    // The thread's own copy of the servers: "query" sets the errors of these.
    auto clients = std::make_shared<TMySqlClientList>(servers, kDefaultMySqlTable);
    FQueue = std::make_unique<TDeliveryQueue<TQueuedLine>>(
        [clients](TQueuedLine& line) {
            // A start that fails loses the line for this server; the next is tried again.
            for (int i = 0; i < clients->Count() && i < static_cast<int>(line.Statements.size()); ++i)
                clients->Client(i)->StartClient(line.Statements[static_cast<std::size_t>(i)], line.Command, line.Args);
        },
        Label());
    const std::string now = SqlDateTimeNow();
    TStringArray init;
    for (int i = 0; i < FServers->Count(); ++i)
        init.push_back(ClientStatement(FillStatement(FInit, FServers->Client(i)->Table, "", "\"\"", now)));
    Queue(std::move(init));
}

void TWriterMySql::Queue(TStringArray statements) {
    // The variables as they are when the line is written, read here: the
    // writer's thread would find the global lock busy more often than not.
    TQueuedLine line;
    CurrentClientCommand(line.Command, line.Args);
    line.Statements = std::move(statements);
    FQueue->SetLabel(Label());
    FQueue->Push(std::move(line));
}

TWriterMySql::~TWriterMySql() = default;

struct TWriterMySql::TTable {
    static constexpr TCommand<TWriterMySql> Rows[] = {
        {.Words = "query", .Help = {"Query <query string>", "Send command to MySql server"}, .Run = &TWriterMySql::CmdQuery},
    };
    static_assert(WellFormed(Rows));
};

std::string TWriterMySql::Help() { return TWriter::Help() + HelpOf(*this, TTable::Rows); }

void TWriterMySql::WriteRaw(const std::string& line, int messageType) {
    // The statement gets its single quotes before the line goes in: turned
    // afterwards, the line's own double quotes would be stored as single ones.
    // Inside the literal they stay escaped, so they cannot end it.
    std::string message = QuoteSqlText(line);
    message.front() = message.back() = '\'';
    const std::string insert = SingleQuotes(FInsert);
    const std::string type = std::to_string(messageType);
    const std::string now = SingleQuotes(SqlDateTimeNow());
    TStringArray statements;
    for (int i = 0; i < FServers->Count(); ++i)
        statements.push_back(FillStatement(insert, SingleQuotes(FServers->Client(i)->Table), type, message, now));
    Queue(std::move(statements));
}

bool TWriterMySql::WaitStarted(std::uint32_t timeoutMs) { return FQueue->WaitIdle(timeoutMs); }

std::uint64_t TWriterMySql::DroppedLines() const { return FQueue->Dropped(); }

std::string TWriterMySql::Label() const { return "MySql writer " + Path(); }

std::string TWriterMySql::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    return TWriter::Run(Cmd, Params, ParamStr);
}

std::string TWriterMySql::CmdQuery(const TCall& call) {
    TListHold hold(*this);
    try {
        if (FServers->Exec(call.ParamStr)) return "Done";
        TStringArray failures;
        for (int i = 0; i < FServers->Count(); ++i) {
            const std::string& error = FServers->Client(i)->LastError;
            if (!error.empty()) failures.push_back("[" + std::to_string(i + 1) + "] " + error);
        }
        return Implode(failures, "\r\n");
    } catch (const std::exception& e) {
        // The answer is the trace: the operator who asked reads it.
        return "ERROR: " + ExceptionClassName(e) + " " + ExceptionMessage(e);
    }
}

std::string TWriterMySql::Settings() {
    // A configuration that a blank or ";" would cut in two when the line is
    // read back is kept together by quotes (commands never leave quotes in it).
    const bool cut = FConfiguration.empty() || FConfiguration.find_first_of(" ;") != std::string::npos;
    const std::string configuration = cut ? Quoted(FConfiguration) : FConfiguration;
    return AddPrefix() + " mysql " + configuration + " " + Quoted(FInsert) + " " + Quoted(FInit) + "\n" +
           BaseSettings();
}

std::string TWriterMySql::Info() {
    std::string info = "MySql writer";
    for (int i = 0; i < FServers->Count(); ++i) {
        const TMysqlClient& c = *FServers->Client(i);
        info += "\n[" + std::to_string(i) + "] " + c.User + "@" + c.Host + ":" + std::to_string(c.Port) +
                " Database: " + c.Database + " Table: " + c.Table;
    }
    return info;
}

// ---------------------------------------------------------------- registration

std::string MaskMySqlServers(const std::string& config) {
    // The password is the fourth field of every entry; empty pieces do not
    // count, as the configuration parser drops them.
    std::string out;
    int field = 0;
    bool inField = false;
    for (char c : config) {
        if (c == ',' || c == ':') {
            if (inField) ++field;
            inField = false;
            if (c == ':') field = 0;
            out += c;
            continue;
        }
        if (!inField && field == 3) out += kPasswordMask;
        inField = true;
        if (field != 3) out += c;
    }
    return out;
}

TWriterKind MySqlWriterKind() {
    TWriterKind kind;
    kind.Kind = "mysql";
    kind.ClassName = "TWriterMySql";
    kind.MinParams = 3;
    kind.MaxParams = 5;
    // Longer than the column: the row is the command alone.
    kind.Help = {"add <name> mysql <host,port,user,pass,db,table:host...> [querystr] [InitQuery]", "", 30};
    kind.Passwords = {{2, MaskMySqlServers}};
    kind.Factory = [](const TStringArray& p) -> std::unique_ptr<TWriter> {
        const std::string insert = p.size() > 3 ? p[3] : kDefaultMySqlInsert;
        const std::string init = p.size() > 4 ? p[4] : kDefaultMySqlInit;
        return std::make_unique<TWriterMySql>(p[2], insert, init);
    };
    return kind;
}

void RegisterMySqlWriter() { RegisterWriterKind(MySqlWriterKind()); }

}  // namespace korvex
