// The process's one pseudo-random generator, safe to call from any thread.
// Seeded from the kernel's random source; Randomize reseeds it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::platform {

void Randomize();

// A number in [0, range); 0 when range is 0 or less.
std::int32_t Random(std::int32_t range);
std::uint32_t RandomUInt32();
// A number in [0, 1).
double RandomFloat();

// Bytes fit for keys: taken straight from the kernel (getrandom).
void SecureRandomBytes(void* buffer, std::size_t count);

}  // namespace korvex::platform
