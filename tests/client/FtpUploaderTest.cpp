// The upload thread without a server (its remote path, its display address,
// its end, and an owner that lets go while the thread logs) and against one
// that floods it with replies nobody asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/FtpUploader.h"
#include "platform/ThreadTracker.h"
#include "support/ChildProcess.h"
#include "support/FakeFloodingFtpServer.h"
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

// A server that talks without end once logged in: the upload is given up
// with a line that says why, the thread is free for the next file and ends
// when asked.
TEST(FtpUploader, AFloodOfUnaskedRepliesIsLoggedAndLetGo) {
    testsupport::FakeFloodingFtpServer server(testsupport::FakeFloodingFtpServer::FloodFrom::LoggedIn);
    TFtpUploaderTimings fast;
    fast.ErrorPauseMs = 0;
    fast.IdlePollMs = 10;
    TFtpUploader* uploader = TFtpUploader::Create("127.0.0.1", "", true, "pw", "korvex", server.Port(), fast);
    std::mutex mutex;
    std::vector<std::string> lines;
    uploader->SetOnLog([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    const std::string url = uploader->GetURL();
    auto failures = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind("FTPError: ", 0) == 0 && line.ends_with(" on " + url) &&
                   (line.find("unasked") != std::string::npos || line.find("waiting to be read") != std::string::npos);
        });
    };
    for (int file = 1; file <= 2; ++file) {
        uploader->AddFile("a.jpg", "a.jpg");
        EXPECT_TRUE(testsupport::WaitUntil([&] { return failures() == file; }, 20000)) << file;
        EXPECT_TRUE(testsupport::WaitUntil([&] { return server.ClosedByClient() == file; }, 10000)) << file;
    }
    uploader->SetOnLog({});
    uploader->Terminate();
    EXPECT_TRUE(platform::WaitForTrackedThreads(10000));
}

}  // namespace
}  // namespace korvex
