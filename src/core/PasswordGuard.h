// The guard against password guessing that every input checking passwords
// keeps (a TCP listener one for all its connections, a UDP input, an
// emulated rcon input): an address that gives too many wrong passwords is
// refused for a while.
//
// Contract:
// - Failed(address) records a wrong password from the address now. The
//   kMaxFailures-th failure within kWindowMs locks the address for kLockMs
//   from now; that call alone answers true, so that the caller writes one
//   log line when the lock starts. Every other call answers false.
// - Locked(address) answers whether the address is refused now. An attempt
//   refused while locked is not a failure: it neither counts nor prolongs
//   the lock, and once the lock has passed the address starts afresh.
// - A right password is not recorded, so a peer that gives fewer than
//   kMaxFailures wrong passwords within a minute never notices the guard.
// - An empty address (the console, which has no peer) is never counted or
//   locked.
// - At most kMaxAddresses addresses are remembered: past that the ones whose
//   failures and lock have passed are forgotten, then the one seen least
//   recently, so many addresses cost old counts, never memory.
// - Any thread, at once: one leaf mutex, held for the table's work alone.
// - The clock (steady milliseconds) is the guard's own, so that tests can
//   move it instead of waiting a minute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvex {

class TPasswordGuard {
public:
    using Clock = std::function<std::uint64_t()>;

    static constexpr int kMaxFailures = 5;
    static constexpr std::uint64_t kWindowMs = 60000;
    static constexpr std::uint64_t kLockMs = 60000;
    static constexpr std::size_t kMaxAddresses = 4096;

    // The steady clock when none is given.
    explicit TPasswordGuard(Clock clock = {});

    bool Locked(const std::string& address);
    bool Failed(const std::string& address);

    // The log line of a lock that starts (the address first).
    static std::string LockLine(const std::string& address);

private:
    struct TEntry {
        std::vector<std::uint64_t> Failures;  // within the window, oldest first
        std::uint64_t LockedUntil = 0;
        std::uint64_t LastSeen = 0;
    };

    std::uint64_t Now() const;
    // Makes room for one more address.
    void Forget(std::uint64_t now);

    Clock FClock;
    std::mutex FMutex;
    std::unordered_map<std::string, TEntry> FEntries;
};

}  // namespace korvex
