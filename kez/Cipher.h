// Keyless scramblers of the client protocol: the packet type in every packet
// header, the client's version word in the handshake, and literals that the
// daemon keeps in scrambled form. Their constants (kez/CipherConstants.h) are
// shared with the client program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

// A header word carrying (packetType and 31) as the number of set bits, spread
// at random over bits 0..30 and XORed with the packet-type mask. Randomised:
// the same type gives different words as a rule. Thread-safe.
std::uint32_t EncodePacketType(std::int32_t packetType);
// The packet type a header word carries: 0..32 (32 only for a word no encoder
// produces).
std::int32_t DecodePacketType(std::uint32_t word);
// The value from which the handshake computes the client's version (255 minus
// this). A word folding below the version offset wraps to a very large value.
std::uint32_t DecodeClientVersion(std::uint32_t word);
// The text reversed, each byte XORed by its position in the input.
std::string ScrambleString(std::string_view text);
// Each byte XORed by its position, in place. Its own inverse; not the inverse
// of ScrambleString.
std::string UnscrambleString(std::string_view text);

}  // namespace korvex
