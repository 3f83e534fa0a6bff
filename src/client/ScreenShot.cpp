#include "client/ScreenShot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/StringFunctions.h"
#include "platform/Random.h"

namespace korvex {

// ---------------------------------------------------------------- TScreenShot

namespace {

std::atomic<std::int64_t> gShotMemory{0};

}  // namespace

TScreenShot::~TScreenShot() { gShotMemory -= FReserved; }

bool TScreenShot::Reserve(std::int64_t limit) {
    const std::int64_t want = std::max<std::int64_t>(Size, 0) - FReserved;
    std::int64_t held = gShotMemory.load();
    do {
        if (want > 0 && held + want > limit) return false;
    } while (!gShotMemory.compare_exchange_weak(held, held + want));
    FReserved += want;
    return true;
}

std::int64_t TScreenShot::Reserved() { return gShotMemory.load(); }

bool TScreenShot::Complete() const { return Size >= 0 && FData.size() == static_cast<std::size_t>(Size); }

void TScreenShot::CheckChunk(std::int32_t Offset, std::string_view Data, std::int32_t Count) const {
    if (Count < 0 || Data.size() < static_cast<std::size_t>(Count)) throw Exception(RS_SHOT_PIECE_WITHOUT_DATA);
    if (Offset != FPosition) throw Exception(RS_SHOT_OUT_OF_SYNC);
    // 64 bits: a piece near the top of the range must not wrap below Size.
    if (static_cast<std::int64_t>(Offset) + Count > Size) throw Exception(RS_SHOT_TOO_MANY_BYTES);
}

void TScreenShot::WriteChunk(std::int32_t Offset, std::string_view Data, std::int32_t Count) {
    CheckChunk(Offset, Data, Count);
    const auto at = static_cast<std::size_t>(FPosition);
    const auto count = static_cast<std::size_t>(Count);
    if (FData.size() < at + count) FData.resize(at + count);
    FData.replace(at, count, Data.substr(0, count));
    FPosition += Count;
}

void TScreenShot::WriteToFile(const std::string& FileName) const {
    if (!Complete())
        throw Exception("Screenshot is incomplete: " + std::to_string(FData.size()) + " of " + std::to_string(Size) +
                        " bytes");
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        throw EShotIOError(std::strerror(error), error);
    }
    std::size_t done = 0;
    while (done < FData.size()) {
        const ssize_t n = ::write(fd, FData.data() + done, FData.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw EShotIOError(std::strerror(error), error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        throw EShotIOError(std::strerror(error), error);
    }
}

// ---------------------------------------------------------------- TShotPacing

void TShotPacing::Start(std::uint32_t announcedSize, std::int32_t packetSize, std::int32_t uploadRate,
                        std::int32_t minimumRate) {
    FAnnouncedSize = announcedSize;
    FBytesReceived = FBytesRequested = 0;
    FPacketSize = std::clamp(packetSize, MinPacketSize, MaxPacketSize);
    FUploadRate = std::max(uploadRate, MinUploadRate);
    FAllowance.reset();
    if (minimumRate > 0) FAllowance = static_cast<double>(announcedSize) / minimumRate;
    FRequestTime = FFinalRequestTime = TSteadyTime{};
}

TShotPacing::TRequest TShotPacing::NextRequest(TSteadyTime now) {
    const std::uint32_t left = FAnnouncedSize > FBytesRequested ? FAnnouncedSize - FBytesRequested : 0;
    TRequest request;
    request.Offset = static_cast<std::int32_t>(FBytesRequested);
    request.Count = static_cast<std::int32_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(FPacketSize), left));
    FBytesRequested += static_cast<std::uint32_t>(request.Count);
    if (AllRequested()) FFinalRequestTime = now;
    return request;
}

namespace {

double Seconds(TSteadyTime::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::optional<std::int32_t> TShotPacing::TooSlow(TSteadyTime now) const {
    if (!FAllowance || !AllRequested()) return std::nullopt;
    const double elapsed = Seconds(now - FRequestTime);
    double limit = *FAllowance;
    const double requesting = Seconds(FFinalRequestTime - FRequestTime);
    const double paced = static_cast<double>(FAnnouncedSize) / FUploadRate;
    if (requesting > paced) limit += requesting - paced;
    if (!(elapsed > limit)) return std::nullopt;
    return elapsed > 0 ? ShotRate(FAnnouncedSize, elapsed) : 0;
}

std::int32_t TShotPacing::CompletionRate(TSteadyTime now) const {
    return ShotRate(FAnnouncedSize, Seconds(now - FRequestTime));
}

std::int32_t ShotRate(std::uint64_t bytes, double seconds) {
    if (!(seconds > 0)) return MaxShotRate;
    const double rate = std::round(static_cast<double>(bytes) / seconds);
    return rate >= MaxShotRate ? MaxShotRate : static_cast<std::int32_t>(rate);
}

// ---------------------------------------------------------------- regulated shots

bool ShotIsDue(std::int32_t shotsDownloaded, double authedDays, double shotsPerHour,
               const std::function<std::int32_t(std::int32_t)>& random) {
    if (authedDays == 0) return true;
    auto perHour = [&](double days) { return shotsDownloaded / (days * 24); };
    if (perHour(authedDays) < shotsPerHour) return true;
    constexpr double kMinute = 1.0 / (24 * 60);
    // A player who keeps just at the rate still gets a shot now and then.
    const struct {
        std::int32_t Chance;
        double Minutes;
    } kSlack[] = {{10, 2}, {30, 6}, {60, 10}};
    double days = authedDays;
    for (const auto& slack : kSlack)
        if (random(slack.Chance) == 0) days += slack.Minutes * kMinute;
    return perHour(days) < shotsPerHour;
}

// ---------------------------------------------------------------- capture methods

namespace {

struct TShotMethodRow {
    const char* Word;
    std::int32_t Method;
    const char* Name;
};
constexpr TShotMethodRow kShotMethods[] = {
    {"medium", 0, "Medium quality"},
    {"bad", 1, "Bad quality"},
    {"good", 2, "Good quality"},
};

}  // namespace

std::int32_t NextShotMethod(const std::string& quality, std::int32_t& rotation) {
    bool random = false;
    std::vector<std::int32_t> methods;
    for (const std::string& word : Explode(LowerCaseAscii(quality), ' ', '"')) {
        if (word == "random") random = true;
        for (const TShotMethodRow& row : kShotMethods)
            if (word == row.Word) methods.push_back(row.Method);
    }
    const auto n = static_cast<std::int32_t>(methods.size());
    if (random) rotation = platform::Random(n);
    if (rotation >= n || rotation < 0) rotation = 0;
    const std::int32_t method = n > 0 ? methods[static_cast<std::size_t>(rotation)] : 0;
    if (!random) ++rotation;
    return method;
}

std::string ShotMethodName(std::int32_t method) {
    for (const TShotMethodRow& row : kShotMethods)
        if (row.Method == method) return row.Name;
    return "unknown";
}

}  // namespace korvex
