// The fixed constants of the client protocol's scramblers. The daemon and the
// client program must agree on every value here; the test client includes this
// same header.
#pragma once

#include <cstdint>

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

}  // namespace korvex::cipher
