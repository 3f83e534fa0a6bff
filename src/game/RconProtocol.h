// Rcon wire formats as bytes, apart from any socket: what the rcon clients
// (game/Rcon.h) send and how they take the answers apart, and the pieces the
// emulated rcon ports share with them. Offsets count from 0; integers are
// 32-bit little-endian.
//
// Every UDP datagram starts with a header:
//   FF FF FF FF (-1)  out-of-band, one whole packet
//   FE FF FF FF (-2)  one part of a split reply
//
// Out-of-band result datagram (Half-Life, MOHAA, Battlefield answers)
//   0   header FF FF FF FF
//   4   kind, one byte ('l' Half-Life print, 01 MOHAA print); skipped
//   5   payload, to the end of the datagram
//
// Split part
//   0   header FE FF FF FF
//   4   reply id
//   8   part byte: index in the high four bits, count in the low four
//   9   payload of a later part (index > 0), to the end
//       the first part (index 0) instead carries:
//   9   inner header FF FF FF FF
//   13  kind; skipped
//   14  payload, to the end
//
// Half-Life challenge rcon
//   request  FF FF FF FF "challenge rcon" LF
//   answer   FF FF FF FF "challenge rcon " <challenge> LF NUL
//            (a 19-byte prefix; the challenge ends 2 bytes before the end)
//   command  FF FF FF FF "rcon " <challenge> ' ' '"' <password> '"' ' ' <command>
//   reply    result datagrams
//
// MOHAA        FF FF FF FF 02 "rcon " '"' <password> '"' ' ' <command> ' ' NUL
// Battlefield  FF FF FF FF 02 "rcon " '"' <password> '"' ' ' <command> NUL
//              replies: result datagrams (a MOHAA payload begins "print" LF)
//
// Quake engine (Enemy Territory, RtCW, Call of Duty, Quake 3)
//   command  FF FF FF FF "rcon " <password> ' ' <command> NUL
//   reply    FF FF FF FF "print" LF <text>  (a 10-byte prefix)
//
// Source packet (TCP), both directions
//   0   size    bytes after this field: 4 + 4 + body + 1 + second + 1
//   4   id      request id, echoed by the server (-1 answers a wrong password)
//   8   type    3 authenticate, 2 execute (request) / authentication answer,
//               0 command output
//   12  body    text, NUL
//       second  text, NUL (sent empty)
//
// Emulated rcon ports (the server half, at the end)
//   Half-Life, compared lower-cased from byte 4 (bytes 0-3 are not checked)
//   challenge request  .... "challenge rcon" ...
//   command            .... "rcon " <challenge> ' ' <password> ' ' <command>
//                      (password: blanks trimmed, double quotes removed)
//   challenge answer   FF FF FF FF "challenge rcon " <id> LF NUL
//   reply              FF FF FF FF 'l' <line> LF <line> ... <line> NUL NUL
//                      a line goes in while the datagram so far plus the
//                      line stays under 1389 bytes; every datagram takes
//                      at least one line, one longer than 1389 cut there
//   Source requests    packets as above of size 10 (two empty strings) to
//                      82020; any other size is not a packet of this protocol
//
// The functions are pure and thread-safe. Decoders take any bytes and never
// raise; only ReadSourcePacket and ReadSourceRequest pass on what their reader
// raises.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::rcon {

// ---------------------------------------------------------------------------
// Text put into a command

// CR, LF, NUL and ";" end a command on the games' consoles: each becomes a
// blank, so that a text (a say line, a kick reason, a log line, a ban field)
// stays part of the one command it is put into.
inline std::string OneConsoleCommand(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0' || c == ';') c = ' ';
    return text;
}

// ---------------------------------------------------------------------------
// Datagram headers

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::int32_t kHeaderOutOfBand = -1;
inline constexpr std::int32_t kHeaderSplit = -2;
// FF FF FF FF, the out-of-band header as bytes.
std::string_view OutOfBand();

// The first four bytes as a little-endian integer; missing bytes count as 0.
std::uint32_t DatagramHeader(std::string_view datagram);

// ---------------------------------------------------------------------------
// Result datagrams (Half-Life, MOHAA, Battlefield)

inline constexpr std::size_t kOutOfBandPayload = 5;
inline constexpr std::size_t kSplitReplyId = 4;
inline constexpr std::size_t kSplitPartByte = 8;
inline constexpr std::size_t kSplitPayload = 9;
inline constexpr std::size_t kSplitInnerHeader = 9;
inline constexpr std::size_t kSplitFirstPayload = 14;

enum class TResultPart {
    OutOfBand,        // header -1: Payload from byte 5
    SplitPart,        // header -2, a later part (from byte 9) or a whole first part (from byte 14)
    SplitFirstShort,  // header -2, index 0, inner header present, under 14 bytes
    SplitFirstBad,    // header -2, index 0, no inner header in bytes 9 to 12
    SplitTooShort,    // header -2, under 9 bytes: no part byte
    OtherHeader,      // anything else (also a datagram under 4 bytes)
};

struct TResultDatagram {
    TResultPart Part = TResultPart::OtherHeader;
    std::uint32_t Header = 0;
    int Index = 0;        // split parts: the part's index
    std::string Payload;  // OutOfBand and SplitPart only
};

TResultDatagram DecodeResultDatagram(std::string_view datagram);

// ---------------------------------------------------------------------------
// Half-Life challenge rcon

inline constexpr std::size_t kChallengePrefixSize = 19;   // FF FF FF FF "challenge rcon "
inline constexpr std::size_t kChallengeTrailerSize = 2;   // LF NUL

std::string EncodeChallengeRequest();
// The challenge of an answer: more than 21 bytes that begin with the prefix;
// nothing for any other datagram.
std::optional<std::string> DecodeChallenge(std::string_view datagram);
std::string EncodeHalfLifeCommand(std::string_view challenge, std::string_view password, std::string_view command);

