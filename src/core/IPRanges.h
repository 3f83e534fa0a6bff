// IP access lists: the set of IPv4 addresses an input serves, kept as the
// shortest sorted list of ranges. 255.255.255.255 is never allowed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ObjectNode.h"

namespace korvex {

// Highest address a range may hold; 255.255.255.255 stays outside every set.
inline constexpr std::uint32_t kHighestAllowedIP = 4294967294u;

class TRangeList : public TObject {
public:
    struct TRange {
        std::uint32_t Start = 0;
        std::uint32_t Count = 0;
    };

    TRangeList() = default;
    TRangeList(const TRangeList& other) : TObject(), FStarts(other.FStarts), FCounts(other.FCounts) {}
    TRangeList& operator=(const TRangeList& other) {
        Assign(other);
        return *this;
    }
    std::string ClassName() const override { return "TRangeList"; }

    int Count() const { return static_cast<int>(FStarts.size()); }
    TRange Get(int index) const { return {FStarts.at(static_cast<std::size_t>(index)), FCounts.at(static_cast<std::size_t>(index))}; }
    TRange Last() const;
    void Clear();
    void Assign(const TRangeList& other);

    // Appends a range that starts at or after the last one, merging when it
    // starts inside the last range or right after it.
    void AppendMerged(std::uint32_t start, std::uint32_t count);
    void Union(const TRangeList& other);
    // The complement within 0 .. 4294967294.
    void Invert();
    void Subtract(const TRangeList& other);
    bool Contains(std::uint32_t number) const;

private:
    std::vector<std::uint32_t> FStarts;
    std::vector<std::uint32_t> FCounts;
};

// Four dot-separated decimal parts of 0..255; false for anything else.
bool IPToNumber(const std::string& text, std::uint32_t& number);
std::string NumberToIP(std::uint32_t number);

class TIPRanges : public TObjectLeaf {
public:
    TIPRanges();
    std::string ClassName() const override { return "TIPRanges"; }
    std::string TypeName() const override { return "rangelist"; }

    std::string GetPath() const override { return FixedPath(); }
    std::string Help() override;
    std::string Settings() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

    bool IsAllowed(std::uint32_t number);
    void Allow(std::uint32_t from, std::uint32_t to);
    void Deny(std::uint32_t from, std::uint32_t to);
    bool AllowsAll();
    // A copy of the allowed set.
    TRangeList Allowed();

private:
    struct TTable;
    std::string CmdAllow(const TCall& call);
    std::string CmdDeny(const TCall& call);
    std::string CmdAllowAll(const TCall& call);
    std::string CmdDenyAll(const TCall& call);
    std::string CmdList(const TCall& call);
    std::string CmdTest(const TCall& call);
    // The bounds in order, an upper bound of 255.255.255.255 lowered by one;
    // false when nothing is left.
    static bool Normalise(std::uint32_t& from, std::uint32_t& to);
    // One or two addresses (the row counted them).
    std::string ChangeByCommand(bool allow, const TStringArray& Params);

    TRangeList FAllowed;
};

}  // namespace korvex
