// The emulated rcon ports' decoders on any bytes: a Half-Life request never
// yields more than it was given, a reply built from the same bytes splits
// into datagrams that carry every non-empty line in order and stay within the
// size rule, and Source requests are read whole or refused at their header.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "game/RconProtocol.h"

namespace {

class Stream {
public:
    explicit Stream(std::string_view bytes) : FBytes(bytes) {}
    std::string operator()(std::size_t n) {
        if (n > FBytes.size() - FAt) throw std::out_of_range("end of stream");
        std::string out(FBytes.substr(FAt, n));
        FAt += n;
        return out;
    }
    std::size_t At() const { return FAt; }

private:
    std::string_view FBytes;
    std::size_t FAt = 0;
};

// The reply's non-empty lines joined by line feeds: what the datagrams carry.
std::string Lines(std::string_view reply) {
    std::string out;
    std::size_t begin = 0;
    while (begin <= reply.size()) {
        std::size_t end = reply.find('\n', begin);
        if (end == std::string_view::npos) end = reply.size();
        if (end > begin) {
            if (!out.empty()) out += '\n';
            out += reply.substr(begin, end - begin);
        }
        begin = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvex::rcon;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const THalfLifeRequest request = DecodeHalfLifeRequest(bytes);
    if (request.Kind != THalfLifeRequestKind::Command &&
        !(request.Challenge.empty() && request.Password.empty() && request.Command.empty()))
        __builtin_trap();
    if (request.Challenge.size() + request.Password.size() + request.Command.size() > size) __builtin_trap();
    if (request.Password.find('"') != std::string::npos || request.Challenge.find(' ') != std::string::npos)
        __builtin_trap();

    // Joined back, the datagrams' texts give the lines; a cut line continues
    // in the next datagram, so only cuts may stand where the reply had none.
    std::string carried;
    for (const std::string& d : EncodeHalfLifeReply(bytes)) {
        if (d.size() < kHalfLifeReplyHeaderSize + 3) __builtin_trap();
        if (d.size() > kHalfLifeReplyHeaderSize + kHalfLifeReplyLimit + 2) __builtin_trap();
        if (d.compare(0, 5, "\xFF\xFF\xFF\xFFl", 5) != 0 || d.compare(d.size() - 2, 2, "\0\0", 2) != 0)
            __builtin_trap();
        carried += d.substr(kHalfLifeReplyHeaderSize, d.size() - kHalfLifeReplyHeaderSize - 2);
    }
    std::string expected = Lines(bytes);
    std::string withoutBreaks, expectedWithoutBreaks;
    for (char c : carried)
        if (c != '\n') withoutBreaks += c;
    for (char c : expected)
        if (c != '\n') expectedWithoutBreaks += c;
    if (withoutBreaks != expectedWithoutBreaks) __builtin_trap();

    Stream stream(bytes);
    try {
        for (;;) {
            const auto packet = ReadSourceRequest(stream);
            if (!packet) {
                if (SourceRequestSizeValid(DecodeSourceHeader(bytes.substr(stream.At() - kSourceHeaderSize)).Size))
                    __builtin_trap();
                break;
            }
            if (packet->Body.find('\0') != std::string::npos) __builtin_trap();
            // id and type, then the body and at least its NUL
            if (packet->Body.size() + 9 > static_cast<std::size_t>(packet->Size)) __builtin_trap();
        }
    } catch (const std::out_of_range&) {
        // the stream ran dry
    }
    return 0;
}
