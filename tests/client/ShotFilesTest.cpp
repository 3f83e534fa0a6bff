// Shot file names from templates and hostile values, the "%index" probe, the
// files themselves with their failure answers, and the download trigger's
// placeholders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "client/ScreenShot.h"
#include "client/ShotFiles.h"
#include "support/ChildProcess.h"
#include "support/TestUtil.h"

namespace korvex {
namespace {

TEST(ShotNames, TheCleanersReplaceWhatTheyMust) {
    const struct {
        std::string text, fileName, filePath, nameValue;
    } cases[] = {
        {"a:b", "a_b", "a:b", "a:b"},
        {".hidden", "_hidden", "_hidden", "_hidden"},
        {"x/y\\z", "x_y_z", "x/y\\z", "x_y_z"},
        {"\"#'*;<>?[]^|", "____________", "____________", "\"#'*;<>?[]^|"},
        {std::string("a\0b\tc\x7f", 6), "a_b_c_", "a_b_c_", "a_b_c_"},
        {"..", "_.", "_.", "_."},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CleanFileName(c.text), c.fileName) << c.text;
        EXPECT_EQ(CleanFilePath(c.text), c.filePath) << c.text;
        EXPECT_EQ(CleanNameValue(c.text), c.nameValue) << c.text;
    }
}

TShotNameFacts Facts() {
    TShotNameFacts f;
    f.PlayerName = "a:b";
    f.GameServerName = "Server #1";
    f.ClientIP = "10.0.0.1";
    f.ClientVersion = "3.0 beta";
    f.ClientPort = 4711;
    f.ServerIP = "1.2.3.4";
    f.ServerAddress = "1.2.3.4:27960";
    f.ServerPort = "27960";
    f.GameType = "Quake 3";
    f.Now = platform::EncodeDate(2024, 3, 5) + platform::EncodeTime(7, 8, 9, 0);
    return f;
}

TEST(ShotNames, EveryPlaceholderIsFilledWithoutRegardToCase) {
    const std::string path = ShotFilePath(FillShotFileName(
        "  \"shots/%NAME/%gameservername/%ip_%clientversion_%port/%gameserverip-%gameserveraddr-%GameServerPort/"
        "%gametype/%uniqueid_%date_%time.jpg\" ",
        Facts()));
    EXPECT_EQ(path,
              "shots/a_b/Server _1/10.0.0.1_3.0 beta_4711/1.2.3.4-1.2.3.4:27960-27960/Quake 3/"
              "Unknown_5.3.2024_07.08.09.jpg");
}

TEST(ShotNames, NoValueLeavesTheTemplatesFolder) {
    const struct {
        const char* name;
        std::string TShotNameFacts::*field;
        std::string value;
        const char* fileName;
        const char* path;
        bool safe;
    } cases[] = {
        {"player climbing up", &TShotNameFacts::PlayerName, "../../etc/passwd", "shots/%name.jpg",
         "shots/_._.._etc_passwd.jpg", true},
        {"version climbing up", &TShotNameFacts::ClientVersion, "../../x", "shots/%clientversion.jpg",
         "shots/_._.._x.jpg", true},
        {"a game type of two dots", &TShotNameFacts::GameType, "..", "shots/%gametype/a.jpg", "shots/_./a.jpg", true},
        {"a server name of two dots", &TShotNameFacts::GameServerName, "..", "shots/%gameservername/a.jpg",
         "shots/_./a.jpg", true},
        {"a back-slash in an address", &TShotNameFacts::ServerAddress, "a\\b:1", "shots/%gameserveraddr.jpg",
         "shots/a_b:1.jpg", true},
        {"an absolute address", &TShotNameFacts::ServerIP, "/etc", "%gameserverip/x", "_etc/x", true},
        {"a hidden ip", &TShotNameFacts::ClientIP, ".x", "shots/%ip.jpg", "shots/_x.jpg", true},
        {"a line break and a NUL", &TShotNameFacts::PlayerName, std::string("x\ny\0z", 5), "s/%name", "s/x_y_z",
         true},
        {"a unique id", &TShotNameFacts::UniqueId, "STEAM_0:1:2", "s/%uniqueid", "s/STEAM_0_1_2", true},
        {"a placeholder in a value stays text", &TShotNameFacts::GameServerName, "%gameserverport..",
         "shots/%gameservername/a.jpg", "shots/%gameserverport../a.jpg", true},
        {"a leading climb is cleaned", &TShotNameFacts::PlayerName, "p", "../shots/%name.jpg", "_./shots/p.jpg",
         true},
        {"a climb inside the template", &TShotNameFacts::PlayerName, "p", "shots/../../%name.jpg",
         "shots/../../p.jpg", false},
        {"a template that begins with a dot", &TShotNameFacts::PlayerName, "p", "./shots/%name.jpg",
         "_/shots/p.jpg", true},
        {"back-slashes of the template", &TShotNameFacts::PlayerName, "p", "shots\\..\\%name", "shots/../p", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TShotNameFacts facts = Facts();
        facts.*c.field = c.value;
        std::int32_t counter = 0;
        const TShotFileName name = ShotFileName(c.fileName, facts, counter, [](const std::string&) { return false; });
        EXPECT_EQ(name.Path, c.path);
        EXPECT_EQ(name.Safe, c.safe);
    }
}

TEST(ShotNames, TheIndexIsProbedOnTheFinishedName) {
    std::set<std::string> existing;
    auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
    std::int32_t counter = 0;
    EXPECT_EQ(ShotFileName("shots/%name_%index.jpg", Facts(), counter, exists).Path, "shots/a_b_0.jpg");
    EXPECT_EQ(counter, 0);
    existing = {"shots/a_b_0.jpg"};
    EXPECT_EQ(ShotFileName("shots/%name_%index.jpg", Facts(), counter, exists).Path, "shots/a_b_1.jpg");
    EXPECT_EQ(counter, 1);
    existing = {};
    EXPECT_EQ(ShotFileName("shots/%name_%index.jpg", Facts(), counter, exists).Path, "shots/a_b_1.jpg")
        << "the counter keeps its value";

    // The cleaning turns "#" into "_": the probe must look at what is written.
    counter = 0;
    existing = {"shots/0_.jpg", "shots/1_.jpg"};
    EXPECT_EQ(ShotFileName("shots/%index#.jpg", Facts(), counter, exists).Path, "shots/2_.jpg");

    counter = 0;
    EXPECT_EQ(ShotFileName("shots/%INDEX.jpg", Facts(), counter, exists).Path, "shots/%INDEX.jpg")
        << "only the exact word is the index";
    EXPECT_EQ(ShotFileName("%index-%index", Facts(), counter, exists).Path, "0-0");
}

void Fill(TScreenShot& shot, const std::string& bytes, std::int32_t size) {
    shot.Size = size;
    shot.WriteChunk(0, bytes, static_cast<std::int32_t>(bytes.size()));
}

TEST(ShotFile, SavesIntoNewFoldersAndAnswersEveryFailure) {
    testsupport::TempDir dir;
    const std::string root = dir.Path();
    std::filesystem::create_directory(root + "/ro");
    ::chmod((root + "/ro").c_str(), 0555);
    std::ofstream(root + "/file") << "x";
    std::filesystem::create_directories(root + "/d/x.jpg");

    TScreenShot whole, part;
    Fill(whole, "image", 5);
    Fill(part, "im", 5);
    const struct {
        const char* name;
        const TScreenShot* shot;
        std::string path;
        bool safe;
        std::string answer;
        bool saved;
    } cases[] = {
        {"new folders", &whole, root + "/a/b/c.jpg", true, root + "/a/b/c.jpg", true},
        {"a read-only folder", &whole, root + "/ro/c.jpg", true, root + "/ro/c.jpg", true},
        {"a file in the way", &whole, root + "/file/c.jpg", true, "Failed to create directory " + root + "/file/",
         false},
        {"a folder of the file's name", &whole, root + "/d/x.jpg", true,
         "Cannot create directory " + root + "/d/ Is a directory", false},
        {"an incomplete shot", &part, root + "/p.jpg", true,
         "Failed to write shot \"" + root + "/p.jpg\" in \"" + root + "/\" Exception Screenshot is incomplete: 2 of 5 bytes",
         false},
        {"a climb", &whole, root + "/a/../../evil.jpg", false, "Bad shot file name \"" + root + "/a/../../evil.jpg\"",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool saved = true;
        EXPECT_EQ(WriteShotFile(*c.shot, {c.path, c.safe}, saved), c.answer);
        EXPECT_EQ(saved, c.saved);
        if (c.saved) {
            EXPECT_EQ(testsupport::ReadFile(c.path), "image");
        }
    }
    struct stat st{};
    ASSERT_EQ(::stat((root + "/ro").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the folder was made writable for its owner";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root).parent_path() / "evil.jpg"));
    EXPECT_FALSE(std::filesystem::exists(root + "/p.jpg"));
}

TEST(ShotTrigger, PlaceholdersAreFilledAndValuesCannotBreakTheCommand) {
    TScreenShot shot;
    shot.Width = 640;
    shot.Height = 480;
    shot.Compression = 25;
    shot.Size = 1000;
    shot.Method = 2;
    TShotDownloadedFacts facts;
    facts.Rate = 500;
    facts.HostName = "10.0.0.1";
    facts.ClientVersion = "3.0";
    facts.UniqueId = "STEAM_0:1:2";
    facts.PlayerName = "Player";
    facts.GameType = 6;
    facts.ServerName = "My Server";
    facts.GameServer = "gameserver.s1";
    facts.IP = "10.0.0.1";

    const struct {
        const char* name;
        std::string TShotDownloadedFacts::*field;
        std::string value;
        std::string text;
        std::string filled;
    } cases[] = {
        {"all of them", &TShotDownloadedFacts::PlayerName, "Player",
         "%RATE|%hostname|%clientversion|%width|%height|%compression|%filesize|%method|%uniqueid|%playername|"
         "%gametype|%servername|%gameserver|%ip",
         "500 Bytes|10.0.0.1|3.0|640|480|25|1000|Good quality|STEAM_0:1:2|Player|6|My Server|gameserver.s1|10.0.0.1"},
        {"the save name's placeholders stay for the save", &TShotDownloadedFacts::PlayerName, "Player",
         "%client.shot save %gameservername/%GameServerIp/%gameserveraddr/%gameserverport/%gameserver",
         "%client.shot save %gameservername/%GameServerIp/%gameserveraddr/%gameserverport/gameserver.s1"},
        {"a command in a version", &TShotDownloadedFacts::ClientVersion, "1;quit", "v %clientversion", "v 1-quit"},
        {"quotes in a name", &TShotDownloadedFacts::PlayerName, "a`b'c\"d", "p %playername", "p a-b-c-d"},
        {"a placeholder in a name stays text", &TShotDownloadedFacts::PlayerName, "%ip%rate", "p %playername",
         "p %ip%rate"},
        {"a line break in a server name", &TShotDownloadedFacts::ServerName, "x\r\ny", "s %servername", "s x--y"},
        {"delimiters in an id", &TShotDownloadedFacts::UniqueId, std::string("a/b\\c\0", 6), "u %uniqueid",
         "u a-b-c-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TShotDownloadedFacts f = facts;
        f.*c.field = c.value;
        EXPECT_EQ(FillShotDownloaded(c.text, shot, f), c.filled);
    }
}

}  // namespace
}  // namespace korvex
