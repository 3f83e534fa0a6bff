#include "platform/Ftp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace korvex::platform {

// ---------------------------------------------------------------- the codec

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The code of a line that starts a reply ("ddd", "ddd " or "ddd-"), else 0.
int LeadingCode(std::string_view line) {
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !IsDigit(line[1]) || !IsDigit(line[2])) return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// A line that closes a multi-line reply of `code`: the same digits, then a
// blank or nothing.
bool ClosesReply(std::string_view line, int code) {
    return LeadingCode(line) == code && (line.size() == 3 || line[3] == ' ');
}

constexpr std::size_t kMaxDescription = 512;

// Appends text with control characters as "?": a reply must not start a new
// line in a log.
void AppendPrintable(std::string& out, std::string_view text) {
    for (char c : text) out += (static_cast<unsigned char>(c) < 32 || c == 127) ? '?' : c;
    if (out.size() > kMaxDescription) out.resize(kMaxDescription);
}

[[noreturn]] void LineTooLong() {
    throw EFtpProtocolError("FTP reply line longer than " + std::to_string(kFtpMaxReplyLine) + " bytes");
}

}  // namespace

std::string FtpReply::Describe() const {
    std::string out = std::to_string(Code);
    for (const std::string& line : Lines) {
        std::string_view text = line;
        if (LeadingCode(text) == Code) text.remove_prefix(text.size() > 3 ? 4 : 3);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        if (text.empty()) continue;
        out += ' ';
        AppendPrintable(out, text);
    }
    return out;
}

void FtpReplyParser::Feed(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            EndLine();
            continue;
        }
        // One byte more for the carriage return of the line end.
        if (FLine.size() > kFtpMaxReplyLine) LineTooLong();
        FLine.push_back(c);
    }
}

void FtpReplyParser::EndLine() {
    std::string line = std::move(FLine);
    FLine.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kFtpMaxReplyLine) LineTooLong();
    if (!FOpen) {
        // Stray blank lines between replies carry nothing; skip them.
        if (line.empty()) return;
        int code = LeadingCode(line);
        if (code == 0) {
            std::string message = "Not an FTP reply: \"";
            AppendPrintable(message, line);
            throw EFtpProtocolError(message + "\"");
        }
        FCurrent = FtpReply{code, {std::move(line)}};
        FOpen = FCurrent.Lines[0].size() > 3 && FCurrent.Lines[0][3] == '-';
        if (!FOpen) Finish();
        return;
    }
    if (FCurrent.Lines.size() >= kFtpMaxReplyLines) {
        throw EFtpProtocolError("FTP reply longer than " + std::to_string(kFtpMaxReplyLines) + " lines");
    }
    bool last = ClosesReply(line, FCurrent.Code);
    FCurrent.Lines.push_back(std::move(line));
    if (last) {
        FOpen = false;
        Finish();
    }
}

void FtpReplyParser::Finish() {
    // One reply of the most lines allowed always fits; a server that keeps
    // replying faster than it is read does not.
    if (FDoneLines + FCurrent.Lines.size() > kFtpMaxReplyLines) {
        throw EFtpProtocolError("More than " + std::to_string(kFtpMaxReplyLines) +
                                " lines of FTP replies waiting to be read");
    }
    FDoneLines += FCurrent.Lines.size();
    FDone.push_back(std::move(FCurrent));
}

std::optional<FtpReply> FtpReplyParser::Take() {
    if (FDone.empty()) return std::nullopt;
    FtpReply reply = std::move(FDone.front());
    FDone.pop_front();
    FDoneLines -= reply.Lines.size();
    return reply;
}

void FtpReplyParser::Reset() {
    FLine.clear();
    FCurrent = {};
    FOpen = false;
    FDone.clear();
    FDoneLines = 0;
}

std::optional<FtpPassiveAddress> ParsePasvReply(std::string_view text) {
    for (std::size_t start = 0; start < text.size(); ++start) {
        if (!IsDigit(text[start]) || (start > 0 && IsDigit(text[start - 1]))) continue;
        unsigned values[6] = {};
        std::size_t i = start;
        int read = 0;
        for (; read < 6; ++read) {
            std::size_t digits = 0;
            unsigned value = 0;
            while (i < text.size() && IsDigit(text[i]) && digits < 4) {
                value = value * 10 + static_cast<unsigned>(text[i] - '0');
                ++i;
                ++digits;
            }
            if (digits == 0 || digits > 3) break;
            values[read] = value;
            if (read < 5) {
                if (i >= text.size() || text[i] != ',') break;
                ++i;
            }
        }
        if (read < 6) continue;
        if (i < text.size() && IsDigit(text[i])) continue;
        FtpPassiveAddress address;
        for (int k = 0; k < 6; ++k)
            if (values[k] > 255) return std::nullopt;
        for (int k = 0; k < 4; ++k) address.Host[k] = static_cast<std::uint8_t>(values[k]);
        address.Port = static_cast<std::uint16_t>(values[4] * 256 + values[5]);
        if (address.Port == 0) return std::nullopt;
        return address;
    }
    return std::nullopt;
}

