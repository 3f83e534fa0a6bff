// The upload thread without a server: its remote path, its display address,
// its end, and an owner that lets go while the thread logs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/FtpUploader.h"
#include "platform/ThreadTracker.h"
#include "support/ChildProcess.h"
#include "support/TestUtil.h"

namespace korvex {
namespace {

using Clock = std::chrono::steady_clock;

// An uploader whose thread waits on a port that nobody listens on.
TFtpUploader* Idle(const std::string& directory, const TFtpUploaderTimings& timings = {}) {
    return TFtpUploader::Create("127.0.0.1", directory, true, "pw", "korvex", testsupport::FreePort(), timings);
}

TEST(FtpUploader, RemotePathIsTheDirectoryRunIntoTheName) {
    struct Case {
        const char* Directory;
        const char* Remote;
        TStringArray Parts;
    };
    const std::vector<Case> cases = {
        {"pub/", "shots/a.jpg", {"pub", "shots", "a.jpg"}},
        {"pub", "shots/a.jpg", {"pubshots", "a.jpg"}},
        {"", "a.jpg", {"a.jpg"}},
        {"/pub//x/", "//a.jpg", {"pub", "x", "a.jpg"}},
        {"", "\"a/b\"/c.jpg", {"\"a/b\"", "c.jpg"}},
        {"", "///", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Directory) + " + " + c.Remote);
        TFtpUploader* uploader = Idle(c.Directory);
        EXPECT_EQ(uploader->RemoteParts(c.Remote), c.Parts);
        uploader->Terminate();
    }
    EXPECT_TRUE(platform::WaitForTrackedThreads(2000));
}

TEST(FtpUploader, TheDisplayAddressNamesTheUserButNotThePassword) {
    TFtpUploader* uploader = TFtpUploader::Create("ftp.example.org", "pub/", false, "s3cret", "shots", 2121);
    EXPECT_EQ(uploader->GetURL(), "ftp://shots@ftp.example.org:2121/pub/");
    uploader->Terminate();
    EXPECT_TRUE(platform::WaitForTrackedThreads(2000));
}

// Terminate ends the 3 s look at the empty queue at once. The bound is well
// below what the look would have lasted, so a loaded machine cannot fail it.
TEST(FtpUploader, TerminateEndsTheThreadsSleepAtOnce) {
    TFtpUploader* uploader = Idle("");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto asked = Clock::now();
    uploader->Terminate();
    EXPECT_TRUE(platform::WaitForTrackedThreads(2000));
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(2000));
}

// The owner clears the handler and frees what it wrote to while the thread
// keeps failing and logging: nothing may reach the freed sink (ASan, TSan).
TEST(FtpUploader, ClearingTheLogHandlerWhileTheThreadLogsIsSafe) {
    TFtpUploaderTimings fast;
    fast.ErrorPauseMs = 0;
    fast.IdlePollMs = 1;
    for (int round = 0; round < 20; ++round) {
        TFtpUploader* uploader = Idle("", fast);
        for (int i = 0; i < 1000; ++i) uploader->AddFile("a.jpg", "a.jpg");
        auto sink = std::make_unique<std::vector<std::string>>();
        std::atomic<int> lines{0};
        uploader->SetOnLog([&, target = sink.get()](const std::string& line) {
            target->push_back(line);
            ++lines;
        });
        ASSERT_TRUE(testsupport::WaitUntil([&] { return lines.load() >= 1 + round % 5; }, 5000));
        uploader->SetOnLog({});
        EXPECT_EQ(sink->front().rfind("FTPError: Could not connect to 127.0.0.1:", 0), 0u) << sink->front();
        sink.reset();
        uploader->Terminate();
    }
    EXPECT_TRUE(platform::WaitForTrackedThreads(5000));
}

}  // namespace
}  // namespace korvex
