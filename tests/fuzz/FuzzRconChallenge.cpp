// The Half-Life challenge answer: a challenge is taken only from a datagram
// that carries the prefix, and it is exactly what lies between the prefix and
// the two closing bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/RconProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvex::rcon;
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const auto challenge = DecodeChallenge(datagram);
    if (!challenge) return 0;
    if (size <= kChallengePrefixSize + kChallengeTrailerSize) __builtin_trap();
    if (datagram.substr(0, kHeaderSize) != OutOfBand() || datagram.substr(kHeaderSize, 15) != "challenge rcon ") {
        __builtin_trap();
    }
    if (*challenge != datagram.substr(kChallengePrefixSize, size - kChallengePrefixSize - kChallengeTrailerSize)) {
        __builtin_trap();
    }
    // The command built on it carries it between "rcon " and the password.
    const std::string command = EncodeHalfLifeCommand(*challenge, "pw", "status");
    if (command.compare(kHeaderSize + 5, challenge->size(), *challenge) != 0) __builtin_trap();
    return 0;
}
