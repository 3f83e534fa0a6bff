#include "client/FloodProtection.h"

#include <limits>

#include "platform/Clock.h"

namespace korvex {

int FloodDelaySeconds(int attempts) {
    if (attempts < 5) return 0;
    // Past the refusal point the exact figure no longer matters; cap it so a
    // count that keeps growing cannot overflow.
    const int over = attempts - 4 > 1000 ? 1000 : attempts - 4;
    return over * over;
}

TIterList::TIterList(Clock clock) : FClock(clock ? std::move(clock) : Clock(platform::MonotonicMs)) {}

TIterInfo& TIterList::Touch(const std::string& ip) {
    const std::uint64_t now = FClock();
    for (auto& item : FItems)
        if (item->IP == ip) {
            if (item->Count < std::numeric_limits<int>::max()) ++item->Count;  // a flood that never stops
            item->LastSeen = now;
            return *item;
        }
    auto item = std::make_unique<TIterInfo>();
    item->IP = ip;
    item->Count = 1;
    item->LastSeen = now;
    FItems.push_back(std::move(item));
    return *FItems.back();
}

void TIterList::Purge(int seconds) {
    const auto now = static_cast<std::int64_t>(FClock());
    const std::int64_t threshold = now - static_cast<std::int64_t>(seconds) * 1000;
    for (std::size_t i = FItems.size(); i-- > 0;)
        if (static_cast<std::int64_t>(FItems[i]->LastSeen) < threshold) FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
}

const TIterInfo* TIterList::Find(const std::string& ip) const {
    for (const auto& item : FItems)
        if (item->IP == ip) return item.get();
    return nullptr;
}

}  // namespace korvex
