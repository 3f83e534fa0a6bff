#include "client/ClientHandshake.h"

#include <cstring>

#include "kez/Cipher.h"
#include "kez/CipherConstants.h"
#include "kez/kezBlowfishEncryptionFilter.h"
#include "platform/Random.h"

namespace korvex {

std::int32_t ClientVersionOfWord(std::uint32_t word) {
    return static_cast<std::int32_t>(255u - DecodeClientVersion(word));
}

std::string ClientVersionForm(std::int32_t version) {
    return std::to_string(version / 10 + 1) + "." + std::to_string(version % 10);
}

bool ClientVersionAccepted(std::int32_t version, std::int32_t minVersion, std::int32_t maxVersion) {
    return version >= 0 && version <= 255 && version >= minVersion && version <= maxVersion;
}

std::string WrongVersionText(std::int32_t version, std::int32_t minVersion, std::int32_t maxVersion) {
    return "Wrong version " + ClientVersionForm(version) + " version " + ClientVersionForm(minVersion) + ".." +
           ClientVersionForm(maxVersion);
}

std::string NewHandshakeBlock() {
    std::string block;
    block.reserve(HandshakeBlockSize);
    unsigned char draw[HandshakeBlockSize];
    while (block.size() < HandshakeBlockSize) {
        platform::SecureRandomBytes(draw, sizeof draw);
        for (unsigned char b : draw)
            if (b != 255 && block.size() < HandshakeBlockSize) block.push_back(static_cast<char>(b));
    }
    std::memset(draw, 0, sizeof draw);
    return block;
}

THandshakeKeys SealHandshakeBlock(const std::string& block) {
    if (block.size() != HandshakeBlockSize) throw EqvClientConnect("Handshake block of the wrong size");
    THandshakeKeys keys;
    {
        std::string keyText = ScrambleString(UnscrambleString(cipher::HandshakeKeyStored));
        TMemoryStream memory;
        {
            TkezFilteredStream sealed(memory, TStreamFilterArray{CreateBlowfishEncryptFilter(keyText)});
            sealed.WriteBuffer(block.data(), static_cast<std::int32_t>(block.size()));
            sealed.Flush();
        }
        std::memset(keyText.data(), 0, keyText.size());
        keys.Encrypted = memory.AsString();
    }
    keys.ReceivingKey = block.substr(ReceivingKeyOffset, ReceivingKeyLength);
    keys.SendingKey = block.substr(SendingKeyOffset, SendingKeyLength);
    return keys;
}

}  // namespace korvex
