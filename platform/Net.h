// Host name resolution to a dotted IPv4 address.
#pragma once

#include <string>

namespace korvex::platform {

// A dotted address is answered unchanged; a name is looked up (IPv4 only).
// Raises ESocketError when the name does not resolve.
std::string ResolveHostIPv4(const std::string& name);

}  // namespace korvex::platform
