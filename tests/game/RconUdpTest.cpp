// The UDP rcon clients (Half-Life, MOHAA, Battlefield, Quake engine) against
// fake servers that check every request byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/Rcon.h"
#include "tests/support/FakeHalfLifeServer.h"
#include "tests/support/FakeMohaaServer.h"
#include "tests/support/FakeQuakeServer.h"

namespace korvex {
namespace {

using testsupport::Datagram;
using testsupport::Datagrams;
using testsupport::FakeHalfLifeServer;
using testsupport::FakeMohaaServer;
using testsupport::FakeQuakeServer;

const std::string OOB("\xFF\xFF\xFF\xFF", 4);
const std::string kUntouched = "left by the caller";

std::string Bytes(const char* text, std::size_t length) { return std::string(text, length); }

// Short waits keep the suite fast; the defaults have a test of their own.
template <class Client>
TRconOptions Quick(TRconOptions options = Client::DefaultOptions()) {
    options.ReplyWaitMs = 200;
    return options;
}

long MsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// ---------------------------------------------------------------------------
// Half-Life

struct HalfLifeCase {
    const char* Name;
    std::optional<Datagrams> ChallengeAnswer;  // unset: a proper challenge
    Datagrams Result;
    bool Expected;
    std::string ExpectedReply;
};

void PrintTo(const HalfLifeCase& c, std::ostream* os) { *os << c.Name; }

std::string Split(int index, int count, const std::string& bytes) {
    return FakeHalfLifeServer::SplitPart(0x1234, index, count, bytes);
}

const std::string kTwentyOneByteChallenge = OOB + "challenge rcon 1\n";  // 4 + 15 + 2 bytes

std::vector<HalfLifeCase> HalfLifeCases() {
    return {
        {"OneDatagramGivesItsPayloadToTheEnd", {}, {{FakeHalfLifeServer::Print("hello")}}, true,
         Bytes("hello\0", 6)},
        {"FollowUpsEachGetALineFeed", {}, {{OOB + "lfirst"}, {OOB + "lsecond"}, {OOB + "lthird"}}, true,
         "firstsecond\nthird\n"},
        {"AFollowUpWithinTheWaitIsCollected", {}, {{OOB + "la"}, {OOB + "lb", 80}}, true, "ab\n"},
        {"SplitPartsAreJoinedWithoutLineFeeds", {}, {{Split(0, 2, OOB + "lpart one, ")}, {Split(1, 2, "part two")}},
         true, "part one, part two"},
        {"AFirstDatagramWithANonZeroIndexIsTaken", {}, {{Split(1, 2, "tail")}}, true, "tail"},
        {"AFirstPartWithoutTheInnerHeaderFails", {}, {{Split(0, 2, "XXXXlpart")}}, false,
         "Rcon starts with split packet (?) that has unknown id"},
        {"AFirstPartShorterThanFourteenBytesFails", {}, {{Split(0, 1, OOB)}}, false,
         "Rcon starts with split packet (?) that has unknown id"},
        {"HeaderOneIsRejected", {}, {{Bytes("\x01\x00\x00\x00lhello", 10)}}, false,
         "On rcon result packet header ffffffff was expected, but 00000001 was received"},
        {"HeaderMinusThreeIsRejected", {}, {{Bytes("\xFD\xFF\xFF\xFFlhello", 10)}}, false,
         "On rcon result packet header ffffffff was expected, but FFFFFFFD was received"},
        {"AFirstDatagramUnderFiveBytesFails", {}, {{OOB.substr(0, 3)}}, false, kUntouched},
        {"NoAnswerToTheCommandFails", {}, {}, false, kUntouched},
        {"AFollowUpOfFiveBytesEndsTheReply", {}, {{OOB + "la"}, {OOB + "l"}, {OOB + "lc"}}, true, "a"},
        {"AFollowUpWithAnotherHeaderEndsTheReply", {}, {{OOB + "la"}, {Bytes("\x01\x00\x00\x00lb", 6)}, {OOB + "lc"}},
         true, "a"},
        {"ASplitFollowUpUnderNineBytesEndsTheReply", {}, {{OOB + "la"}, {Split(1, 2, "").substr(0, 8)}, {OOB + "lc"}},
         true, "a"},
        {"AFollowUpFirstPartWithoutInnerHeaderEndsTheReply", {}, {{OOB + "la"}, {Split(0, 2, "XXXXlb")}, {OOB + "lc"}},
         true, "a"},
        // A thirteen-byte first part ends the exchange before the password test.
        {"AThirteenByteFirstPartEndsWithTrueAtOnce", {}, {{OOB + "lBad rcon_password."}, {Split(0, 2, OOB)}}, true,
         "Bad rcon_password."},
        {"ABadPasswordReplyFails", {}, {{OOB + "lBad rcon_password."}}, false, "Bad rcon_password."},
        {"ALongDatagramIsCutTo4096Bytes", {}, {{OOB + "l" + std::string(5000, 'x')}}, true,
         std::string(4096 - 5, 'x')},
        {"AChallengeOfTwentyOneBytesIsNotAccepted", Datagrams{{kTwentyOneByteChallenge}}, {}, false,
         "Challenge expected " + kTwentyOneByteChallenge + " received"},
        {"AnotherDatagramIsNotedAndTheChallengeAwaited",
         Datagrams{{OOB + "lno challenge in here at all"}, {FakeHalfLifeServer::ChallengeDatagram("4021578394")}}, {},
         false, "Challenge expected " + OOB + "lno challenge i" + " received"},
        {"ASilentServerFails", Datagrams{}, {}, false, kUntouched},
    };
}

class HalfLifeExchange : public ::testing::TestWithParam<HalfLifeCase> {};

TEST_P(HalfLifeExchange, Reply) {
    const HalfLifeCase& c = GetParam();
    FakeHalfLifeServer::Behaviour behaviour;
    behaviour.ChallengeAnswer = c.ChallengeAnswer;
    behaviour.CommandAnswer = [&c](const std::string&) { return c.Result; };
    FakeHalfLifeServer server(behaviour);
    TGorvin rcon("127.0.0.1", server.Port(), Quick<TGorvin>());
    std::string reply = kUntouched;
    EXPECT_EQ(rcon.SendRCon("status", "secret", reply), c.Expected);
    EXPECT_EQ(reply, c.ExpectedReply);
    EXPECT_TRUE(server.Malformed().empty());
}

INSTANTIATE_TEST_SUITE_P(TGorvin, HalfLifeExchange, ::testing::ValuesIn(HalfLifeCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TGorvin, SendsTheChallengeRequestThenTheCommandWithQuotedPassword) {
    FakeHalfLifeServer server;
    TGorvin rcon("127.0.0.1", server.Port(), Quick<TGorvin>());
    std::string reply;
    ASSERT_TRUE(rcon.SendRCon("say \"hi\" there", "secret", reply));
    EXPECT_EQ(reply, Bytes("ran say \"hi\" there\0", 19));
    std::vector<std::string> expected = {OOB + "challenge rcon\n", OOB + "rcon 4021578394 \"secret\" say \"hi\" there"};
    EXPECT_EQ(server.Requests(), expected);
}

TEST(TGorvin, AWrongPasswordFailsWithTheServersText) {
    FakeHalfLifeServer server;
    TGorvin rcon("127.0.0.1", server.Port(), Quick<TGorvin>());
    std::string reply;
    EXPECT_FALSE(rcon.SendRCon("status", "wrong", reply));
    EXPECT_EQ(reply, Bytes("Bad rcon_password.\n\0", 20));
    EXPECT_TRUE(server.Commands().empty());
}

// ---------------------------------------------------------------------------
// MOHAA and Battlefield

struct MohaaCase {
    const char* Name;
    FakeMohaaServer::Dialect Kind;
    bool ToolOptions;  // as the tool fenlow: no bad-password test
    std::string Password;
    std::optional<Datagrams> Result;  // unset: the server's own "ran <command>"
    bool Expected;
    std::string ExpectedReply;
};

void PrintTo(const MohaaCase& c, std::ostream* os) { *os << c.Name; }

const auto Mohaa = FakeMohaaServer::Dialect::Mohaa;
const auto Battlefield = FakeMohaaServer::Dialect::Battlefield;

std::vector<MohaaCase> MohaaCases() {
    using P = FakeMohaaServer;
    return {
        {"MohaaReplyLosesItsPrintLine", Mohaa, false, "secret", {}, true, "ran status"},
        {"MohaaFollowUpsAreAppendedAsTheyCome", Mohaa, false, "secret", Datagrams{{P::Print("a")}, {P::Print("b")}},
         true, "aprint\nb"},
        {"MohaaBadPasswordFails", Mohaa, false, "wrong", {}, false, "Bad rconpassword.\n"},
        {"MohaaToolPrintsABadPasswordReply", Mohaa, true, "wrong", {}, true, "Bad rconpassword.\n"},
        {"MohaaSilenceFails", Mohaa, false, "secret", Datagrams{}, false, kUntouched},
        {"MohaaAnotherHeaderFails", Mohaa, false, "secret", Datagrams{{Bytes("\x01\x00\x00\x00\x01print\n", 11)}}, false,
         "On rcon result packet header ffffffff was expected, but 00000001 was received"},
        {"MohaaADatagramUnderFourBytesHasNoHeader", Mohaa, false, "secret", Datagrams{{"\xFF"}}, false,
         "On rcon result packet header ffffffff was expected, but 000000FF was received"},
        {"BattlefieldKeepsTheReplyAsCollected", Battlefield, false, "secret", {}, true, "print\nran status"},
        {"BattlefieldBadPasswordStillGivesTrue", Battlefield, false, "wrong", {}, true, "print\nBad rconpassword.\n"},
        {"BattlefieldSilenceFails", Battlefield, false, "secret", Datagrams{}, false, kUntouched},
    };
}

class MohaaExchange : public ::testing::TestWithParam<MohaaCase> {};

TEST_P(MohaaExchange, Reply) {
    const MohaaCase& c = GetParam();
    FakeMohaaServer::Behaviour behaviour;
    behaviour.Kind = c.Kind;
    if (c.Result) behaviour.CommandAnswer = [&c](const std::string&) { return *c.Result; };
    FakeMohaaServer server(behaviour);
    TRconOptions options = Quick<TMOHAARcon>();
    if (c.ToolOptions) options.CheckBadPassword = false;
    std::unique_ptr<TRcon> rcon;
    if (c.Kind == Mohaa) {
        rcon = std::make_unique<TMOHAARcon>("127.0.0.1", server.Port(), options);
    } else {
        rcon = std::make_unique<TBFRCON>("127.0.0.1", server.Port(), options);
    }
    std::string reply = kUntouched;
    EXPECT_EQ(rcon->SendRCon("status", c.Password, reply), c.Expected);
    EXPECT_EQ(reply, c.ExpectedReply);
    EXPECT_TRUE(server.Malformed().empty());
}

INSTANTIATE_TEST_SUITE_P(MohaaAndBattlefield, MohaaExchange, ::testing::ValuesIn(MohaaCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TMOHAARcon, RequestBytesForEachDialect) {
    FakeMohaaServer mohaa;
    FakeMohaaServer battlefield({Battlefield, "secret", {}});
    TMOHAARcon m("127.0.0.1", mohaa.Port(), Quick<TMOHAARcon>());
    TBFRCON b("127.0.0.1", battlefield.Port(), Quick<TBFRCON>());
    std::string reply;
    m.SendRCon("map obj/obj_team2", "secret", reply);
    b.SendRCon("map obj/obj_team2", "secret", reply);
    const std::string nul(1, '\0');
    EXPECT_EQ(mohaa.Requests(), std::vector<std::string>{OOB + "\x02" + "rcon \"secret\" map obj/obj_team2 " + nul});
    EXPECT_EQ(battlefield.Requests(), std::vector<std::string>{OOB + "\x02" + "rcon \"secret\" map obj/obj_team2" + nul});
}

// ---------------------------------------------------------------------------
// Quake engine (the real server has its own tests; these show what it cannot)

struct QuakeCase {
    const char* Name;
    std::string Password;
    bool ToolOptions;
    Datagrams Result;
    bool Expected;
    std::string ExpectedReply;
};

void PrintTo(const QuakeCase& c, std::ostream* os) { *os << c.Name; }

std::vector<QuakeCase> QuakeCases() {
    using P = FakeQuakeServer;
    return {
        {"DatagramsAreJoined", "secret", false, {{P::Print("a")}, {P::Print("b\n")}}, true, "ab\n"},
        {"OnlyPrintDatagramsOfMoreThanTenBytesCount", "secret", false,
         {{OOB + "print\n"}, {OOB + "statusResponse\nx"}, {"junk"}, {P::Print("x")}}, true, "x"},
        {"SilenceGivesTrueAndAnEmptyReply", "secret", false, {}, true, ""},
        {"ABadPasswordFails", "wrong", false, {}, false, "Bad rconpassword.\n"},
        {"TheToolsPrintABadPasswordReply", "wrong", true, {}, true, "Bad rconpassword.\n"},
    };
}

using QuakeFactory = std::function<std::unique_ptr<TRcon>(int port, const TRconOptions&)>;

struct QuakeClass {
    const char* Name;
    QuakeFactory Make;
};

void PrintTo(const QuakeClass& c, std::ostream* os) { *os << c.Name; }

const QuakeClass kQuakeClasses[] = {
    {"TVelmor", [](int port, const TRconOptions& o) { return std::make_unique<TVelmor>("127.0.0.1", port, o); }},
    {"TLumbra", [](int port, const TRconOptions& o) { return std::make_unique<TLumbra>("127.0.0.1", port, o); }},
    {"TJaskel", [](int port, const TRconOptions& o) { return std::make_unique<TJaskel>("127.0.0.1", port, o); }},
};

class QuakeExchange : public ::testing::TestWithParam<std::tuple<QuakeClass, QuakeCase>> {};

TEST_P(QuakeExchange, Reply) {
    const QuakeClass& kind = std::get<0>(GetParam());
    const QuakeCase& c = std::get<1>(GetParam());
    FakeQuakeServer::Behaviour behaviour;
    if (c.Password == "secret") behaviour.CommandAnswer = [&c](const std::string&) { return c.Result; };
    FakeQuakeServer server(behaviour);
    TRconOptions options = Quick<TVelmor>();
    if (c.ToolOptions) options.CheckBadPassword = false;
    auto rcon = kind.Make(server.Port(), options);
    std::string reply = kUntouched;
    EXPECT_EQ(rcon->SendRCon("status", c.Password, reply), c.Expected);
    EXPECT_EQ(reply, c.ExpectedReply);
    EXPECT_EQ(server.Requests(), std::vector<std::string>{OOB + "rcon " + c.Password + " status" + std::string(1, '\0')});
}

INSTANTIATE_TEST_SUITE_P(QuakeEngine, QuakeExchange,
                         ::testing::Combine(::testing::ValuesIn(kQuakeClasses), ::testing::ValuesIn(QuakeCases())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

TEST(QuakeEngine, DatagramsLeftFromAnEarlierExchangeAreDrained) {
    FakeQuakeServer server;
    TVelmor rcon("127.0.0.1", server.Port(), Quick<TVelmor>());
    std::string reply;
    ASSERT_TRUE(rcon.SendRCon("first", "secret", reply));
    server.SendToLastPeer(FakeQuakeServer::Print("stale answer"));
    ASSERT_TRUE(rcon.SendRCon("second", "secret", reply));
    EXPECT_EQ(reply, "ran second");
}

TEST(QuakeEngine, APeerThatNeverStopsSendingIsCutOff) {
    FakeQuakeServer server({"secret", [](const std::string&) {
                                Datagrams flood;
                                for (int i = 0; i < 40; ++i) flood.push_back({FakeQuakeServer::Print("x")});
                                return flood;
                            }});
    // The flood ends the exchange, not a quiet wait: a first datagram late on
    // a loaded machine must not read as no answer.
    TRconOptions options = Quick<TVelmor>();
    options.ReplyWaitMs = 5000;
    options.MaxDatagrams = 5;
    TVelmor rcon("127.0.0.1", server.Port(), options);
    std::string reply;
    EXPECT_TRUE(rcon.SendRCon("status", "secret", reply));
    EXPECT_EQ(reply, "xxxxx");
}

// ---------------------------------------------------------------------------
// Shared behaviour

TEST(TRcon, TheBaseClassSendsNothingAndAnswersFalse) {
    FakeQuakeServer server;
    TRcon rcon("127.0.0.1", server.Port());
    std::string reply = kUntouched;
    EXPECT_FALSE(rcon.SendRCon("status", "secret", reply));
    EXPECT_EQ(reply, kUntouched);
    EXPECT_THROW(rcon.GameTag(), EAbstractError);
    EXPECT_TRUE(server.Requests().empty());
}

TEST(TRcon, GameTagsAndClassNames) {
    FakeQuakeServer server;
    const int port = server.Port();
    struct Row {
        std::unique_ptr<TRcon> Client;
        const char* Tag;
        const char* Class;
    };
    Row rows[] = {
        {std::make_unique<TGorvin>("127.0.0.1", port), "HL", "TGorvin"},
        {std::make_unique<TMOHAARcon>("127.0.0.1", port), "MOHAA", "TMOHAARcon"},
        {std::make_unique<TBFRCON>("127.0.0.1", port), "BF", "TBFRCON"},
        {std::make_unique<TVelmor>("127.0.0.1", port), "ET", "TVelmor"},
        {std::make_unique<TLumbra>("127.0.0.1", port), "Q3", "TLumbra"},
        {std::make_unique<TJaskel>("127.0.0.1", port), "COD", "TJaskel"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.Client->GameTag(), row.Tag);
        EXPECT_EQ(row.Client->ClassName(), row.Class);
    }
}

TEST(TRcon, AHostThatDoesNotResolveOrABadPortRaisesFromTheConstructor) {
    EXPECT_THROW(TVelmor("", 27960), ESocketError);
    EXPECT_THROW(TGorvin("127.0.0.1", 0), ESocketError);
    EXPECT_THROW(TJaskel("127.0.0.1", 70000), ESocketError);
}

// A command too long for one datagram cannot be sent: every exchange ends
// with false and the socket error, and nothing reaches the server.
TEST(TRcon, ACommandTooLongForADatagramFailsTheExchange) {
    const std::string huge(70000, 'a');
    FakeHalfLifeServer hl;
    FakeMohaaServer mohaa;
    FakeQuakeServer quake;
    std::pair<std::unique_ptr<TRcon>, std::function<std::size_t()>> clients[] = {
        {std::make_unique<TGorvin>("127.0.0.1", hl.Port(), Quick<TGorvin>()), [&] { return hl.Commands().size(); }},
        {std::make_unique<TMOHAARcon>("127.0.0.1", mohaa.Port(), Quick<TMOHAARcon>()),
         [&] { return mohaa.Commands().size(); }},
        {std::make_unique<TVelmor>("127.0.0.1", quake.Port(), Quick<TVelmor>()),
         [&] { return quake.Commands().size(); }},
    };
    for (auto& [client, commands] : clients) {
        std::string reply;
        EXPECT_FALSE(client->SendRCon(huge, "secret", reply)) << client->ClassName();
        EXPECT_EQ(reply.rfind("ESocketError: ", 0), 0u) << client->ClassName() << ": " << reply;
        EXPECT_EQ(commands(), 0u);
    }
}

// Breaks the wire after a number of datagrams, to show what an error inside
// an exchange does to its result.
template <class Base>
class BreaksAfter : public Base {
public:
    BreaksAfter(int port, const TRconOptions& options, int datagrams)
        : Base("127.0.0.1", port, options), FLeft(datagrams) {}

protected:
    std::optional<std::string> WaitDatagram(int ms) override {
        if (FLeft == 0) throw ESocketError("wire cut");
        auto d = Base::WaitDatagram(ms);
        if (d) --FLeft;
        return d;
    }

private:
    int FLeft;
};

TEST(TRcon, AnErrorAfterTheFirstResultKeepsTheResultUnlessTheOptionsSayOtherwise) {
    FakeHalfLifeServer hl;
    FakeMohaaServer mohaa;
    FakeQuakeServer quake;
    auto noFalse = [](TRconOptions o) { return o; };
    auto asTool = [](TRconOptions o) {
        o.ErrorGivesFalse = true;
        return o;
    };
    struct Row {
        std::unique_ptr<TRcon> Client;
        bool Expected;
    };
    Row rows[] = {
        // The challenge and the first result datagram arrive, then the error.
        {std::make_unique<BreaksAfter<TGorvin>>(hl.Port(), noFalse(Quick<TGorvin>()), 2), true},
        {std::make_unique<BreaksAfter<TGorvin>>(hl.Port(), asTool(Quick<TGorvin>()), 2), false},
        {std::make_unique<BreaksAfter<TMOHAARcon>>(mohaa.Port(), noFalse(Quick<TMOHAARcon>()), 1), true},
        {std::make_unique<BreaksAfter<TMOHAARcon>>(mohaa.Port(), asTool(Quick<TMOHAARcon>()), 1), false},
        {std::make_unique<BreaksAfter<TVelmor>>(quake.Port(), noFalse(Quick<TVelmor>()), 1), false},
    };
    for (Row& row : rows) {
        std::string reply;
        EXPECT_EQ(row.Client->SendRCon("status", "secret", reply), row.Expected) << row.Client->ClassName();
        EXPECT_EQ(reply, "ESocketError: wire cut");
    }
}

struct WaitCase {
    const char* Name;
    std::function<std::unique_ptr<TRcon>(int port)> Make;
    long MinMs;  // the fixed pauses and the one wait that ends in silence
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.Name; }

class DefaultWaits : public ::testing::TestWithParam<WaitCase> {};

// The server answers nothing, so the exchange lasts its full wait.
TEST_P(DefaultWaits, SilenceLastsTheClassesWait) {
    testsupport::FakeUdpServer silent([](const std::string&) { return Datagrams{}; });
    auto rcon = GetParam().Make(silent.Port());
    std::string reply;
    auto start = std::chrono::steady_clock::now();
    rcon->SendRCon("status", "secret", reply);
    long elapsed = MsSince(start);
    EXPECT_GE(elapsed, GetParam().MinMs);
    EXPECT_LT(elapsed, GetParam().MinMs + 1000);
}

INSTANTIATE_TEST_SUITE_P(
    TRcon, DefaultWaits,
    ::testing::Values(
        WaitCase{"HalfLife", [](int p) { return std::make_unique<TGorvin>("127.0.0.1", p); }, 30 + 3500},
        WaitCase{"Mohaa", [](int p) { return std::make_unique<TMOHAARcon>("127.0.0.1", p); }, 60 + 1000},
        WaitCase{"Battlefield", [](int p) { return std::make_unique<TBFRCON>("127.0.0.1", p); }, 60 + 1000},
        WaitCase{"Quake", [](int p) { return std::make_unique<TJaskel>("127.0.0.1", p); }, 60 + 1000}),
    [](const auto& info) { return std::string(info.param.Name); });


// ---------------------------------------------------------------------------
// Servers that keep sending: one exchange ends at its deadline and takes at
// most its byte cap, whatever the server paces or sizes.

struct KeepsSendingCase {
    const char* Name;
    // Starts a fake of the game that answers every command with `answer`;
    // keeps it alive and answers its port.
    std::function<std::pair<std::shared_ptr<void>, int>(std::function<Datagrams(const std::string&)> answer)> Serve;
    // One result datagram of the game with this payload.
    std::function<std::string(const std::string&)> Result;
    std::function<std::unique_ptr<TRcon>(int port, TRconOptions)> Client;
    TRconOptions Defaults;
};

void PrintTo(const KeepsSendingCase& c, std::ostream* os) { *os << c.Name; }

template <class Fake, class Client>
KeepsSendingCase KeepsSending(const char* name, std::function<std::string(const std::string&)> result,
                              std::function<void(typename Fake::Behaviour&)> tweak = {}) {
    return {name,
            [tweak](std::function<Datagrams(const std::string&)> answer) {
                typename Fake::Behaviour behaviour;
                behaviour.CommandAnswer = std::move(answer);
                if (tweak) tweak(behaviour);
                auto fake = std::make_shared<Fake>(behaviour);
                return std::pair<std::shared_ptr<void>, int>(fake, fake->Port());
            },
            std::move(result),
            [](int port, TRconOptions options) { return std::make_unique<Client>("127.0.0.1", port, options); },
            Client::DefaultOptions()};
}

std::vector<KeepsSendingCase> KeepsSendingCases() {
    auto halfLife = [](const std::string& text) { return OOB + "l" + text; };
    auto mohaa = [](const std::string& text) { return FakeMohaaServer::Print(text); };
    auto quake = [](const std::string& text) { return FakeQuakeServer::Print(text); };
    return {
        KeepsSending<FakeHalfLifeServer, TGorvin>("HalfLife", halfLife),
        KeepsSending<FakeMohaaServer, TMOHAARcon>("Mohaa", mohaa),
        KeepsSending<FakeMohaaServer, TBFRCON>(
            "Battlefield", mohaa, [](FakeMohaaServer::Behaviour& b) { b.Kind = FakeMohaaServer::Dialect::Battlefield; }),
        KeepsSending<FakeQuakeServer, TVelmor>("EnemyTerritory", quake),
        KeepsSending<FakeQuakeServer, TJaskel>("CallOfDuty", quake),
    };
}

class KeepsSendingExchange : public ::testing::TestWithParam<KeepsSendingCase> {
protected:
    struct TOutcome {
        bool Result;
        std::string Reply;
        std::string Cut;
    };
    // One exchange against the game's fake, which answers with `answer`, on
    // the game's default options as `tune` changes them.
    TOutcome Exchange(const Datagrams& answer, const std::function<void(TRconOptions&)>& tune) {
        const KeepsSendingCase& c = GetParam();
        auto [fake, port] = c.Serve([answer](const std::string&) { return answer; });
        TRconOptions options = c.Defaults;
        tune(options);
        auto rcon = c.Client(port, options);
        TOutcome outcome;
        outcome.Result = rcon->SendRCon("status", "secret", outcome.Reply);
        outcome.Cut = rcon->CutReason();
        return outcome;
    }
};

std::size_t Count(const std::string& text, char c) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), c)); }

// Each follow-up comes well within the wait for it, for far longer than the
// deadline: the exchange ends with what came by then.
TEST_P(KeepsSendingExchange, ADrippingServerIsCutOffAtTheDeadline) {
    constexpr int kPieces = 400;
    Datagrams drip{{GetParam().Result("first ")}};
    for (int i = 1; i < kPieces; ++i) drip.push_back({GetParam().Result("#"), 50});
    const TOutcome got = Exchange(drip, [](TRconOptions& o) {
        o.ReplyWaitMs = 1000;
        o.ExchangeDeadlineMs = 1500;
    });
    EXPECT_TRUE(got.Result) << got.Reply;
    EXPECT_NE(got.Reply.find("first "), std::string::npos) << got.Reply;
    EXPECT_GT(Count(got.Reply, '#'), 0u);
    EXPECT_LT(Count(got.Reply, '#'), static_cast<std::size_t>(kPieces / 2));
    EXPECT_EQ(got.Cut, "the exchange reached its deadline of 1500 ms");
}

// A flood without pauses stops at the byte cap; the answer holds no more.
TEST_P(KeepsSendingExchange, AFloodingServerIsCutOffAtTheByteCap) {
    const TOutcome got = Exchange(Datagrams(300, {GetParam().Result(std::string(100, '#'))}), [](TRconOptions& o) {
        o.ReplyWaitMs = 500;
        o.MaxAnswerBytes = 2000;
    });
    EXPECT_GT(Count(got.Reply, '#'), 0u);
    EXPECT_LE(got.Reply.size(), 2000u);
    EXPECT_EQ(got.Cut, "the answer passed 2000 bytes");
}

// An honest answer of many datagrams is whole and says nothing was cut.
TEST_P(KeepsSendingExchange, AnHonestAnswerIsWhole) {
    const TOutcome got = Exchange(Datagrams(50, {GetParam().Result(std::string(1000, '#'))}),
                                  [](TRconOptions& o) { o.ReplyWaitMs = 300; });
    EXPECT_TRUE(got.Result);
    EXPECT_EQ(Count(got.Reply, '#'), 50u * 1000u);
    EXPECT_EQ(got.Cut, "");
}

INSTANTIATE_TEST_SUITE_P(TRcon, KeepsSendingExchange, ::testing::ValuesIn(KeepsSendingCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace korvex
