// A destination made and used through the command shell against pyftpdlib:
// "upload" of a name with backslashes, the log lines with their type, and
// "destroy" while connected.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FtpUploadRoots.h"
#include "core/LogRecorder.h"
#include "support/ChildProcess.h"
#include "support/FtpTestServer.h"

namespace korvex {
namespace {

using testsupport::FtpTestServer;
using Clock = std::chrono::steady_clock;

class FtpUploadPeer : public testing::FtpUploadRoots {
protected:
    void SetUp() override {
        if (!FtpTestServer::Installed()) GTEST_SKIP() << "pyftpdlib is not installed";
        FtpUploadRoots::SetUp();
        Server = std::make_unique<FtpTestServer>();
        // "upload" names the local file as the daemon sees it: relative to
        // its working directory.
        Previous = std::filesystem::current_path();
        std::filesystem::current_path(Local.Path());
    }
    void TearDown() override {
        if (!Server) return;
        std::filesystem::current_path(Previous);
        FtpUploadRoots::TearDown();
    }

    std::unique_ptr<FtpTestServer> Server;
    testsupport::TempDir Local;
    std::filesystem::path Previous;
};

TEST_F(FtpUploadPeer, UploadsThroughTheShellAndLetsGoOnDestroy) {
    std::filesystem::create_directories("shots");
    std::ofstream("shots/a.jpg", std::ios::binary) << "jpeg\r\n\0bytes";
    const std::string port = std::to_string(Server->Port());
    const std::string url = "ftp://korvex@127.0.0.1:" + port + "/pub/";
    ASSERT_EQ(Execute("ftpupload.add s1 127.0.0.1 " + port + " korvex pw Passive pub/", nullptr), "ftpupload.s1");
    auto lines = testing::Record(*Destination("s1")->Log());

    EXPECT_EQ(Execute("ftpupload.s1.upload shots\\a.jpg", nullptr), "");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lines->Copy().size() >= 2; }, 10000));
    const std::vector<std::pair<std::string, int>> expected = {{url + " Connected", MSG_FTP_UPLOAD},
                                                               {"File uploaded " + url + "shots/a.jpg", MSG_FTP_UPLOAD}};
    EXPECT_EQ(lines->Copy(), expected);
    EXPECT_EQ(Server->FileAt("pub/shots/a.jpg"), testsupport::ReadFile("shots/a.jpg"));

    auto destroyed = Clock::now();
    EXPECT_EQ(Execute("ftpupload.s1.destroy", nullptr), "Destroyed");
    ASSERT_TRUE(Server->WaitForCommand("QUIT", 1000));
    EXPECT_LT(Clock::now() - destroyed, std::chrono::seconds(1));
    EXPECT_EQ(lines->Copy(), expected);  // the thread logs nothing once its destination is gone
}

}  // namespace
}  // namespace korvex
