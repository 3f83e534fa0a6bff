#include "core/UniqueID.h"

namespace korvex {
namespace {

std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Ids that servers report for LAN players, bots and unauthenticated clients.
const char* const kPlaceholderIds[] = {"4294967295", "VALVE_ID_LAN", "STEAM_ID_LAN", "0"};

}  // namespace

bool IsValidUniqueId(const std::string& id) {
    std::string upper = AsciiUpper(id);
    for (const char* placeholder : kPlaceholderIds)
        if (upper == placeholder) return false;
    return true;
}

}  // namespace korvex
