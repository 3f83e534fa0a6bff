// Ban files: the two line formats both ways, every rule of Load, and a Save
// that the game server can execute safely and that never loses the old file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "game/BanFile.h"
#include "platform/Files.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestUtil.h"

namespace korvex {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

struct Ban {
    std::string HostName, Wonid, Reason;
    bool operator==(const Ban&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ban& b) {
    return out << "{'" << b.HostName << "' '" << b.Wonid << "' '" << b.Reason << "'}";
}

std::vector<Ban> Bans(const std::vector<std::unique_ptr<TBan>>& list) {
    std::vector<Ban> bans;
    for (const auto& b : list) bans.push_back({b->HostName, b->Wonid, b->Reason});
    return bans;
}

void Write(const std::string& path, const std::string& text) { platform::WriteFileReplacing(path, text, 0644, true); }

mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(TBanFile, SaveWritesBothFormatsWithCrLfIpBansFirst) {
    TempDir dir;
    TBanFile file;
    file.AddId("STEAM_0:1:2", "wall hack", "host1");
    file.AddIp("1.2.3.4", "aim bot", "");
    file.AddIp("5.6.7.8", "", "");
    EXPECT_TRUE(file.Changed());
    file.Save(dir.File("bans.cfg"));
    EXPECT_FALSE(file.Changed());
    EXPECT_EQ(file.FileName(), dir.File("bans.cfg"));
    EXPECT_EQ(ReadFile(dir.File("bans.cfg")),
              "addip 0 1.2.3.4 //aim bot\r\n"
              "addip 0 5.6.7.8 //\r\n"
              "banid 0 STEAM_0:1:2 //host1 wall hack\r\n");
}

// What one saved ban looks like after Save and Load.
struct RoundTrip {
    const char* Name;
    bool IdBan;
    Ban Saved;
    Ban Loaded;
};

TEST(TBanFile, RoundTripsGiveTheseBansBack) {
    const RoundTrip cases[] = {
        {"ip ban", false, {"1.2.3.4", "", "aim bot"}, {"1.2.3.4", "", "aim bot"}},
        {"id ban: the host name joins the reason", true, {"host1", "STEAM_0:1:2", "wall hack"},
         {"", "STEAM_0:1:2", "host1 wall hack"}},
        {"id ban without host name", true, {"", "STEAM_0:1:2", "wall hack"}, {"", "STEAM_0:1:2", " wall hack"}},
        {"blanks inside a reason fold to one", false, {"1.2.3.4", "", "aim   bot  x"}, {"1.2.3.4", "", "aim bot x"}},
        {"empty reason", false, {"1.2.3.4", "", ""}, {"1.2.3.4", "", ""}},
        {"an ip ban's id is not saved", false, {"1.2.3.4", "STEAM_9", "r"}, {"1.2.3.4", "", "r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        TBanFile saved;
        if (c.IdBan)
            saved.AddId(c.Saved.Wonid, c.Saved.Reason, c.Saved.HostName);
        else
            saved.AddIp(c.Saved.HostName, c.Saved.Reason, c.Saved.Wonid);
        saved.Save(dir.File("b"));
        TBanFile loaded;
        loaded.Load(dir.File("b"));
        EXPECT_FALSE(loaded.Changed());
        EXPECT_EQ(Bans(c.IdBan ? loaded.IdBans() : loaded.IpBans()), std::vector<Ban>{c.Loaded});
        EXPECT_TRUE((c.IdBan ? loaded.IpBans() : loaded.IdBans()).empty());
    }
}

TEST(TBanFile, LoadTakesTheseLinesAndSkipsTheRest) {
    TempDir dir;
    Write(dir.File("b"),
          "addip 0 1.2.3.4\n"                  // 15 characters, no comment: empty reason
          "addip 0 1.\n"                       // 10 characters: ignored
          "AddIP 0 2.2.2.2 //x y\r\n"          // any case, CRLF
          "banid 0 STEAM_0:0:7 //h why\r\n"    // to the id list
          "BANID 5 STEAM_0:0:8\n"              // the ban time is not read
          "kick 0 somebody //cheat\n"          // another command
          "addip           \n"                 // long, but one word
          "addip 0 \"a b\" //quoted\n"         // quotes stay in the word
          "   addip   0   3.3.3.3   //r   \n"  // blanks around words
          "\n"
          "addip 0 4.4.4.4 //\n");             // a bare comment mark
    TBanFile file;
    file.Load(dir.File("b"));
    EXPECT_EQ(Bans(file.IpBans()), (std::vector<Ban>{{"1.2.3.4", "", ""},
                                                      {"2.2.2.2", "", "x y"},
                                                      {"\"a b\"", "", "quoted"},
                                                      {"3.3.3.3", "", "r"},
                                                      {"4.4.4.4", "", ""}}));
    EXPECT_EQ(Bans(file.IdBans()), (std::vector<Ban>{{"", "STEAM_0:0:7", "h why"}, {"", "STEAM_0:0:8", ""}}));
    EXPECT_FALSE(file.Changed());
}

TEST(TBanFile, LoadReplacesTheListsAndAMissingFileEmptiesThem) {
    TempDir dir;
    TBanFile file;
    file.AddIp("9.9.9.9", "old", "");
    Write(dir.File("b"), "addip 0 1.2.3.4 //new\r\n");
    file.Load(dir.File("b"));
    EXPECT_EQ(Bans(file.IpBans()), (std::vector<Ban>{{"1.2.3.4", "", "new"}}));

    file.Load(dir.File("missing"));
    EXPECT_TRUE(file.IpBans().empty());
    EXPECT_TRUE(file.Changed());
    EXPECT_EQ(file.FileName(), dir.File("missing"));
}

TEST(TBanFile, AnUnreadableFileRaisesAndKeepsTheLists) {
    TempDir dir;
    TBanFile file;
    file.AddIp("1.2.3.4", "kept", "");
    EXPECT_THROW(file.Load(dir.Path()), EInOutError);  // a directory
    EXPECT_EQ(Bans(file.IpBans()), (std::vector<Ban>{{"1.2.3.4", "", "kept"}}));
}

TEST(TBanFile, AnEmptyNameUsesTheStoredOneOrDoesNothing) {
    TempDir dir;
    TBanFile file;
    file.AddIp("1.2.3.4", "r", "");
    file.Save("");  // no name at all: nothing happens
    file.Load("");
    EXPECT_TRUE(file.Changed());
    EXPECT_EQ(file.IpBans().size(), 1u);

    file.Save(dir.File("b"));
    file.AddIp("5.6.7.8", "s", "");
    file.Save("");
    file.Clear();
    file.Load("");
    EXPECT_EQ(Bans(file.IpBans()), (std::vector<Ban>{{"1.2.3.4", "", "r"}, {"5.6.7.8", "", "s"}}));
}

TEST(TBanFile, AddingAgainUpdatesTheReasonOnly) {
    TBanFile file;
    file.AddIp("1.2.3.4", "first", "W1");
    file.AddIp("1.2.3.4", "second", "W2");
    file.AddIp("1.2.3.4", "", "");
    file.AddId("STEAM_1", "first", "hostA");
    file.AddId("STEAM_1", "second", "hostB");
    EXPECT_EQ(Bans(file.IpBans()), (std::vector<Ban>{{"1.2.3.4", "W1", "second"}}));
    EXPECT_EQ(Bans(file.IdBans()), (std::vector<Ban>{{"hostA", "STEAM_1", "second"}}));

    // Exact, case-sensitive look-ups; an empty key finds nothing and adds anew.
    EXPECT_EQ(file.FindById("steam_1"), nullptr);
    EXPECT_EQ(file.FindByIp(""), nullptr);
    file.AddIp("", "a", "");
    file.AddIp("", "b", "");
    EXPECT_EQ(file.IpBans().size(), 3u);
    ASSERT_NE(file.FindById("STEAM_1"), nullptr);
    EXPECT_EQ(file.FindById("STEAM_1")->HostName, "hostA");
}

TEST(TBanFile, SaveKeepsEveryBanOnItsOwnLineAsOneCommand) {
    TempDir dir;
    TBanFile file;
    file.AddIp("1.2.3.4;quit", std::string("aim\r\nexec evil.cfg") + '\0' + "x", "");
    file.AddId("STEAM_1\nrcon_password x", "r;kill", "h\rx");
    file.Save(dir.File("b"));
    EXPECT_EQ(ReadFile(dir.File("b")),
              std::string("addip 0 1.2.3.4 quit //aim  exec evil.cfg x\r\n"
                          "banid 0 STEAM_1 rcon_password x //h x r kill\r\n"));
    // The ban itself keeps what it was given.
    EXPECT_EQ(file.FindById("STEAM_1\nrcon_password x")->Reason, "r;kill");
}

TEST(TBanFile, SaveReplacesTheFileAndKeepsItsMode) {
    TempDir dir;
    const std::string path = dir.File("b");
    TBanFile file;
    file.AddIp("1.2.3.4", "r", "");
    file.Save(path);
    EXPECT_EQ(ModeOf(path), 0644);

    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    file.AddIp("5.6.7.8", "s", "");
    file.Save(path);
    EXPECT_EQ(ModeOf(path), 0600);
    EXPECT_EQ(ReadFile(path), "addip 0 1.2.3.4 //r\r\naddip 0 5.6.7.8 //s\r\n");
}

TEST(TBanFile, AFailedSaveRaisesAndStaysChanged) {
    TempDir dir;
    TBanFile file;
    file.AddIp("1.2.3.4", "r", "");
    EXPECT_THROW(file.Save(dir.File("no/such/dir/b")), EInOutError);
    EXPECT_TRUE(file.Changed());
}

}  // namespace
}  // namespace korvex
