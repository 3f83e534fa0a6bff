#include "game/RconProtocol.h"

#include "core/StringFunctions.h"

namespace korvex::rcon {

namespace {

constexpr std::string_view kOutOfBand("\xFF\xFF\xFF\xFF", 4);
constexpr std::string_view kChallengePrefix("\xFF\xFF\xFF\xFF" "challenge rcon ", kChallengePrefixSize);
constexpr std::string_view kQuakePrintPrefix("\xFF\xFF\xFF\xFF" "print\n", kQuakePrintPrefixSize);

std::uint32_t Le32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return value;
}

void AppendLe32(std::string& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string_view From(std::string_view datagram, std::size_t offset) {
    return offset < datagram.size() ? datagram.substr(offset) : std::string_view();
}

std::string Join(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    std::string out;
    out.reserve(size);
    for (std::string_view piece : pieces) out += piece;
    return out;
}

constexpr std::string_view kNul("\0", 1);

}  // namespace

std::string_view OutOfBand() { return kOutOfBand; }

std::uint32_t DatagramHeader(std::string_view datagram) { return Le32(datagram); }

TResultDatagram DecodeResultDatagram(std::string_view datagram) {
    TResultDatagram result;
    result.Header = DatagramHeader(datagram);
    const auto header = static_cast<std::int32_t>(result.Header);
    if (header == kHeaderOutOfBand) {
        result.Part = TResultPart::OutOfBand;
        result.Payload = From(datagram, kOutOfBandPayload);
    } else if (header == kHeaderSplit) {
        if (datagram.size() <= kSplitPartByte) {
            result.Part = TResultPart::SplitTooShort;
            return result;
        }
        result.Index = static_cast<unsigned char>(datagram[kSplitPartByte]) >> 4;
        if (result.Index != 0) {
            result.Part = TResultPart::SplitPart;
            result.Payload = From(datagram, kSplitPayload);
        } else if (datagram.substr(kSplitInnerHeader, kHeaderSize) != kOutOfBand) {
            result.Part = TResultPart::SplitFirstBad;
        } else if (datagram.size() < kSplitFirstPayload) {
            result.Part = TResultPart::SplitFirstShort;
        } else {
            result.Part = TResultPart::SplitPart;
            result.Payload = From(datagram, kSplitFirstPayload);
        }
    }
    return result;
}

std::string EncodeChallengeRequest() { return Join({kOutOfBand, "challenge rcon\n"}); }

std::optional<std::string> DecodeChallenge(std::string_view datagram) {
    if (datagram.size() <= kChallengePrefixSize + kChallengeTrailerSize ||
        datagram.substr(0, kChallengePrefixSize) != kChallengePrefix) {
        return std::nullopt;
    }
    return std::string(
        datagram.substr(kChallengePrefixSize, datagram.size() - kChallengePrefixSize - kChallengeTrailerSize));
}

std::string EncodeHalfLifeCommand(std::string_view challenge, std::string_view password, std::string_view command) {
    return Join({kOutOfBand, "rcon ", challenge, " \"", password, "\" ", command});
}

std::string EncodeMohaaCommand(std::string_view password, std::string_view command) {
    return Join({kOutOfBand, "\x02rcon \"", password, "\" ", command, " ", kNul});
}

std::string EncodeBattlefieldCommand(std::string_view password, std::string_view command) {
    return Join({kOutOfBand, "\x02rcon \"", password, "\" ", command, kNul});
}

std::string EncodeQuakeCommand(std::string_view password, std::string_view command) {
    return Join({kOutOfBand, "rcon ", password, " ", command, kNul});
}

std::optional<std::string> DecodeQuakePrint(std::string_view datagram) {
    if (datagram.size() <= kQuakePrintPrefixSize || datagram.substr(0, kQuakePrintPrefixSize) != kQuakePrintPrefix) {
        return std::nullopt;
    }
    return std::string(datagram.substr(kQuakePrintPrefixSize));
}

std::string EncodeSourcePacket(std::int32_t id, std::int32_t type, std::string_view body, std::string_view second) {
    std::string packet;
    packet.reserve(kSourceHeaderSize + body.size() + second.size() + 2);
    AppendLe32(packet, static_cast<std::int32_t>(4 + 4 + body.size() + 1 + second.size() + 1));
    AppendLe32(packet, id);
    AppendLe32(packet, type);
    packet += body;
    packet += kNul;
    packet += second;
    packet += kNul;
    return packet;
}

TSourcePacket DecodeSourceHeader(std::string_view header) {
    TSourcePacket packet;
    packet.Size = static_cast<std::int32_t>(Le32(From(header, kSourceSize)));
    packet.Id = static_cast<std::int32_t>(Le32(From(header, kSourceId)));
    packet.Type = static_cast<std::int32_t>(Le32(From(header, kSourceType)));
    return packet;
}

TSourceExtent SourceExtent(std::int32_t size, std::int32_t limit) {
    // id and type are counted by the size field but read with the header
    constexpr std::int32_t kIdAndType = 8;
    const std::int32_t taken = std::min(size, std::max(limit, 0));
    TSourceExtent extent;
    if (taken > kIdAndType) extent.Kept = static_cast<std::size_t>(taken - kIdAndType);
    if (size > taken) extent.Dropped = static_cast<std::size_t>(size) - static_cast<std::size_t>(taken);
    return extent;
}

std::string DecodeSourceBody(std::string_view kept, bool cut) {
    const std::size_t nul = kept.find('\0');
    if (nul != std::string_view::npos) return std::string(kept.substr(0, nul));
    return cut ? std::string(kept) : std::string();
}

namespace {

constexpr std::string_view kChallengeWord("challenge rcon", 14);
constexpr std::string_view kRconWord("rcon ", 5);
constexpr std::size_t kRequestWord = 4;  // after the (unchecked) header
constexpr std::string_view kHalfLifeReplyHeader("\xFF\xFF\xFF\xFF" "l", kHalfLifeReplyHeaderSize);

// Whether text begins with word (lower case), ASCII letters in any case.
bool BeginsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
    }
    return true;
}

}  // namespace