// ---------------------------------------------------------------------------
// MOHAA and Battlefield

std::string EncodeMohaaCommand(std::string_view password, std::string_view command);
std::string EncodeBattlefieldCommand(std::string_view password, std::string_view command);

// ---------------------------------------------------------------------------
// Quake engine

inline constexpr std::size_t kQuakePrintPrefixSize = 10;  // FF FF FF FF "print" LF

std::string EncodeQuakeCommand(std::string_view password, std::string_view command);
// The text of a print datagram: more than 10 bytes that begin with the prefix;
// nothing for any other datagram.
std::optional<std::string> DecodeQuakePrint(std::string_view datagram);

// ---------------------------------------------------------------------------
// Source packets

inline constexpr std::size_t kSourceSize = 0;
inline constexpr std::size_t kSourceId = 4;
inline constexpr std::size_t kSourceType = 8;
inline constexpr std::size_t kSourceBody = 12;
inline constexpr std::size_t kSourceHeaderSize = 12;  // size, id, type
inline constexpr std::int32_t kSourceAuth = 3;
inline constexpr std::int32_t kSourceExec = 2;
inline constexpr std::int32_t kSourceAuthAnswer = 2;
inline constexpr std::int32_t kSourceOutput = 0;

struct TSourcePacket {
    std::int32_t Size = 0;
    std::int32_t Id = 0;
    std::int32_t Type = 0;
    std::string Body;
};

// One packet whole, ready for a single write.
std::string EncodeSourcePacket(std::int32_t id, std::int32_t type, std::string_view body,
                               std::string_view second = {});

// Size, id and type from the first 12 bytes (missing bytes count as 0).
TSourcePacket DecodeSourceHeader(std::string_view header);

// How much of a packet with this size field a reader takes after the header:
// Kept bytes for the body, up to the size limit, then Dropped bytes it reads
// and throws away so that the next packet starts at its own size field.
struct TSourceExtent {
    std::size_t Kept = 0;
    std::size_t Dropped = 0;
};
TSourceExtent SourceExtent(std::int32_t size, std::int32_t limit);

// The body from the kept bytes: the text before the first NUL, none when they
// hold no NUL. A packet cut by the limit keeps every byte read instead, so a
// long reply loses its tail, not all of it.
std::string DecodeSourceBody(std::string_view kept, bool cut);

// Reads one packet through read(n), which answers exactly n bytes or raises
// (a time-out, a closed connection); the client's and the port's streams both
// fit. Bytes past the limit are read in pieces and dropped. In two steps for
// a reader that keeps the head when dropping the rest fails: the head (size,
// id, type and the kept body) leaves in `dropped` what is still to drop.
template <class ReadExact>
TSourcePacket ReadSourcePacketHead(ReadExact&& read, std::int32_t limit, std::size_t& dropped) {
    TSourcePacket packet = DecodeSourceHeader(read(kSourceHeaderSize));
    const TSourceExtent extent = SourceExtent(packet.Size, limit);
    if (extent.Kept > 0) packet.Body = DecodeSourceBody(read(extent.Kept), extent.Dropped > 0);
    dropped = extent.Dropped;
    return packet;
}

template <class ReadExact>
void DropSourceBytes(ReadExact&& read, std::size_t count) {
    constexpr std::size_t kDropPiece = 65536;
    for (std::size_t left = count; left > 0;) {
        const std::size_t piece = std::min(left, kDropPiece);
        read(piece);
        left -= piece;
    }
}

template <class ReadExact>
TSourcePacket ReadSourcePacket(ReadExact&& read, std::int32_t limit) {
    std::size_t dropped = 0;
    TSourcePacket packet = ReadSourcePacketHead(read, limit, dropped);
    DropSourceBytes(read, dropped);
    return packet;
}

// ---------------------------------------------------------------------------
// Server half: what an emulated rcon port reads and sends (drawn at the top)

inline constexpr std::size_t kHalfLifeReplyLimit = 1389;
inline constexpr std::size_t kHalfLifeReplyHeaderSize = 5;  // FF FF FF FF 'l'
inline constexpr std::int32_t kSourceRequestMinSize = 10;
inline constexpr std::int32_t kSourceRequestMaxSize = 82020;

enum class THalfLifeRequestKind { Challenge, Command, Other };

struct THalfLifeRequest {
    THalfLifeRequestKind Kind = THalfLifeRequestKind::Other;
    // Command only, all lower-cased.
    std::string Challenge;
    std::string Password;
    std::string Command;
};

// Other for anything that is neither request, and for a command without the
// blanks after its challenge and its password.
THalfLifeRequest DecodeHalfLifeRequest(std::string_view datagram);
std::string EncodeChallengeAnswer(std::string_view id);
// The datagrams of a reply, in order; none for a reply without a non-empty line.
std::vector<std::string> EncodeHalfLifeReply(std::string_view reply);

// Whether a request's size field is one a Source port reads.
bool SourceRequestSizeValid(std::int32_t size);

// Reads one request packet through read(n) as ReadSourcePacket does; nothing
// when the size field is out of range (nothing more is read then: the stream
// is no longer in step and the connection is to be closed).
template <class ReadExact>
std::optional<TSourcePacket> ReadSourceRequest(ReadExact&& read) {
    TSourcePacket packet = DecodeSourceHeader(read(kSourceHeaderSize));
    if (!SourceRequestSizeValid(packet.Size)) return std::nullopt;
    const TSourceExtent extent = SourceExtent(packet.Size, packet.Size);
    if (extent.Kept > 0) packet.Body = DecodeSourceBody(read(extent.Kept), false);
    return packet;
}

}  // namespace korvex::rcon
