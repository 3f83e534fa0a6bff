#include "client/ShotFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "client/ScreenShot.h"
#include "core/StringFunctions.h"
#include "core/Triggers.h"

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
        {"%date", TriggerDateText(facts.Now)},
        {"%time", TriggerTimeText(facts.Now)},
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

TPlaceholders ShotDownloadedPlaceholders(const TScreenShot& shot, const TShotDownloadedFacts& facts) {
    return {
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
}

std::string FillShotDownloaded(const std::string& text, const TScreenShot& shot, const TShotDownloadedFacts& facts) {
    return FillPlaceholders(text, ShotDownloadedPlaceholders(shot, facts));
}

}  // namespace korvex
