#include "core/IPRanges.h"

#include <algorithm>

namespace korvex {

namespace {

constexpr std::uint64_t EndOf(std::uint32_t start, std::uint32_t count) {
    return static_cast<std::uint64_t>(start) + count;
}

}  // namespace

TRangeList::TRange TRangeList::Last() const {
    if (FStarts.empty()) return {};
    return {FStarts.back(), FCounts.back()};
}

void TRangeList::Clear() {
    FStarts.clear();
    FCounts.clear();
}

void TRangeList::Assign(const TRangeList& other) {
    if (this == &other) return;
    FStarts = other.FStarts;
    FCounts = other.FCounts;
}

void TRangeList::AppendMerged(std::uint32_t start, std::uint32_t count) {
    if (count == 0) return;
    if (!FStarts.empty() && start <= EndOf(FStarts.back(), FCounts.back())) {
        std::uint64_t end = std::max(EndOf(FStarts.back(), FCounts.back()), EndOf(start, count));
        FCounts.back() = static_cast<std::uint32_t>(end - FStarts.back());
        return;
    }
    FStarts.push_back(start);
    FCounts.push_back(count);
}

void TRangeList::Union(const TRangeList& otherList) {
    const TRangeList other(otherList);  // may be this very list
    TRangeList result;
    std::size_t i = 0, j = 0;
    while (i < FStarts.size() || j < other.FStarts.size()) {
        bool takeMine;
        if (i == FStarts.size()) takeMine = false;
        else if (j == other.FStarts.size()) takeMine = true;
        else if (FStarts[i] != other.FStarts[j]) takeMine = FStarts[i] < other.FStarts[j];
        else {
            // Equal starts: the longer range covers both.
            result.AppendMerged(FStarts[i], std::max(FCounts[i], other.FCounts[j]));
            ++i;
            ++j;
            continue;
        }
        if (takeMine) {
            result.AppendMerged(FStarts[i], FCounts[i]);
            ++i;
        } else {
            result.AppendMerged(other.FStarts[j], other.FCounts[j]);
            ++j;
        }
    }
    Assign(result);
}

void TRangeList::Invert() {
    TRangeList result;
    std::uint64_t next = 0;  // first number not yet covered
    const std::uint64_t limit = static_cast<std::uint64_t>(kHighestAllowedIP) + 1;
    for (std::size_t i = 0; i < FStarts.size(); ++i) {
        std::uint64_t start = std::min<std::uint64_t>(FStarts[i], limit);
        if (start > next) result.AppendMerged(static_cast<std::uint32_t>(next), static_cast<std::uint32_t>(start - next));
        next = std::max(next, EndOf(FStarts[i], FCounts[i]));
    }
    if (next < limit) result.AppendMerged(static_cast<std::uint32_t>(next), static_cast<std::uint32_t>(limit - next));
    Assign(result);
}

void TRangeList::Subtract(const TRangeList& other) {
    const TRangeList removed(other);  // `other` may be this very list
    Invert();
    Union(removed);
    Invert();
}

bool TRangeList::Contains(std::uint32_t number) const {
    for (std::size_t i = 0; i < FStarts.size(); ++i)
        if (number >= FStarts[i] && number < EndOf(FStarts[i], FCounts[i])) return true;
    return false;
}

bool IPToNumber(const std::string& text, std::uint32_t& number) {
    TStringArray parts = Explode(Trim(text), '.', '\0');
    if (parts.size() != 4) return false;
    std::uint32_t value = 0;
    for (const auto& part : parts) {
        std::int32_t byte;
        // Parts outside 0..255 would carry into the next part and name some
        // other host: refused.
        if (!TryStrToInt(part, byte) || byte < 0 || byte > 255) return false;
        value = (value << 8) | static_cast<std::uint32_t>(byte);
    }
    number = value;
    return true;
}

std::string NumberToIP(std::uint32_t number) {
    return std::to_string(number >> 24) + "." + std::to_string((number >> 16) & 0xFF) + "." +
           std::to_string((number >> 8) & 0xFF) + "." + std::to_string(number & 0xFF);
}

TIPRanges::TIPRanges() : TObjectLeaf(false, {}) {
    SetName("IP-address access list");
    FAllowed.AppendMerged(0, kHighestAllowedIP + 1u - 0u);
}

bool TIPRanges::Normalise(std::uint32_t& from, std::uint32_t& to) {
    if (from > to) std::swap(from, to);
    if (to == 0xFFFFFFFFu) {
        if (from == 0xFFFFFFFFu) return false;
        to = kHighestAllowedIP;
    }
    return true;
}

bool TIPRanges::IsAllowed(std::uint32_t number) {
    if (number == 0xFFFFFFFFu) return false;
    TLockHold hold(OwnLock());
    return FAllowed.Contains(number);
}

void TIPRanges::Allow(std::uint32_t from, std::uint32_t to) {
    if (!Normalise(from, to)) return;
    TRangeList range;
    range.AppendMerged(from, to - from + 1);
    TLockHold hold(OwnLock());
    FAllowed.Union(range);
}

void TIPRanges::Deny(std::uint32_t from, std::uint32_t to) {
    if (!Normalise(from, to)) return;
    TRangeList range;
    range.AppendMerged(from, to - from + 1);
    TLockHold hold(OwnLock());
    FAllowed.Subtract(range);
}

bool TIPRanges::AllowsAll() {
    TLockHold hold(OwnLock());
    return FAllowed.Count() == 1 && FAllowed.Get(0).Start == 0 && FAllowed.Get(0).Count == kHighestAllowedIP + 1u;
}

TRangeList TIPRanges::Allowed() {
    TLockHold hold(OwnLock());
    return FAllowed;
}

struct TIPRanges::TTable {
    static constexpr TCommand<TIPRanges> Rows[] = {
        {.Words = "allow", .Reach = TReach::Single, .Count = Between(1, 2, "Bad param count", "Bad param count"),
         .Help = {"Allow [ip]", "Allow access for an IP"}, .Run = &TIPRanges::CmdAllow},
        {.Help = {"Allow [from] [to]", "Allow access for a range of IPs"}},
        {.Words = "allowall", .Reach = TReach::Single, .Help = {"AllowAll", "Allow access for all IPs"},
         .Run = &TIPRanges::CmdAllowAll},
        {.Words = "deny", .Reach = TReach::Single, .Count = Between(1, 2, "Bad param count", "Bad param count"),
         .Help = {"Deny [ip]", "Deny access from an IP"}, .Run = &TIPRanges::CmdDeny},
        {.Help = {"Deny [from] [to]", "Deny access from a range of IPs"}},
        {.Words = "denyall", .Reach = TReach::Single, .Help = {"DenyAll", "Deny all IPs"}, .Run = &TIPRanges::CmdDenyAll},
        {.Words = "test", .Reach = TReach::Single, .Count = Exactly(1, "IP-address required"),
         .Help = {"Test [ip]", "Test if an IP is in access list"}, .Run = &TIPRanges::CmdTest},
        {.Words = "list", .Reach = TReach::Single, .Help = {"List", "Outputs list of allowed IP-addresses"},
         .Run = &TIPRanges::CmdList},
    };
    static_assert(WellFormed(Rows));
};

std::string TIPRanges::Help() { return TObjectLeaf::Help() + HelpOf(*this, TTable::Rows); }

std::string TIPRanges::Settings() {
    TLockHold hold(OwnLock());
    if (AllowsAll()) return {};
    TRangeList denied = FAllowed;
    denied.Invert();
    std::string out;
    for (int i = 0; i < denied.Count(); ++i) {
        TRangeList::TRange r = denied.Get(i);
        out += GetPath() + ".deny " + NumberToIP(r.Start);
        if (r.Count > 1) out += " " + NumberToIP(r.Start + r.Count - 1);
        out += SeparatorChar;
    }
    return out;
}

std::string TIPRanges::ChangeByCommand(bool allow, const TStringArray& Params) {
    std::uint32_t from, to;
    if (!IPToNumber(Params[0], from)) return "badly formed IP-address";
    to = from;
    if (Params.size() == 2 && !IPToNumber(Params[1], to)) return "badly formed IP-address";
    if (allow)
        Allow(from, to);
    else
        Deny(from, to);
    return "done";
}

std::string TIPRanges::CmdAllow(const TCall& call) { return ChangeByCommand(true, call.Params); }

std::string TIPRanges::CmdDeny(const TCall& call) { return ChangeByCommand(false, call.Params); }

std::string TIPRanges::CmdAllowAll(const TCall&) {
    Allow(0, kHighestAllowedIP);
    return "done";
}

std::string TIPRanges::CmdDenyAll(const TCall&) {
    Deny(0, kHighestAllowedIP);
    return "done";
}

std::string TIPRanges::CmdList(const TCall&) {
    TRangeList allowed = Allowed();
    std::string out;
    for (int i = 0; i < allowed.Count(); ++i) {
        TRangeList::TRange r = allowed.Get(i);
        out += NumberToIP(r.Start) + " - " + NumberToIP(r.Start + r.Count - 1) + SeparatorChar;
    }
    return out;
}

std::string TIPRanges::CmdTest(const TCall& call) {
    std::uint32_t number;
    if (!IPToNumber(call.Params[0], number)) return "Bad IP-address";
    return call.Params[0] + (IsAllowed(number) ? " is allowed" : " is not allowed");
}

std::string TIPRanges::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    std::string answer = TObjectLeaf::Run(Cmd, Params, ParamStr);
    return answer == NO_EXECUTE_REPLY ? "Unknown command" : answer;
}

}  // namespace korvex
