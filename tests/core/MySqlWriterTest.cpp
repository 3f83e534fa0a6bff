#include "core/MySqlWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/TestUtil.h"
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "CoreFixtures.h"
#include "core/Command.h"
#include "base/CritSection.h"
#include "core/Variables.h"
#include "platform/Process.h"
#include "platform/ThreadTracker.h"
#include "support/ChildProcess.h"

namespace korvex {
namespace {

using testing::CommandFixture;
using testsupport::TempDir;

using testsupport::HexBytes;
using testsupport::ReadFile;

TStringArray SplitNul(const std::string& text) {
    TStringArray parts;
    std::string part;
    for (char c : text) {
        if (c == '\0') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

TStringArray SplitAt(const std::string& text, char separator) {
    TStringArray parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::unique_ptr<TMysqlClient> Server(const std::string& host, int port, const std::string& user,
                                     const std::string& password, const std::string& database) {
    auto c = std::make_unique<TMysqlClient>();
    c->Host = host;
    c->Port = port;
    c->User = user;
    c->Password = password;
    c->Database = database;
    c->Table = "Log";
    return c;
}

// ---------------------------------------------------------------- texts

TEST(MySqlText, LineBecomesOneLiteralThatNothingInItCanEnd) {
    const struct {
        std::string Line;
        std::string Quoted;
    } cases[] = {
        {"", "X''"},
        {"plain text", "X'706C61696E2074657874'"},
        {"it's", "X'69742773'"},
        {R"(say "hi")", "X'7361792022686922'"},
        // A backslash means nothing to the literal, in any SQL mode.
        {R"(end\)", "X'656E645C'"},
        {R"(\')", "X'5C27'"},
        {std::string("nul\0\r\n", 6), "X'6E756C000D0A'"},
        {"\xC3\xA9\xFF\x80", "X'C3A9FF80'"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteSqlText(c.Line), c.Quoted) << c.Line;
}

// How a client ended, told without any statement text.
TEST(MySqlText, ClientEndIsToldByStatusAndErrorCodeOnly) {
    auto exited = [](int status, std::string errors) {
        platform::RunResult r;
        r.Started = true;
        r.ExitStatus = status;
        r.Errors = std::move(errors);
        return r;
    };
    platform::RunResult notStarted;
    notStarted.Error = "cannot start mysql: No such file or directory";
    platform::RunResult killed;
    killed.Started = killed.TimedOut = true;
    killed.Signal = 9;
    platform::RunResult signalled;
    signalled.Started = true;
    signalled.Signal = 15;
    const struct {
        platform::RunResult Result;
        std::string Told;
        int Line;
    } cases[] = {
        {exited(1, "ERROR 1146 (42S02) at line 3: Table 'k.Nope' doesn't exist\n"),
         "ended with exit status 1 (ERROR 1146 (42S02))", 3},
        // The server quotes the statement near a syntax error: never told.
        {exited(1, "--------------\nINSERT x'secret\n--------------\n\nERROR 1064 (42000) at line 12: You have an "
                   "error in your SQL syntax; near 'secret' at line 1\n"),
         "ended with exit status 1 (ERROR 1064 (42000))", 12},
        {exited(1, "ERROR 2002 (HY000): Can't connect to server on '127.0.0.1' (115)\n"),
         "ended with exit status 1 (ERROR 2002 (HY000))", 0},
        {exited(1, "Access denied at line 4"), "ended with exit status 1", 0},
        // The client's own complaint about a text it cannot read.
        {exited(1, "ERROR at line 2: Unknown command '\\''.\n"), "ended with exit status 1", 2},
        {exited(2, "ERROR 1146 (42S02) at line 3: x"), "ended with exit status 2 (ERROR 1146 (42S02))", 0},
        {exited(1, ""), "ended with exit status 1", 0},
        {notStarted, "could not be started: cannot start mysql: No such file or directory", 0},
        {killed, "was killed after 30 s without an end", 0},
        {signalled, "was ended by signal 15", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescribeClientEnd(c.Result), c.Told) << c.Result.Errors;
        EXPECT_EQ(ClientErrorLine(c.Result), c.Line) << c.Result.Errors;
    }
}

TEST(MySqlText, StatementPlaceholdersAreFilledInOnePass) {
    const struct {
        const char* Template;
        const char* Statement;
    } cases[] = {
        {"INSERT INTO %table VALUES(%messagetype, %message)", "INSERT INTO T VALUES(7, M)"},
        {"%TABLE %MessageType %MESSAGE %DateTime", "T 7 M D"},
        {"%table %table %message%message", "T T MM"},
        {"%messagetypes %messages", "7s Ms"},
        {"%%table % %tab 100%", "%T % %tab 100%"},
        {"no placeholders", "no placeholders"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FillStatement(c.Template, "T", "7", "M", "D"), c.Statement) << c.Template;

    // Text put in for one placeholder is not searched for the others.
    EXPECT_EQ(FillStatement("%table|%message|%datetime", "%message", "1", "%datetime %table %messagetype", "%table"),
              "%message|%datetime %table %messagetype|%table");
}

TEST(MySqlText, DateTimeIsQuotedInTheStatementFormat) {
    EXPECT_TRUE(std::regex_match(SqlDateTimeNow(), std::regex(R"("\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}")")))
        << SqlDateTimeNow();
}

TEST(MySqlText, ClientArgumentsAreSplitBeforeTheValuesAreFilledIn) {
    const auto plainServer = Server("db.example", 3306, "logger", "pw", "korvex");
    const auto oddServer = Server("h ost", 1, "us er --help", "p w", "data base; `x` $(y)");
    const auto noDatabaseServer = Server("h", 2, "u", "p", "");
    const TMysqlClient& plain = *plainServer;
    const TMysqlClient& odd = *oddServer;
    const TMysqlClient& noDatabase = *noDatabaseServer;
    const std::string defaults = kDefaultSqlArgs;
    const struct {
        std::string Args;
        const TMysqlClient* Client;
        std::string Statement;
        TStringArray Expected;
    } cases[] = {
        {defaults,
         &plain,
         "SELECT 1;",
         {"--host=db.example", "--port=3306", "--user=logger", "korvex", "--execute=SELECT 1;"}},
        // Values with blanks, quotes and shell syntax stay one argument each.
        {defaults,
         &odd,
         "INSERT INTO t VALUES('a b'; \"c\")",
         {"--host=h ost", "--port=1", "--user=us er --help", "data base; `x` $(y)",
          "--execute=INSERT INTO t VALUES('a b'; \"c\")"}},
        // An empty database leaves no empty argument.
        {defaults, &noDatabase, "x", {"--host=h", "--port=2", "--user=u", "--execute=x"}},
        // A template that still names the password keeps working.
        {"--user=%user --password=%password -e %command", &plain, "x", {"--user=logger", "--password=pw", "-e", "x"}},
        // Only the first occurrence of each, in any letter case; inserted text is not searched.
        {"%USER %user %Host%PORT %command %command", &odd, "s", {"us er --help", "%user", "h ost1", "s", "%command"}},
        {"-u %user -e %command", &plain, "%user %password %command", {"-u", "logger", "-e", "%user %password %command"}},
        // Quotes group blanks into one argument and are dropped.
        {R"(--init-command="SET NAMES utf8"  "--execute=%command" "" x)", &plain, "s",
         {"--init-command=SET NAMES utf8", "--execute=s", "x"}},
        {"", &plain, "s", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(MySqlClientArguments(c.Args, *c.Client, c.Statement), c.Expected) << c.Args;
}

TEST(MySqlText, StatementGetsItsSemicolonAndSingleQuotes) {
    const struct {
        const char* Statement;
        const char* Sent;
    } cases[] = {
        {"SELECT 1", "SELECT 1;"},
        {"SELECT 1;", "SELECT 1;"},
        {"", ";"},
        {"x; ", "x; ;"},
        {R"(UPDATE t SET a="b c", d='e')", "UPDATE t SET a='b c', d='e';"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientStatement(c.Statement), c.Sent) << c.Statement;
}

TEST(MySqlText, DefaultArgumentsLeaveThePasswordOffTheCommandLine) {
    EXPECT_EQ(std::string(kDefaultSqlArgs).find("%password"), std::string::npos);
    for (const auto& arg : MySqlClientArguments(kDefaultSqlArgs, *Server("h", 1, "u", "secret", "d"), "x"))
        EXPECT_EQ(arg.find("secret"), std::string::npos) << arg;
}

TEST(MySqlText, ConfigurationEntriesAndFields) {
    TMySqlClientList list("a,1,u1,p1,d1:b,2,u2,p2,d2,Other,ignored:,c,,3,u3,,p3,d3,:", "Log");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Client(3), nullptr);
    EXPECT_EQ(list.Client(-1), nullptr);
    const struct {
        const char *Host, *User, *Password, *Database, *Table;
        int Port;
    } expected[] = {
        {"a", "u1", "p1", "d1", "Log", 1},
        {"b", "u2", "p2", "d2", "Other", 2},
        // Empty pieces are dropped.
        {"c", "u3", "p3", "d3", "Log", 3},
    };
    for (int i = 0; i < 3; ++i) {
        const TMysqlClient& c = *list.Client(i);
        EXPECT_EQ(c.Host, expected[i].Host);
        EXPECT_EQ(c.Port, expected[i].Port);
        EXPECT_EQ(c.User, expected[i].User);
        EXPECT_EQ(c.Password, expected[i].Password);
        EXPECT_EQ(c.Database, expected[i].Database);
        EXPECT_EQ(c.Table, expected[i].Table);
    }
    // Separators inside double quotes do not split; the quotes stay.
    TMySqlClientList quoted(R"(h,1,u,"p,w:x",d)", "Log");
    ASSERT_EQ(quoted.Count(), 1);
    EXPECT_EQ(quoted.Client(0)->Password, R"("p,w:x")");
    EXPECT_EQ(TMySqlClientList("", "Log").Count(), 0);
}

TEST(MySqlText, MaskedReceivedLinesHideEveryServersPassword) {
    const std::string masked = MaskPasswords("log.add db mysql h,1,u,first,d:h2,,2,u2,second,d2,T \"INSERT %message\"");
    EXPECT_EQ(masked.find("first"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("second"), std::string::npos) << masked;
    EXPECT_NE(masked.find("h2"), std::string::npos) << masked;
    EXPECT_NE(masked.find("d2,T"), std::string::npos) << masked;
}

// ---------------------------------------------------------------- the writer

// A stand-in for the client that records its argument vector, environment
// and open descriptors, one set of files per call named after its pid.
class MySqlWriterCommands : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        CreateGlobalWriterList();
        RegisterMySqlWriter();
        Client = MakeClient("fake-mysql");
        GetGlobalVariableList()->SetPair("sql_command", Client);
    }
    void TearDown() override {
        // Before the fake client's directory goes.
        for (int i = 0; i < GetWriterList()->Count(); ++i) {
            if (auto* mysql = dynamic_cast<TWriterMySql*>(GetWriterList()->Writer(i))) {
                EXPECT_TRUE(mysql->WaitDelivered(60000));
            }
        }
        EXPECT_TRUE(platform::waitForChildren(10000));
        FreeGlobalWriterList();
        RegisterWriterKind("mysql", {});
        CommandFixture::TearDown();
    }

    // The client records its call. A gated one waits for OpenGate before it
    // ends. `refuse` (an extended regular expression) makes it behave as the
    // real client at a failing statement: it runs the statements before it
    // (appending them to "stored"), tells the line on standard error, exits 1.
    std::string MakeClient(const std::string& name, bool gated = false, const std::string& refuse = {}) {
        const std::string path = Dir.File(name);
        std::ofstream script(path);
        script << "#!/bin/sh\n"
                  "d='" << Dir.Path() << "'\n"
                  "n=$$\n"
                  "cat /proc/$n/cmdline > \"$d/cmdline.$n\"\n"
                  "cat /proc/$n/environ > \"$d/environ.$n\"\n"
                  "ls /proc/$n/fd > \"$d/fds.$n\"\n"
                  "date +%s%N > \"$d/seq.$n\"\n"
                  ": > \"$d/started.$n\"\n";
        if (gated) script << "while [ ! -e \"$d/gate\" ]; do sleep 0.01; done\n";
        script << ": > \"$d/done.$n\"\n";
        if (!refuse.empty()) {
            script << "for last; do :; done\n"
                      "printf '%s\\n' \"${last#--execute=}\" | {\n"
                      "  i=0\n"
                      "  while IFS= read -r s; do\n"
                      "    i=$((i+1))\n"
                      "    if printf '%s' \"$s\" | grep -qE '" << refuse << "'; then\n"
                      "      echo \"ERROR 1406 (22001) at line $i: Data too long for column 'message' at row 1\" >&2\n"
                      "      exit 1\n"
                      "    fi\n"
                      "    printf '%s\\n' \"$s\" >> \"$d/stored\"\n"
                      "  done\n"
                      "}\n";
        }
        script.close();
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    void OpenGate() { std::ofstream(Dir.File("gate")).close(); }

    // Until a client has started (bounded).
    void WaitForAClient() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
                if (entry.path().filename().string().rfind("started.", 0) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no client started";
    }

    struct TCall {
        std::string Program;  // the script the kernel started
        TStringArray Args;    // what the writer passed
        std::map<std::string, std::string> Env;
        std::string CommandLine;
        TStringArray Fds;
    };

    // Every call since the last one, after all of them ended, in start order.
    std::vector<TCall> Calls() {
        // The writers start their clients on their own threads.
        for (int i = 0; i < GetWriterList()->Count(); ++i) {
            if (auto* mysql = dynamic_cast<TWriterMySql*>(GetWriterList()->Writer(i))) {
                EXPECT_TRUE(mysql->WaitDelivered(60000));
            }
        }
        EXPECT_TRUE(platform::waitForChildren(10000));
        std::vector<int> pids;
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("done.", 0) == 0) pids.push_back(std::stoi(name.substr(5)));
        }
        // In start order: pids wrap around on a busy machine, the clock's
        // nanoseconds do not.
        auto started = [&](int pid) { return std::stoull("0" + ReadFile(Dir.File("seq." + std::to_string(pid)))); };
        std::sort(pids.begin(), pids.end(), [&](int a, int b) { return started(a) < started(b); });
        std::vector<TCall> calls;
        for (int pid : pids) {
            const std::string n = std::to_string(pid);
            TCall call;
            call.CommandLine = ReadFile(Dir.File("cmdline." + n));
            TStringArray argv = SplitNul(call.CommandLine);
            // argv: the shell, the script, then the writer's arguments.
            if (argv.size() >= 2) call.Program = argv[1];
            if (argv.size() >= 2) call.Args.assign(argv.begin() + 2, argv.end());
            for (const auto& e : SplitNul(ReadFile(Dir.File("environ." + n)))) {
                const auto eq = e.find('=');
                call.Env[e.substr(0, eq)] = eq == std::string::npos ? std::string() : e.substr(eq + 1);
            }
            std::istringstream fds(ReadFile(Dir.File("fds." + n)));
            for (std::string fd; std::getline(fds, fd);) call.Fds.push_back(fd);
            for (const char* kind : {"done.", "started.", "seq.", "cmdline.", "environ.", "fds."})
                std::filesystem::remove(Dir.File(kind + n));
            calls.push_back(std::move(call));
        }
        return calls;
    }

    TWriterMySql* Writer(const std::string& name) {
        return dynamic_cast<TWriterMySql*>(GetWriterList()->FindByName(name));
    }

    TempDir Dir;
    std::string Client;
};

constexpr const char* kTwoServers = "h1,3306,u1,pw1,db1:h2,3307,u2,pw2,db2,Other";

TEST_F(MySqlWriterCommands, AddInitialisesEveryServerAndEveryLineGoesToEach) {
    ASSERT_EQ(Execute(std::string("log.add db mysql ") + kTwoServers, nullptr), "log.db");
    const std::string create =
        "CREATE TABLE %s (id int(11) not null auto_increment, time datetime, messagetype int(11), message "
        "varchar(255), primary key (id));";
    auto init = Calls();
    ASSERT_EQ(init.size(), 2u);
    EXPECT_EQ(init[0].Program, Client);
    EXPECT_EQ(init[0].Args, (TStringArray{"--host=h1", "--port=3306", "--user=u1", "db1",
                                          "--execute=" + std::regex_replace(create, std::regex("%s"), "Log")}));
    EXPECT_EQ(init[1].Args, (TStringArray{"--host=h2", "--port=3307", "--user=u2", "db2",
                                          "--execute=" + std::regex_replace(create, std::regex("%s"), "Other")}));

    GetWriterList()->Writeln("hello world", MSG_CLIENT_STATUS);
    auto lines = Calls();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Args.back(),
              "--execute=INSERT INTO Log (time, messagetype, message) VALUES(NOW(), 1003, X'" +
                  HexBytes("hello world") + "');");
    EXPECT_EQ(lines[1].Args.back(),
              "--execute=INSERT INTO Other (time, messagetype, message) VALUES(NOW(), 1003, X'" +
                  HexBytes("hello world") + "');");
    EXPECT_EQ(lines[1].Args[0], "--host=h2");

    // A disabled writer starts nothing.
    EXPECT_EQ(Execute("log.db.disable", nullptr), "disabled");
    GetWriterList()->Writeln("dropped", 0);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(MySqlWriterCommands, LineWithQuotesAndShellSyntaxStaysOneValue) {
    ASSERT_EQ(Execute("log.add db mysql h,1,u,p,d", nullptr), "log.db");
    Calls();
    const std::string marker = Dir.File("injected");
    const std::string line = "it's \"quoted\"; DROP TABLE Log; -- \\ `touch " + marker + "` $(touch " + marker +
                             ") %datetime %table %message a  b";
    GetWriterList()->Writeln(line, 0);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Args, (TStringArray{"--host=h", "--port=1", "--user=u", "d",
                                           "--execute=INSERT INTO Log (time, messagetype, message) VALUES(NOW(), 0, "
                                           "X'" + HexBytes(line) + "');"}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(MySqlWriterCommands, PasswordGoesThroughTheEnvironmentOnly) {
    ASSERT_EQ(::setenv("MYSQL_PWD", "inherited-secret", 1), 0);
    ASSERT_EQ(Execute("log.add db mysql h,1,u,Top-Secret,d:h3,3,u3,p3,d3", nullptr), "log.db");
    auto init = Calls();
    ::unsetenv("MYSQL_PWD");
    ASSERT_EQ(init.size(), 2u);
    // Each server's own password, never the one of the daemon's environment.
    EXPECT_EQ(init[0].Env["MYSQL_PWD"], "Top-Secret");
    EXPECT_EQ(init[1].Env["MYSQL_PWD"], "p3");
    for (const auto& call : init) {
        EXPECT_EQ(call.CommandLine.find("Top-Secret"), std::string::npos);
        EXPECT_EQ(call.CommandLine.find("inherited-secret"), std::string::npos);
    }

    // Named in the template, the password is passed there as before.
    ASSERT_EQ(Execute("var.sql_args --user=%user --password=%password --execute=%command", nullptr),
              "variable \"sql_args\" set as \"--user=%user --password=%password --execute=%command\"");
    GetWriterList()->Writeln("x", 0);
    auto lines = Calls();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Args,
              (TStringArray{"--user=u", "--password=Top-Secret",
                            "--execute=INSERT INTO Log (time, messagetype, message) VALUES(NOW(), 0, X'78');"}));
    EXPECT_EQ(Writer("db")->Info().find("Top-Secret"), std::string::npos);
}

TEST_F(MySqlWriterCommands, ClientInheritsNoDescriptorOfTheDaemon) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    int leaky = ::fcntl(sock, F_DUPFD, 100);
    ASSERT_GE(leaky, 100);
    ASSERT_EQ(Execute("log.add db mysql h,1,u,p,d", nullptr), "log.db");
    GetWriterList()->Writeln("x", 0);
    // The initialisation and the line, in one client or in two.
    auto calls = Calls();
    ::close(leaky);
    ::close(sock);
    ASSERT_GE(calls.size(), 1u);
    for (const auto& call : calls) {
        EXPECT_FALSE(call.Fds.empty());
        for (const auto& fd : call.Fds) EXPECT_NE(fd, std::to_string(leaky));
    }
}

TEST_F(MySqlWriterCommands, QueryGoesToEveryServer) {
    ASSERT_EQ(Execute(std::string("log.add db mysql ") + kTwoServers, nullptr), "log.db");
    Calls();
    EXPECT_EQ(Execute("log.db.QUERY UPDATE t SET a=\"b c\"", nullptr), "Done");
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Args.back(), "--execute=UPDATE t SET a='b c';");
    EXPECT_EQ(calls[1].Args.back(), "--execute=UPDATE t SET a='b c';");
    EXPECT_EQ(calls[1].Args[0], "--host=h2");

    // The interpreter ends a command at ";", so a statement with its own
    // semicolon comes from a caller of Run.
    EXPECT_EQ(Writer("db")->Run({"query"}, {"SELECT", "1;"}, "SELECT 1;"), "Done");
    calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Args.back(), "--execute=SELECT 1;");

    // "query" answers once the statement is queued; a client that cannot be
    // started is told on the daemon's own output, once for both servers.
    GetGlobalVariableList()->SetPair("sql_command", Dir.File("missing-client"));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Execute("log.db.query SELECT 1", nullptr), "Done");
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "MySql writer log.db: client for u1@h1:3306 could not be started: cannot start " +
                  Dir.File("missing-client") + ": No such file or directory, 1 line(s) lost\n");
}

TEST_F(MySqlWriterCommands, ChangedCommandTakesEffectAtTheNextLine) {
    ASSERT_EQ(Execute("log.add db mysql h,1,u,p,d", nullptr), "log.db");
    Calls();
    const std::string other = MakeClient("other-mysql");
    EXPECT_EQ(Execute("var.sql_command " + other, nullptr), "variable \"sql_command\" set as \"" + other + "\"");
    GetWriterList()->Writeln("x", 0);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Program, other);
}

TEST_F(MySqlWriterCommands, LineFromAThreadWithoutTheGlobalLockDoesNotWaitForIt) {
    ASSERT_EQ(Execute("log.add db mysql h,1,u,p,d", nullptr), "log.db");
    Calls();
    std::future<void> written;
    {
        // Another thread holds the global lock and would wait for the
        // writer list's lock next: the writer must not wait for it.
        TLockHold hold(GlobalCommandLock());
        written = std::async(std::launch::async, [] { GetWriterList()->Writeln("from a timer", 0); });
        EXPECT_EQ(written.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    written.get();
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Program, Client);
}

// The thread that logs only queues the line; the writer's thread runs the
// clients one at a time, each waited for. What queued up behind a running
// client goes to the next one together, in order, one statement a line.
TEST_F(MySqlWriterCommands, LinesQueuedBehindARunningClientGoTogetherInOrder) {
    ASSERT_EQ(Execute("log.add db mysql h,1,u,p,d \"INSERT %messagetype\"", nullptr), "log.db");
    Calls();
    GetGlobalVariableList()->SetPair("sql_command", MakeClient("gated-mysql", true));
    const int count = 3000;
    for (int i = 0; i < count; ++i) GetWriterList()->Writeln("burst", i);
    OpenGate();
    TStringArray statements;
    const auto calls = Calls();
    for (const auto& call : calls) {
        const std::string& execute = call.Args.back();
        ASSERT_EQ(execute.rfind("--execute=", 0), 0u) << execute;
        for (const auto& statement : SplitAt(execute.substr(10), '\n')) statements.push_back(statement);
    }
    ASSERT_EQ(statements.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(statements[i], "INSERT " + std::to_string(i) + ";") << i;
    // The first line alone while the rest queued, then a few clients for
    // all of them (each text below its byte bound).
    EXPECT_LT(calls.size(), 10u);
    for (const auto& call : calls) EXPECT_LE(call.Args.back().size(), kMySqlBatchBytes + 10);
}

// A full queue drops the oldest lines: told when it starts and, with the
// count, when the thread has caught up.
TEST_F(MySqlWriterCommands, AFullQueueDropsTheOldestAndTellsHowMany) {
    ASSERT_EQ(Execute("log.add db mysql h,1,u,p,d \"INSERT %messagetype\"", nullptr), "log.db");
    Calls();
    GetGlobalVariableList()->SetPair("sql_command", MakeClient("gated-mysql", true));
    ::testing::internal::CaptureStdout();
    // Line 0 holds the client; 1..kMySqlQueueLines+5 wait: 1..5 go.
    const int count = static_cast<int>(kMySqlQueueLines) + 6;
    for (int i = 0; i < count; ++i) {
        GetWriterList()->Writeln("x", i);
        if (i == 0) WaitForAClient();
    }
    OpenGate();
    const auto calls = Calls();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "MySql writer log.db: 100000 lines wait, the oldest are dropped\n"
              "MySql writer log.db: working again, 5 line(s) lost in all\n");
    EXPECT_EQ(Writer("db")->DroppedLines(), 5u);
    std::size_t statements = 0;
    std::string first, second;
    for (const auto& call : calls) {
        const TStringArray run = SplitAt(call.Args.back().substr(10), '\n');
        if (statements == 0) first = run.front();
        if (statements == 1 || (statements == 0 && run.size() > 1)) second = run[1 - statements];
        statements += run.size();
    }
    EXPECT_EQ(statements, kMySqlQueueLines + 1);
    EXPECT_EQ(first, "INSERT 0;");
    EXPECT_EQ(second, "INSERT 6;");
}

// Destroying the writer (as shutdown does) leaves what waits to its thread,
// which still runs it (bounded by kMySqlDrainMs).
TEST_F(MySqlWriterCommands, ADestroyedWriterStillStoresWhatWaited) {
    ASSERT_EQ(Execute("log.add db mysql h,1,u,p,d \"INSERT %messagetype\"", nullptr), "log.db");
    Calls();
    GetGlobalVariableList()->SetPair("sql_command", MakeClient("gated-mysql", true));
    GetWriterList()->Writeln("x", 0);
    WaitForAClient();
    for (int i = 1; i < 10; ++i) GetWriterList()->Writeln("x", i);
    EXPECT_EQ(Execute("log.db.destroy", nullptr), "db destoyed");
    OpenGate();
    ASSERT_TRUE(platform::WaitForTrackedThreads(20000));
    TStringArray statements;
    for (const auto& call : Calls())
        for (const auto& statement : SplitAt(call.Args.back().substr(10), '\n')) statements.push_back(statement);
    TStringArray expected;
    for (int i = 0; i < 10; ++i) expected.push_back("INSERT " + std::to_string(i) + ";");
    EXPECT_EQ(statements, expected);
}

// The client stops at a failing statement: the statements after it go to
// the next client, so only the failing line is lost; it is told once, and so
// is the end of the streak. A refused initialisation is expected: not told.
TEST_F(MySqlWriterCommands, OneFailingStatementLosesOnlyItsLine) {
    GetGlobalVariableList()->SetPair("sql_command", MakeClient("picky-mysql", true, "INSERT 3;|CREATE"));
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(Execute("log.add db mysql h,1,u,p,d \"INSERT %messagetype\" \"CREATE %table\"", nullptr), "log.db");
    for (int i = 1; i <= 6; ++i) GetWriterList()->Writeln("x", i);
    OpenGate();
    Calls();
    EXPECT_EQ(ReadFile(Dir.File("stored")), "INSERT 1;\nINSERT 2;\nINSERT 4;\nINSERT 5;\nINSERT 6;\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "MySql writer log.db: client for u@h:1 ended with exit status 1 (ERROR 1406 (22001)), 1 line(s) lost\n"
              "MySql writer log.db: working again, 1 line(s) lost in all\n");
}

TEST_F(MySqlWriterCommands, TemplatesGivenToAdd) {
    ASSERT_EQ(Execute("log.add db mysql h,1,u,p,d \"INSERT INTO %TABLE VALUES(%DateTime, %MessageType, %Message)\"",
                      nullptr),
              "log.db");
    auto init = Calls();
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].Args.back().rfind("--execute=CREATE TABLE Log (id int(11)", 0), 0u) << init[0].Args.back();
    GetWriterList()->Writeln("x", 5);
    auto lines = Calls();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0].Args.back(),
        std::regex(R"(--execute=INSERT INTO Log VALUES\('\d{4}-\d\d-\d\d \d\d:\d\d:\d\d', 5, X'78'\);)")))
        << lines[0].Args.back();

    ASSERT_EQ(Execute("log.add two mysql h,1,u,p,d,T \"%message\" \"CREATE TABLE %table (%messagetype) %message %datetime;\"",
                      nullptr),
              "log.two");
    init = Calls();
    ASSERT_EQ(init.size(), 1u);
    EXPECT_TRUE(std::regex_match(init[0].Args.back(),
                                 std::regex(R"(--execute=CREATE TABLE T \(\) '' '\d{4}-\d\d-\d\d \d\d:\d\d:\d\d';)")))
        << init[0].Args.back();
}

