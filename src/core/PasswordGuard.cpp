#include "core/PasswordGuard.h"

#include <algorithm>
#include <iterator>

#include "platform/Clock.h"

namespace korvex {

TPasswordGuard::TPasswordGuard(Clock clock) : FClock(std::move(clock)) {}

std::uint64_t TPasswordGuard::Now() const { return FClock ? FClock() : platform::MonotonicMs(); }

std::string TPasswordGuard::LockLine(const std::string& address) {
    return address + ": " + std::to_string(kMaxFailures) + " wrong passwords within a minute, refused for the next " +
           std::to_string(kLockMs / 1000) + " seconds";
}

bool TPasswordGuard::Locked(const std::string& address) {
    if (address.empty()) return false;
    const std::uint64_t now = Now();
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FEntries.find(address);
    return it != FEntries.end() && now < it->second.LockedUntil;
}

bool TPasswordGuard::Failed(const std::string& address) {
    if (address.empty()) return false;
    const std::uint64_t now = Now();
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FEntries.find(address);
    if (it == FEntries.end()) {
        if (FEntries.size() >= kMaxAddresses) Forget(now);
        it = FEntries.emplace(address, TEntry{}).first;
    }
    TEntry& entry = it->second;
    entry.LastSeen = now;
    if (now < entry.LockedUntil) return false;
    auto& failures = entry.Failures;
    failures.erase(failures.begin(),
                   std::find_if(failures.begin(), failures.end(), [&](std::uint64_t t) { return now - t < kWindowMs; }));
    failures.push_back(now);
    if (failures.size() < static_cast<std::size_t>(kMaxFailures)) return false;
    failures.clear();
    entry.LockedUntil = now + kLockMs;
    return true;
}

void TPasswordGuard::Forget(std::uint64_t now) {
    for (auto it = FEntries.begin(); it != FEntries.end();) {
        const TEntry& e = it->second;
        const bool passed = now >= e.LockedUntil && (e.Failures.empty() || now - e.Failures.back() >= kWindowMs);
        it = passed ? FEntries.erase(it) : std::next(it);
    }
    if (FEntries.size() < kMaxAddresses) return;
    auto stalest = std::min_element(FEntries.begin(), FEntries.end(),
                                    [](const auto& a, const auto& b) { return a.second.LastSeen < b.second.LastSeen; });
    FEntries.erase(stalest);
}

}  // namespace korvex
