#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "base/Exceptions.h"

namespace korvex::platform {

namespace {

std::mutex gMutex;

std::mt19937_64& Engine() {
    static std::mt19937_64 engine = [] {
        std::uint64_t seed = 0;
        SecureRandomBytes(&seed, sizeof seed);
        return std::mt19937_64(seed);
    }();
    return engine;
}

}  // namespace

void SecureRandomBytes(void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        ssize_t got = getrandom(out, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Exception(std::string("random source failed: ") + std::strerror(errno));
        }
        out += got;
        count -= static_cast<std::size_t>(got);
    }
}

void Randomize() {
    std::uint64_t seed = 0;
    SecureRandomBytes(&seed, sizeof seed);
    std::lock_guard<std::mutex> lock(gMutex);
    Engine().seed(seed);
}

std::int32_t Random(std::int32_t range) {
    if (range <= 0) return 0;
    std::lock_guard<std::mutex> lock(gMutex);
    std::uniform_int_distribution<std::int32_t> dist(0, range - 1);
    return dist(Engine());
}

std::uint32_t RandomUInt32() {
    std::lock_guard<std::mutex> lock(gMutex);
    return static_cast<std::uint32_t>(Engine()());
}

double RandomFloat() {
    std::lock_guard<std::mutex> lock(gMutex);
    return static_cast<double>(Engine()() >> 11) * 0x1.0p-53;
}

}  // namespace korvex::platform
