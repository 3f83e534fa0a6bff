// Whether a player's unique id, as a game server reports it, names a real
// player rather than a LAN or placeholder id.
#pragma once

#include <string>

namespace korvex {

bool IsValidUniqueId(const std::string& id);

}  // namespace korvex
