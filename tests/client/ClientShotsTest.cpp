// Screenshots end to end: the real listener, a scripted client program and the
// daemon's commands and triggers. Shots pulled whole and in pieces, saved by
// trigger with "%index", every way a client can get a transfer wrong, shots
// and pieces nobody asked for, the memory all shots in progress may hold, the
// minimum-rate watch, and the shots of a client linked to a player.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "game/GameClient.h"
#include "tests/client/ClientProgramFixture.h"

namespace korvex {
namespace {

using namespace testing;
using Shots = ClientProgramFixture;

TEST_F(Shots, AThousandBytesComeInOneRequestAndEachSaveFindsAFreeIndex) {
    Run("qvServer.var.set OnShotDownloaded %client.shot.save \"" + Dir.Path() + "/shots/%ip_%index.jpg\"");
    auto program = Connect();
    std::size_t from = 0;
    ASSERT_TRUE(Pull(*program, from));
    const auto request = program->WaitFor([](const tc::Packet& p) { return p.Is<tc::QVPacket>(); });
    ASSERT_TRUE(request);
    EXPECT_EQ(request->As<tc::QVPacket>().Width, 9999);
    EXPECT_EQ(request->As<tc::QVPacket>().Compression, 25);
    EXPECT_EQ(RequestsOf(*program, from), (Requests{{0, 1000}}));
    ASSERT_TRUE(WaitUntil([&] { return Var("ShotsDownloaded") == "1"; }, 5000));

    const std::string first = Dir.Path() + "/shots/127.0.0.1_0.jpg";
    EXPECT_EQ(testsupport::ReadFile(first), Image(1000));
    EXPECT_EQ(Var("LastShotFile"), first);
    EXPECT_EQ(Run("qvServer.[1].shot.name"), first);
    EXPECT_EQ(Var("ShotsCaptured"), "1");
    EXPECT_EQ(Var("ShotCaptureMethod"), "0");
    EXPECT_GT(std::stoll(Var("ShotLastTransferRate")), 0);
    EXPECT_TRUE(WaitLogged("Has captured a screen shot. Size: " + ByteStr(1000) +
                               " 640x480 Compression: 25 Method: 0",
                           MSG_SCREENSHOT_TRANSFER));
    EXPECT_TRUE(WaitLogged("Screenshot transfer complete", MSG_SCREENSHOT_TRANSFER));
    EXPECT_EQ(Events.Count("captured"), 1);
    EXPECT_EQ(Events.Copy().back(), (std::pair<std::string, int>("downloaded", 1)));

    // Outside a completion there is nothing to save.
    EXPECT_EQ(Run("qvServer.[1].shot.save " + Dir.Path() + "/x.jpg"), "No shot available");

    ASSERT_TRUE(Pull(*program, from));
    ASSERT_TRUE(WaitUntil([&] { return Var("ShotsDownloaded") == "2"; }, 5000));
    EXPECT_EQ(Var("LastShotFile"), Dir.Path() + "/shots/127.0.0.1_1.jpg");
    EXPECT_EQ(testsupport::ReadFile(Var("LastShotFile")), Image(1000));
}

TEST_F(Shots, LargerShotsComeInPiecesOfAtMost8192Bytes) {
    const struct {
        int packetSize;
        std::size_t size;
        Requests requests;
    } cases[] = {
        {100, 300, {{0, 128}, {128, 128}, {256, 44}}},      // raised to 128
        {20000, 20000, {{0, 8192}, {8192, 8192}, {16384, 3616}}},  // lowered to what a request carries
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packetSize);
        Run("qvServer.var.set ShotPacketSize " + std::to_string(c.packetSize));
        Run("qvServer.var.set ShotUploadRate 1000000");
        auto program = Connect(c.size);
        std::size_t from = 0;
        ASSERT_TRUE(Pull(*program, from));
        EXPECT_EQ(RequestsOf(*program, from), c.requests);
        ASSERT_TRUE(WaitUntil([&] { return Var("ShotsDownloaded") == "1"; }, 5000));
        program.reset();
        ASSERT_TRUE(WaitUntil([&] { return Run("qvServer.count") == "0"; }, 5000));
    }
}

TEST_F(Shots, AFaultyTransferEndsAndTheClientStays) {
    Run("qvServer.var.set ShotMaximumSize 5000");
    auto program = Connect();
    using F = Program::PieceFault;
    const struct {
        F fault;
        const char* logged;
    } faults[] = {
        {F::WrongOffset, "Image receive out of sync"},
        {F::NoData, "Image piece without data"},
        {F::Surplus, "Receiving more bytes on screenshot that was initially told"},
    };
    for (const auto& c : faults) {
        SCOPED_TRACE(c.logged);
        program->SetPieceFault(c.fault);
        const std::size_t from = program->Received().size();
        EXPECT_EQ(Run("qvServer.[1].shot"), "Command sent");
        EXPECT_TRUE(WaitLogged(c.logged, MSG_CLIENT_WARNING));
        Sync(*program);
        EXPECT_FALSE(program->WaitFor(Program::IsAcknowledgement, 0, from));
        TLockHold hold(GlobalCommandLock());
        EXPECT_EQ(GetqvServer()->GetClient(0)->Shot(), nullptr);
    }
    program->SetPieceFault(F::None);

    // Pieces nobody asked for, and answers of no or an impossible size.
    program->Send(tc::ImagePacket::Chunk(0, "stray"));
    const struct {
        std::int32_t size;
        const char* logged;  // nullptr: nothing at all
    } announcements[] = {
        {0, nullptr},
        {-5, "Announced screenshot size -5 is out of range"},
        {5001, "Announced screenshot size 5001 is out of range"},
    };
    for (const auto& a : announcements) {
        Program::Shot shot;
        shot.Image = Image(10);
        shot.AnnouncedSize = a.size;
        program->SetShot(shot);
        const std::size_t asked = program->Received().size();
        EXPECT_EQ(Run(Path + ".shot"), "Command sent");
        EXPECT_TRUE(program->WaitFor([](const tc::Packet& p) { return p.Is<tc::QVPacket>(); }, 5000, asked));
        Sync(*program);
        if (a.logged) {
            EXPECT_EQ(CountLogged(a.logged, MSG_CLIENT_WARNING), 1);
        }
    }
    EXPECT_EQ(CountLogged("Client is pushing images, but did not bother to tell in advance ;(", MSG_CLIENT_WARNING),
              1);
    EXPECT_EQ(Var("ShotsCaptured"), "3") << "only the three faulty transfers were captured";
    EXPECT_EQ(Var("ShotsDownloaded"), "");

    // And the client still takes a shot.
    Program::Shot shot;
    shot.Image = Image(700);
    program->SetShot(shot);
    std::size_t from = 0;
    EXPECT_TRUE(Pull(*program, from));
    EXPECT_TRUE(WaitUntil([&] { return Var("ShotsDownloaded") == "1"; }, 5000));
    EXPECT_EQ(Run("qvServer.count"), "1");
}

// A client that announces shots of its own and pushes their pieces fills
// nothing: no shot is kept, no file written, and the log says so once.
TEST_F(Shots, AShotNobodyAskedForIsNotTaken) {
    const std::string shots = Dir.Path() + "/shots";
    Run("qvServer.var.set OnShotDownloaded %client.shot.save \"" + shots + "/%index.jpg\"");
    auto program = Connect(3000);
    for (int round = 0; round < 3; ++round) {
        program->Announce();
        for (std::size_t at = 0; at < 3000; at += 1000)
            program->Send(tc::ImagePacket::Chunk(static_cast<std::int32_t>(at), Image(3000).substr(at, 1000)));
    }
    Sync(*program);
    EXPECT_FALSE(std::filesystem::exists(shots));
    EXPECT_EQ(Var("ShotsCaptured"), "");
    EXPECT_FALSE(program->WaitFor(Program::IsImageRequest, 0));
    EXPECT_EQ(CountLogged("Client announces screen shots nobody asked for; they are dropped", MSG_CLIENT_WARNING), 1);
    EXPECT_EQ(CountLogged("Client is pushing images, but did not bother to tell in advance ;(", MSG_CLIENT_WARNING),
              1);

    // One request, one shot: a second announcement of the same shot is
    // dropped like the first ones were.
    std::size_t from = 0;
    ASSERT_TRUE(Pull(*program, from));
    ASSERT_TRUE(WaitUntil([&] { return Var("ShotsDownloaded") == "1"; }, 10000));
    program->Announce();
    Sync(*program);
    EXPECT_EQ(Var("ShotsCaptured"), "1");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shots), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(testsupport::ReadFile(shots + "/0.jpg"), Image(3000));
}

