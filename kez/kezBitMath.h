#pragma once

#include <bit>
#include <cstdint>

namespace korvex {

// The count is taken mod 32, so any word can serve as a count.
inline std::uint32_t RotateLeft32(std::uint32_t value, std::uint32_t count) {
    return std::rotl(value, static_cast<int>(count & 31u));
}

inline std::uint32_t ByteSwap32(std::uint32_t value) {
    return value >> 24 | (value >> 8 & 0xFF00u) | (value << 8 & 0xFF0000u) | value << 24;
}

}  // namespace korvex
