// Our own small FTP client for uploads (RFC 959): log-in, binary type,
// directory changes and creation, keep-alives and storing one file per data
// connection, passive (PASV) or active (PORT). Nothing more: no listings, no
// restarts, no TLS. The upload queue fixes the exact command sequence and logs
// connects and disconnects itself, so every command is sent because a caller
// asked for it.
//
// The first half is the wire format, apart from sockets (fuzzed):
//
//   reply      = single / multi
//   single     = code SP text EOL            code: 3 digits, the first 1-5
//   multi      = code "-" text EOL           opens; any lines may follow,
//                *( line EOL )               also ones that start with
//                code SP text EOL            other codes; the same code and
//                                            a blank closes it
//   EOL        = CRLF (a bare LF is taken too)
//   227 reply  = text holding h1,h2,h3,h4,p1,p2 (each 0-255); port p1*256+p2
//   PORT arg   = h1,h2,h3,h4,p1,p2
//
// A line over kFtpMaxReplyLine bytes, a reply over kFtpMaxReplyLines lines,
// replies of more than kFtpMaxReplyLines lines waiting to be read, or more
// than kFtpMaxUnaskedLines lines or kFtpMaxUnaskedBytes bytes that nobody
// asked for is a protocol error: a server cannot make us buffer or read
// without end.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "platform/Socket.h"

namespace korvex::platform {

// A negative reply (4xx, 5xx) or an unexpected one. The message is the
// server's reply (code and text, control characters replaced).
class EFtpError : public Exception {
public:
    EFtpError(int code, std::string message) : Exception(std::move(message)), Code(code) {}
    std::string ClassName() const override { return "EFtpError"; }
    int Code;
};
// The server broke the reply format.
KORVEX_DECLARE_EXCEPTION(EFtpProtocolError, ESocketError)
// An argument that would end the command line early and start another one.
KORVEX_DECLARE_EXCEPTION(EFtpBadArgument, Exception)

inline constexpr std::size_t kFtpMaxReplyLine = 4096;
// How often a wait looks at the owner's stop request.
inline constexpr int kFtpStopPollMs = 50;
inline constexpr std::size_t kFtpMaxReplyLines = 512;
// What a server may say unasked before a command (a late reply, a farewell)
// and be dropped; more is a broken server, not a late one.
inline constexpr std::size_t kFtpMaxUnaskedLines = 512;
inline constexpr std::size_t kFtpMaxUnaskedBytes = 64 * 1024;

struct FtpReply {
    int Code = 0;
    std::vector<std::string> Lines;  // as received, without line ends

    // Code and text on one line for messages and logs: the code, then the
    // text of every line without its "ddd-" or "ddd " prefix, empty texts
    // left out, control characters as "?", at most 512 characters.
    std::string Describe() const;
};

// Splits the bytes of a control connection into replies. Feed raises
// EFtpProtocolError for a first line that is not "ddd", "ddd " or "ddd-",
// for a line over kFtpMaxReplyLine bytes, for a reply over
// kFtpMaxReplyLines lines and for finished replies of more than
// kFtpMaxReplyLines lines in all that wait to be taken; after that the
// parser must not be used again.
class FtpReplyParser {
public:
    void Feed(std::string_view bytes);
    // The oldest complete reply not taken yet.
    std::optional<FtpReply> Take();
    bool HasReply() const { return !FDone.empty(); }
    // A line or reply has begun and is not complete yet.
    bool InReply() const { return !FLine.empty() || FOpen; }
    void Reset();

private:
    void EndLine();
    // Queues FCurrent as a finished reply.
    void Finish();

