#include "base/ScriptMemory.h"

#include <atomic>

namespace korvex {

namespace {
std::atomic<std::uint64_t> gHeld{0};
std::atomic<std::uint64_t> gLimit{kDefaultScriptMemoryLimit};
}  // namespace

bool ChargeScriptMemory(std::uint64_t bytes) {
    const std::uint64_t limit = gLimit.load(std::memory_order_relaxed);
    const std::uint64_t before = gHeld.fetch_add(bytes, std::memory_order_relaxed);
    if (limit == 0 || (before <= limit && bytes <= limit - before)) return true;
    gHeld.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
}

void RefundScriptMemory(std::uint64_t bytes) { gHeld.fetch_sub(bytes, std::memory_order_relaxed); }

void AdjustScriptMemory(std::int64_t bytes) {
    gHeld.fetch_add(static_cast<std::uint64_t>(bytes), std::memory_order_relaxed);
}

std::uint64_t ScriptMemoryHeld() { return gHeld.load(std::memory_order_relaxed); }

void SetScriptMemoryLimit(std::uint64_t bytes) { gLimit.store(bytes, std::memory_order_relaxed); }

std::uint64_t ScriptMemoryLimit() { return gLimit.load(std::memory_order_relaxed); }

std::string ScriptMemoryLimitText() {
    const std::uint64_t limit = ScriptMemoryLimit();
    const std::string amount = limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                       : std::to_string(limit) + " bytes";
    return "scripts would hold more than their limit of " + amount + " (setting Script.MemoryLimit)";
}

}  // namespace korvex
