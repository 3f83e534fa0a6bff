#include "core/UniqueID.h"

#include "core/StringFunctions.h"

namespace korvex {
namespace {

// Ids that servers report for LAN players, bots and unauthenticated clients.
const char* const kPlaceholderIds[] = {"4294967295", "VALVE_ID_LAN", "STEAM_ID_LAN", "0"};

}  // namespace

bool IsValidUniqueId(const std::string& id) {
    std::string upper = UpperCaseAscii(id);
    for (const char* placeholder : kPlaceholderIds)
        if (upper == placeholder) return false;
    return true;
}

}  // namespace korvex
