// The daemon's steps of the client handshake, apart from the socket:
//   client -> daemon  version word (int32 BE); v = 255 - DecodeClientVersion(word)
//   daemon -> client  v (accepted) or the version to download (refused, then closed)
//   daemon -> client  E, 256 bytes: the random block B through the handshake key's
//                     encrypting filter
// The receiving key text is B[15..167] (153 bytes), the sending key text
// B[96..238] (143 bytes). The handshake key text itself comes from its stored
// form at each use and is never printed, logged or kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Exceptions.h"

namespace korvex {

KORVEX_DECLARE_EXCEPTION(EqvClientConnect, Exception)

inline constexpr std::size_t HandshakeBlockSize = 256;
inline constexpr std::size_t ReceivingKeyOffset = 15;
inline constexpr std::size_t ReceivingKeyLength = 153;
inline constexpr std::size_t SendingKeyOffset = 96;
inline constexpr std::size_t SendingKeyLength = 143;

// The version a client's first word announces, in 32-bit arithmetic (a word
// that folds below the version offset gives a far-off value).
std::int32_t ClientVersionOfWord(std::uint32_t word);
// A version as operators read it: x div 10 + 1, ".", x mod 10 (20 is "3.0").
std::string ClientVersionForm(std::int32_t version);
bool ClientVersionAccepted(std::int32_t version, std::int32_t minVersion, std::int32_t maxVersion);
// "Wrong version <v> version <min>..<max>", each in its form.
std::string WrongVersionText(std::int32_t version, std::int32_t minVersion, std::int32_t maxVersion);

// B: 256 bytes from the kernel's random source, each 0..254 (255 never
// occurs; draws of 255 are thrown away, which keeps the others uniform).
std::string NewHandshakeBlock();

struct THandshakeKeys {
    std::string Encrypted;     // E, what goes to the client
    std::string ReceivingKey;  // for the frames the client sends
    std::string SendingKey;    // for the frames the daemon sends
};
// E and the two key texts of a block B of 256 bytes.
THandshakeKeys SealHandshakeBlock(const std::string& block);

}  // namespace korvex
