// The client listener's flood guard: how often each address tried to connect
// within the last two minutes, and how long such an attempt waits.
// Attempts are timed on a steady clock (a wall-clock jump neither forgives nor
// punishes an address); tests hand in a clock of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/TObject.h"

namespace korvex {

// Attempts within this many seconds of the previous one count together.
inline constexpr int FloodWindowSeconds = 120;
// A delay this long or longer refuses the connection instead.
inline constexpr int FloodRefuseSeconds = 45;

// Seconds the n-th counted attempt waits: none for the first four, then
// (n - 4) squared (the fifth 1 s, the sixth 4 s, the tenth 36 s).
int FloodDelaySeconds(int attempts);

class TIterInfo : public TObject {
public:
    std::string ClassName() const override { return "TIterInfo"; }

    std::string IP;
    int Count = 0;
    std::uint64_t LastSeen = 0;  // steady clock, milliseconds
};

// Not locked: the listener guards it with its flood lock.
class TIterList {
public:
    using Clock = std::function<std::uint64_t()>;  // steady milliseconds

    // Without a clock, the process's steady clock.
    explicit TIterList(Clock clock = {});

    // The entry of ip (exact text), counted once more and seen now; a new
    // entry with Count 1 when there is none.
    TIterInfo& Touch(const std::string& ip);
    // Forgets every entry last seen more than `seconds` ago.
    void Purge(int seconds);

    std::size_t Count() const { return FItems.size(); }
    const TIterInfo* Find(const std::string& ip) const;

private:
    Clock FClock;
    std::vector<std::unique_ptr<TIterInfo>> FItems;  // in order of first appearance
};

}  // namespace korvex
