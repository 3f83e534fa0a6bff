// The fixed constants of the client protocol's scramblers. The daemon and the
// client program must agree on every value here; the test client includes this
// same header.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvex::cipher {

// XORed into every packet header word.
inline constexpr std::uint32_t PacketTypeMask = 0x5A3C96E1u;

// Client version word: low 16 bits are XORed with VersionXor, folded with the
// high 16 bits, VersionOffset subtracted and the rest divided by VersionDivisor.
// A client of version v sends a word whose decoded value is 255 - v; with these
// values every version 0..255 fits the 16-bit fold (255 * 3 + 0x1000 < 0x10000).
inline constexpr std::uint32_t VersionXor = 0x3C5Au;
inline constexpr std::uint32_t VersionOffset = 0x1000u;
inline constexpr std::uint32_t VersionDivisor = 3u;

// Position scrambling of ScrambleString / UnscrambleString.
inline constexpr std::uint8_t PositionMask = 0x1Fu;
inline constexpr std::uint8_t ScrambleOffset = 0x4Du;
inline constexpr std::uint8_t UnscrambleOffset = 0x27u;

// The stored form of the handshake key: the key text is
// ScrambleString(UnscrambleString(HandshakeKeyStored)). Never print, log or
// save it, nor the key text.
inline constexpr std::string_view HandshakeKeyStored{
    "\x65\xCF\x66\xC3\xDF\x58\xC2\x85\x1A\x48\xBF\x57"
    "\xE1\x73\x08\x19\x6A\x27\x9A\xDF\x7D\x12\x17\x0D"
    "\x2C\x1A\xDF\x38\x42\xFB\xD8\x7B\xF9\x09\x94\xD8"
    "\xEB\x3F\x7C\xAF\x20\x77\xFD\x97\x9C\xEA\x29\xA0",
    48};
static_assert(HandshakeKeyStored.size() == 48);

}  // namespace korvex::cipher
