#include "scriptengine/runtime/uKsRunErrors.h"

#include <array>
#include <string_view>

#include "base/ScriptMemory.h"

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

std::string ValueLimit() { return std::to_string(MAX_VALUE_BYTES >> 20) + " MiB"; }

}  // namespace

std::string ErrorKindText(std::uint8_t kind, const std::string& param) {
    kind &= 0x7F;
    if (kind >= kKindTexts.size()) return "Unknown error";
    switch (kind) {
        case erCannotImport: return std::string(kKindTexts[kind]) + UpToControlChar(param);
        case erException: return std::string(kKindTexts[kind]) + param;
        case erCustomError: return param;
        case erOutOfMemory:
            if (param.empty()) return std::string(kKindTexts[kind]);
            return param.starts_with("Out of memory") ? param : "Out of memory: " + param;
        default: return std::string(kKindTexts[kind]);
    }
}

void CheckScriptAllocation(std::int64_t count, std::uint64_t elementSize) {
    if (count < 0) throw EKsRunError(erOutOfMemory, "a negative length (" + std::to_string(count) + ")");
    if (elementSize != 0 && static_cast<std::uint64_t>(count) > MAX_VALUE_BYTES / elementSize) {
        // The product may not fit: the count and size as given then.
        const std::uint64_t n = static_cast<std::uint64_t>(count);
        if (n > UINT64_MAX / elementSize)
            throw EKsRunError(erOutOfMemory, "a value of " + std::to_string(n) + " elements of " +
                                                 std::to_string(elementSize) + " bytes is over the limit of one value (" + ValueLimit() + ")");
        throw EKsRunError(erOutOfMemory, ValueTooLargeText(n * elementSize));
    }
}

std::string ValueTooLargeText(std::uint64_t bytes) {
    return "a value of " + std::to_string(bytes) + " bytes is over the limit of one value (" + ValueLimit() + ")";
}

std::string SystemMemoryText(std::uint64_t bytes) {
    return "the system has no memory left" + (bytes ? " for " + std::to_string(bytes) + " bytes" : std::string());
}

void RaiseSystemOutOfMemory(std::uint64_t bytes) { throw EKsRunError(erOutOfMemory, SystemMemoryText(bytes)); }

void ChargeValueMemory(std::uint64_t bytes) {
    if (!ChargeScriptMemory(bytes)) throw EKsRunError(erOutOfMemory, ScriptMemoryLimitText());
}

void RefundValueMemory(std::uint64_t bytes) { RefundScriptMemory(bytes); }

}  // namespace korvex::ks
