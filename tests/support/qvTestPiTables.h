// The initial Blowfish tables: the fractional hexadecimal digits of pi, eight
// digits to a word, in the order and byte order the published algorithm uses
// (P[0] = 0x243F6A88). The checked-in table comes from ComputePiFractionWords;
// a test regenerates it and compares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex::testclient {

inline constexpr std::size_t BlowfishPWords = 18;
inline constexpr std::size_t BlowfishSBoxWords = 256;
// 18 P words followed by 4 x 256 S-box words.
inline constexpr std::size_t BlowfishTableWords = BlowfishPWords + 4 * BlowfishSBoxWords;

// The 1042 pi words in one run: P[0..17], then S0[0..255], S1, S2, S3.
const std::array<std::uint32_t, BlowfishTableWords>& BlowfishPiWords();

// The first `count` 32-bit words of the fractional part of pi, computed from
// scratch (pi = 16 atan(1/5) - 4 atan(1/239) in fixed point).
std::vector<std::uint32_t> ComputePiFractionWords(std::size_t count);

}  // namespace korvex::testclient
