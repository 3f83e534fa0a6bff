#include "client/ShotFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "client/ScreenShot.h"
#include "core/StringFunctions.h"

namespace korvex {

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// A leading "." and every control character and every one of `bad` become "_".
std::string Cleaned(const std::string& text, std::string_view bad) {
    std::string out = text;
    for (char& c : out)
        if (IsControl(c) || bad.find(c) != std::string_view::npos) c = '_';
    if (!out.empty() && out.front() == '.') out.front() = '_';
    return out;
}

constexpr std::string_view kFileNameChars = "\"#'*/:;<>?[\\]^|";
constexpr std::string_view kFilePathChars = "\"#'*;<>?[]^|";
constexpr std::string_view kNameValueChars = "/\\";

std::string DateText(platform::TDateTime now) {
    int year, month, day;
    platform::DecodeDate(now, year, month, day);
    return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year);
}

std::string TimeText(platform::TDateTime now) {
    int hour, minute, second, ms;
    platform::DecodeTime(now, hour, minute, second, ms);
    return TwoDigitStr(hour) + "." + TwoDigitStr(minute) + "." + TwoDigitStr(second);
}

// A placeholder and its value; none keeps the placeholder as written.
using TPlaceholders = std::vector<std::pair<std::string_view, std::optional<std::string>>>;

// Fills every placeholder of the table, without regard to case, in one pass:
// a value is never scanned again, so a name that holds "%gameserverport.."
// stays that text instead of being filled into "..". Where several match at
// one place the longest wins (an entry without a value keeps a longer name
// for a later pass).
std::string FillPlaceholders(const std::string& text, const TPlaceholders& table) {
    const std::string lower = LowerCaseAscii(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const TPlaceholders::value_type* best = nullptr;
        if (text[at] == '%')
            for (const auto& entry : table)
                if (std::string_view(lower).substr(at).starts_with(entry.first) &&
                    (!best || entry.first.size() > best->first.size()))
                    best = &entry;
        if (!best) {
            out += text[at++];
            continue;
        }
        if (best->second)
            out += *best->second;
        else
            out.append(text, at, best->first.size());
        at += best->first.size();
    }
    return out;
}

}  // namespace

std::string CleanFileName(const std::string& text) { return Cleaned(text, kFileNameChars); }

std::string CleanFilePath(const std::string& text) { return Cleaned(text, kFilePathChars); }

std::string CleanNameValue(const std::string& text) { return Cleaned(text, kNameValueChars); }

bool HasParentComponent(const std::string& path) {
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = path.find('/', begin);
        if (path.compare(begin, end == std::string::npos ? std::string::npos : end - begin, "..") == 0) return true;
        if (end == std::string::npos) return false;
        begin = end + 1;
    }
}

std::string FillShotFileName(const std::string& fileName, const TShotNameFacts& facts) {
    const std::string uniqueId = CleanFileName(facts.UniqueId);
    const TPlaceholders values = {
        {"%name", CleanFileName(facts.PlayerName)},
        {"%gameservername", CleanFileName(facts.GameServerName)},
        {"%ip", CleanNameValue(facts.ClientIP)},
        {"%clientversion", CleanNameValue(facts.ClientVersion)},
        {"%port", CleanNameValue(std::to_string(facts.ClientPort))},
        {"%gameserverip", CleanNameValue(facts.ServerIP)},
        {"%gameserveraddr", CleanNameValue(facts.ServerAddress)},
        {"%gameserverport", CleanNameValue(facts.ServerPort)},
        {"%gametype", CleanNameValue(facts.GameType)},
        {"%uniqueid", uniqueId.empty() ? std::string("Unknown") : uniqueId},
        {"%date", DateText(facts.Now)},
        {"%time", TimeText(facts.Now)},
    };
    return FillPlaceholders(TrimWSQuoteStr(fileName), values);
}

std::string ShotFilePath(const std::string& filled) { return CleanFilePath(FixDelimiter(filled)); }

