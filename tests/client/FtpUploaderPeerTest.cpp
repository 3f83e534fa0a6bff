// The upload thread against a real FTP server, Debian's pyftpdlib: the
// command sequence, keep-alives, reconnects and what reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/FtpUploader.h"
#include "platform/ThreadTracker.h"
#include "support/ChildProcess.h"
#include "support/FtpTestServer.h"
#include "support/TestUtil.h"

namespace korvex {
namespace {

using testsupport::FtpTestServer;
using testsupport::FtpTestServerOptions;
using testsupport::WaitUntil;
using Clock = std::chrono::steady_clock;

struct TLines {
    std::mutex Mutex;
    std::vector<std::pair<Clock::time_point, std::string>> Lines;

    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(Mutex);
        Lines.emplace_back(Clock::now(), line);
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(Mutex);
        std::vector<std::string> texts;
        for (const auto& line : Lines) texts.push_back(line.second);
        return texts;
    }
    // When the first line starting with `prefix` came, if it came within ms.
    std::optional<Clock::time_point> WaitFor(const std::string& prefix, int ms = 10000) {
        std::optional<Clock::time_point> at;
        WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(Mutex);
                for (const auto& line : Lines)
                    if (line.second.rfind(prefix, 0) == 0) {
                        at = line.first;
                        return true;
                    }
                return false;
            },
            ms);
        return at;
    }
};

class FtpUploaderPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FtpTestServer::Installed()) GTEST_SKIP() << "pyftpdlib is not installed";
        // Files are taken as soon as they are queued; the keep-alive and
        // error pauses stay as they are unless a test changes them.
        Timings.IdlePollMs = 50;
    }
    void TearDown() override {
        for (TFtpUploader* uploader : Uploaders) Stop(uploader);
        EXPECT_TRUE(platform::WaitForTrackedThreads(5000));
    }

    void StartServer(FtpTestServerOptions options = {}) { Server = std::make_unique<FtpTestServer>(options); }

    TFtpUploader* Start(const std::string& directory, bool passive = true, const std::string& user = "korvex",
                        const std::string& password = "pw") {
        TFtpUploader* uploader =
            TFtpUploader::Create("127.0.0.1", directory, passive, password, user, Server->Port(), Timings);
        uploader->SetOnLog([lines = Log](const std::string& line) { lines->Add(line); });
        Uploaders.push_back(uploader);
        return uploader;
    }
    // What the owner does when the destination goes.
    void Stop(TFtpUploader* uploader) {
        uploader->SetOnLog({});
        uploader->Terminate();
        Uploaders.erase(std::remove(Uploaders.begin(), Uploaders.end(), uploader), Uploaders.end());
    }

    std::string Url(const std::string& directory, const std::string& user = "korvex") {
        return "ftp://" + user + "@127.0.0.1:" + std::to_string(Server->Port()) + "/" + directory;
    }
    std::string MakeLocal(const std::string& relative, const std::string& content = "jpeg bytes\r\n\0\x01") {
        std::filesystem::path path = Local.File(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    int Count(const std::string& command) {
        auto all = Server->Commands();
        return static_cast<int>(std::count(all.begin(), all.end(), command));
    }

    TFtpUploaderTimings Timings;
    std::unique_ptr<FtpTestServer> Server;
    testsupport::TempDir Local;
    std::shared_ptr<TLines> Log = std::make_shared<TLines>();
    std::vector<TFtpUploader*> Uploaders;
};

// The local shots\a.jpg goes to /pub/shots/a.jpg, both directories made on
// the way; letting the destination go sends QUIT at once and logs nothing.
TEST_F(FtpUploaderPeer, StoresBelowCreatedDirectoriesInBothModes) {
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        StartServer();
        Log = std::make_shared<TLines>();
        const std::string local = MakeLocal("shots/a.jpg");
        TFtpUploader* uploader = Start("pub/", passive);
        uploader->AddFile(Local.Path() + "\\shots\\a.jpg", "shots\\a.jpg");

        ASSERT_TRUE(Log->WaitFor("File uploaded "));
        EXPECT_EQ(Log->Texts(), (std::vector<std::string>{Url("pub/") + " Connected",
                                                          "File uploaded " + Url("pub/") + "shots/a.jpg"}));
        EXPECT_EQ(Server->FileAt("pub/shots/a.jpg"), testsupport::ReadFile(local));
        auto commands = Server->Commands();
        ASSERT_EQ(commands.size(), 10u);
        const std::vector<std::string> expected = {"USER korvex", "PASS ******", "TYPE I",    "CWD /",
                                                   "MKD pub",     "CWD pub",     "MKD shots", "CWD shots"};
        EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 8), expected);
        EXPECT_EQ(commands[8].substr(0, 4), passive ? "PASV" : "PORT");
        EXPECT_EQ(commands[9], "STOR a.jpg");

        auto stopped = Clock::now();
        Stop(uploader);
        ASSERT_TRUE(Server->WaitForCommand("QUIT", 1000));
        EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(1));
        EXPECT_EQ(Log->Texts().size(), 2u);
        EXPECT_TRUE(platform::WaitForTrackedThreads(2000));
    }
}

