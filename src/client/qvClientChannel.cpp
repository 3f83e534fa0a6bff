#include "client/qvClientChannel.h"

#include "kez/kezBlowfishEncryptionFilter.h"

namespace korvex {

TPacketChannel::TPacketChannel(IFrameTransport& transport) : FTransport(transport) {}

TPacketChannel::~TPacketChannel() {
    TLockHold read(FReadLock);
    TLockHold write(FWriteLock);
    FSending.reset();
    FReceiving.reset();
}

void TPacketChannel::SetKeys(std::string_view receivingKey, std::string_view sendingKey) {
    auto sendingMemory = std::make_unique<TMemoryStream>();
    auto receivingMemory = std::make_unique<TMemoryStream>();
    TMemoryStream* sm = sendingMemory.get();
    TMemoryStream* rm = receivingMemory.get();
    auto sending = std::make_unique<TkezFilteredStream>(std::move(sendingMemory),
                                                        TStreamFilterArray{CreateBlowfishEncryptFilter(sendingKey)});
    auto receiving = std::make_unique<TkezFilteredStream>(
        std::move(receivingMemory), TStreamFilterArray{CreateBlowfishDecryptFilter(receivingKey)});
    TLockHold read(FReadLock);
    TLockHold write(FWriteLock);
    FSending = std::move(sending);
    FReceiving = std::move(receiving);
    FSendingMemory = sm;
    FReceivingMemory = rm;
}

bool TPacketChannel::HasKeys() const { return FSending && FReceiving; }

}  // namespace korvex
