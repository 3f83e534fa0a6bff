// The MySQL writer against a real MariaDB server with the real client.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CoreFixtures.h"
#include "core/Command.h"
#include "core/MySqlWriter.h"
#include "core/Variables.h"
#include "platform/Process.h"
#include "support/MariaDbServer.h"

namespace korvex {
namespace {

using testsupport::MariaDbServer;

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class MySqlWriterPeer : public testing::CommandFixture {
protected:
    static constexpr const char* kUser = "korvex";
    static constexpr const char* kPassword = "Pass word$1";
    static constexpr const char* kDatabase = "korvexlog";

    void SetUp() override {
        if (!MariaDbServer::Installed()) GTEST_SKIP() << "MariaDB is not installed (scripts/setup installs it)";
        CommandFixture::SetUp();
        CreateGlobalWriterList();
        RegisterMySqlWriter();
        Server = std::make_unique<MariaDbServer>();
        Server->CreateUser(kUser, kPassword, kDatabase);
    }
    void TearDown() override {
        if (!Server) return;
        EXPECT_TRUE(platform::waitForChildren(20000));
        FreeGlobalWriterList();
        RegisterWriterKind("mysql", {});
        CommandFixture::TearDown();
        Server.reset();
    }

    std::string Entry(const std::string& table = {}) const {
        return std::string("127.0.0.1,") + std::to_string(Server->Port()) + "," + kUser + "," + kPassword + "," +
               kDatabase + (table.empty() ? "" : "," + table);
    }

    std::string Query(const std::string& sql) { return Server->Query(kUser, kPassword, kDatabase, sql); }

    // Polls (bounded) until the query answers `expected`; answers the last reply.
    std::string Await(const std::string& sql, const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

    std::unique_ptr<MariaDbServer> Server;
};

// One case, so the server is set up once: every check that needs it is here.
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
    };
    int type = 1000;
    std::string expected;
    for (const auto& line : lines) {
        GetWriterList()->Writeln(line, ++type);
        expected += std::to_string(type) + "\t" + Hex(line) + "\n";
    }
    // Each line is one client of its own, so rows may arrive in any order.
    const std::string select = " ORDER BY messagetype";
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

}  // namespace
}  // namespace korvex
