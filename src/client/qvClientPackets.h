// Frames and packets of the client protocol, apart from sockets.
//
// Frame, both directions:
//   +--------------------+------------------------------------------------+
//   | N: int32 BE        | N bytes of ciphertext (8-byte ECB blocks)      |
//   +--------------------+------------------------------------------------+
//   The daemon accepts N from 1 to 1,048,576.
//
// Plaintext of a packet (little-endian):
//   +-----------+-------------+--------+-------------------+-------------+
//   | type word | body length | flags  | body (by type)    | 0..7 zeros  |
//   | uint32    | int32       | int32  |                   | (padding)   |
//   +-----------+-------------+--------+-------------------+-------------+
//   type word = EncodePacketType(type); a text is an int32 count and that
//   many bytes (a count below 1 is the empty text, no bytes follow).
//
//   type class            body                                     body length written
//    7   TProcessPacket   ProcessStart ProcessStop FileStart       24 (the body is 48)
//                         FileStop (int32), 2 x 16-byte digest
//    8   TFileListPacket  Count, Count records of 28 bytes         4 + 28 x Count
//   10   TStatusPacket    Mask StatusFlags, ClientText, GameType,  40 + ClientText bytes
//                         FileListText, ConnectionText, Value1..5,
//                         ProcessCount, entries (name length,
//                         uint32 size, flags, name bytes)
//   13   TQVPacket        Width Height Compression Size Method,    28 (the body is 32)
//                         Time (IEEE double), Reserved
//   16   TMessagePacket   Code Param, Text                         Text bytes + 12
//   18   TImagePacket     Offset Count, Count bytes when it        8, + Count with data
//                         carries data (body length - 8 = Count)
//   21   TSearchPacket    Value1 Value2 Options PatternCount,      16 + 4 x PatternCount
//                         PatternCount texts                       + pattern bytes
//
// Every count in a received body is checked against the bytes of the frame:
// a field or a counted part past the end is EPacket "Packet too short", and
// nothing is allocated from a count before that check.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "base/TObject.h"
#include "kez/Streams.h"
#include "platform/DateTime.h"

namespace korvex {

KORVEX_DECLARE_EXCEPTION(EPacket, Exception)

inline constexpr std::int32_t MaxFrameLength = 1 << 20;
// The longest image chunk the daemon asks for in one request.
inline constexpr std::int32_t MaxImageRequest = 8192;

enum : std::int32_t {
    PT_PROCESS = 7,
    PT_FILELIST = 8,
    PT_STATUS = 10,
    PT_QV = 13,
    PT_MESSAGE = 16,
    PT_IMAGE = 18,
    PT_SEARCH = 21,
};

// Message codes, daemon to client.
namespace qvToClient {
inline constexpr std::int32_t Write = 0;
inline constexpr std::int32_t Title = 17;
inline constexpr std::int32_t DownloadVersion = 18;
inline constexpr std::int32_t Closing = 19;
inline constexpr std::int32_t Banner = 20;
inline constexpr std::int32_t BannerUrl = 21;
inline constexpr std::int32_t Ping = 22;
inline constexpr std::int32_t Info = 23;
inline constexpr std::int32_t RemoteReply = 26;
}  // namespace qvToClient

// Message codes, client to daemon (any other code is only logged).
namespace qvFromClient {
inline constexpr std::int32_t GameRunning = 1;
inline constexpr std::int32_t Log = 2;
inline constexpr std::int32_t Scan6 = 6;
inline constexpr std::int32_t Scan7 = 7;
inline constexpr std::int32_t Scan8 = 8;  // its result in Param
inline constexpr std::int32_t Scan10 = 10;
inline constexpr std::int32_t Scan12 = 12;
inline constexpr std::int32_t Scan17 = 17;
inline constexpr std::int32_t ClientId = 15;
inline constexpr std::int32_t VersionText = 16;
inline constexpr std::int32_t Notice = 18;
inline constexpr std::int32_t PingEcho = 22;
inline constexpr std::int32_t SystemId = 24;
inline constexpr std::int32_t RemoteCommand = 26;
}  // namespace qvFromClient

inline constexpr const char* RS_DOWNLOAD_VERSION = "Downloading required client version";
inline constexpr const char* RS_CLOSING_FORCED = "Closing connection (forced)";

class TPacketChannel;

class TCustomPacket : public TObject {
public:
    std::string ClassName() const override { return "TCustomPacket"; }

    // Reads the body; the header has been read already.
    virtual void LoadFromStream(TStream& stream) = 0;
    // Writes the header (scrambled type word, body length, flags). Each class
    // sets its body length, calls this, then writes its body.
    virtual void SaveToStream(TStream& stream);