TEST_F(MySqlWriterCommands, ConfigurationErrorsCreateNothing) {
    const struct {
        std::string Command;
        std::string Reply;
    } cases[] = {
        {"log.add db mysql h,1,u,p",
         "Failed to create writer Exception too few params in mysql configuration line: h,1,u,p"},
        {"log.add db mysql h,1,u,p,d:h2,2,u",
         "Failed to create writer Exception too few params in mysql configuration line: h2,2,u"},
        {"log.add db mysql h,port,u,p,d", "Failed to create writer EConvertError 'port' is not a valid integer value"},
        {"log.add db mysql", "bad param count"},
        {"log.add db mysql a b c d", "bad param count"},
    };
    for (const auto& c : cases) EXPECT_EQ(Execute(c.Command, nullptr), c.Reply) << c.Command;
    EXPECT_EQ(GetWriterList()->Count(), 0);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(MySqlWriterCommands, InfoHelpAndSettings) {
    ASSERT_EQ(Execute(std::string("log.add db mysql ") + kTwoServers, nullptr), "log.db");
    TWriterMySql* writer = Writer("db");
    ASSERT_NE(writer, nullptr);
    const std::string info =
        "MySql writer\n[0] u1@h1:3306 Database: db1 Table: Log\n[1] u2@h2:3307 Database: db2 Table: Other";
    EXPECT_EQ(writer->Info(), info);
    EXPECT_EQ(Execute("log.db", nullptr), "Writer \"db\" " + info + " [Enabled]");

    TWriterStdOut plain;
    EXPECT_EQ(writer->Help(), plain.Help() + "Query <query string>           Send command to MySql server\n");
    EXPECT_EQ(Execute("log.db.help", nullptr), writer->Help());

    const std::string settings =
        std::string("log.add db mysql ") + kTwoServers +
        " \"INSERT INTO %table (time, messagetype, message) VALUES(NOW(), %messagetype, %message)\""
        " \"CREATE TABLE %table (id int(11) not null auto_increment, time datetime, messagetype int(11), message "
        "varchar(255), primary key (id))\"\n"
        "log.db.TimeStamp disable\n"
        "log.db.TimeStampFormat \"" +
        writer->TimeStampString +
        "\"\n"
        "log.db.enable\n";
    EXPECT_EQ(writer->Settings(), settings);

    // A configuration with a blank is quoted so that the line reads back.
    ASSERT_EQ(Execute("log.add spaced mysql \"h,1,u,pass word,d\" \"INSERT %message\"", nullptr), "log.spaced");
    const std::string spaced = Writer("spaced")->Settings();
    EXPECT_EQ(spaced.substr(0, spaced.find('\n')),
              "log.add spaced mysql \"h,1,u,pass word,d\" \"INSERT %message\" \"" + std::string(kDefaultMySqlInit) +
                  "\"");
    Calls();

    // The settings re-create the same writers.
    const std::string all = GetWriterList()->Settings();
    GetWriterList()->Clear();
    for (const auto& line : SplitLines(all))
        if (!line.empty()) Execute(line, nullptr);
    EXPECT_EQ(GetWriterList()->Settings(), all);
    EXPECT_EQ(Writer("spaced")->Servers().Client(0)->Password, "pass word");
}

TEST_F(MySqlWriterCommands, SavedVariablesKeepAWorkingClientCommand) {
    EXPECT_EQ(GetGlobalVariableList()->GetPair("sql_args"), kDefaultSqlArgs);
    // Reading a saved "var" back drops every double quote of the value.
    std::string line;
    for (const auto& l : SplitLines(GetGlobalVariableList()->Settings()))
        if (l.find("\"sql_args\"") != std::string::npos) line = l;
    ASSERT_FALSE(line.empty());
    Execute("var.sql_args changed", nullptr);
    Execute(line, nullptr);
    const std::string reloaded = GetGlobalVariableList()->GetPair("sql_args");
    EXPECT_EQ(reloaded, "--host=%host --port=%port --user=%user %database --execute=%command");
    const auto c = Server("h", 1, "u", "p", "d");
    const std::string statement = "INSERT INTO Log VALUES(NOW(), 0, \"a b\")";
    EXPECT_EQ(MySqlClientArguments(reloaded, *c, statement), MySqlClientArguments(kDefaultSqlArgs, *c, statement));
}

}  // namespace
}  // namespace korvex
