#include "core/MySqlWriter.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "base/CritSection.h"
#include "base/Exceptions.h"
#include "core/FailureReport.h"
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
    // Hex, not escapes: a backslash escape means nothing under
    // NO_BACKSLASH_ESCAPES (so "\\'" ends the text there), and a doubled
    // quote depends on the connection's character set and on the client's own
    // reading of the text. Digits and letters mean the same everywhere.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(line.size() * 2 + 3);
    out += "X'";
    for (unsigned char c : line) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    out += '\'';
    return out;
}

namespace {

// The client's error line ("ERROR 1146 (42S02) at line 3: Table ...") up to
// its first ":", or empty. It stops there: the rest may quote the statement.
std::string ClientErrorHead(const std::string& errors) {
    for (std::size_t at = errors.find("ERROR "); at != std::string::npos; at = errors.find("ERROR ", at + 1)) {
        if (at != 0 && errors[at - 1] != '\n') continue;
        const std::size_t end = errors.find_first_of("\n:", at);
        return errors.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return {};
}

}  // namespace

std::string DescribeClientEnd(const platform::RunResult& result) {
    if (!result.Started) return "could not be started: " + result.Error;
    if (result.TimedOut)
        return "was killed after " + std::to_string(kMySqlClientTimeoutMs / 1000) + " s without an end";
    if (result.Signal != 0) return "was ended by signal " + std::to_string(result.Signal);
    std::string text = "ended with exit status " + std::to_string(result.ExitStatus);
    const std::string head = ClientErrorHead(result.Errors);
    const std::size_t close = head.find(')');
    if (close != std::string::npos) text += " (" + head.substr(0, close + 1) + ")";
    return text;
}

int ClientErrorLine(const platform::RunResult& result) {
    if (!result.Started || result.TimedOut || result.Signal != 0 || result.ExitStatus != 1) return 0;
    const std::string head = ClientErrorHead(result.Errors);
    // "ERROR 1146 (42S02) at line 3" from the server, "ERROR at line 3" from
    // the client's own reading of the text.
    const std::string marker = " at line ";
    const std::size_t pos = head.find(marker);
    if (pos == std::string::npos) return 0;
    std::int32_t line = 0;
    return TryStrToInt(head.substr(pos + marker.size()), line) && line > 0 ? line : 0;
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
    LastError.clear();
    const platform::RunResult result = RunClient(ClientStatement(statement), command, args);
    if (result.Succeeded()) return true;
    LastError = "client for " + Name() + " " + DescribeClientEnd(result);
    return false;
}

platform::RunResult TMysqlClient::RunClient(const std::string& statements, const std::string& command,
                                            const std::string& args) const {
    platform::SpawnOptions options;
    // Not on the command line, where every user of the machine could read it.
    options.RemoveEnvironment = {"MYSQL_PWD"};
    if (!Password.empty()) options.SetEnvironment = {"MYSQL_PWD=" + Password};
    return platform::runProcess(command, MySqlClientArguments(args, *this, statements), options,
                                kMySqlClientTimeoutMs);
}

std::string TMysqlClient::Name() const { return User + "@" + Host + ":" + std::to_string(Port); }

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

// The writer's thread: its own copy of the servers, the writer's label and
// the failure report. Only the thread runs Deliver; the label is set by the
// writer under Mutex.
class TWriterMySql::TDelivery {
public:
    TDelivery(const std::string& servers, std::string label)
        : FServers(servers, kDefaultMySqlTable), FLabel(std::move(label)) {}

    void SetLabel(const std::string& label) {
        std::lock_guard<std::mutex> lock(FMutex);
        FLabel = label;
    }

    // The writer is gone: what waits still runs until `until`, the rest is
    // told as lost. Not shutdown's request to the workers: shutdown waits
    // for the last lines, bounded by this.
    void Leave(std::chrono::steady_clock::time_point until) {
        std::lock_guard<std::mutex> lock(FMutex);
        FLeft = true;
        FUntil = until;
    }

    // Runs what waited, in order: for each run of items with the same client
    // command, every server gets its statements in as few clients as fit.
    void Deliver(std::vector<TQueuedLine>& items) {
        std::size_t from = 0;
        while (from < items.size()) {
            std::size_t to = from + 1;
            while (to < items.size() && items[to].Command == items[from].Command && items[to].Args == items[from].Args)
                ++to;
            for (int s = 0; s < FServers.Count(); ++s) {
                std::vector<const TQueuedLine*> group;
                for (std::size_t i = from; i < to; ++i)
                    if (static_cast<std::size_t>(s) < items[i].Statements.size()) group.push_back(&items[i]);
                RunOnServer(*FServers.Client(s), static_cast<std::size_t>(s), group, items[from].Command,
                            items[from].Args);
            }
            from = to;
        }
    }

private:
    void RunOnServer(const TMysqlClient& server, std::size_t index, const std::vector<const TQueuedLine*>& group,
                     const std::string& command, const std::string& args) {
        std::size_t next = 0;
        while (next < group.size()) {
            if (Over()) {
                std::uint64_t lost = 0;
                for (std::size_t k = next; k < group.size(); ++k)
                    if (group[k]->Kind != TStatementKind::Init) ++lost;
                if (lost > 0)
                    WriteStdOutLine(Label() + ": gone with " + std::to_string(lost) + " line(s) not stored on " +
                                    server.Name());
                return;
            }
            // One client's share: whole statements, one per line, up to the
            // byte bound (a longer single statement goes alone).
            std::string text;
            std::vector<int> firstLines;  // the text's line each statement starts at
            std::size_t end = next;
            int line = 1;
            while (end < group.size()) {
                const std::string& statement = group[end]->Statements[index];
                if (end > next && text.size() + 1 + statement.size() > kMySqlBatchBytes) break;
                if (end > next) {
                    text += '\n';
                    ++line;
                }
                firstLines.push_back(line);
                text += statement;
                line += static_cast<int>(std::count(statement.begin(), statement.end(), '\n'));
                ++end;
            }
            const platform::RunResult result = server.RunClient(text, command, args);
            if (result.Succeeded()) {
                Tell(FFailures.Succeeded(Label()));
                next = end;
                continue;
            }
            // Stopped at one statement: those before it ran, it is lost, the
            // rest go to the next client.
            if (const int errorLine = ClientErrorLine(result); errorLine > 0 && errorLine < line + 1) {
                std::size_t failed = next;
                for (std::size_t k = 0; k < firstLines.size(); ++k)
                    if (firstLines[k] <= errorLine) failed = next + k;
                // The default initialisation refuses a table that exists: expected.
                if (group[failed]->Kind != TStatementKind::Init) Failed(server, result, 1);
                next = failed + 1;
                continue;
            }
            std::uint64_t lost = 0;
            for (std::size_t k = next; k < end; ++k)
                if (group[k]->Kind != TStatementKind::Init) ++lost;
            Failed(server, result, lost);
            next = end;
        }
    }

