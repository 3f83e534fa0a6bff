// Quake-engine print datagrams: text is taken only after the whole prefix,
// and only from a datagram longer than it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/RconProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvex::rcon;
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const auto text = DecodeQuakePrint(datagram);
    if (!text) return 0;
    if (size <= kQuakePrintPrefixSize || text->empty()) __builtin_trap();
    if (*text != datagram.substr(kQuakePrintPrefixSize)) __builtin_trap();
    if (datagram.substr(0, kHeaderSize) != OutOfBand() || datagram.substr(kHeaderSize, 6) != "print\n") {
        __builtin_trap();
    }
    return 0;
}
