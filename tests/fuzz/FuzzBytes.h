// The input of a fuzz target that builds a program from it, read as a run
// of choices: each a byte taken modulo the number of options, 0 once the
// input is spent (so every input builds some program).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::fuzz {

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    bool Empty() const { return FAt >= FSize; }
    std::uint32_t Next(std::uint32_t range) {
        if (range == 0) return 0;
        const std::uint32_t b = FAt < FSize ? FData[FAt] : 0;
        ++FAt;
        return b % range;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
};

}  // namespace korvex::fuzz