THalfLifeRequest DecodeHalfLifeRequest(std::string_view datagram) {
    THalfLifeRequest request;
    // The kind from the datagram itself: a port answers challenges far more
    // often than it runs commands, and only a command needs a lower-cased copy.
    const std::string_view word = From(datagram, kRequestWord);
    if (BeginsWithWord(word, kChallengeWord)) {
        request.Kind = THalfLifeRequestKind::Challenge;
        return request;
    }
    if (!BeginsWithWord(word, kRconWord)) return request;
    const std::string lower = LowerCaseAscii(std::string(datagram));
    const std::string_view text(lower);
    const std::string_view rest = text.substr(kRequestWord + kRconWord.size());
    const std::size_t afterChallenge = rest.find(' ');
    if (afterChallenge == std::string_view::npos) return request;
    const std::string_view words = rest.substr(afterChallenge + 1);
    const std::size_t afterPassword = words.find(' ');
    if (afterPassword == std::string_view::npos) return request;
    request.Kind = THalfLifeRequestKind::Command;
    request.Challenge = std::string(rest.substr(0, afterChallenge));
    // Blanks off both ends, every double quote out.
    request.Password = TrimWSQuoteStr(std::string(words.substr(0, afterPassword)));
    request.Command = std::string(words.substr(afterPassword + 1));
    return request;
}

std::string EncodeChallengeAnswer(std::string_view id) { return Join({kChallengePrefix, id, "\n", kNul}); }

std::vector<std::string> EncodeHalfLifeReply(std::string_view reply) {
    std::vector<std::string_view> lines;
    for (std::size_t begin = 0; begin <= reply.size();) {
        std::size_t end = reply.find('\n', begin);
        if (end == std::string_view::npos) end = reply.size();
        if (end > begin) lines.push_back(reply.substr(begin, end - begin));
        begin = end + 1;
    }
    std::vector<std::string> datagrams;
    std::size_t next = 0;
    std::string_view line = next < lines.size() ? lines[next] : std::string_view();
    while (next < lines.size()) {
        std::string datagram(kHalfLifeReplyHeader);
        bool empty = true;
        while (next < lines.size()) {
            std::string_view piece = line;
            if (datagram.size() + line.size() >= kHalfLifeReplyLimit) {
                if (!empty) break;
                // Every datagram carries a line: a long one is cut.
                piece = line.substr(0, std::min(line.size(), kHalfLifeReplyLimit));
            }
            datagram += piece;
            datagram += '\n';
            empty = false;
            line.remove_prefix(piece.size());
            if (line.empty() && ++next < lines.size()) line = lines[next];
        }
        datagram.pop_back();
        datagram += kNul;
        datagram += kNul;
        datagrams.push_back(std::move(datagram));
    }
    return datagrams;
}

bool SourceRequestSizeValid(std::int32_t size) {
    return size >= kSourceRequestMinSize && size <= kSourceRequestMaxSize;
}

}  // namespace korvex::rcon
