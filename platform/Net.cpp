#include "platform/Net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "base/Exceptions.h"

namespace korvex::platform {

std::string ResolveHostIPv4(const std::string& name) {
    in_addr addr{};
    if (inet_pton(AF_INET, name.c_str(), &addr) == 1) return name;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        throw ESocketError("Could not resolve host '" + name + "': " + gai_strerror(rc));
    }
    char text[INET_ADDRSTRLEN] = {0};
    auto* sin = reinterpret_cast<sockaddr_in*>(result->ai_addr);
    inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    freeaddrinfo(result);
    return text;
}

}  // namespace korvex::platform