    // Reads one frame from the connection and answers the new packet. Runs on
    // the connection's own thread; holds the channel's read lock for the whole
    // call. A read time-out keeps the frame's length for the next call.
    static std::unique_ptr<TCustomPacket> ReceivePacket(TPacketChannel& channel);
    // Encrypts the packet as one frame and hands it to the connection's
    // outgoing queue (see TPacketChannel). Any thread; takes the write lock for
    // this one frame only and never writes to a socket itself. Raises
    // ESocketError "Disconnecting connection" on a closing connection.
    void SendPacket(TPacketChannel& channel);

    std::int32_t PacketType = 0;
    std::int32_t BodyLength = 0;
    std::int32_t Flags = 0;

protected:
    explicit TCustomPacket(std::int32_t type) : PacketType(type) {}
};

class TProcessPacket : public TCustomPacket {
public:
    TProcessPacket() : TCustomPacket(PT_PROCESS) {}
    std::string ClassName() const override { return "TProcessPacket"; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    std::int32_t ProcessStart = 0, ProcessStop = 0, FileStart = 0, FileStop = 0;
    std::array<std::uint8_t, 16> ProcessDigest{}, FileDigest{};
};

class TFileListPacket : public TCustomPacket {
public:
    static constexpr std::size_t RecordSize = 28;
    using TRecord = std::array<std::uint8_t, RecordSize>;

    TFileListPacket() : TCustomPacket(PT_FILELIST) {}
    std::string ClassName() const override { return "TFileListPacket"; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    std::vector<TRecord> Records;  // opaque to the daemon
};

// One process entry of a status answer.
class TProcessInfo {
public:
    std::string Name;
    std::uint32_t Size = 0;
    std::int32_t Flags = 0;
};

class TStatusPacket : public TCustomPacket {
public:
    explicit TStatusPacket(std::int32_t mask = 0) : TCustomPacket(PT_STATUS), Mask(mask) {}
    std::string ClassName() const override { return "TStatusPacket"; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    std::int32_t Mask = 0;
    // The body's state bits (the header has Flags of its own).
    std::int32_t StatusFlags = 0;
    std::string ClientText;
    std::int32_t GameType = 0;
    std::string FileListText;
    std::string ConnectionText;
    std::int32_t Value1 = 0, Value2 = 0, Value3 = 0, Value4 = 0, Value5 = 0;
    std::vector<TProcessInfo> Processes;  // empty: ProcessCount 0, no list
};

class TQVPacket : public TCustomPacket {
public:
    TQVPacket();  // stamps Time with the current time
    std::string ClassName() const override { return "TQVPacket"; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    std::int32_t Width = 0, Height = 0, Compression = 0, Size = 0, Method = 0;
    platform::TDateTime Time = 0;
    std::int32_t Reserved = 0;
};

class TMessagePacket : public TCustomPacket {
public:
    TMessagePacket(std::string text = {}, std::int32_t code = 0, std::int32_t param = 0)
        : TCustomPacket(PT_MESSAGE), Code(code), Param(param), Text(std::move(text)) {}
    std::string ClassName() const override { return "TMessagePacket"; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    std::int32_t Code = 0;
    std::int32_t Param = 0;
    std::string Text;
};

class TImagePacket : public TCustomPacket {
public:
    TImagePacket() : TCustomPacket(PT_IMAGE) {}
    std::string ClassName() const override { return "TImagePacket"; }
    void LoadFromStream(TStream& stream) override;
    // A request (no data) asks for at most MaxImageRequest bytes; -1 goes out
    // unchanged.
    void SaveToStream(TStream& stream) override;

    std::int32_t Offset = 0;
    std::int32_t Count = 0;
    bool HasData = false;
    std::string Data;
};

class TSearchPacket : public TCustomPacket {
public:
    TSearchPacket() : TCustomPacket(PT_SEARCH) {}
    std::string ClassName() const override { return "TSearchPacket"; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    std::int32_t Value1 = 0, Value2 = 0;
    std::int32_t Options = 0;  // bit 2 (4): full scan
    std::vector<std::string> Patterns;
};

// A new packet of the class of a received type. Types 14 and 20 raise
// EPacket "Unknown packet from client." and every other unknown type
// "Unknown packet from client".
std::unique_ptr<TCustomPacket> CreatePacketOfType(std::int32_t type);

// The plaintext of one frame (padding included) to its packet: header, then
// body. For tests and fuzzing; the channel does the same while receiving.
std::unique_ptr<TCustomPacket> DecodePacketPlaintext(std::string_view plaintext);
// Header and body as SaveToStream writes them, before padding.
std::string EncodePacketPlaintext(TCustomPacket& packet);

}  // namespace korvex
