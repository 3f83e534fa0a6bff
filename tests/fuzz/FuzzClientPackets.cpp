// Decrypted frames from a client: any plaintext either becomes a packet or
// raises EPacket, never crashes or allocates from a count it did not check;
// and whatever we could read, we can write and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/qvClientPackets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string plaintext(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<korvex::TCustomPacket> packet;
    try {
        packet = korvex::DecodePacketPlaintext(plaintext);
    } catch (const korvex::EPacket&) {
        return 0;  // refused, as the connection would
    }
    try {
        const std::string again = korvex::EncodePacketPlaintext(*packet);
        korvex::DecodePacketPlaintext(again);
    } catch (const std::exception&) {
        std::abort();  // a packet we read must survive our own writing
    }
    return 0;
}
