// Source rcon packets read from a stream of any bytes: the reader takes whole
// packets until the stream runs dry, never more bytes than it holds, keeps
// bodies within the size limit, and reads back what the encoder wrote.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "game/RconProtocol.h"

namespace {

// Stands in for a connection: answers exactly n bytes or raises at the end.
class Stream {
public:
    explicit Stream(std::string_view bytes) : FBytes(bytes) {}
    std::string operator()(std::size_t n) {
        if (n > FBytes.size() - FAt) throw std::out_of_range("end of stream");
        std::string out(FBytes.substr(FAt, n));
        FAt += n;
        return out;
    }

private:
    std::string_view FBytes;
    std::size_t FAt = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvex::rcon;
    if (size < 1) return 0;
    // The daemon's limit or the tool's, as the first byte says.
    const std::int32_t limit = data[0] & 1 ? 82020 : 8202;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    Stream stream(bytes);
    try {
        for (;;) {
            const TSourcePacket packet = ReadSourcePacket(stream, limit);
            if (packet.Body.find('\0') != std::string::npos) __builtin_trap();
            if (packet.Body.size() > SourceExtent(packet.Size, limit).Kept) __builtin_trap();
        }
    } catch (const std::out_of_range&) {
        // the stream ran dry: every packet before it was read whole
    }

    // Whatever body fits and holds no NUL comes back as it went out.
    const std::string body(bytes.substr(0, bytes.find('\0')));
    if (body.size() + 10 <= static_cast<std::size_t>(limit)) {
        const std::string encoded = EncodeSourcePacket(-7, kSourceOutput, body);
        Stream echo(encoded);
        const TSourcePacket packet = ReadSourcePacket(echo, limit);
        if (packet.Id != -7 || packet.Type != kSourceOutput || packet.Body != body) __builtin_trap();
        if (packet.Size != static_cast<std::int32_t>(body.size() + 10)) __builtin_trap();
    }
    return 0;
}