std::string FormatPortArgument(const sockaddr_in& address) {
    std::uint32_t ip = ntohl(address.sin_addr.s_addr);
    std::uint16_t port = ntohs(address.sin_port);
    return std::to_string(ip >> 24) + "," + std::to_string((ip >> 16) & 255) + "," + std::to_string((ip >> 8) & 255) +
           "," + std::to_string(ip & 255) + "," + std::to_string(port >> 8) + "," + std::to_string(port & 255);
}

bool IsSafeFtpArgument(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// --------------------------------------------------------------- the client

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return rest > 0 ? static_cast<int>(rest) : 0;
}

Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

sockaddr_in LocalAddress(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw ESocketError("Could not read a socket's address: " + ErrorText(errno));
    }
    return address;
}

// Owns the descriptor of the local file being sent.
struct FileFd {
    explicit FileFd(int fd) : Fd(fd) {}
    ~FileFd() {
        if (Fd >= 0) ::close(Fd);
    }
    FileFd(const FileFd&) = delete;
    FileFd& operator=(const FileFd&) = delete;
    int Fd;
};

[[noreturn]] void CannotOpen(const std::string& name, const std::string& why) {
    throw EFOpenError("Cannot open file \"" + name + "\". " + why);
}

}  // namespace

FtpClient::FtpClient(std::string host, int port, std::string user, std::string password, bool passive,
                     FtpTimeouts timeouts)
    : FHost(std::move(host)),
      FPort(port),
      FUser(std::move(user)),
      FPassword(std::move(password)),
      FPassive(passive),
      FTimeouts(timeouts) {}

FtpClient::~FtpClient() { CloseControl(); }

void FtpClient::CloseControl() {
    if (FControl.Valid()) ::shutdown(FControl.Get(), SHUT_RDWR);
    FControl.Reset();
    FParser.Reset();
    FUnaskedLines = FUnaskedBytes = 0;
}

void FtpClient::Closed(const std::string& why) {
    CloseControl();
    throw EConnectionClosed(why);
}

void FtpClient::Connect() {
    CloseControl();
    // Checked before anything is sent, so that no half of a log-in goes out.
    if (!IsSafeFtpArgument(FUser) || !IsSafeFtpArgument(FPassword)) {
        throw EFtpBadArgument("CR, LF or NUL in the FTP user name or password");
    }
    FServer = MakeAddress(FHost, FPort);
    FControl = ConnectWithin(FServer, FTimeouts.ConnectMs);
    try {
        FLocal = LocalAddress(FControl.Get());
        FtpReply greeting = ReadReply(FTimeouts.ReplyMs);
        // "120 ready in nnn minutes" comes before the real greeting.
        if (greeting.Code / 100 == 1) greeting = ReadReply(FTimeouts.ReplyMs);
        if (greeting.Code / 100 != 2) throw EFtpError(greeting.Code, greeting.Describe());
        FtpReply user = Command("USER", FUser, 0);
        if (user.Code == 331) {
            Command("PASS", FPassword);
        } else if (user.Code / 100 != 2) {
            throw EFtpError(user.Code, user.Describe());
        }
        Command("TYPE", "I");
    } catch (...) {
        CloseControl();
        throw;
    }
}

bool FtpClient::Connected() {
    if (!FControl.Valid()) return false;
    try {
        DropUnaskedReplies();
    } catch (const EFtpProtocolError&) {
        throw;  // a broken server is news for the log, not only "not connected"
    } catch (const Exception&) {
        // The server closed or said it closes, or we are stopping: not
        // connected is the answer, and the next Connect reports whatever is
        // wrong.
        return false;
    }
    return FControl.Valid();
}

void FtpClient::Disconnect() {
    if (!FControl.Valid()) return;
    try {
        Send("QUIT", {});
        ReadReply(FTimeouts.QuitMs);
    } catch (const Exception&) {
        // A server that is gone or slow to say goodbye is closed all the same.
    }
    CloseControl();
}