TShotFileName ShotFileName(const std::string& fileName, const TShotNameFacts& facts, std::int32_t& saveCounter,
                           const std::function<bool(const std::string&)>& exists) {
    static constexpr std::string_view kIndex = "%index";
    const std::string filled = FillShotFileName(fileName, facts);
    TShotFileName name;
    if (filled.find(kIndex) == std::string::npos) {
        name.Path = ShotFilePath(filled);
    } else {
        // The counter is tried on the finished path: a template that the
        // cleaning changes would otherwise probe one name and write another.
        auto withIndex = [&] {
            std::string c = filled;
            const std::string number = std::to_string(saveCounter);
            for (std::size_t at = c.find(kIndex); at != std::string::npos; at = c.find(kIndex, at + number.size()))
                c.replace(at, kIndex.size(), number);
            return ShotFilePath(c);
        };
        name.Path = withIndex();
        while (exists(name.Path) && saveCounter < INT32_MAX) {
            ++saveCounter;
            name.Path = withIndex();
        }
    }
    name.Safe = !HasParentComponent(name.Path);
    return name;
}

bool ShotFileExists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string WriteShotFile(const TScreenShot& shot, const TShotFileName& name, bool& saved) {
    saved = false;
    const std::string& f = name.Path;
    if (!name.Safe) return "Bad shot file name \"" + f + "\"";
    const std::size_t slash = f.rfind('/');
    const std::string d = slash == std::string::npos ? std::string() : FixDelimiter(f.substr(0, slash + 1));
    try {
        if (!d.empty()) {
            std::error_code error;
            std::filesystem::create_directories(d, error);
            if (error || !std::filesystem::is_directory(d, error)) return "Failed to create directory " + d;
            // The read-only attribute of the original is the owner's write bit here.
            struct stat st{};
            if (::stat(d.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0)
                ::chmod(d.c_str(), (st.st_mode & 07777) | S_IWUSR);
        }
        shot.WriteToFile(f);
    } catch (const EShotIOError& e) {
        return "Cannot create directory " + d + " " + std::strerror(e.ErrorCode);
    } catch (const std::exception& e) {
        return "Failed to write shot \"" + f + "\" in \"" + d + "\" " + ExceptionClassName(e) + " " +
               ExceptionMessage(e);
    }
    saved = true;
    return f;
}

std::string CleanTriggerValue(const std::string& text) {
    static constexpr std::string_view kBad = "`'\";\r\n/\\";
    std::string out = text;
    for (char& c : out)
        if (c == '\0' || kBad.find(c) != std::string_view::npos) c = '-';
    return out;
}

std::string FillShotDownloaded(const std::string& text, const TScreenShot& shot, const TShotDownloadedFacts& facts) {
    const TPlaceholders values = {
        {"%rate", ByteStr(facts.Rate)},
        {"%hostname", facts.HostName},
        {"%clientversion", CleanTriggerValue(facts.ClientVersion)},
        {"%width", std::to_string(shot.Width)},
        {"%height", std::to_string(shot.Height)},
        {"%compression", std::to_string(shot.Compression)},
        {"%filesize", std::to_string(shot.Size)},
        {"%method", ShotMethodName(shot.Method)},
        {"%uniqueid", CleanTriggerValue(facts.UniqueId)},
        {"%playername", CleanTriggerValue(facts.PlayerName)},
        {"%gametype", std::to_string(facts.GameType)},
        {"%servername", CleanTriggerValue(facts.ServerName)},
        {"%gameserver", facts.GameServer},
        // Kept for a "shot.save" in the trigger, whose own names they are.
        {"%gameservername", std::nullopt},
        {"%gameserverip", std::nullopt},
        {"%gameserveraddr", std::nullopt},
        {"%gameserverport", std::nullopt},
        {"%ip", facts.IP},
    };
    return FillPlaceholders(text, values);
}

}  // namespace korvex