    void Failed(const TMysqlClient& server, const platform::RunResult& result, std::uint64_t lost) {
        const std::string label = Label();
        const std::string reason = "client for " + server.Name() + " " + DescribeClientEnd(result);
        Tell(FFailures.Failed(label + ": " + reason + ", " + std::to_string(lost) + " line(s) lost", label, reason,
                              lost));
    }

    // Standard output: the writer may be in the very list that would carry it.
    static void Tell(const std::optional<std::string>& text) {
        if (text) WriteStdOutLine(*text);
    }

    std::string Label() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FLabel;
    }

    bool Over() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FLeft && std::chrono::steady_clock::now() >= FUntil;
    }

    TMySqlClientList FServers;
    std::mutex FMutex;
    std::string FLabel;
    bool FLeft = false;
    std::chrono::steady_clock::time_point FUntil{};
    TFailureReport FFailures;
};

TWriterMySql::TWriterMySql(const std::string& servers, const std::string& insertTemplate,
                           const std::string& initTemplate)
    : FServers(std::make_unique<TMySqlClientList>(servers, kDefaultMySqlTable)),
      FInsert(insertTemplate),
      FConfiguration(servers),
      FInit(initTemplate) {
    FDelivery = std::make_shared<TDelivery>(servers, Label());
    FQueue = std::make_unique<TDeliveryQueue<TQueuedLine>>(
        [delivery = FDelivery](std::vector<TQueuedLine>& items) { delivery->Deliver(items); }, Label(),
        TDeliveryQueue<TQueuedLine>::TOptions{
            .Capacity = kMySqlQueueLines, .MaxBatch = kMySqlQueueLines, .DrainMs = kMySqlDrainMs});
    const std::string now = SqlDateTimeNow();
    TStringArray init;
    for (int i = 0; i < FServers->Count(); ++i)
        init.push_back(ClientStatement(FillStatement(FInit, FServers->Client(i)->Table, "", "\"\"", now)));
    Queue(std::move(init), TStatementKind::Init);
}

void TWriterMySql::Queue(TStringArray statements, TStatementKind kind) {
    // The variables as they are when the line is written, read here: the
    // writer's thread would find the global lock busy more often than not.
    TQueuedLine line;
    CurrentClientCommand(line.Command, line.Args);
    line.Statements = std::move(statements);
    line.Kind = kind;
    FQueue->Push(std::move(line));
}

TWriterMySql::~TWriterMySql() {
    FDelivery->Leave(std::chrono::steady_clock::now() + std::chrono::milliseconds(kMySqlDrainMs));
}

struct TWriterMySql::TTable {
    static constexpr TCommand<TWriterMySql> Rows[] = {
        {.Words = "query", .Help = {"Query <query string>", "Send command to MySql server"}, .Run = &TWriterMySql::CmdQuery},
    };
    static_assert(WellFormed(Rows));
};

std::string TWriterMySql::Help() { return TWriter::Help() + HelpOf(*this, TTable::Rows); }

void TWriterMySql::WriteRaw(const std::string& line, int messageType) {
    const std::string message = QuoteSqlText(line);
    const std::string type = std::to_string(messageType);
    const std::string now = SqlDateTimeNow();
    TStringArray statements;
    for (int i = 0; i < FServers->Count(); ++i)
        statements.push_back(ClientStatement(FillStatement(FInsert, FServers->Client(i)->Table, type, message, now)));
    Queue(std::move(statements), TStatementKind::Line);
}

bool TWriterMySql::WaitDelivered(std::uint32_t timeoutMs) { return FQueue->WaitIdle(timeoutMs); }

std::uint64_t TWriterMySql::DroppedLines() const { return FQueue->Dropped(); }

std::string TWriterMySql::Label() const { return "MySql writer " + Path(); }

void TWriterMySql::PathChanged() {
    const std::string label = Label();
    FDelivery->SetLabel(label);
    FQueue->SetLabel(label);
}

std::string TWriterMySql::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    return TWriter::Run(Cmd, Params, ParamStr);
}

std::string TWriterMySql::CmdQuery(const TCall& call) {
    // In the order of the lines around it; how it ends is told as a line's end is.
    TListHold hold(*this);
    try {
        TStringArray statements(static_cast<std::size_t>(FServers->Count()), ClientStatement(call.ParamStr));
        Queue(std::move(statements), TStatementKind::Query);
        return "Done";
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
