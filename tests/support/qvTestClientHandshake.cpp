#include "qvTestClientHandshake.h"

#include "kez/CipherConstants.h"

namespace korvex::testclient {

std::string_view DefaultHandshakeKey() {
    static const std::string key = HandshakeKeyFromStored(cipher::HandshakeKeyStored);
    return key;
}

std::string VersionHello(std::int32_t version, std::uint16_t high) {
    const auto word = EncodeClientVersion(version, high);
    if (!word) throw EClientProtocol("No version word gives version " + std::to_string(version));
    return Int32BE(static_cast<std::int32_t>(*word));
}

std::string RecoverHandshakeBlock(std::string_view encrypted, std::string_view handshakeKeyText) {
    if (encrypted.size() != HandshakeBlockSize)
        throw EClientProtocol("Handshake block has " + std::to_string(encrypted.size()) + " bytes, not 256");
    return TransformPadded(BlowfishVariant(handshakeKeyText), BlockTransform::Encrypt, encrypted);
}

HandshakeKeys KeysFromBlock(std::string_view block) {
    if (block.size() != HandshakeBlockSize)
        throw EClientProtocol("Handshake block has " + std::to_string(block.size()) + " bytes, not 256");
    HandshakeKeys keys;
    keys.Block = std::string(block);
    keys.DaemonReceiveKey = std::string(block.substr(DaemonReceiveKeyOffset, DaemonReceiveKeyLength));
    keys.DaemonSendKey = std::string(block.substr(DaemonSendKeyOffset, DaemonSendKeyLength));
    return keys;
}

std::string SealHandshakeBlockAsDaemon(std::string_view block, std::string_view handshakeKeyText) {
    return TransformPadded(BlowfishVariant(handshakeKeyText), BlockTransform::Decrypt, block);
}

std::string FormatClientVersion(std::int32_t version) {
    return std::to_string(version / 10 + 1) + "." + std::to_string(version % 10);
}

std::string WrongVersionMessage(std::int32_t version, std::int32_t minVersion, std::int32_t maxVersion) {
    return "Wrong version " + FormatClientVersion(version) + " version " + FormatClientVersion(minVersion) + ".." +
           FormatClientVersion(maxVersion);
}

}  // namespace korvex::testclient