void FtpClient::DropUnaskedReplies() {
    // A server speaks unasked only to say that it closes (421 after an idle
    // time-out); anything else left over is stale and dropped, up to a bound
    // for the connection: a server that keeps talking is broken, and would
    // keep us reading.
    bool peerClosed = false;
    for (;;) {
        while (auto reply = FParser.Take()) {
            if (reply->Code == 421) {
                CloseControl();
                throw EFtpError(reply->Code, reply->Describe());
            }
            FUnaskedLines += reply->Lines.size();
        }
        if (FUnaskedLines > kFtpMaxUnaskedLines || FUnaskedBytes > kFtpMaxUnaskedBytes) {
            CloseControl();
            throw EFtpProtocolError("The FTP server sent more than " + std::to_string(kFtpMaxUnaskedLines) +
                                    " lines or " + std::to_string(kFtpMaxUnaskedBytes) + " bytes unasked");
        }
        if (peerClosed || !FControl.Valid() || WaitFor(FControl.Get(), POLLIN, 0) != WaitResult::Ready) break;
        CheckStop();
        std::size_t got = 0;
        const Received received = Receive(&got);
        FUnaskedBytes += got;
        if (received == Received::Nothing) break;
        peerClosed = received == Received::Closed;
    }
    if (peerClosed) Closed("The FTP server closed the connection");
}

void FtpClient::Send(const std::string& verb, const std::string& argument) {
    if (!IsSafeFtpArgument(argument)) throw EFtpBadArgument("CR, LF or NUL in the argument of " + verb);
    if (!FControl.Valid()) throw EConnectionClosed("Not connected to the FTP server");
    DropUnaskedReplies();
    const std::string line = argument.empty() ? verb + "\r\n" : verb + " " + argument + "\r\n";
    try {
        SendAll(FControl.Get(), line, FTimeouts.ReplyMs, "the FTP server " + AddressText(FServer));
    } catch (const ESocketError&) {
        CloseControl();  // half a command may have gone out
        throw;
    }
}

FtpClient::Received FtpClient::Receive(std::size_t* bytes) {
    char chunk[4096];
    ssize_t got = ::recv(FControl.Get(), chunk, sizeof chunk, 0);
    if (got > 0) {
        if (bytes) *bytes = static_cast<std::size_t>(got);
        try {
            FParser.Feed(std::string_view(chunk, static_cast<std::size_t>(got)));
        } catch (const EFtpProtocolError&) {
            CloseControl();
            throw;
        }
        return Received::Data;
    }
    if (got == 0 || errno == ECONNRESET) return Received::Closed;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return Received::Nothing;
    const int error = errno;
    CloseControl();
    throw ESocketError("Could not read from the FTP server: " + ErrorText(error));
}

void FtpClient::CheckStop() {
    if (FStop && FStop->load()) {
        CloseControl();
        throw ESocketError("The FTP exchange was stopped");
    }
}

WaitResult FtpClient::Wait(int fd, short events, int timeoutMs) {
    if (!FStop) return WaitFor(fd, events, timeoutMs);
    const auto deadline = After(timeoutMs);
    for (;;) {
        CheckStop();
        const int left = MsLeft(deadline);
        const WaitResult result = WaitFor(fd, events, left < kFtpStopPollMs ? left : kFtpStopPollMs);
        if (result != WaitResult::TimedOut || left <= kFtpStopPollMs) return result;
    }
}

FtpReply FtpClient::ReadReply(int timeoutMs) {
    const auto deadline = After(timeoutMs);
    while (!FParser.HasReply()) {
        if (!FControl.Valid()) throw EConnectionClosed("Not connected to the FTP server");
        if (Wait(FControl.Get(), POLLIN, MsLeft(deadline)) == WaitResult::TimedOut) {
            // A late reply would be taken for the answer to the next command.
            CloseControl();
            throw EReadTimeout("No reply from the FTP server within " + std::to_string(timeoutMs) + " ms");
        }
        if (Receive() == Received::Closed) Closed("The FTP server closed the connection");
    }
    FtpReply reply = *FParser.Take();
    if (reply.Code == 421) {
        CloseControl();
        throw EFtpError(reply.Code, reply.Describe());
    }
    return reply;
}

FtpReply FtpClient::Command(const std::string& verb, const std::string& argument, int expected) {
    Send(verb, argument);
    FtpReply reply = ReadReply(FTimeouts.ReplyMs);
    if (expected != 0 && reply.Code / 100 != expected) throw EFtpError(reply.Code, reply.Describe());
    return reply;
}

void FtpClient::ChangeDir(const std::string& directory) { Command("CWD", directory); }

void FtpClient::MakeDir(const std::string& directory) { Command("MKD", directory); }

void FtpClient::Noop() { Command("NOOP"); }

