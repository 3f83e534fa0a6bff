// The FTP reply parser on arbitrary control-connection bytes: however the
// bytes are cut into reads, it finds the same replies or refuses them the
// same way (unless the replies fed at once are more than may wait to be
// taken), never buffers past its limits and never describes a reply with a
// line break in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ftp.h"

namespace {

using korvex::platform::FtpReply;
using korvex::platform::FtpReplyParser;

// The replies, or nothing when the parser refused the bytes.
std::optional<std::vector<FtpReply>> Parse(const std::string& bytes, std::size_t chunk) {
    FtpReplyParser parser;
    std::vector<FtpReply> replies;
    try {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            parser.Feed(std::string_view(bytes).substr(at, chunk));
            while (auto reply = parser.Take()) replies.push_back(*reply);
        }
    } catch (const korvex::platform::EFtpProtocolError&) {
        return std::nullopt;
    }
    return replies;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    auto whole = Parse(bytes, bytes.size() + 1);
    auto pieces = Parse(bytes, chunk);
    if (!whole && pieces) {
        // Fed at once, every reply waits to be taken: only their number of
        // lines may refuse what read piece by piece is fine.
        std::size_t lines = 0;
        for (const FtpReply& reply : *pieces) lines += reply.Lines.size();
        Check(lines > korvex::platform::kFtpMaxReplyLines);
        return 0;
    }
    Check(whole.has_value() == pieces.has_value());
    if (!whole) return 0;
    Check(whole->size() == pieces->size());
    for (std::size_t i = 0; i < whole->size(); ++i) {
        const FtpReply& reply = (*whole)[i];
        Check(reply.Code >= 100 && reply.Code <= 599);
        Check(reply.Lines == (*pieces)[i].Lines);
        Check(!reply.Lines.empty() && reply.Lines.size() <= korvex::platform::kFtpMaxReplyLines);
        for (const std::string& line : reply.Lines) Check(line.size() <= korvex::platform::kFtpMaxReplyLine);
        const std::string described = reply.Describe();
        Check(described.size() <= 512);
        Check(described.find_first_of("\r\n") == std::string::npos);
    }
    return 0;
}
