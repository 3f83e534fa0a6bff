// The MySQL writer against a real MariaDB server with the real client.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "LogRecorder.h"
#include "core/Command.h"
#include "core/MySqlWriter.h"
#include "core/Reader.h"
#include "core/ReaderNet.h"
#include "core/Variables.h"
#include "platform/Process.h"
#include "platform/UdpSender.h"
#include "support/ChildProcess.h"
#include "support/MariaDbServer.h"
#include "support/TestUtil.h"

namespace korvex {
namespace {

using testsupport::HexBytes;
using testsupport::MariaDbServer;

// One server for the whole suite (setting one up takes seconds); every test
// gets a database of its own.
class MySqlWriterPeer : public testing::InputRootsFixture {
protected:
    static constexpr const char* kUser = "korvex";
    static constexpr const char* kPassword = "Pass word$1";

    static void SetUpTestSuite() {
        if (!MariaDbServer::Installed()) return;
        try {
            Server = new MariaDbServer();
            Server->RootQuery(std::string("CREATE USER '") + kUser + "'@'127.0.0.1' IDENTIFIED BY '" + kPassword +
                              "';");
        } catch (const std::exception& e) {
            StartError = e.what();  // every test fails with it
        }
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override {
        if (!MariaDbServer::Installed()) GTEST_SKIP() << "MariaDB is not installed (scripts/setup installs it)";
        ASSERT_NE(Server, nullptr) << StartError;
        InputRootsFixture::SetUp();
        RegisterNetworkInputs();
        RegisterMySqlWriter();
        Database = "korvexlog" + std::to_string(++DatabaseCount);
        Server->RootQuery("CREATE DATABASE " + Database + "; GRANT ALL ON " + Database + ".* TO '" + kUser +
                          "'@'127.0.0.1';");
    }
    void TearDown() override {
        if (!Server) return;
        EXPECT_TRUE(platform::waitForChildren(20000));
        // The writers' threads end with them, before the fixture waits for every thread.
        GetWriterList()->Clear();
        InputRootsFixture::TearDown();
        RegisterWriterKind("mysql", {});
        RegisterReaderKind("tcp", {});
        RegisterReaderKind("udp", {});
        for (const char* selection : {"tcp", "udp", "tcpconnection"}) RegisterReaderClass(selection, {});
        Server->RootQuery("SET GLOBAL sql_mode = DEFAULT;");
    }

    std::string Entry(const std::string& table = {}, int port = 0) const {
        return std::string("127.0.0.1,") + std::to_string(port ? port : Server->Port()) + "," + kUser + "," +
               kPassword + "," + Database + (table.empty() ? "" : "," + table);
    }

    std::string Query(const std::string& sql) { return Server->Query(kUser, kPassword, Database, sql); }

    // Polls (bounded) until the query answers `expected`; answers the last reply.
    std::string Await(const std::string& sql, const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string reply;
        for (;;) {
            try {
                reply = Query(sql);
            } catch (const std::exception& e) {
                reply = e.what();  // the table may not be there yet
            }
            if (reply == expected || std::chrono::steady_clock::now() > deadline) return reply;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    TWriterMySql* Writer(TWriterList& list, const std::string& name) {
        return dynamic_cast<TWriterMySql*>(list.FindByName(name));
    }

    static MariaDbServer* Server;
    static std::string StartError;
    static int DatabaseCount;
    std::string Database;
};

MariaDbServer* MySqlWriterPeer::Server = nullptr;
std::string MySqlWriterPeer::StartError;
int MySqlWriterPeer::DatabaseCount = 0;

TEST_F(MySqlWriterPeer, RowsArriveIntactInEveryConfiguredTable) {
    // Two entries: the default table and one named in the sixth field.
    const std::string add = "log.add db mysql \"" + Entry() + ":" + Entry("Second") + "\"";
    ASSERT_EQ(Execute(add, nullptr), "log.db");
    EXPECT_EQ(Await("SHOW TABLES", "Log\nSecond\n"), "Log\nSecond\n");

    // Lines that would break a statement or a shell if they were pasted into one.
    static const char kControl[] = "line\nbreak\ttab and nul \0 byte";
    const std::string lines[] = {
        "plain line",
        "it's \"quoted\"; DROP TABLE Log; -- `echo hi` $(echo hi) & | > x",
        "back\\slash at the end\\",
        "%datetime %table %message %messagetype",
        std::string(kControl, sizeof kControl - 1),
        "  blanks  around  ",
        "",
    };
    int type = 1000;
    std::string expected;
    for (const auto& line : lines) {
        GetWriterList()->Writeln(line, ++type);
        expected += std::to_string(type) + "\t" + HexBytes(line) + "\n";
    }
    const std::string select = " ORDER BY id";
    for (const char* table : {"Log", "Second"}) {
        EXPECT_EQ(Await(std::string("SELECT messagetype, HEX(message) FROM ") + table + select, expected), expected)
            << table;
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Log WHERE time IS NULL OR ABS(TIMESTAMPDIFF(SECOND, time, NOW())) > 300"),
              "0\n");

    // "query" sends any statement to every server; double quotes become single ones.
    EXPECT_EQ(Execute("log.db.query INSERT INTO Log (messagetype, message) VALUES(7, \"from query\")", nullptr),
              "Done");
    // Both entries name the same database, so the row arrives twice.
    EXPECT_EQ(Await("SELECT COUNT(*), MIN(message) FROM Log WHERE messagetype = 7", "2\tfrom query\n"),
              "2\tfrom query\n");

    // The default client arguments saved and loaded back still reach the
    // client as the same words: the statement stays one argument.
    const std::string savedVariables = GetGlobalVariableList()->Settings();
    ASSERT_EQ(Execute("var.clear", nullptr), "done");
    for (const auto& line : SplitLines(savedVariables)) Execute(line, nullptr);
    EXPECT_EQ(Execute("var.sql_args.noquotes", nullptr),
              "--host=%host --port=%port --user=%user %database --execute=%command");
    EXPECT_EQ(Execute("log.db.query INSERT INTO Log (messagetype, message) VALUES(8, \"after a reload\")", nullptr),
              "Done");
    EXPECT_EQ(Await("SELECT COUNT(*), MIN(message) FROM Log WHERE messagetype = 8", "2\tafter a reload\n"),
              "2\tafter a reload\n");

    // A template with the time of the line.
    const std::string stamped = "log.add stamped mysql \"" + Entry("Stamped") +
                                "\" \"INSERT INTO %table (time, messagetype, message) VALUES(%datetime, "
                                "%messagetype, %message)\"";
    ASSERT_EQ(Execute(stamped, nullptr), "log.stamped");
    EXPECT_EQ(Await("SHOW TABLES LIKE 'Stamped'", "Stamped\n"), "Stamped\n");
    TWriter* writer = GetWriterList()->FindByName("stamped");
    ASSERT_NE(writer, nullptr);
    writer->Writeln("stamped line", 0);
    EXPECT_EQ(Await("SELECT COUNT(*) FROM Stamped WHERE ABS(TIMESTAMPDIFF(SECOND, time, NOW())) < 300", "1\n"), "1\n");
}

// The table's creation ends before the first line's statement starts, so a
// line written at once is stored.
TEST_F(MySqlWriterPeer, ALineWrittenAtTheWritersCreationIsStored) {
    for (const char* table : {"First", "Second", "Third"}) {
        const std::string name = std::string("w") + table;
        ASSERT_EQ(Execute("log.add " + name + " mysql \"" + Entry(table) + "\"", nullptr), "log." + name);
        GetWriterList()->FindByName(name)->Writeln(std::string("at once into ") + table, 5);
    }
    for (const char* table : {"First", "Second", "Third"}) {
        const std::string expected = std::string("5\tat once into ") + table + "\n";
        EXPECT_EQ(Await(std::string("SELECT messagetype, message FROM ") + table, expected), expected) << table;
    }
}

TEST_F(MySqlWriterPeer, AThousandLinesInARowArriveCompleteAndInOrder) {
    ASSERT_EQ(Execute("log.add db mysql \"" + Entry() + "\"", nullptr), "log.db");
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string line = "line " + std::to_string(i) + " of a busy log";
        GetWriterList()->Writeln(line, i % 7);
        expected += std::to_string(i % 7) + "\t" + line + "\n";
    }
    EXPECT_EQ(Await("SELECT COUNT(*) FROM Log", "1000\n"), "1000\n");
    EXPECT_EQ(Query("SELECT messagetype, message FROM Log ORDER BY id"), expected);
}

// A server that is down: the first failure is told, not every lost line; the
// line names the writer, the server and how the client ended, never the
// password or a statement.
TEST_F(MySqlWriterPeer, AServerThatIsDownCostsOneLogLine) {
    const int nobody = testsupport::FreePort();
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(Execute("log.add down mysql \"" + Entry({}, nobody) + "\"", nullptr), "log.down");
    for (int i = 0; i < 300; ++i) GetWriterList()->Writeln("lost line " + std::to_string(i), 0);
    ASSERT_TRUE(Writer(*GetWriterList(), "down")->WaitDelivered(60000));
    const std::string told = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(told, std::regex("MySql writer log\\.down: client for korvex@127\\.0\\.0\\.1:" +
                                                  std::to_string(nobody) +
                                                  " ended with exit status 1 \\(ERROR 200\\d \\(HY000\\)\\), "
                                                  "\\d+ line\\(s\\) lost\n")))
        << told;
    EXPECT_EQ(told.find("Pass word"), std::string::npos) << told;
    EXPECT_EQ(told.find("lost line"), std::string::npos) << told;
}

// A line the server refuses (too long for the column in strict mode) is lost
// alone: the lines queued with it in one client still arrive, in order.
TEST_F(MySqlWriterPeer, ALineTheServerRefusesLosesOnlyItself) {
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(Execute("log.add db mysql \"" + Entry() + "\"", nullptr), "log.db");
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        const std::string line = i == 20 ? std::string(300, 'x') : "line " + std::to_string(i);
        GetWriterList()->Writeln(line, 0);
        if (i != 20) expected += line + "\n";
    }
    ASSERT_TRUE(Writer(*GetWriterList(), "db")->WaitDelivered(60000));
    EXPECT_EQ(Query("SELECT message FROM Log ORDER BY id"), expected);
    GetWriterList()->Writeln("after", 0);
    ASSERT_TRUE(Writer(*GetWriterList(), "db")->WaitDelivered(60000));
    const std::string told = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(told, std::regex("MySql writer log\\.db: client for korvex@127\\.0\\.0\\.1:\\d+ ended "
                                                  "with exit status 1 \\(ERROR 1406 \\(22001\\)\\), 1 line\\(s\\) "
                                                  "lost\nMySql writer log\\.db: working again, 1 line\\(s\\) lost in "
                                                  "all\n")))
        << told;
}

// The text of a line cannot end its literal, whatever the server's SQL mode:
// an attack from a UDP peer is stored as text and runs nothing, and every
// byte is stored as it came.
TEST_F(MySqlWriterPeer, LinesAreStoredExactlyAndRunNothingInEverySqlMode) {
    const std::string attack = "wrong z'); CREATE TABLE pwned_nbe (a int); #";
    std::string low, high;
    for (int c = 0; c < 128; ++c) low += static_cast<char>(c);
    for (int c = 128; c < 256; ++c) high += static_cast<char>(c);
    const std::string lines[] = {
        attack,
        "wrong z\\'); CREATE TABLE pwned_bs (a int); #",
        "back\\slash\\",
        "quote ' and \" and `",
        std::string("nul \0 byte", 10),
        "cr lf\r\nend",
        "\xC3\xA9t\xC3\xA9 \xFF\xFE",
        low,
        high,
    };
    const int udpPort = testsupport::FreePort(true);
    ASSERT_EQ(Execute("input.add u udp " + std::to_string(udpPort) + " 127.0.0.1", nullptr), "input.\"u\"");
    ASSERT_EQ(Execute("input.u.enable", nullptr), "enabled");
    int round = 0;
    for (const char* mode : {"STRICT_TRANS_TABLES", "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES"}) {
        SCOPED_TRACE(mode);
        // Every client connects after this: each session starts in the mode.
        Server->RootQuery(std::string("SET GLOBAL sql_mode = '") + mode + "';");
        ++round;
        const std::string table = "Mode" + std::to_string(round);
        const std::string name = "m" + std::to_string(round);
        ASSERT_EQ(Execute("log.add " + name + " mysql \"" + Entry(table) + "\"", nullptr), "log." + name);
        std::string expected;
        for (const auto& line : lines) {
            GetWriterList()->Writeln(line, 0);
            expected += HexBytes(line) + "\n";
        }
        EXPECT_EQ(Await("SELECT HEX(message) FROM " + table + " ORDER BY id", expected), expected);

        // The attack as a UDP peer sends it: the input logs the received line.
        ASSERT_EQ(Execute("input.u.log.add " + name + " mysql \"" + Entry(table + "Udp") + "\"", nullptr),
                  "input.\"u\".log." + name);
        ASSERT_EQ(Await("SHOW TABLES LIKE '" + table + "Udp'", table + "Udp\n"), table + "Udp\n");
        platform::UdpSender peer("127.0.0.1", udpPort);
        peer.Send(attack);
        const std::string row = std::to_string(MSG_LINE_RECEIVED) + "\t" + attack + "\n";
        EXPECT_EQ(Await("SELECT messagetype, message FROM " + table + "Udp WHERE messagetype = " +
                            std::to_string(MSG_LINE_RECEIVED),
                        row),
                  row);
        TWriterList* inputLog = nullptr;
        {
            TLockHold hold(GlobalCommandLock());
            inputLog = &Inputs->FindByName("u")->Log();
        }
        ASSERT_TRUE(Writer(*inputLog, name)->WaitDelivered(60000));
        ASSERT_TRUE(Writer(*GetWriterList(), name)->WaitDelivered(60000));
        EXPECT_EQ(Query("SHOW TABLES LIKE 'pwned%'"), "");
    }
}

}  // namespace
}  // namespace korvex
