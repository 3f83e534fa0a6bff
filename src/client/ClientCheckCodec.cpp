#include "client/ClientCheckCodec.h"

#include <climits>
#include <cstdint>

namespace korvex {

namespace {

enum class TBitKind { M, F };

struct TStatusBitRow {
    std::int32_t Value;
    TBitKind Kind;
};

// The kind of every bit an answer is read for.
constexpr TStatusBitRow kStatusBits[] = {
    {qvStatus::GameRunning, TBitKind::M}, {qvStatus::GameActive, TBitKind::M},
    {qvStatus::ClientId, TBitKind::F},    {qvStatus::A3D, TBitKind::M},
    {qvStatus::Wine, TBitKind::M},        {qvStatus::W9x, TBitKind::M},
    {qvStatus::GameType, TBitKind::F},    {qvStatus::Processes, TBitKind::F},
    {qvStatus::FileList, TBitKind::F},    {qvStatus::ConnTrackerAvailable, TBitKind::M},
    {qvStatus::ConnTracker, TBitKind::F}, {qvStatus::FlagsMark, TBitKind::F},
    {qvStatus::PlayerName, TBitKind::F},  {qvStatus::SteamIDs, TBitKind::F},
};

constexpr std::int32_t BitsOfKind(TBitKind kind) {
    std::int32_t bits = 0;
    for (const TStatusBitRow& row : kStatusBits)
        if (row.Kind == kind) bits |= row.Value;
    return bits;
}
constexpr std::int32_t kMBits = BitsOfKind(TBitKind::M);
static_assert((kMBits & BitsOfKind(TBitKind::F)) == 0);

// An M bit: its value when the Mask says it is valid. An F bit: true when set.
std::optional<bool> Bit(const TStatusPacket& p, std::int32_t value) {
    const bool inFlags = (p.StatusFlags & value) != 0;
    if ((value & kMBits) == 0) return inFlags ? std::optional<bool>(true) : std::nullopt;
    if ((p.Mask & value) == 0) return std::nullopt;
    return inFlags;
}

bool Set(const TStatusPacket& p, std::int32_t value) { return Bit(p, value).value_or(false); }

}  // namespace

std::unique_ptr<TStatusPacket> MakeStatusQuery(std::int32_t mask, const std::string& fileListText,
                                               std::int32_t gameType) {
    auto query = std::make_unique<TStatusPacket>(mask);
    query->FileListText = fileListText;
    query->GameType = gameType;
    return query;
}

std::unique_ptr<TProcessPacket> MakeChecksumQuery(std::int32_t fileStart, std::int32_t fileStop,
                                                  std::int32_t processStart, std::int32_t processStop) {
    auto query = std::make_unique<TProcessPacket>();
    query->FileStart = fileStart;
    query->FileStop = fileStop;
    query->ProcessStart = processStart;
    query->ProcessStop = processStop;
    return query;
}

std::unique_ptr<TSearchPacket> MakeCheatScan(const TStringArray& searchFor, bool fastScan) {
    auto scan = std::make_unique<TSearchPacket>();
    scan->Patterns = searchFor;
    scan->Options = fastScan ? 0 : 4;
    return scan;
}

std::optional<TConnTrackerLine> ParseConnTrackerLine(const std::string& text) {
    const TStringArray items = Explode(text, ' ', '"');
    if (items.size() != 5) return std::nullopt;
    // Every item becomes a client variable or a log line: stored clean.
    TConnTrackerLine line{CleanOutsideText(items[0]), CleanOutsideText(items[1]), CleanOutsideText(items[2]),
                          CleanOutsideText(items[3]), CleanOutsideText(items[4]), std::nullopt};
    std::int64_t seconds = 0;
    if (TryStrToInt64(line.Time, seconds)) {
        // Only what the date-time functions can show: years 1 to 9999.
        static const platform::TDateTime first = platform::EncodeDate(1, 1, 1);
        static const platform::TDateTime last = platform::EncodeDate(9999, 12, 31) + 1;
        const platform::TDateTime time = static_cast<double>(seconds) / 86400.0;
        if (time >= first && time < last) line.ClientTime = time;
    }
    return line;
}

TStatusAnswer ReadStatusAnswer(const TStatusPacket& p) {
    TStatusAnswer a;
    a.GameRunning = Bit(p, qvStatus::GameRunning);
    a.GameActive = Bit(p, qvStatus::GameActive);
    if (Set(p, qvStatus::ClientId) && !p.ClientText.empty()) a.ClientId = CleanOutsideText(p.ClientText);
    a.A3D = Bit(p, qvStatus::A3D);
    a.Wine = Bit(p, qvStatus::Wine);
    a.W9x = Bit(p, qvStatus::W9x);
    if (Set(p, qvStatus::GameType)) a.GameType = p.GameType;
    a.HasProcesses = Set(p, qvStatus::Processes);
    if (Set(p, qvStatus::FileList)) a.FileList = p.FileListText;
    a.ConnTrackerAvailable = Bit(p, qvStatus::ConnTrackerAvailable);
    a.HasTrackerBit = Set(p, qvStatus::ConnTracker);
    if (a.HasTrackerBit) a.Tracker = ParseConnTrackerLine(p.ConnectionText);
    if (Set(p, qvStatus::PlayerName) && !a.HasTrackerBit) {
        const TStringArray items = Explode(p.ConnectionText, ' ', '"');
        if (!items.empty()) a.PlayerName = CleanOutsideText(TrimWSQuoteStr(items[0]));
    }
    if (Set(p, qvStatus::SteamIDs) && !Set(p, qvStatus::ClientId)) a.SteamIDs = CleanOutsideText(p.ClientText);
    a.FlagsMark = Set(p, qvStatus::FlagsMark);
    return a;
}

TFileList ParseFileList(const std::string& text) {
    TFileList list;
    for (char c : text)
        if (c != '\r') list.Text += c;
    list.Text = LowerCaseAscii(list.Text);
    for (std::string& line : Explode(list.Text, '\n', '"')) {
        TStringArray fields = Explode(line, ',', '"');
        if (fields.empty()) continue;
        std::string name = TrimWSQuoteStr(fields[0]);
        list.Files.push_back({std::move(line), std::move(fields), std::move(name)});
    }
    return list;
}

TFileVerdict JudgeListedFile(const TListedFile& file, std::int32_t allowedSize, const std::string& allowedChecksum) {
    TFileVerdict verdict;
    bool sizeBad = false;
    if (file.Fields.size() > 1 && !TryStrToInt(file.Fields[1], verdict.Size)) {
        sizeBad = true;
        verdict.Size = 0;
    }
    const bool sizeMatches = allowedSize != 0 && verdict.Size == allowedSize;
    const bool checksumMatches = file.Fields.size() > 3 && !file.Fields[3].empty() && !allowedChecksum.empty() &&
                                 file.Fields[3] == allowedChecksum;
    verdict.Illegal = sizeBad || (allowedSize != 0 && !sizeMatches) || (!allowedChecksum.empty() && !checksumMatches) ||
                      (allowedSize == 0 && allowedChecksum.empty());
    return verdict;
}

std::optional<platform::TDateTime> PackedFileTime(const std::string& text) {
    std::int64_t value = 0;
    // Either reading of 32 bits: a date past 2043 sets the top bit.
    if (!TryStrToInt64(text, value) || value < INT32_MIN || value > UINT32_MAX) return std::nullopt;
    const auto packed = static_cast<std::uint32_t>(value);
    const int year = static_cast<int>(packed >> 25) + 1980;
    const int month = static_cast<int>((packed >> 21) & 0xF);
    const int day = static_cast<int>((packed >> 16) & 0x1F);
    const int hour = static_cast<int>((packed >> 11) & 0x1F);
    const int minute = static_cast<int>((packed >> 5) & 0x3F);
    const int second = static_cast<int>(packed & 0x1F) * 2;
    platform::TDateTime date = 0, time = 0;
    if (!platform::TryEncodeDate(year, month, day, date) || !platform::TryEncodeTime(hour, minute, second, 0, time))
        return std::nullopt;
    return date + time;
}

std::optional<std::int32_t> CheatScanResult(std::int32_t code, std::int32_t param) {
    struct TRow {
        std::int32_t Code;
        std::int32_t Result;
    };
    static constexpr TRow kRows[] = {{qvFromClient::Scan6, -1},  {qvFromClient::Scan7, -2},
                                     {qvFromClient::Scan10, -5}, {qvFromClient::Scan12, -4},
                                     {qvFromClient::Scan17, -3}};
    if (code == qvFromClient::Scan8) return param;
    for (const TRow& row : kRows)
        if (row.Code == code) return row.Result;
    return std::nullopt;
}

}  // namespace korvex
