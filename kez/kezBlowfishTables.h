// The initial P-array and S-boxes of published Blowfish, as published (big-endian
// reading of the digits of pi). The cipher converts them at key setup.
#pragma once

#include <cstdint>

namespace korvex {

extern const std::uint32_t BlowfishInitialP[18];
extern const std::uint32_t BlowfishInitialS[4][256];

}  // namespace korvex
