// Reading Source packets from bytes: what a packet cut by the size limit keeps.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "game/RconProtocol.h"
#include "tests/support/FakeSourceServer.h"

namespace korvex {
namespace {

using namespace rcon;

std::string Packet(std::int32_t size, const std::string& rest) {
    return testsupport::FakeSourceServer::EncodeRaw(size, 7, 0, rest);
}

TEST(ReadSourcePacket, APacketCutByTheLimitKeepsTheBytesReadUpToTheFirstNul) {
    const std::string nul(1, '\0');
    struct Row {
        const char* Name;
        std::string Bytes;
        std::string Body;
    };
    const Row rows[] = {
        {"cut, no NUL in the kept bytes", Packet(8 + 30, std::string(28, 'a') + nul + nul), std::string(20 - 8, 'a')},
        {"cut, a NUL in the kept bytes", Packet(8 + 30, "abc" + nul + std::string(24, 'b') + nul + nul), "abc"},
        {"whole, no NUL", Packet(8 + 4, "abcd"), ""},
        {"whole", Packet(8 + 5, "abcd" + nul), "abcd"},
    };
    for (const Row& row : rows) {
        std::size_t at = 0;
        auto read = [&](std::size_t n) {
            if (n > row.Bytes.size() - at) throw std::out_of_range("past the end");
            at += n;
            return row.Bytes.substr(at - n, n);
        };
        const TSourcePacket packet = ReadSourcePacket(read, 20);
        EXPECT_EQ(packet.Body, row.Body) << row.Name;
        EXPECT_EQ(at, row.Bytes.size()) << row.Name << ": the whole packet is read";
    }
}

}  // namespace
}  // namespace korvex
