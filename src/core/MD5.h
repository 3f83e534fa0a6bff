// MD5 message digest. The client protocol reports process and file digests as
// MD5, and variables store them as hexadecimal text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex {

using TMD5Digest = std::array<std::uint8_t, 16>;

// Incremental digest: Update any number of times, then Final once.
class TMD5 {
public:
    TMD5();
    void Update(const void* data, std::size_t length);
    void Update(const std::string& data) { Update(data.data(), data.size()); }
    TMD5Digest Final();

private:
    void Transform(const std::uint8_t* block);

    std::array<std::uint32_t, 4> FState;
    std::uint64_t FLength = 0;  // bytes fed so far
    std::array<std::uint8_t, 64> FBuffer{};
    bool FFinished = false;
};

TMD5Digest MD5Digest(const void* data, std::size_t length);
TMD5Digest MD5Digest(const std::string& data);

}  // namespace korvex
