#include "core/FailureReport.h"

namespace korvex {

TFailureReport::TFailureReport(TClock clock) : FClock(std::move(clock)) {
    if (!FClock) FClock = [] { return std::chrono::steady_clock::now(); };
}

std::optional<std::string> TFailureReport::Failed(const std::string& first, const std::string& label,
                                                  const std::string& reason, std::uint64_t lines) {
    const auto now = FClock();
    FStreakLost += lines;
    if (!FFailing) {
        FFailing = true;
        FUntold = 0;
        FLastTold = now;
        return first;
    }
    FUntold += lines;
    if (now - FLastTold < kInterval) return std::nullopt;
    const std::uint64_t untold = FUntold;
    FUntold = 0;
    FLastTold = now;
    return label + ": still failing, " + std::to_string(untold) + " more line(s) lost: " + reason;
}

std::optional<std::string> TFailureReport::Succeeded(const std::string& label) {
    if (!FFailing) return std::nullopt;
    const std::uint64_t lost = FStreakLost;
    FFailing = false;
    FStreakLost = FUntold = 0;
    return label + ": working again, " + std::to_string(lost) + " line(s) lost in all";
}

}  // namespace korvex
