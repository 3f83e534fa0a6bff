#include "game/BanFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/Exceptions.h"
#include "core/StringFunctions.h"
#include "game/RconProtocol.h"
#include "platform/Files.h"

namespace korvex {

namespace {

// Shorter lines cannot hold a ban ("addip 0 " and one character).
constexpr std::size_t kShortestLine = 10;
// The game server reads ban files; our own process owns them.
constexpr mode_t kNewFileMode = 0644;

// A field must stay one argument of one command on one line of the file.
std::string FieldText(std::string field) { return rcon::OneConsoleCommand(std::move(field)); }

TBan* FindIn(const std::vector<std::unique_ptr<TBan>>& list, std::string TBan::*field, const std::string& value) {
    if (value.empty()) return nullptr;
    for (const auto& ban : list)
        if ((*ban).*field == value) return ban.get();
    return nullptr;
}

bool FileExists(const std::string& name) {
    struct stat st{};
    return ::stat(name.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

void TBanFile::AddIp(const std::string& HostName, const std::string& Reason, const std::string& WonId) {
    if (TBan* ban = FindByIp(HostName)) {
        if (!Reason.empty()) ban->Reason = Reason;
        ban->HostName = HostName;
    } else {
        FIpBans.push_back(std::make_unique<TBan>(HostName, WonId, Reason));
    }
    FChanged = true;
}

void TBanFile::AddId(const std::string& WonId, const std::string& Reason, const std::string& HostName) {
    if (TBan* ban = FindById(WonId)) {
        if (!Reason.empty()) ban->Reason = Reason;
        ban->Wonid = WonId;
    } else {
        FIdBans.push_back(std::make_unique<TBan>(HostName, WonId, Reason));
    }
    FChanged = true;
}

TBan* TBanFile::FindByIp(const std::string& HostName) const { return FindIn(FIpBans, &TBan::HostName, HostName); }

TBan* TBanFile::FindById(const std::string& WonId) const { return FindIn(FIdBans, &TBan::Wonid, WonId); }

void TBanFile::Clear() {
    FIpBans.clear();
    FIdBans.clear();
}

bool TBanFile::UseName(const std::string& Filename) {
    if (!Filename.empty()) FFileName = Filename;
    return !FFileName.empty();
}

void TBanFile::Load(const std::string& Filename) {
    if (!UseName(Filename)) return;
    FChanged = true;
    if (!FileExists(FFileName)) {
        Clear();
        return;
    }
    // Read before clearing: a file that cannot be read keeps the lists.
    Parse(platform::ReadWholeFile(FFileName));
    FChanged = false;
}

void TBanFile::Parse(const std::string& text) {
    Clear();
    for (const std::string& line : SplitLines(text)) {
        if (line.size() <= kShortestLine) continue;
        TStringArray words = Explode(line, ' ', '"');
        if (words.size() < 3) continue;
        auto ban = std::make_unique<TBan>();
        if (InsensitiveCompare(words[0], "ADDIP"))
            ban->HostName = words[2];
        else if (InsensitiveCompare(words[0], "BANID"))
            ban->Wonid = words[2];
        else
            continue;
        if (words.size() > 3) {
            // The comment's first word starts with "//".
            ban->Reason = words[3].size() > 2 ? words[3].substr(2) : std::string();
            for (std::size_t i = 4; i < words.size(); ++i) ban->Reason += " " + words[i];
        }
        (ban->Wonid.empty() ? FIpBans : FIdBans).push_back(std::move(ban));
    }
}

std::string TBanFile::Text() const {
    std::string text;
    for (const auto& ban : FIpBans)
        text += "addip 0 " + FieldText(ban->HostName) + " //" + FieldText(ban->Reason) + "\r\n";
    for (const auto& ban : FIdBans)
        text += "banid 0 " + FieldText(ban->Wonid) + " //" + FieldText(ban->HostName) + " " +
                FieldText(ban->Reason) + "\r\n";
    return text;
}

void TBanFile::Save(const std::string& Filename) {
    if (!UseName(Filename)) return;
    platform::WriteFileReplacing(FFileName, Text(), kNewFileMode, false);
    FChanged = false;
}

}  // namespace korvex
