// The channel of one client connection: the ciphers, the read and write
// locks and the frame transport under them. The packets that cross it are in
// qvClientPackets.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/CritSection.h"
#include "kez/Streams.h"
#include "kez/kezStreamFilters.h"
#include "platform/DateTime.h"

namespace korvex {

class TCustomPacket;

// The socket side of one client connection.
class IFrameTransport {
public:
    virtual ~IFrameTransport() = default;
    // Exactly count bytes. On a time-out raises EReadTimeout and keeps what
    // arrived for the next call; any socket failure raises ESocketError.
    virtual std::string ReadFrameBytes(std::size_t count) = 0;
    // Hands a whole frame to the outgoing queue; never waits for the peer,
    // and writes to the socket on the caller's thread only what the socket
    // takes at once, never holding the global command lock. Raises
    // ESocketError when the frame cannot be queued (the connection is then
    // being closed).
    virtual void QueueFrame(std::string frame) = 0;
};

// What one client connection keeps for its packets: the two ciphers, the
// pending frame length, the read and write locks, the flags the client sent.
//
// Receiving runs under the read lock on the thread that reads the
// connection: its own, or the socket server's reader thread while its own
// waits for input (never both at once).
// Sending runs on any thread (commands, timers, triggers, scripts under the
// global command lock; the pinger without it): it encrypts under the write
// lock, which is held for one frame and under which only the transport's
// queue is touched (or, for a sender without the global lock, a write that
// does not wait), and queues the frame; the connection's own thread writes
// the queue to the socket holding no lock. Frames thus reach the wire whole
// and in the order they were sealed, and no sender ever waits on the peer.
class TPacketChannel {
public:
    explicit TPacketChannel(IFrameTransport& transport);
    ~TPacketChannel();
    TPacketChannel(const TPacketChannel&) = delete;
    TPacketChannel& operator=(const TPacketChannel&) = delete;

    // The key texts the handshake cut from its block: frames from the client
    // are undone with the receiving key, frames to it sealed with the sending
    // key. Before this, sending and receiving raise EInvalidOperation.
    void SetKeys(std::string_view receivingKey, std::string_view sendingKey);
    bool HasKeys() const;

    IFrameTransport& Transport() { return FTransport; }

    // Set while the connection is being set up and once it is closing;
    // SendPacket then raises "Disconnecting connection".
    std::atomic<bool> Closing{true};
    std::atomic<std::uint64_t> SentPackets{0};
    // The OR of every received packet's flags, and when the first non-zero
    // flags arrived (0 until then).
    std::atomic<std::int32_t> ClientFlags{0};
    std::atomic<platform::TDateTime> FirstFlagsTime{0};

    std::int32_t PendingLength() const { return FPendingLength; }
    // The bytes kept for incoming frames (the receiving memory's
    // allocation): a frame's announced length takes none until its bytes
    // have come. Read it where receiving cannot run (tests).
    std::size_t ReceivingBytesHeld() const { return FReceivingMemory ? FReceivingMemory->Capacity() : 0; }

private:
    friend class TCustomPacket;

    IFrameTransport& FTransport;
    TCriticalSection FReadLock;
    TCriticalSection FWriteLock;
    std::int32_t FPendingLength = -1;  // under FReadLock
    std::unique_ptr<TkezFilteredStream> FSending;    // over its own memory stream
    std::unique_ptr<TkezFilteredStream> FReceiving;  // over its own memory stream
    TMemoryStream* FSendingMemory = nullptr;
    TMemoryStream* FReceivingMemory = nullptr;
};

}  // namespace korvex
