// A TCP client connection: connect with a time-out, write whole buffers, read
// exact byte counts with a read time-out. Bytes that arrived before a read timed
// out stay buffered for the next read. Our stand-in for the socket library's
// TCP client.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Socket.h"

namespace korvex::platform {

class TcpClient {
public:
    TcpClient() = default;

    // Resolves host and connects within timeoutMs, from the local address
    // sourceIp when one is given. Raises ESocketError when a name does not
    // resolve, the peer refuses or the time runs out.
    void Connect(const std::string& host, int port, int timeoutMs, const std::string& sourceIp = {});
    void Disconnect();
    bool Connected() const { return FSocket.Valid(); }

    // Every read (and every write that has to wait) gives up after this many
    // milliseconds; negative waits without end.
    void SetReadTimeout(int ms) { FReadTimeoutMs = ms; }
    int ReadTimeout() const { return FReadTimeoutMs; }

    // Writes every byte. Raises EConnectionClosed when the peer has gone,
    // EReadTimeout when it takes nothing for a read time-out, ESocketError else.
    void Write(const std::string& data);

    // Reads exactly count bytes within one read time-out. Raises EReadTimeout
    // (the bytes read so far stay buffered), EConnectionClosed when the peer
    // closed first, ESocketError on other failures.
    std::string ReadExact(std::size_t count);

    // Reads and drops count bytes, each piece within one read time-out.
    void Skip(std::size_t count);

private:
    void Fill(std::size_t wanted, int timeoutMs);
    void RequireConnected() const;

    SocketFd FSocket;
    std::string FPeerText;
    std::string FBuffer;
    int FReadTimeoutMs = -1;
};

}  // namespace korvex::platform
