// The matching pass over sessions that stand in for connected clients: the
// score, the threshold, the links on both sides, the lists, the events, and
// triggers or events that free things half-way.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "GameFixtures.h"
#include "base/Exceptions.h"
#include "game/GameClient.h"
#include "tests/support/FakeHalfLifeServer.h"
#include "tests/support/FakeQuakeServer.h"
#include "tests/support/FakeSourceServer.h"
#include "tests/support/StatusReplies.h"

namespace korvex {
namespace {

using testing::GameServerFixture;

class TFakeSession : public TClientSession {
public:
    explicit TFakeSession(const std::string& name) : TClientSession(false, VariableClassOf<TVariable>()) {
        SetName(name);
    }
    std::string TypeName() const override { return "Session"; }
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override {
        const std::string reply = TObjectLeaf::Run(Cmd, Params, ParamStr);
        return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
    }
    bool MatchesPlayerName(const std::string& name) override { return !NameMatch.empty() && name == NameMatch; }
    void Authenticate(TGameClient*) override {
        ++Authed;
        if (OnAuthenticate) OnAuthenticate();
    }
    void Unauthenticate() override {
        ++Unauthed;
        SetGameClient(nullptr);
    }
    void Write(const std::string& line) override { Written.push_back(line); }
    bool IsConnected() override { return true; }

    std::string NameMatch;
    int Authed = 0, Unauthed = 0;
    std::vector<std::string> Written;
    std::function<void()> OnAuthenticate;
};

// The client service's list, owning its sessions.
class TFakeSessions : public TClientSessionList {
public:
    ~TFakeSessions() override { Clear(); }
    TFakeSession* Add(const std::string& name, const std::map<std::string, std::string>& vars) {
        auto* session = new TFakeSession(name);
        for (const auto& [key, value] : vars) session->Variables()->SetPair(key, value);
        FHandles.push_back(session->Handle());
        return session;
    }
    void Remove(TFakeSession* session) {
        std::erase(FHandles, session->Handle());
        delete session;
    }
    void Clear() {
        for (THandle handle : FHandles) delete TObject::ResolveAs<TFakeSession>(handle);
        FHandles.clear();
    }
    std::vector<THandle> SessionHandles() override { return FHandles; }
    void ForEachSession(const std::function<bool(TClientSession&)>& visit) override {
        for (THandle handle : FHandles)
            if (auto* session = TObject::ResolveAs<TClientSession>(handle); session && !visit(*session)) return;
    }
    bool IsSessionSetting(const std::string&) override { return false; }

private:
    std::vector<THandle> FHandles;
};

// Records the pass's events in order: "<event> <client or -> <player>".
class TPassEvents : public TScriptEvents {
public:
    void OnClientAuthed(TObject* c, TObject* p, TObject*) override { Note("ClientAuthed", c, p); }
    void OnPlayerAuthed(TObject* c, TObject* p, TObject*) override {
        Note("PlayerAuthed", c, p);
        if (Throw) throw Exception("script failed");
    }
    void OnClientUnauthed(TObject* c, TObject* p, TObject*) override { Note("ClientUnauthed", c, p); }
    void OnPlayerUnauthed(TObject* c, TObject* p, TObject*) override { Note("PlayerUnauthed", c, p); }
    void Note(const char* what, TObject* c, TObject* p) {
        auto name = [](TObject* o) { return o ? dynamic_cast<TObjectLeaf*>(o)->Name() : std::string("-"); };
        Seen.push_back(std::string(what) + " " + name(c) + " " + name(p));
    }
    std::vector<std::string> Seen;
    bool Throw = false;
};

const std::map<std::string, std::string> kRunningAt1 = {{"GameRunning", "True"}, {"IP", "10.0.0.1"}};

std::map<std::string, std::string> With(std::map<std::string, std::string> base,
                                        const std::map<std::string, std::string>& more) {
    for (const auto& [k, v] : more) base[k] = v;
    return base;
}

const std::string kHeader =
    "map: q3dm17\nnum score ping name            lastmsg address               qport rate\n"
    "--- ----- ---- --------------- ------- --------------------- ----- -----\n";

class Matching : public GameServerFixture {
protected:
    void SetUp() override {
        GameServerFixture::SetUp();
        SetClientSessionList(&Sessions);
        SetScriptEvents(&Events);
        Server = AddServer("s1", "q3", 27960);
        Status("  0 5 50 Ann 0 10.0.0.1:27960 1 25000\n  1 6 60 Bob 0 10.0.0.2:27960 2 25000\n");
    }
    void TearDown() override {
        {
            TLockHold hold(GlobalCommandLock());
            Sessions.Clear();
        }
        SetClientSessionList(nullptr);
        GameServerFixture::TearDown();
    }
    // A status pass listing these players (which also runs the matching pass).
    std::string Status(const std::string& players) { return Handle("s1", true, kHeader + players); }
    // A session at Ann's address, with a level it passes there.
    TFakeSession* LinkableSession() {
        Run("gs.s1.AuthLevel 5");
        TLockHold hold(GlobalCommandLock());
        return Sessions.Add("c", kRunningAt1);
    }
    TGameClient* Player(const std::string& name) { return Server->FindByName(name); }
    std::string Var(TObjectLeaf* leaf, const std::string& name) { return leaf->Variables()->GetPair(name); }
    // The relation is one: a player names a session exactly when it names the player.
    void ExpectOneRelation() {
        for (TGameClient* player : Server->GetPlayerList()) {
            if (TClientSession* session = player->Client()) {
                EXPECT_EQ(session->GameClient(), player) << player->Name();
            }
        }
        for (THandle handle : Sessions.SessionHandles()) {
            if (auto* session = TObject::ResolveAs<TClientSession>(handle); session && session->GameClient()) {
                EXPECT_EQ(session->GameClient()->Client(), session) << session->Name();
            }
        }
    }

