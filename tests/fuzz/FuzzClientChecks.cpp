// What a client reports, as any bytes: file lists (with their sizes and packed
// file times), connection-tracker lines, and values that go into a shot's file
// name. None may crash; no listed file may lose its name; no value may carry a
// shot out of its template's folders or bring a control character in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/ClientCheckCodec.h"
#include "client/ShotFiles.h"
#include "core/StringFunctions.h"

namespace {

// The next value of the input; values are separated by 0xFF, since NUL is a
// value worth trying.
std::string_view Next(std::string_view& rest) {
    const std::size_t end = rest.find('\xff');
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return piece;
}

void FileList(const std::string& text) {
    const korvex::TFileList list = korvex::ParseFileList(text);
    for (const korvex::TListedFile& file : list.Files) {
        if (file.Fields.empty()) std::abort();
        korvex::JudgeListedFile(file, 100, "abc");
        korvex::JudgeListedFile(file, 0, "");
        if (file.Fields.size() > 2) korvex::PackedFileTime(file.Fields[2]);
    }
}

void Tracker(const std::string& text) {
    const auto line = korvex::ParseConnTrackerLine(text);
    if (line && line->ClientTime && !(*line->ClientTime > -700000 && *line->ClientTime < 3000000)) std::abort();
}

void ShotName(std::string_view rest) {
    korvex::TShotNameFacts facts;
    std::string* texts[] = {&facts.PlayerName, &facts.GameServerName, &facts.ClientIP,   &facts.ClientVersion,
                            &facts.ServerIP,   &facts.ServerAddress,  &facts.ServerPort, &facts.GameType,
                            &facts.UniqueId};
    for (std::string* text : texts) *text = std::string(Next(rest));
    static const std::string kTemplate =
        "shots/%name/%gameservername/%ip_%clientversion_%port/%gameserverip-%gameserveraddr-%gameserverport/"
        "%gametype/%uniqueid_%index.jpg";
    std::int32_t counter = 0;
    int probes = 0;
    const korvex::TShotFileName name =
        korvex::ShotFileName(kTemplate, facts, counter, [&](const std::string&) { return ++probes < 3; });
    if (!name.Safe || name.Path.rfind("shots/", 0) != 0) std::abort();
    std::size_t slashes = 0;
    for (char c : name.Path) {
        if (c == '/') ++slashes;
        if (static_cast<unsigned char>(c) < 32 || c == '\\') std::abort();
    }
    if (slashes != 6) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: FileList(std::string(input)); break;
        case 1: Tracker(std::string(input)); break;
        default: ShotName(input); break;
    }
    return 0;
}
