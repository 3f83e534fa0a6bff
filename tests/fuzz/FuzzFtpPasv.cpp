// The passive-address finder on arbitrary reply text: whatever it finds is a
// usable address (a port above 0) that reads back the same when written.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Ftp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto address = korvex::platform::ParsePasvReply(text);
    if (!address) return 0;
    if (address->Port == 0) std::abort();
    sockaddr_in written{};
    written.sin_family = AF_INET;
    written.sin_port = htons(address->Port);
    std::memcpy(&written.sin_addr, address->Host.data(), 4);
    auto again = korvex::platform::ParsePasvReply("227 (" + korvex::platform::FormatPortArgument(written) + ")");
    if (!again || again->Port != address->Port || again->Host != address->Host) std::abort();
    return 0;
}
