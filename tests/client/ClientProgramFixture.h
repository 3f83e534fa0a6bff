// The fixture of the end-to-end tests of what connected clients do: the real
// listener on a free port, the node "qvServer" and the game-server list, a
// scripted client program, and a recorder of the client service's events.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "client/qvClient.h"
#include "client/ReaderQVServer.h"
#include "client/qvServer.h"
#include "core/Command.h"
#include "core/ReaderNet.h"
#include "core/ScriptEvents.h"
#include "core/Writer.h"
#include "game/GameServer.h"
#include "tests/core/LogRecorder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/qvTestClientProgram.h"

namespace korvex::testing {

namespace tc = testclient;
using Program = tc::TestClientProgram;
using Requests = std::vector<std::pair<std::int32_t, std::int32_t>>;

// An image of `size` bytes, every value of a byte in it.
inline std::string Image(std::size_t size) {
    std::string image(size, '\0');
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i * 31 + 7);
    return image;
}

// The events of screenshots and checks, from whichever thread raises them:
// a name and a number each (details, where they matter, in the name).
class TClientServiceEvents : public TScriptEvents {
public:
    void OnClientShotCaptured(TObject*, TObject* shot) override { Note("captured", shot ? 1 : 0); }
    void OnClientShotDownloaded(TObject*, TObject* shot, int rate) override {
        Note("downloaded", rate > 0 && shot ? 1 : 0);
    }
    void OnClientShotDownloadTooSlow(TObject*, int rate) override { Note("tooslow", rate); }
    void OnClientConnTrackUnavailable(TObject*) override { Note("trackunavailable", 0); }
    void OnClientProcessChecksum(TObject*, const std::string& digest) override { Note("process " + digest, 0); }
    void OnClientFileChecksum(TObject*, const std::string& digest) override { Note("file " + digest, 0); }
    void OnClientIllegalFile(TObject*, const std::string& name, int size, int wavLength, const std::string& checksum,
                             const std::string& time) override {
        Note("illegal " + name + " " + std::to_string(size) + " " + std::to_string(wavLength) + " " + checksum +
                 " [" + time + "]",
             0);
    }
    void OnCheatScan(TObject*, int result) override { Note("cheatscan", result); }
    void OnProcessFound(TObject*, int index, int count, const std::string& name, std::uint32_t size,
                        int flags) override {
        Note("process " + std::to_string(index) + "/" + std::to_string(count) + " " + name + " " +
                 std::to_string(size) + " " + std::to_string(flags),
             0);
    }

    void Note(const std::string& what, int value) {
        std::lock_guard<std::mutex> lock(FMutex);
        Seen.emplace_back(what, value);
    }
    int Count(const std::string& what) {
        std::lock_guard<std::mutex> lock(FMutex);
        int n = 0;
        for (const auto& [name, value] : Seen) n += name == what;
        return n;
    }
    std::vector<std::pair<std::string, int>> Copy() {
        std::lock_guard<std::mutex> lock(FMutex);
        return Seen;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(FMutex);
        Seen.clear();
    }

private:
    std::mutex FMutex;
    std::vector<std::pair<std::string, int>> Seen;
};

class ClientProgramFixture : public InputRootsFixture {
protected:
    void SetUp() override {
        InputRootsFixture::SetUp();
        CreateGlobalGameServerList();
        CreateGlobalqvServer();
        RegisterNetworkInputs();
        RegisterClientInputs();
        SetScriptEvents(&Events);
        NodeLog = Record(*GetqvServer()->Log());
        ASSERT_EQ(Run("input.add qv qvserver 0 127.0.0.1"), "input.\"qv\"");
        Run("input.qv.floodprotection disable");
        TLockHold hold(GlobalCommandLock());
        Port = static_cast<std::uint16_t>(dynamic_cast<TReaderQVServer*>(Inputs->FindByName("qv"))->BoundPort());
    }
    void AfterInputsFreed() override {
        {
            TLockHold hold(GlobalCommandLock());
            GetqvServer()->FreeChildren();
        }
        FreeGlobalGameServerList();
        FreeGlobalqvServer();
        SetScriptEvents(nullptr);
    }
    static std::string Run(const std::string& line) { return Execute(line, nullptr); }

    // A client program that has joined the node with its game running, and a
    // shot of `size` bytes ready for the daemon's request.
    std::unique_ptr<Program> Connect(std::size_t size = 1000) {
        auto program = std::make_unique<Program>(Port);
        EXPECT_TRUE(WaitUntil([&] { return Run("qvServer.count") == "1"; }, 5000));
        Program::Shot shot;
        shot.Image = Image(size);
        program->SetShot(shot);
        program->Send(tc::MessagePacket{tc::todaemon::GameRunning, 1, ""});
        Sync(*program);
        TLockHold hold(GlobalCommandLock());
        Path = GetqvServer()->GetClient(0)->GetPath();
        return program;
    }
    // Waits until the daemon has handled everything the program sent so far.
    void Sync(Program& program) {
        const std::string mark = "~sync" + std::to_string(++Syncs);
        program.Send(tc::MessagePacket{tc::todaemon::ClientLog, 0, mark});
        EXPECT_TRUE(WaitLogged(mark, MSG_CLIENT_WARNING));
    }
    static std::string Var(const std::string& name) {
        TLockHold hold(GlobalCommandLock());
        TqvClient* client = GetqvServer()->GetClient(0);
        return client ? client->Variables()->GetPair(name) : std::string("<no client>");
    }
    int CountLogged(const std::string& text, int type) {
        int n = 0;
        for (const auto& [line, t] : NodeLog->Copy()) n += t == type && line.ends_with(" " + text);
        return n;
    }
    bool WaitLogged(const std::string& text, int type, int ms = 5000) {
        return WaitUntil([&] { return CountLogged(text, type) > 0; }, ms);
    }
    static Requests RequestsOf(const Program& program, std::size_t from = 0) {
        Requests out;
        const auto received = program.Received();
        for (std::size_t i = from; i < received.size(); ++i)
            if (Program::IsImageRequest(received[i]))
                out.emplace_back(received[i].As<tc::ImagePacket>().Offset, received[i].As<tc::ImagePacket>().Count);
        return out;
    }
    // Asks for a shot and waits for the daemon's acknowledgement.
    bool Pull(Program& program, std::size_t& from) {
        from = program.Received().size();
        EXPECT_EQ(Run(Path + ".shot"), "Command sent");
        return program.WaitFor(Program::IsAcknowledgement, 10000, from).has_value();
    }

    std::uint16_t Port = 0;
    std::string Path;  // of the connected client
    int Syncs = 0;
    TClientServiceEvents Events;
    std::shared_ptr<TRecordedLines> NodeLog;
    testsupport::TempDir Dir;
};

}  // namespace korvex::testing