// The daemon pulls the pieces at its pace; what the client pushes beyond the
// requests is dropped (one line) and the pull goes on from where it was.
TEST_F(Shots, OnlyThePiecesAskedForAreTaken) {
    Run("qvServer.var.set ShotPacketSize 128");
    Run("qvServer.var.set ShotUploadRate 1280");
    const std::size_t size = 64 * 1024;  // takes the requests 50 s
    auto program = Connect(size);
    program->SetPieceFault(Program::PieceFault::Silence);
    std::size_t from = program->Received().size();
    EXPECT_EQ(Run(Path + ".shot"), "Command sent");
    ASSERT_TRUE(program->WaitFor(Program::IsImageRequest, 5000, from));
    const std::string image = Image(size);
    for (std::size_t at = 0; at < size; at += 16 * 1024)
        program->Send(tc::ImagePacket::Chunk(0, image.substr(0, 16 * 1024)));
    program->Send(tc::ImagePacket::Chunk(0, image));
    Sync(*program);
    EXPECT_EQ(CountLogged("Client sends image pieces nobody asked for; they are dropped", MSG_CLIENT_WARNING), 1);
    {
        TLockHold hold(GlobalCommandLock());
        TScreenShot* shot = GetqvServer()->GetClient(0)->Shot();
        ASSERT_NE(shot, nullptr);
        EXPECT_EQ(shot->Position(), 0);
    }
    // The piece of the first request is taken.
    program->Send(tc::ImagePacket::Chunk(0, image.substr(0, 128)));
    Sync(*program);
    TLockHold hold(GlobalCommandLock());
    TScreenShot* shot = GetqvServer()->GetClient(0)->Shot();
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->Position(), 128);
}

