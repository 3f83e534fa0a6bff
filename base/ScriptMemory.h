// The memory scripts hold, counted for the whole process against one limit:
// the script engine's values (strings, dynamic arrays, variants, records,
// value stacks) and the entries of the string lists scripts made. Whatever
// would take the count past the limit is refused before it is allocated;
// the caller raises its out-of-memory error with LimitText. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

// The limit when none is set: generous, far above what scripts usually hold.
inline constexpr std::uint64_t kDefaultScriptMemoryLimit = std::uint64_t{1024} << 20;

// Counts bytes in; false, with nothing counted, when the count would go past
// the limit (0: no limit).
bool ChargeScriptMemory(std::uint64_t bytes);
// Counts bytes out again (exactly what a ChargeScriptMemory took).
void RefundScriptMemory(std::uint64_t bytes);
// Corrects the count by what a block turned out to take beyond (or below)
// what was charged for it; never refused.
void AdjustScriptMemory(std::int64_t bytes);
// Bytes counted now.
std::uint64_t ScriptMemoryHeld();
void SetScriptMemoryLimit(std::uint64_t bytes);
std::uint64_t ScriptMemoryLimit();
// What ran out when a charge is refused, naming the limit and its setting.
std::string ScriptMemoryLimitText();

}  // namespace korvex