    TFakeSessions Sessions;
    TPassEvents Events;
    TGameServer* Server = nullptr;
};

TEST_F(Matching, TheScoreOfASessionForAPlayer) {
    const std::map<std::string, std::string> tracked = With(kRunningAt1, {{"ConnTracked", "True"}});
    const struct {
        const char* what;
        std::map<std::string, std::string> session;
        std::map<std::string, std::string> player;  // Ann's at 10.0.0.1:27960
        int score;
        const char* nameMatch = "";
        std::map<std::string, std::string> neighbour = {};  // another session's variables
    } cases[] = {
        {"alone on the address", kRunningAt1, {}, 8},
        {"game not running", With(kRunningAt1, {{"GameRunning", "False"}}), {}, -7},
        {"another address", With(kRunningAt1, {{"IP", "10.0.0.9"}}), {}, 0},
        {"one matching steam id", With(kRunningAt1, {{"SteamIDs", "steam_0:1:5"}}), {{"UniqueId", "STEAM_0:1:5"}}, 12},
        {"a matching and another steam id", With(kRunningAt1, {{"SteamIDs", "STEAM_0:1:5,STEAM_0:1:6,"}}),
         {{"UniqueId", "STEAM_0:1:5"}}, 11},
        {"three matches: no bonus above ten", With(kRunningAt1, {{"SteamIDs", "a,a,a"}}), {{"UniqueId", "a"}}, 18},
        {"a free neighbour on the address", kRunningAt1, {}, 6, "", kRunningAt1},
        {"a neighbour elsewhere", kRunningAt1, {}, 8, "", With(kRunningAt1, {{"IP", "10.0.0.7"}})},
        {"tracked elsewhere, user id and public port",
         With(tracked, {{"IP", "10.0.0.9"}, {"ConnUserId", "5"}, {"ConnPublicIP", "10.0.0.1"}, {"ConnPublicPort", "27960"}}),
         {{"UserId", "5"}}, 14},
        {"tracked elsewhere, other server",
         With(tracked, {{"IP", "10.0.0.9"}, {"ConnServer", "9.9.9.9:1"}, {"ConnPublicIP", "10.0.0.1"},
                        {"ConnPublicPort", "27960"}}),
         {}, 6},
        {"tracked elsewhere, other user ids", With(tracked, {{"IP", "10.0.0.9"}, {"ConnUserId", "4"}}), {{"UserId", "5"}},
         -2},
        {"tracked elsewhere, the name", With(tracked, {{"IP", "10.0.0.9"}}), {}, 6, "Ann"},
        {"untracked elsewhere ignores the tracker", With(kRunningAt1, {{"IP", "10.0.0.9"}, {"ConnUserId", "5"}}),
         {{"UserId", "5"}}, 0},
        {"tracked here, local port", With(tracked, {{"ConnLocalIP", "10.0.0.1"}, {"ConnLocalPort", "27960"}}), {}, 14},
        {"tracked here, public address with the local port",
         With(tracked, {{"ConnPublicIP", "10.0.0.1"}, {"ConnPublicPort", "1"}, {"ConnLocalPort", "27960"}}), {}, 12},
        {"tracked here, public address only", With(tracked, {{"ConnPublicIP", "unknown"}}), {}, 9},
        {"tracked here, another public address", With(tracked, {{"ConnPublicIP", "10.9.9.9"}}), {}, 4},
    };
    TLockHold hold(GlobalCommandLock());
    Server->Variables()->SetPair("PublicAddress", "10.0.0.100:27960");
    for (const auto& c : cases) {
        Sessions.Clear();
        TGameClient* ann = Player("Ann");
        for (const char* name : {"UserId", "UniqueId"}) ann->Variables()->RemovePair(name);
        for (const auto& [k, v] : c.player) ann->Variables()->SetPair(k, v);
        TFakeSession* session = Sessions.Add("c", c.session);
        session->NameMatch = c.nameMatch;
        if (!c.neighbour.empty()) Sessions.Add("n", c.neighbour);
        EXPECT_EQ(Server->MatchScore(session, ann), c.score) << c.what;
    }
}

TEST_F(Matching, AStronglyLinkedNeighbourLeavesTheBonus) {
    TLockHold hold(GlobalCommandLock());
    TFakeSession* session = Sessions.Add("c", kRunningAt1);
    TFakeSession* neighbour = Sessions.Add("n", kRunningAt1);
    neighbour->SetGameClient(Player("Bob"));
    neighbour->SetGameClientValue(11);
    EXPECT_EQ(Server->MatchScore(session, Player("Ann")), 8);
    neighbour->SetGameClientValue(10);
    EXPECT_EQ(Server->MatchScore(session, Player("Ann")), 6);
}

TEST_F(Matching, TheThresholdIsTheAuthLevelLessOne) {
    const struct {
        const char* serverLevel;  // none: unset
        const char* listLevel;
        std::int64_t threshold;
    } cases[] = {
        {nullptr, "11", 10}, {"0", "", 10}, {"5", "11", 4}, {nullptr, "3", 2}, {"-2147483648", "11", -2147483649LL},
    };
    TLockHold hold(GlobalCommandLock());
    for (const auto& c : cases) {
        List->Variables()->SetPair("AuthLevel", c.listLevel);
        if (c.serverLevel)
            Server->Variables()->SetPair("AuthLevel", c.serverLevel);
        else
            Server->Variables()->RemovePair("AuthLevel");
        EXPECT_EQ(Server->AuthThreshold(), c.threshold) << (c.serverLevel ? c.serverLevel : "-") << " " << c.listLevel;
    }
    Server->Variables()->SetPair("AuthLevel", "high");
    EXPECT_THROW(Server->AuthThreshold(), EConvertError);
}

TEST_F(Matching, APassLinksBothSidesListsTheNamesAndTellsEveryone) {
    Run("gs.s1.AuthLevel 5");
    Run("gs.s1.OnPlayerAuthed var.set linked %player");
    Run("gs.s1.OnPlayerUnauthed var.set left %player");
    TFakeSession *first = nullptr, *second = nullptr;
    {
        TLockHold hold(GlobalCommandLock());
        // Two equal sessions for Ann: the earlier one wins.
        first = Sessions.Add("first", kRunningAt1);
        second = Sessions.Add("second", kRunningAt1);
        first->Variables()->SetPair("SteamIDs", "x");
        second->Variables()->SetPair("SteamIDs", "x");
    }
    Events.Seen.clear();
    Status("  0 5 50 Ann 0 10.0.0.1:27960 1 25000\n  1 6 60 Bob 0 10.0.0.2:27960 2 25000\n");
    TLockHold hold(GlobalCommandLock());
    TGameClient* ann = Player("Ann");
    EXPECT_EQ(ann->Client(), first);
    EXPECT_EQ(first->GameClient(), ann);
    EXPECT_EQ(second->GameClient(), nullptr);
    EXPECT_EQ(first->GameClientValue(), 6);
    EXPECT_EQ(Var(ann, "AuthValue"), "6");
    EXPECT_EQ(Var(ann, "Authenticated"), "True");
    EXPECT_EQ(Var(Player("Bob"), "Authenticated"), "False");
    EXPECT_EQ(Var(Server, "Authed"), "\"Ann\"");
    EXPECT_EQ(Var(Server, "Unauthed"), "\"Bob\"");
    // Linked in the pass and again when the players are told.
    EXPECT_EQ(first->Authed, 2);
    EXPECT_EQ(Events.Seen, (std::vector<std::string>{"ClientAuthed first Ann", "PlayerAuthed first Ann",
                                                     "ClientUnauthed - Bob", "PlayerUnauthed - Bob"}));
    EXPECT_EQ(Run("var.linked"), "\"gameserver.s1.[1]\"");
    EXPECT_EQ(Run("var.left"), "\"gameserver.s1.[2]\"");
    EXPECT_EQ(Run("gs.s1.allclient.self"), "[0] first\n    first\n\n");
    EXPECT_EQ(Run("gs.s1.Ann.client.self"), "first");
    EXPECT_EQ(Run("gs.s1.Bob.client.self"), "qvClient is not known");

    // A second pass: the trigger for a newly linked player does not run again.
    Run("var.set linked none");
    Events.Seen.clear();
    Server->MatchClients();
    EXPECT_EQ(Run("var.linked"), "\"none\"");
    EXPECT_EQ(Var(Server, "Authed"), "\"Ann\"");
    ExpectOneRelation();
}

TEST_F(Matching, ASessionMovingToAnotherPlayerUnlinksTheFirst) {
    TFakeSession* session = LinkableSession();
    Status("  0 5 50 Ann 0 10.0.0.1:27960 1 25000\n  1 6 60 Bob 0 10.0.0.2:27960 2 25000\n");
    TLockHold hold(GlobalCommandLock());
    ASSERT_EQ(Player("Ann")->Client(), session);

    // Both players now at the session's address; Bob fits better by its steam id.
    Player("Bob")->Variables()->SetPair("IP", "10.0.0.1");
    Player("Bob")->Variables()->SetPair("UniqueId", "STEAM_0:1:7");
    session->Variables()->SetPair("SteamIDs", "STEAM_0:1:7");
    Server->MatchClients();
    EXPECT_EQ(Player("Bob")->Client(), session);
    EXPECT_EQ(session->GameClient(), Player("Bob"));
    EXPECT_EQ(Var(Player("Ann"), "Authenticated"), "False");
    EXPECT_EQ(Var(Player("Ann"), "AuthValue"), "0");
    EXPECT_EQ(Var(Server, "Authed"), "\"Bob\"");
    EXPECT_EQ(Var(Server, "Unauthed"), "\"Ann\"");
    ExpectOneRelation();

    // A better-linked session passes a weaker player over: it keeps its state.
    session->SetGameClientValue(50);
    Player("Ann")->Variables()->SetPair("UniqueId", "STEAM_0:1:7");
    Player("Ann")->Variables()->SetPair("Authenticated", "True");
    Server->MatchClients();
    EXPECT_EQ(Player("Ann")->Client(), nullptr);
    EXPECT_EQ(Var(Player("Ann"), "Authenticated"), "True");
    ExpectOneRelation();
}

TEST_F(Matching, NoSessionOrANegativeLevelLinksNothing) {
    Run("gs.s1.AuthLevel -5");
    Status("  0 5 50 Ann 0 10.0.0.1:27960 1 25000\n");
    TLockHold hold(GlobalCommandLock());
    EXPECT_FALSE(Player("Ann")->IsAuthed());
    EXPECT_EQ(Var(Server, "Unauthed"), "\"Ann\"");
}

TEST_F(Matching, VanishingPlayersAndSessionsLeaveNoLinkBehind) {
    Run("gs.s1.AuthLevel 5");
    Run("gs.s1.OnPlayerUnauthed var.set left %player");
    TFakeSession* session = nullptr;
    {
        TLockHold hold(GlobalCommandLock());
        session = Sessions.Add("c", kRunningAt1);
    }
    Status("  0 5 50 Ann 0 10.0.0.1:27960 1 25000\n");
    THandle ann = 0;
    {
        TLockHold hold(GlobalCommandLock());
        ASSERT_EQ(session->GameClient(), Player("Ann"));
        ann = Player("Ann")->Handle();
    }
    // Ann leaves the server: her session is unauthenticated, her trigger does not run.
    Status("  1 6 60 Bob 0 10.0.0.2:27960 2 25000\n");
    {
        TLockHold hold(GlobalCommandLock());
        EXPECT_EQ(TObject::Resolve(ann), nullptr);
        EXPECT_EQ(session->GameClient(), nullptr);
        EXPECT_EQ(session->Unauthed, 1);
    }
    // Bob's ran: he is online and unlinked.
    EXPECT_EQ(Run("var.left"), "\"" + Run("gs.s1.Bob.self") + "\"");

    // Ann is back and linked; now the session goes first.
    Status("  0 5 50 Ann 0 10.0.0.1:27960 1 25000\n");
    TLockHold hold(GlobalCommandLock());
    TGameClient* back = Player("Ann");
    ASSERT_TRUE(back->IsAuthed());
    Sessions.Remove(session);
    EXPECT_FALSE(back->IsAuthed());
    Server->MatchClients();
    EXPECT_EQ(Var(back, "Authenticated"), "False");
    EXPECT_EQ(Run("gs.s1.allclient.self"), "");
}

TEST_F(Matching, FreeingALinkedServerUnauthenticatesItsSessions) {
    TFakeSession* session = LinkableSession();
    Status("  0 5 50 Ann 0 10.0.0.1:27960 1 25000\n");
    EXPECT_EQ(Run("gs.s1.destroy"), "Destroyed");
    TLockHold hold(GlobalCommandLock());
    EXPECT_EQ(session->Unauthed, 1);
    EXPECT_EQ(session->GameClient(), nullptr);
}

TEST_F(Matching, ATriggerThatFreesTheServerEndsThePass) {
    Run("gs.s1.AuthLevel 5");
    Run("gs.s1.OnPlayerAuthed gs.s1.destroy");
    {
        TLockHold hold(GlobalCommandLock());
        Sessions.Add("a", kRunningAt1);
        Sessions.Add("b", With(kRunningAt1, {{"IP", "10.0.0.2"}}));
        // The session's own bookkeeping frees the server on the next link too.
    }
    Status("  0 5 50 Ann 0 10.0.0.1:27960 1 25000\n  1 6 60 Bob 0 10.0.0.2:27960 2 25000\n");
    EXPECT_EQ(Run("gs.count"), "0");
    {
        TLockHold hold(GlobalCommandLock());
        for (THandle handle : Sessions.SessionHandles())
            EXPECT_EQ(TObject::ResolveAs<TClientSession>(handle)->GameClient(), nullptr);
    }

    // The same from inside the pass's linking step.
    Server = AddServer("s2", "q3", 27961);
    Run("gs.s2.AuthLevel 5");
    {
        TLockHold hold(GlobalCommandLock());
        auto* a = TObject::ResolveAs<TFakeSession>(Sessions.SessionHandles()[0]);
        a->OnAuthenticate = [] { Execute("gs.s2.destroy", nullptr); };
    }
    Handle("s2", true, kHeader + "  0 5 50 Ann 0 10.0.0.1:27960 1 25000\n  1 6 60 Bob 0 10.0.0.2:27960 2 25000\n");
    EXPECT_EQ(Run("gs.count"), "0");
}

TEST_F(Matching, AScriptErrorComesAfterThePassIsDone) {
    Run("gs.s1.AuthLevel 5");
    {
        TLockHold hold(GlobalCommandLock());
        Sessions.Add("a", kRunningAt1);
        Sessions.Add("b", With(kRunningAt1, {{"IP", "10.0.0.2"}}));
    }
    Events.Throw = true;
    Events.Seen.clear();
    TLockHold hold(GlobalCommandLock());
    EXPECT_THROW(Server->MatchClients(), Exception);
    EXPECT_EQ(Var(Server, "Authed"), "\"Ann\" \"Bob\"");
    EXPECT_EQ(Events.Seen.size(), 4u);
}

TEST_F(Matching, KickSendsTheGamesCommandAndRefusesUnsafeNames) {
    TLockHold hold(GlobalCommandLock());
    TGameClient* ann = Player("Ann");
    ann->RealName = "Ann\"; quit";
    Run("gs.s1.gametype hl2");
    EXPECT_EQ(ann->KickMe("bye"), "Cannot kick: the player's name holds a line break, a NUL or a double quote");
    // Without quotes a semicolon would start a command of its own.
    ann->RealName = "Ann; quit";
    Run("gs.s1.gametype bf");
    EXPECT_EQ(ann->KickMe("bye"),
              "Cannot kick: the player's name holds a line break, a NUL, a double quote or a semicolon");
    auto* loose = new TGameClient;
    EXPECT_EQ(loose->KickMe("bye"), "unknown server");
    delete loose;
}

TEST_F(Matching, KickSpeaksEachGamesForm) {
    testsupport::FakeHalfLifeServer hl;
    testsupport::FakeSourceServer source;
    testsupport::FakeQuakeServer quake;
    hl.SetStatusReply(testsupport::HalfLifeStatusText(1));
    source.SetStatusReply(testsupport::SourceStatusText(1));
    quake.SetStatusReply(testsupport::QuakeStatusText(1));
    auto lastSource = [&] {
        std::string body;
        for (const auto& packet : source.Received())
            if (packet.Type == 2) body = packet.Body;
        return body;
    };
    const struct {
        const char* name;
        const char* game;
        int port;
        std::function<std::string()> last;
        bool toClient;
    } cases[] = {
        {"hl", "hl", hl.Port(), [&] { return hl.Commands().back(); }, false},
        {"src", "hl2", source.Port(), lastSource, true},
        {"q", "q3", quake.Port(), [&] { return quake.Commands().back(); }, true},
    };
    for (const auto& c : cases) {
        AddServer(c.name, c.game, c.port);
        EXPECT_EQ(Run(std::string("gs.") + c.name + ".status"), "done.") << c.name;
        TFakeSession* session = nullptr;
        std::string expected;
        {
            TLockHold hold(GlobalCommandLock());
            const TGameClientArray players = List->FindByName(c.name)->GetPlayerList();
            ASSERT_EQ(players.size(), 1u) << c.name;
            TGameClient* player = players[0];
            session = Sessions.Add("c", {});
            player->SetClient(session);
            session->SetGameClient(player);
            const std::string game = c.game;
            expected = game == "hl"    ? "kick # 101 bye"
                       : game == "hl2" ? "kick \"Player 1\""
                                       : "clientkick " + player->Variables()->GetPair("Index");
        }
        Run(std::string("gs.") + c.name + ".[1].kick bye");
        EXPECT_EQ(c.last(), expected) << c.name;
        TLockHold hold(GlobalCommandLock());
        EXPECT_EQ(session->Written, c.toClient ? std::vector<std::string>{"bye"} : std::vector<std::string>{}) << c.name;
    }
}

}  // namespace
}  // namespace korvex
