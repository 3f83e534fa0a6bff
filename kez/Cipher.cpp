#include "kez/Cipher.h"

#include <bit>

#include "kez/CipherConstants.h"
#include "platform/Random.h"

namespace korvex {

using namespace cipher;

std::uint32_t EncodePacketType(std::int32_t packetType) {
    const int bits = static_cast<int>(static_cast<std::uint32_t>(packetType) & 31u);
    std::uint32_t word = 0;
    while (std::popcount(word) < bits) {
        // Bit 31 is never drawn, so a type of 31 fits (31 of 31 positions).
        std::uint32_t bit = 1u << platform::Random(31);
        word |= bit;
    }
    return word ^ PacketTypeMask;
}

std::int32_t DecodePacketType(std::uint32_t word) { return std::popcount(word ^ PacketTypeMask); }

std::uint32_t DecodeClientVersion(std::uint32_t word) {
    std::uint32_t low = (word ^ VersionXor) & 0xFFFFu;
    std::uint32_t high = word >> 16;
    return ((high ^ low) - VersionOffset) / VersionDivisor;
}

std::string ScrambleString(std::string_view text) {
    const std::size_t length = text.size();
    std::string result(length, '\0');
    for (std::size_t i = 1; i <= length; ++i) {
        auto key = static_cast<std::uint8_t>((i & PositionMask) + ScrambleOffset);
        result[length - i] = static_cast<char>(static_cast<std::uint8_t>(text[i - 1]) ^ key);
    }
    return result;
}

std::string UnscrambleString(std::string_view text) {
    std::string result(text);
    for (std::size_t i = 1; i <= result.size(); ++i) {
        auto key = static_cast<std::uint8_t>((i & PositionMask) - UnscrambleOffset);
        result[i - 1] = static_cast<char>(static_cast<std::uint8_t>(result[i - 1]) ^ key);
    }
    return result;
}

}  // namespace korvex