SocketFd FtpClient::OpenPassiveData() {
    FtpReply reply = Command("PASV");
    std::string text;
    for (const std::string& line : reply.Lines) text += line + "\n";
    auto address = ParsePasvReply(text);
    if (reply.Code != 227 || !address) throw EFtpProtocolError("No passive address in \"" + reply.Describe() + "\"");
    // The address in the reply is the server's to choose and could point us
    // anywhere; the data connection goes to the host we logged in to.
    sockaddr_in target = FServer;
    target.sin_port = htons(address->Port);
    return ConnectWithin(target, FTimeouts.ConnectMs);
}

SocketFd FtpClient::ListenForData() {
    SocketFd listener = OpenSocket(SOCK_STREAM | SOCK_NONBLOCK);
    sockaddr_in address = FLocal;
    address.sin_port = 0;
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), 4) != 0) {
        throw ESocketError("Could not listen for the FTP data connection: " + ErrorText(errno));
    }
    Command("PORT", FormatPortArgument(LocalAddress(listener.Get())));
    return listener;
}

SocketFd FtpClient::AcceptData(const SocketFd& listener) {
    const auto deadline = After(FTimeouts.ConnectMs);
    for (;;) {
        if (Wait(listener.Get(), POLLIN, MsLeft(deadline)) == WaitResult::TimedOut) {
            // The server may still answer for this transfer; start afresh.
            CloseControl();
            throw ESocketError("No data connection from the FTP server within " +
                               std::to_string(FTimeouts.ConnectMs) + " ms");
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
            throw ESocketError("Could not accept the FTP data connection: " + ErrorText(errno));
        }
        SocketFd data(fd);
        // Only the server may hand us the data; anyone else who found the
        // port is turned away.
        if (peer.sin_addr.s_addr == FServer.sin_addr.s_addr) return data;
        ++FRefusedDataPeers;
    }
}

void FtpClient::SendFile(int fileFd, const SocketFd& data) {
    for (;;) {
        ssize_t sent = ::sendfile(data.Get(), fileFd, nullptr, 1 << 24);
        if (sent > 0) continue;
        if (sent == 0) return;  // the end of the file
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EINVAL || error == ENOSYS) break;  // a file system sendfile cannot read: copy
        if (error == EPIPE || error == ECONNRESET) throw EConnectionClosed("The FTP server closed the data connection");
        if (error != EAGAIN && error != EWOULDBLOCK) throw ESocketError("Could not send file data: " + ErrorText(error));
        if (Wait(data.Get(), POLLOUT, FTimeouts.TransferMs) == WaitResult::TimedOut) {
            throw EReadTimeout("The FTP data connection took nothing for " + std::to_string(FTimeouts.TransferMs) +
                               " ms");
        }
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fileFd, buffer, sizeof buffer);
        if (got == 0) return;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EReadError("Could not read the file to upload: " + ErrorText(errno));
        }
        SendAll(data.Get(), std::string_view(buffer, static_cast<std::size_t>(got)), FTimeouts.TransferMs,
                "the FTP data connection");
    }
}

void FtpClient::Store(const std::string& localFile, const std::string& remoteName) {
    if (!IsSafeFtpArgument(remoteName)) throw EFtpBadArgument("CR, LF or NUL in the argument of STOR");
    // Non-blocking, so that a FIFO does not wait for a writer; anything but a
    // plain file (a FIFO, a device such as /dev/zero) would never end.
    FileFd file(::open(localFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Fd < 0) CannotOpen(localFile, ErrorText(errno));
    struct stat info {};
    if (::fstat(file.Fd, &info) != 0) CannotOpen(localFile, ErrorText(errno));
    if (!S_ISREG(info.st_mode)) CannotOpen(localFile, S_ISDIR(info.st_mode) ? "Is a directory" : "Not a regular file");
    if (!FControl.Valid()) throw EConnectionClosed("Not connected to the FTP server");

    SocketFd data;
    if (FPassive) {
        data = OpenPassiveData();
        Command("STOR", remoteName, 1);
    } else {
        SocketFd listener = ListenForData();
        Command("STOR", remoteName, 1);
        data = AcceptData(listener);
    }

    std::string broken;
    try {
        SendFile(file.Fd, data);
    } catch (const Exception& e) {
        broken = e.Message;  // the server's reply below usually says more
    }
    data.Reset();  // the end of the data connection is the end of the file
    FtpReply done;
    try {
        done = ReadReply(FTimeouts.ReplyMs);
    } catch (const ESocketError&) {
        if (!broken.empty()) throw ESocketError(broken);
        throw;
    }
    if (done.Code / 100 != 2) throw EFtpError(done.Code, done.Describe());
    // The server took a shortened file for a whole one.
    if (!broken.empty()) throw ESocketError(broken);
}

}  // namespace korvex::platform