// Without a final slash the directory runs into the file's path; directories
// that exist refuse MKD, which changes nothing.
TEST_F(FtpUploaderPeer, JoinsTheDirectoryWithoutASeparatorAndIgnoresExistingOnes) {
    StartServer();
    std::filesystem::create_directories(Server->Root() + "/pubshots");
    MakeLocal("a.jpg");
    TFtpUploader* uploader = Start("pub");
    uploader->AddFile(Local.File("a.jpg"), "shots/a.jpg");
    ASSERT_TRUE(Log->WaitFor("File uploaded " + Url("pub") + "shots/a.jpg"));
    EXPECT_TRUE(Server->Exists("pubshots/a.jpg"));
    EXPECT_EQ(Count("MKD pubshots"), 1);
    EXPECT_EQ(Count("CWD pubshots"), 1);
}

// Files queued together share one connection; after the last one the
// connection is kept with a NOOP every 5 s.
TEST_F(FtpUploaderPeer, QueuedFilesShareAConnectionKeptAliveByNoop) {
    StartServer();
    TFtpUploader* uploader = Start("");
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) uploader->AddFile(MakeLocal(name), name);
    auto last = Log->WaitFor("File uploaded " + Url("") + "3.jpg");
    ASSERT_TRUE(last);
    ASSERT_TRUE(Server->WaitForCommand("NOOP", 8000));
    auto gap = Clock::now() - *last;
    EXPECT_GT(gap, std::chrono::milliseconds(4500));
    EXPECT_LT(gap, std::chrono::milliseconds(7500));
    EXPECT_EQ(Server->Sessions(), 1);
    EXPECT_EQ(Count("USER korvex"), 1);
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) EXPECT_TRUE(Server->Exists(name)) << name;
}

TEST_F(FtpUploaderPeer, AWrongPasswordDropsTheFileAndNeverShowsThePassword) {
    StartServer();
    Timings.ErrorPauseMs = 100;
    TFtpUploader* uploader = Start("pub/", true, "korvex", "not-the-s3cret");
    uploader->AddFile(MakeLocal("a.jpg"), "a.jpg");
    ASSERT_TRUE(Log->WaitFor("FTPError: 530 "));
    // The dropped file is not tried again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Server->Sessions(), 1);
    auto lines = Log->Texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - (" on " + Url("pub/")).size()), " on " + Url("pub/"));
    for (const std::string& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(uploader->GetURL().find("s3cret"), std::string::npos);
}

TEST_F(FtpUploaderPeer, AMissingLocalFileIsLoggedAndTheNextStillGoes) {
    StartServer();
    TFtpUploader* uploader = Start("");
    uploader->AddFile(Local.File("missing.jpg"), "missing.jpg");
    uploader->AddFile(MakeLocal("good.jpg"), "good.jpg");
    ASSERT_TRUE(Log->WaitFor("File uploaded " + Url("") + "good.jpg"));
    EXPECT_EQ(Log->Texts(),
              (std::vector<std::string>{Url("") + " Connected",
                                        "FTPError: Cannot open file \"" + Local.File("missing.jpg") +
                                            "\". No such file or directory while uploading file " + Url("") +
                                            "missing.jpg",
                                        "File uploaded " + Url("") + "good.jpg"}));
    EXPECT_EQ(Server->Sessions(), 1);
}

// A refused store is a store error (the next file goes on the same
// connection); a refused directory change drops the file and pauses.
TEST_F(FtpUploaderPeer, AReadOnlyUserIsRefusedWithTheServersReply) {
    FtpTestServerOptions options;
    options.Users = {{"reader", "rpw", "elr"}};
    StartServer(options);
    std::filesystem::create_directories(Server->Root() + "/pub");
    Timings.ErrorPauseMs = 100;
    TFtpUploader* uploader = Start("", true, "reader", "rpw");
    uploader->AddFile(MakeLocal("a.jpg"), "pub/a.jpg");
    uploader->AddFile(MakeLocal("b.jpg"), "new/b.jpg");
    ASSERT_TRUE(Log->WaitFor("FTPError: 550 ", 5000));
    ASSERT_TRUE(Log->WaitFor("FTPError: 550 No such file or directory. on", 5000));
    auto lines = Log->Texts();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "FTPError: 550 Not enough privileges. while uploading file " + Url("", "reader") + "pub/a.jpg");
    EXPECT_EQ(lines[2], "FTPError: 550 No such file or directory. on " + Url("", "reader"));
    EXPECT_FALSE(Server->Exists("pub/a.jpg"));
    EXPECT_FALSE(Server->Exists("new"));
}

// The server ends an idle session after 1 s; the keep-alive finds it gone,
// and a file queued meanwhile goes over a new connection.
TEST_F(FtpUploaderPeer, AFileQueuedAfterTheServersIdleTimeOutGoesOverANewConnection) {
    FtpTestServerOptions options;
    options.IdleTimeoutS = 1;
    StartServer(options);
    Timings.KeepAliveMs = 2500;
    Timings.ErrorPauseMs = 100;
    TFtpUploader* uploader = Start("");
    uploader->AddFile(MakeLocal("1.jpg"), "1.jpg");
    ASSERT_TRUE(Log->WaitFor("File uploaded " + Url("") + "1.jpg"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    uploader->AddFile(MakeLocal("2.jpg"), "2.jpg");
    ASSERT_TRUE(Log->WaitFor("File uploaded " + Url("") + "2.jpg", 8000));
    EXPECT_EQ(Server->Sessions(), 2);
    auto lines = Log->Texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FTPError: 421 Control connection timed out. on " + Url("")),
              lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Url("") + " Connected"), 2);
    EXPECT_TRUE(Server->Exists("2.jpg"));
}

}  // namespace
}  // namespace korvex