// The shots in progress of all clients together hold at most
// "ShotMaximumMemory" bytes; one that would pass it is refused, and the
// memory of a shot comes free when its client leaves.
TEST_F(Shots, TheShotsInProgressOfAllClientsHoldABoundedMemory) {
    Run("qvServer.var.set ShotMaximumMemory 5000");
    std::vector<std::unique_ptr<Program>> programs;
    std::vector<std::string> paths;
    std::vector<THandle> clients;
    auto join = [&] {
        programs.push_back(std::make_unique<Program>(Port));
        EXPECT_TRUE(WaitUntil([&] { return Run("qvServer.count") == std::to_string(programs.size()); }, 5000));
        Program& program = *programs.back();
        Program::Shot shot;
        shot.Image = Image(3000);
        program.SetShot(shot);
        program.SetPieceFault(Program::PieceFault::Silence);
        program.Send(tc::MessagePacket{tc::todaemon::GameRunning, 1, ""});
        Sync(program);
        TLockHold hold(GlobalCommandLock());
        TqvClient* client = GetqvServer()->GetClient(static_cast<int>(programs.size()) - 1);
        paths.push_back(client->GetPath());
        clients.push_back(client->Handle());
    };
    auto ask = [&](std::size_t i) {
        const std::size_t from = programs[i]->Received().size();
        EXPECT_EQ(Run(paths[i] + ".shot"), "Command sent");
        EXPECT_TRUE(programs[i]->WaitFor([](const tc::Packet& p) { return p.Is<tc::QVPacket>(); }, 5000, from));
        Sync(*programs[i]);
    };
    auto receiving = [&](std::size_t i) {
        TLockHold hold(GlobalCommandLock());
        auto* client = TObject::ResolveAs<TqvClient>(clients[i]);
        return client && client->Shot() != nullptr;
    };
    join();
    join();
    ask(0);
    ask(1);
    EXPECT_TRUE(receiving(0));
    EXPECT_FALSE(receiving(1));
    EXPECT_EQ(CountLogged("Announced screenshot size 3000 is too large: shots being received hold 3000 of 5000 bytes",
                          MSG_CLIENT_WARNING),
              1);
    EXPECT_EQ(TScreenShot::Reserved(), 3000);
    // A second shot of the first client replaces its first and fits.
    ask(0);
    EXPECT_TRUE(receiving(0));
    EXPECT_EQ(TScreenShot::Reserved(), 3000);

    programs[0].reset();
    ASSERT_TRUE(WaitUntil([&] { return Run("qvServer.count") == "1"; }, 5000));
    EXPECT_EQ(TScreenShot::Reserved(), 0);
    ask(1);
    EXPECT_TRUE(receiving(1));
    EXPECT_EQ(TScreenShot::Reserved(), 3000);
}

