// Packets and frames of the client protocol as the client program builds and
// reads them. A frame is a big-endian 32-bit ciphertext length followed by the
// ciphertext; the plaintext is a header (scrambled type word, body length,
// flags; little-endian) and the body, zero-padded to a multiple of 8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qvTestClientCipher.h"

namespace korvex::testclient {

inline constexpr int ProcessPacketType = 7;
inline constexpr int FileListPacketType = 8;
inline constexpr int StatusPacketType = 10;
inline constexpr int QVPacketType = 13;
inline constexpr int MessagePacketType = 16;
inline constexpr int ImagePacketType = 18;
inline constexpr int SearchPacketType = 21;

// The daemon refuses frames longer than this.
inline constexpr std::int32_t MaxFrameLength = 1 << 20;
// Longest chunk the daemon asks for in one image request.
inline constexpr std::int32_t MaxImageChunk = 8192;

// Message codes the daemon sends.
namespace toclient {
inline constexpr std::int32_t Console = 0;
inline constexpr std::int32_t Title = 17;
inline constexpr std::int32_t DownloadVersion = 18;
inline constexpr std::int32_t Closing = 19;
inline constexpr std::int32_t Banner = 20;
inline constexpr std::int32_t BannerLink = 21;
inline constexpr std::int32_t Ping = 22;
inline constexpr std::int32_t InfoLine = 23;
inline constexpr std::int32_t RemoteReply = 26;
}  // namespace toclient

// Message codes the client sends.
namespace todaemon {
inline constexpr std::int32_t GameRunning = 1;
inline constexpr std::int32_t ClientLog = 2;
inline constexpr std::int32_t ScanResult6 = 6;
inline constexpr std::int32_t ScanResult7 = 7;
inline constexpr std::int32_t ScanResult8 = 8;  // result in Param
inline constexpr std::int32_t ScanResult10 = 10;
inline constexpr std::int32_t ScanResult12 = 12;
inline constexpr std::int32_t ScanResult17 = 17;
inline constexpr std::int32_t ClientId = 15;
inline constexpr std::int32_t ClientVersionText = 16;
inline constexpr std::int32_t Notice = 18;
inline constexpr std::int32_t PingEcho = 22;
inline constexpr std::int32_t SystemId = 24;  // text through ScrambleSystemId
inline constexpr std::int32_t RemoteCommand = 26;
}  // namespace todaemon

using Digest = std::array<std::uint8_t, 16>;

struct ProcessPacket {
    std::int32_t ProcessStart = 0, ProcessStop = 0, FileStart = 0, FileStop = 0;
    Digest ProcessDigest{}, FileDigest{};

    bool operator==(const ProcessPacket&) const = default;
};

struct FileListPacket {
    std::vector<std::array<std::uint8_t, 28>> Records;

    bool operator==(const FileListPacket&) const = default;
};

struct ProcessEntry {
    std::string Name;
    std::uint32_t Size = 0;
    std::int32_t ProcessFlags = 0;

    bool operator==(const ProcessEntry&) const = default;
};

struct StatusPacket {
    std::int32_t Mask = 0, Flags = 0;
    std::string ClientText;
    std::int32_t GameType = 0;
    std::string FileListText, ConnectionText;
    std::array<std::int32_t, 5> Values{};
    std::vector<ProcessEntry> Processes;

    bool operator==(const StatusPacket&) const = default;
};

struct QVPacket {
    std::int32_t Width = 0, Height = 0, Compression = 0, Size = 0, Method = 0;
    double Time = 0;  // days since 1899-12-30
    std::int32_t Reserved = 0;

    bool operator==(const QVPacket&) const = default;
};

struct MessagePacket {
    std::int32_t Code = 0, Param = 0;
    std::string Text;

    bool operator==(const MessagePacket&) const = default;
};

struct ImagePacket {
    std::int32_t Offset = 0, Count = 0;
    // Present when the packet carries data; its bytes are written as they are.
    std::optional<std::string> Data;

    static ImagePacket Chunk(std::int32_t offset, std::string data) {
        auto count = static_cast<std::int32_t>(data.size());
        return ImagePacket{offset, count, std::move(data)};
    }

    bool operator==(const ImagePacket&) const = default;
};

struct SearchPacket {
    std::int32_t Value1 = 0, Value2 = 0, Options = 0;
    std::vector<std::string> Patterns;

    bool operator==(const SearchPacket&) const = default;
};

using PacketBody =
    std::variant<ProcessPacket, FileListPacket, StatusPacket, QVPacket, MessagePacket, ImagePacket, SearchPacket>;

struct Packet {
    std::uint32_t TypeWord = 0;
    int Type = 0;  // DecodePacketType of TypeWord
    std::int32_t BodyLength = 0;
    std::int32_t Flags = 0;
    PacketBody Body;
    std::size_t Padding = 0;  // zero bytes after the body

    template <typename T>
    const T& As() const {
        if (auto* p = std::get_if<T>(&Body)) return *p;
        throw EClientProtocol("Packet of type " + std::to_string(Type) + " holds another body");
    }
    template <typename T>
    bool Is() const { return std::holds_alternative<T>(Body); }
};

int PacketTypeOf(const PacketBody& body);
// The body length field a sender's packet class writes for this body.
std::int32_t BodyLengthFor(const PacketBody& body);

// Body bytes only, fields in wire order.
std::string EncodeBody(const PacketBody& body);
// Header and body with every field given (for malformed packets).
std::string EncodeRawPlaintext(std::uint32_t typeWord, std::int32_t bodyLength, std::int32_t flags,
                               std::string_view body);
// A well-formed plaintext: a fresh scrambled type word, the class's body length.
std::string EncodePlaintext(const PacketBody& body, std::int32_t flags = 0);

// Reads a plaintext (as decrypted, padding included). Throws EClientProtocol on
// a type without a packet class, a truncated body, or anything but 0..7 zero
// bytes after the body.
Packet DecodePlaintext(std::string_view plaintext);

// Little- and big-endian integers.
void AppendInt32LE(std::string& out, std::int32_t value);
void AppendInt32BE(std::string& out, std::int32_t value);
std::string Int32BE(std::int32_t value);
std::int32_t ReadInt32BE(std::string_view fourBytes);

// Length prefix (big-endian) followed by the ciphertext.
std::string MakeFrame(std::string_view ciphertext);

// The two ciphers of one connection, seen from the client: frames to the daemon
// go through DecryptBlock under the daemon's receiving key, frames from it are
// read with EncryptBlock under the daemon's sending key.
class ClientCipherSession {
public:
    ClientCipherSession(std::string_view daemonReceiveKey, std::string_view daemonSendKey);

    // Client to daemon: plaintext to a whole frame (length prefix included).
    std::string SealFrame(std::string_view plaintext) const;
    std::string SealPacket(const PacketBody& body, std::int32_t flags = 0) const;
    // Daemon to client: a frame's ciphertext (without the length) to plaintext.
    std::string OpenCiphertext(std::string_view ciphertext) const;
    Packet OpenPacket(std::string_view ciphertext) const;

    // The daemon's side of the same keys, for a stand-in daemon in tests.
    std::string DaemonSealFrame(std::string_view plaintext) const;
    std::string DaemonOpenCiphertext(std::string_view ciphertext) const;

private:
    BlowfishVariant toDaemon_;    // keyed by the daemon's receiving key text
    BlowfishVariant fromDaemon_;  // keyed by the daemon's sending key text
};

}  // namespace korvex::testclient
