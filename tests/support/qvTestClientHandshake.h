// The client's steps of the connection handshake, as pure functions:
//   client -> daemon  version word (big-endian 32-bit)
//   daemon -> client  the client's version back (accepted), or the version to
//                     download, after which the daemon closes (refused)
//   daemon -> client  256 bytes E: the random block B run through DecryptBlock
//                     under the handshake key text
// The client recovers B with EncryptBlock and cuts the two key texts from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qvTestClientPackets.h"

namespace korvex::testclient {

inline constexpr std::size_t HandshakeBlockSize = 256;
inline constexpr std::size_t HandshakeKeyLength = 48;

// Where the two key texts lie in B (0-based offsets).
inline constexpr std::size_t DaemonReceiveKeyOffset = 15;
inline constexpr std::size_t DaemonReceiveKeyLength = 153;  // B[15..167]
inline constexpr std::size_t DaemonSendKeyOffset = 96;
inline constexpr std::size_t DaemonSendKeyLength = 143;  // B[96..238]

struct HandshakeKeys {
    std::string Block;             // B, 256 bytes
    std::string DaemonReceiveKey;  // the client encrypts its frames for this one
    std::string DaemonSendKey;     // the daemon encrypts its frames with this one

    ClientCipherSession MakeSession() const { return ClientCipherSession(DaemonReceiveKey, DaemonSendKey); }
};

// The key text of the handshake, derived from the stored form that the daemon
// and the client program share (kez/CipherConstants.h).
std::string_view DefaultHandshakeKey();

// The four bytes a client of `version` opens the connection with. Throws
// EClientProtocol when no version word yields that version.
std::string VersionHello(std::int32_t version, std::uint16_t high = 0);

// B from the 256 bytes E. Throws EClientProtocol when E is not 256 bytes.
std::string RecoverHandshakeBlock(std::string_view encrypted, std::string_view handshakeKeyText);
// The two key texts of a block B.
HandshakeKeys KeysFromBlock(std::string_view block);
inline HandshakeKeys KeysFromEncryptedBlock(std::string_view encrypted, std::string_view handshakeKeyText) {
    return KeysFromBlock(RecoverHandshakeBlock(encrypted, handshakeKeyText));
}

// The daemon's transform of B into E, for stand-in daemons in tests.
std::string SealHandshakeBlockAsDaemon(std::string_view block, std::string_view handshakeKeyText);

// A version number as the daemon prints it: x div 10 + 1, ".", x mod 10
// (20 reads "3.0", 19 reads "2.9").
std::string FormatClientVersion(std::int32_t version);
// The daemon's refusal text for a version outside min..max.
std::string WrongVersionMessage(std::int32_t version, std::int32_t minVersion, std::int32_t maxVersion);

}  // namespace korvex::testclient
