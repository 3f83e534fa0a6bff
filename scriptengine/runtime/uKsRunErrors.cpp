#include "scriptengine/runtime/uKsRunErrors.h"

#include <array>
#include <string_view>

namespace korvex::ks {

namespace {

// Texts by kind; kinds 1, 20 and 24 add their parameter (see ErrorKindText).
constexpr std::array<std::string_view, 25> kKindTexts = {
    "No Error",
    "Cannot Import ",
    "Invalid Type",
    "Internal error",
    "Invalid Header",
    "Invalid Opcode",
    "Invalid Opcode Parameter",
    "no Main Proc",
    "Out of Global Vars range",
    "Out of Proc Range",
    "Out Of Range",
    "Out Of Stack Range",
    "Type Mismatch",
    "Unexpected End Of File",
    "Version error",
    "divide by Zero",
    "Math error",
    "Could not call proc",
    "Out of Record Fields Range",
    "Out Of Memory",
    "Exception: ",
    "Null Pointer Exception",
    "Null variant error",
    "Interface not supported",
    "",
};

std::string UpToControlChar(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 32) ++i;
    return text.substr(0, i);
}

}  // namespace

std::string ErrorKindText(std::uint8_t kind, const std::string& param) {
    kind &= 0x7F;
    if (kind >= kKindTexts.size()) return "Unknown error";
    switch (kind) {
        case erCannotImport: return std::string(kKindTexts[kind]) + UpToControlChar(param);
        case erException: return std::string(kKindTexts[kind]) + param;
        case erCustomError: return param;
        default: return std::string(kKindTexts[kind]);
    }
}

void CheckScriptAllocation(std::int64_t count, std::uint64_t elementSize) {
    if (count < 0) throw EKsRunError(erOutOfMemory);
    if (elementSize != 0 && static_cast<std::uint64_t>(count) > MAX_VALUE_BYTES / elementSize)
        throw EKsRunError(erOutOfMemory);
}

}  // namespace korvex::ks
