// What an output that keeps failing says about itself, so that a full disk or
// a peer that is down costs a few lines on the daemon's log, not one per lost
// line: the first failure is told at once, then at most one line a minute with
// the count of lines lost since the last one, and one line when a delivery
// works again with the count of the whole streak.
//
// Threads: none of its own and no lock; its owner calls it from one thread at
// a time (under the writer list's lock, or on the writer's own thread). The
// texts come back to the caller, who writes them where it may (standard
// output, never a writer list the failing writer could be in).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvex {

class TFailureReport {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // The clock is the steady clock unless a test gives its own.
    explicit TFailureReport(TClock clock = {});

    // `lines` lines were lost. The first failure of a streak answers `first`
    // (the caller's full text); later ones answer a count line when a minute
    // has passed since the last line told, else nothing. `label` names the
    // output, `reason` is the latest failure (for the count line).
    std::optional<std::string> Failed(const std::string& first, const std::string& label, const std::string& reason,
                                      std::uint64_t lines = 1);
    // A delivery worked: the end of a streak is told once, else nothing.
    std::optional<std::string> Succeeded(const std::string& label);

    bool Failing() const { return FFailing; }
    // Lines lost in the current streak (0 outside one).
    std::uint64_t LostInStreak() const { return FStreakLost; }

    static constexpr std::chrono::seconds kInterval{60};

private:
    TClock FClock;
    bool FFailing = false;
    std::uint64_t FStreakLost = 0;
    std::uint64_t FUntold = 0;  // lost since the last line told
    std::chrono::steady_clock::time_point FLastTold{};
};

}  // namespace korvex