TEST_F(Shots, ASilentClientIsReportedTooSlowOnEveryTick) {
    Run("qvServer.var.set ShotMinimumRate 100000");
    Run("qvServer.var.set ShotUploadRate 100000");
    Run("qvServer.var.set OnMinimumRate var.set slow %rate");
    auto program = Connect();
    program->SetPieceFault(Program::PieceFault::Silence);
    EXPECT_EQ(Run("qvServer.[1].shot"), "Command sent");
    ASSERT_TRUE(WaitUntil([&] { return Events.Count("tooslow") >= 2; }, 5000));
    EXPECT_NE(Run("var.slow"), "");
    for (const auto& [what, rate] : Events.Copy())
        if (what == "tooslow") {
            EXPECT_GT(rate, 0);
        }

    // A new announcement replaces the stalled pull; the watch of the old one ends.
    program->SetPieceFault(Program::PieceFault::None);
    std::size_t from = 0;
    ASSERT_TRUE(Pull(*program, from));
    ASSERT_TRUE(WaitUntil([&] { return Var("ShotsDownloaded") == "1"; }, 5000));
    const int slowSoFar = Events.Count("tooslow");
    Sync(*program);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Events.Count("tooslow"), slowSoFar);
}

TEST_F(Shots, AClientThatLeavesMidTransferTakesItsPullWithIt) {
    Run("qvServer.var.set ShotPacketSize 128");
    Run("qvServer.var.set ShotUploadRate 1000000");
    for (int round = 0; round < 3; ++round) {
        auto program = Connect(64 * 1024);
        program->SetPieceFault(Program::PieceFault::Silence);
        EXPECT_EQ(Run(Path + ".shot"), "Command sent");
        // Requests go out every tick while nobody answers.
        ASSERT_TRUE(program->WaitUntil([](const std::vector<tc::Packet>& all) {
            return std::count_if(all.begin(), all.end(), Program::IsImageRequest) >= 3;
        }));
        program.reset();
        ASSERT_TRUE(WaitUntil([&] { return Run("qvServer.count") == "0"; }, 5000));
    }
}

