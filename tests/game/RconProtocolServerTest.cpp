// The emulated rcon ports' half of the wire formats: Half-Life requests and
// replies, Source requests.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "game/RconProtocol.h"
#include "tests/support/FakeSourceServer.h"

namespace korvex {
namespace {

using namespace rcon;

const std::string kOob("\xFF\xFF\xFF\xFF", 4);
const std::string kNul(1, '\0');

TEST(DecodeHalfLifeRequest, TellsChallengeRequestsAndCommandsApart) {
    struct Row {
        const char* Name;
        std::string Datagram;
        THalfLifeRequestKind Kind;
        std::string Challenge, Password, Command;
    };
    using K = THalfLifeRequestKind;
    const Row rows[] = {
        {"challenge request", kOob + "challenge rcon\n", K::Challenge, "", "", ""},
        {"in capitals", kOob + "CHALLENGE RCON\n", K::Challenge, "", "", ""},
        {"header not checked", "abcdchallenge rcon", K::Challenge, "", "", ""},
        {"command", kOob + "rcon 123 \"pw\" status", K::Command, "123", "pw", "status"},
        {"lower-cased, blanks kept", kOob + "RCON 9 \"PW\" SAY  Hello  ", K::Command, "9", "pw", "say  hello  "},
        {"bare password", kOob + "rcon 9 pw map de_dust", K::Command, "9", "pw", "map de_dust"},
        {"empty password", kOob + "rcon 9 \"\" status", K::Command, "9", "", "status"},
        {"a quoted blank ends the password", kOob + "rcon 9 \"a b\" status", K::Command, "9", "a", "b\" status"},
        {"quotes anywhere in the password go", kOob + "rcon 9 p\"w\" x", K::Command, "9", "pw", "x"},
        {"empty command", kOob + "rcon 9 pw ", K::Command, "9", "pw", ""},
        {"no blank after the challenge", kOob + "rcon 9", K::Other, "", "", ""},
        {"no blank after the password", kOob + "rcon 9 pw", K::Other, "", "", ""},
        {"rcon without a blank", kOob + "rcon", K::Other, "", "", ""},
        {"another request", kOob + "getstatus", K::Other, "", "", ""},
        {"short datagram", "\xFF\xFF", K::Other, "", "", ""},
        {"empty", "", K::Other, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const THalfLifeRequest request = DecodeHalfLifeRequest(row.Datagram);
        EXPECT_EQ(request.Kind, row.Kind);
        EXPECT_EQ(request.Challenge, row.Challenge);
        EXPECT_EQ(request.Password, row.Password);
        EXPECT_EQ(request.Command, row.Command);
    }
}

TEST(EncodeChallengeAnswer, IsTheHeaderTheWordsTheIdALineFeedAndANul) {
    EXPECT_EQ(EncodeChallengeAnswer("123456"), kOob + "challenge rcon 123456\n" + kNul);
    // The client's decoder reads it back.
    EXPECT_EQ(DecodeChallenge(EncodeChallengeAnswer("7")), "7");
}

// The text of each reply datagram, without its 5-byte header and 2 NULs.
std::vector<std::string> Texts(const std::string& reply) {
    std::vector<std::string> texts;
    for (const std::string& d : EncodeHalfLifeReply(reply)) {
        EXPECT_EQ(d.substr(0, 5), kOob + "l");
        EXPECT_EQ(d.substr(d.size() - 2), kNul + kNul);
        texts.push_back(d.substr(5, d.size() - 7));
    }
    return texts;
}

TEST(EncodeHalfLifeReply, FillsDatagramsUnder1389BytesAndCutsOnlyLongLines) {
    const std::string a1383(1383, 'a'), b1384(1384, 'b'), c1386(1386, 'c');
    struct Row {
        const char* Name;
        std::string Reply;
        std::vector<std::string> Texts;
    };
    const Row rows[] = {
        {"empty reply", "", {}},
        {"only empty lines", "\n\n\n", {}},
        {"one line", "hello", {"hello"}},
        {"lines joined, empty ones dropped", "a\n\nb\n", {"a\nb"}},
        {"3000 characters on one line", std::string(3000, 'x'),
         {std::string(1389, 'x'), std::string(1389, 'x'), std::string(222, 'x')}},
        {"1386 characters go alone", c1386 + "\nz", {c1386, "z"}},
        // 5 + 1383 < 1389: it goes in with its line feed, and the datagram is full.
        {"1383 characters and another line", a1383 + "\nz", {a1383, "z"}},
        // 5 + 1381 + LF + 1 = 1388: the next line's own line feed is not counted.
        {"the last line that fits", std::string(1381, 'd') + "\ne", {std::string(1381, 'd') + "\ne"}},
        {"one character more does not fit", std::string(1381, 'd') + "\nef", {std::string(1381, 'd'), "ef"}},
        {"two short lines then a long one", "x\ny\n" + b1384, {"x\ny", b1384}},
        {"a cut line keeps its rest as the next line", std::string(1390, 'r') + "\ns",
         {std::string(1389, 'r'), "r\ns"}},
        {"carriage returns stay", "a\r\nb", {"a\r\nb"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(Texts(row.Reply), row.Texts);
    }
}

// Feeds bytes to ReadSourceRequest and tells how many it took.
struct Stream {
    std::string Bytes;
    std::size_t At = 0;
    std::string operator()(std::size_t n) {
        if (n > Bytes.size() - At) throw std::out_of_range("past the end");
        At += n;
        return Bytes.substr(At - n, n);
    }
};

TEST(ReadSourceRequest, ReadsPacketsOfSize10To82020AndRefusesTheRest) {
    using testsupport::FakeSourceServer;
    struct Row {
        const char* Name;
        std::string Bytes;
        bool Read;
        std::int32_t Id, Type;
        std::string Body;
    };
    const Row rows[] = {
        {"authenticate", FakeSourceServer::Encode(42, 3, "secret"), true, 42, 3, "secret"},
        {"execute", FakeSourceServer::Encode(-7, 2, "status"), true, -7, 2, "status"},
        {"smallest", FakeSourceServer::EncodeRaw(10, 1, 2, kNul + kNul), true, 1, 2, ""},
        {"body without a NUL", FakeSourceServer::EncodeRaw(10, 1, 2, "ab"), true, 1, 2, ""},
        {"largest", FakeSourceServer::EncodeRaw(82020, 1, 2, "x" + kNul + std::string(82010, 'y')), true, 1, 2, "x"},
        {"size 9", FakeSourceServer::EncodeRaw(9, 1, 2, kNul), false, 0, 0, ""},
        {"size 0", FakeSourceServer::EncodeRaw(0, 1, 2, ""), false, 0, 0, ""},
        {"negative size", FakeSourceServer::EncodeRaw(-5, 1, 2, ""), false, 0, 0, ""},
        {"size 82021", FakeSourceServer::EncodeRaw(82021, 1, 2, std::string(82013, 'z')), false, 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Stream stream{row.Bytes};
        const auto packet = ReadSourceRequest(stream);
        ASSERT_EQ(packet.has_value(), row.Read);
        if (!row.Read) {
            EXPECT_EQ(stream.At, 12u) << "nothing is read past the header";
            continue;
        }
        EXPECT_EQ(stream.At, row.Bytes.size());
        EXPECT_EQ(packet->Id, row.Id);
        EXPECT_EQ(packet->Type, row.Type);
        EXPECT_EQ(packet->Body, row.Body);
    }
}

}  // namespace
}  // namespace korvex
