// Result datagrams of the Half-Life, MOHAA and Battlefield rcon answers: any
// bytes decode to one kind of part, and a payload is always the tail of the
// datagram from the offset its kind names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/RconProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvex::rcon;
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const TResultDatagram d = DecodeResultDatagram(datagram);
    const auto tail = [&](std::size_t from) { return from < size ? datagram.substr(from) : std::string_view(); };
    switch (d.Part) {
        case TResultPart::OutOfBand:
            if (d.Header != 0xFFFFFFFFu || d.Payload != tail(kOutOfBandPayload)) __builtin_trap();
            break;
        case TResultPart::SplitPart:
            if (d.Header != 0xFFFFFFFEu) __builtin_trap();
            if (d.Payload != tail(d.Index != 0 ? kSplitPayload : kSplitFirstPayload)) __builtin_trap();
            break;
        case TResultPart::SplitFirstShort:
        case TResultPart::SplitFirstBad:
        case TResultPart::SplitTooShort:
            if (d.Header != 0xFFFFFFFEu || !d.Payload.empty()) __builtin_trap();
            break;
        case TResultPart::OtherHeader:
            if (!d.Payload.empty() || (size >= kHeaderSize && d.Header >= 0xFFFFFFFEu)) __builtin_trap();
            break;
    }
    return 0;
}