TEST_F(Shots, TheDownloadTriggerCannotTakeAShotOutOfItsFolder) {
    const std::string shots = Dir.Path() + "/shots";
    Run("qvServer.var.set OnShotDownloaded %client.shot.save \"" + shots + "/%clientversion/%gametype.jpg\"");
    auto program = Connect();
    program->Send(tc::MessagePacket{tc::todaemon::ClientVersionText, 0, "../../evil"});
    Sync(*program);
    std::size_t from = 0;
    ASSERT_TRUE(Pull(*program, from));
    ASSERT_TRUE(WaitUntil([&] { return Var("ShotsDownloaded") == "1"; }, 5000));
    EXPECT_EQ(Var("LastShotFile"), shots + "/..-..-evil/0.jpg");
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "/evil"));

    // A template that climbs is refused, and the log says so.
    Run("qvServer.var.set OnShotDownloaded %client.shot.save \"" + shots + "/a/../../x.jpg\"");
    ASSERT_TRUE(Pull(*program, from));
    ASSERT_TRUE(WaitUntil([&] { return Var("ShotsDownloaded") == "2"; }, 5000));
    EXPECT_EQ(CountLogged("Bad shot file name \"" + shots + "/a/../../x.jpg\"", MSG_CLIENT_WARNING), 1);
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "/x.jpg"));
}

TEST_F(Shots, ALinkedPlayerNamesTheShotAndRegulatesItsRate) {
    Run("gs.add s1");
    Run("gs.s1.ip 10.1.1.1");
    Run("gs.s1.port 27960");
    Run("qvServer.var.set OnShotDownloaded %client.shot.save \"" + Dir.Path() +
        "/%gameservername/%name_%index_%gameserveraddr_%uniqueid.jpg\"");
    auto program = Connect();
    EXPECT_EQ(Run("qvServer.[1].regulatedshot 10"), "") << "no player, no shot";
    {
        TLockHold hold(GlobalCommandLock());
        TGameServer* server = GetGameServerList()->FindByName("s1");
        auto* player = new TGameClient;
        player->SetName("a:b");
        server->Add(player);
        TqvClient* client = GetqvServer()->GetClient(0);
        client->Authenticate(player);

        // The quality: the client's own, the player's server's, the node's,
        // never the game-server list's.
        const struct {
            TVariable* where;
            std::int32_t method;
        } order[] = {
            {GetGameServerList()->Variables(), 0},
            {GetqvServer()->Variables(), 1},
            {server->Variables(), 2},
            {client->Variables(), 1},
        };
        const char* words[] = {"good", "bad", "good", "bad"};
        for (std::size_t i = 0; i < std::size(order); ++i) {
            order[i].where->SetPair("ShotQuality", words[i]);
            EXPECT_EQ(client->GetShotMethod(), order[i].method) << i;
        }
        for (const auto& step : order) step.where->RemovePair("ShotQuality");
    }
    const std::size_t from = program->Received().size();
    EXPECT_EQ(Run("qvServer.[1].regulatedshot 10"), "Command sent") << "no linked time yet";
    ASSERT_TRUE(program->WaitFor(Program::IsAcknowledgement, 10000, from));
    ASSERT_TRUE(WaitUntil([&] { return Var("ShotsDownloaded") == "1"; }, 5000));
    // The trigger fills "%uniqueid" itself, before the save would say "Unknown".
    EXPECT_EQ(Var("LastShotFile"), Dir.Path() + "/s1/a_b_0_10.1.1.1:27960_.jpg");
    EXPECT_TRUE(std::filesystem::exists(Var("LastShotFile")));
}

TEST_F(Shots, APlayerNamedLikeAPlaceholderStaysThatNameInTheDownloadTrigger) {
    Run("gs.add s1");
    Run("qvServer.var.set OnShotDownloaded var.set who \"%playername on %server\"");
    auto program = Connect();
    {
        TLockHold hold(GlobalCommandLock());
        auto* player = new TGameClient;
        player->SetName("p");
        player->RealName = "%server %client %date";
        GetGameServerList()->FindByName("s1")->Add(player);
        GetqvServer()->GetClient(0)->Authenticate(player);
    }
    std::size_t from = 0;
    ASSERT_TRUE(Pull(*program, from));
    ASSERT_TRUE(WaitUntil([&] { return Var("ShotsDownloaded") == "1"; }, 5000));
    // Filled once: the name's own placeholders are text, the trigger's are not.
    EXPECT_EQ(Run("var.who"), "\"%server %client %date on gameserver.s1\"");
}

}  // namespace
}  // namespace korvex
