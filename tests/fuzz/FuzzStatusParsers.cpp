// Status replies of any bytes through each parser: none may crash, hang or
// read past its input, and every record it gives is a whole player line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/StatusParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    using korvex::TStatusDialect;
    const TStatusDialect dialects[] = {TStatusDialect::HalfLife, TStatusDialect::Source, TStatusDialect::Quake};
    const korvex::TStatusParser& parser = korvex::StatusParser(dialects[data[0] % 3]);
    std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    korvex::TStatusReply parsed = korvex::ParseStatusReply(parser, reply);
    if (parsed.TooFewLines()) {
        if (!parsed.Players.empty()) std::abort();
        korvex::TooFewLinesText(parsed, reply);
        return 0;
    }
    if (parsed.Players.size() > static_cast<std::size_t>(parsed.LineCount)) std::abort();
    for (const auto& p : parsed.Players) {
        if (p.IP.empty()) std::abort();
        // Only the six-column Quake layout, which has neither qport nor
        // lastmsg, keeps a row without a port.
        if (p.QPort.has_value() != p.LastMsg.has_value()) std::abort();
        if (parser.Dialect != TStatusDialect::Quake ? p.QPort.has_value() || p.Port.empty()
                                                    : p.QPort.has_value() && p.Port.empty())
            std::abort();
        // A Quake name is cut out of one line as sent.
        if (parser.Dialect == TStatusDialect::Quake && reply.find(p.Name) == std::string::npos) std::abort();
        korvex::SanitisedPlayerName(p.Name);
    }
    return 0;
}
