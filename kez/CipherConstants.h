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

// Texts kept in scrambled form, as the client program keeps them:
// UnscrambleString of each gives the text. The prefix in front of a client's
// version text when it is logged (9 bytes), the line logged for the client's
// fixed notice (message 18; 32 bytes), and the tag the client program may put
// in front of the player's in-game name (8 bytes).
inline constexpr std::string_view VersionLogPrefixStored{"\x8C\xBE\xAE\xAE\xB7\xB0\x8E\xDB\xC2", 9};
inline constexpr std::string_view NoticeLogTextStored{
    "\x99\xB7\xB5\xB8\xB0\xAB\xC0\x92\x87\x8D\x90\xC5\x8F\x93\x9B\xC9"
    "\x8C\x82\x94\x88\x8A\xCF\x9E\x9E\x86\x9A\x97\x90\xD6\xC6\xC0\xF7",
    32};
inline constexpr std::string_view PlayerNameTagStored{"\x81\xAA\xAA\xF0\x9F\x9C\xBD\xC1", 8};
static_assert(VersionLogPrefixStored.size() == 9 && NoticeLogTextStored.size() == 32 && PlayerNameTagStored.size() == 8);

}  // namespace korvex::cipher