    std::string FLine;
    FtpReply FCurrent;
    bool FOpen = false;  // a multi-line reply waits for its last line
    std::deque<FtpReply> FDone;
    std::size_t FDoneLines = 0;  // the lines of the replies in FDone
};

struct FtpPassiveAddress {
    std::array<std::uint8_t, 4> Host{};
    std::uint16_t Port = 0;
};

// The first h1,h2,h3,h4,p1,p2 in the text of a 227 reply; nothing when there
// is none, a number is over 255 or the port is 0.
std::optional<FtpPassiveAddress> ParsePasvReply(std::string_view text);

// "h1,h2,h3,h4,p1,p2" for an IPv4 address and port.
std::string FormatPortArgument(const sockaddr_in& address);

// False for a text holding CR, LF or NUL, which would end the command line.
bool IsSafeFtpArgument(std::string_view text);

// Time-outs of one client, in milliseconds; every wait is finite.
struct FtpTimeouts {
    int ConnectMs = 10000;   // control and data connections (also the wait for an active connection)
    int ReplyMs = 30000;     // every reply on the control connection
    int TransferMs = 30000;  // a data connection that takes no byte for this long
    int QuitMs = 2000;       // the farewell reply to QUIT
};

// One control connection and its settings. Not thread-safe: one thread uses
// a client at a time. Every operation raises EFtpError for a refusal (the
// server's reply in the message), EFtpBadArgument for an argument with CR,
// LF or NUL (nothing is sent), ESocketError and its subclasses for the
// network; a reply 421, a closed connection or a broken reply also close the
// client, so Connected answers false and the next Connect starts afresh.
class FtpClient {
public:
    FtpClient(std::string host, int port, std::string user, std::string password, bool passive,
              FtpTimeouts timeouts = {});
    ~FtpClient();  // closes without QUIT
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Connects, reads the greeting, logs in (USER, PASS unless the server
    // needs none) and switches to binary ("TYPE I"). On failure the
    // connection is closed again and the error raised.
    void Connect();
    // False once the server closed the connection (an idle time-out's 421
    // included) or, with unasked bytes waiting, once the owner asked to stop;
    // a reply the server sent unasked is read and dropped here. A server
    // that sends more unasked than kFtpMaxUnaskedLines lines or
    // kFtpMaxUnaskedBytes bytes in one connection is closed and
    // EFtpProtocolError raised (here and before every command).
    bool Connected();
    // QUIT (its reply awaited at most QuitMs), then close. Raises nothing.
    void Disconnect();

    void ChangeDir(const std::string& directory);  // CWD
    void MakeDir(const std::string& directory);    // MKD
    void Noop();                                   // NOOP
    // Sends the local file's bytes as they are under remoteName (STOR) over
    // one data connection. The local file is opened first: a file that cannot
    // be read raises EFOpenError and sends nothing.
    void Store(const std::string& localFile, const std::string& remoteName);

    // One command and its reply, which must be of class 2 (or `expected`'s
    // first digit); anything else raises EFtpError.
    FtpReply Command(const std::string& verb, const std::string& argument = {}, int expected = 2);

    bool Passive() const { return FPassive; }
    // Data connections from any address but the server's, refused in
    // active mode since the client was created.
    int RefusedDataPeers() const { return FRefusedDataPeers; }

    // The owner's stop request: once set, a wait for a reply, a data
    // connection or the data connection's room ends within kFtpStopPollMs,
    // and so does the reading of unasked replies, closing the connection and
    // raising ESocketError. Set before use.
    void SetStop(std::shared_ptr<const std::atomic<bool>> stop) { FStop = std::move(stop); }

private:
    enum class Received { Data, Nothing, Closed };

    void Send(const std::string& verb, const std::string& argument);
    // One read of the control connection into the parser; `bytes` gets the
    // count read.
    Received Receive(std::size_t* bytes = nullptr);
    FtpReply ReadReply(int timeoutMs);
    void DropUnaskedReplies();
    void CloseControl();
    SocketFd OpenPassiveData();
    SocketFd ListenForData();
    SocketFd AcceptData(const SocketFd& listener);
    void SendFile(int fileFd, const SocketFd& data);
    [[noreturn]] void Closed(const std::string& why);

    std::string FHost;
    int FPort;
    std::string FUser;
    std::string FPassword;
    bool FPassive;
    FtpTimeouts FTimeouts;

    // WaitFor in slices that look at FStop.
    WaitResult Wait(int fd, short events, int timeoutMs);
    // Closes and raises ESocketError once FStop is set.
    void CheckStop();

    std::shared_ptr<const std::atomic<bool>> FStop;
    SocketFd FControl;
    sockaddr_in FServer{};  // the control connection's peer
    sockaddr_in FLocal{};   // and its local end
    FtpReplyParser FParser;
    // What the server said unasked on this connection so far.
    std::size_t FUnaskedLines = 0;
    std::size_t FUnaskedBytes = 0;
    int FRefusedDataPeers = 0;
};

}  // namespace korvex::platform
