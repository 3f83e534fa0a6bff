#include "qvTestClientPackets.h"

#include <cstring>

namespace korvex::testclient {

void AppendInt32LE(std::string& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void AppendInt32BE(std::string& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (24 - 8 * i)));
}

std::string Int32BE(std::int32_t value) {
    std::string out;
    AppendInt32BE(out, value);
    return out;
}

std::int32_t ReadInt32BE(std::string_view fourBytes) {
    if (fourBytes.size() < 4) throw EClientProtocol("Need 4 bytes for an integer");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(fourBytes[i]);
    return static_cast<std::int32_t>(v);
}

std::string MakeFrame(std::string_view ciphertext) {
    std::string out = Int32BE(static_cast<std::int32_t>(ciphertext.size()));
    out.append(ciphertext);
    return out;
}

// ---- Encoding -----------------------------------------------------------------

namespace {

struct TypeOf {
    int operator()(const ProcessPacket&) const { return ProcessPacketType; }
    int operator()(const FileListPacket&) const { return FileListPacketType; }
    int operator()(const StatusPacket&) const { return StatusPacketType; }
    int operator()(const QVPacket&) const { return QVPacketType; }
    int operator()(const MessagePacket&) const { return MessagePacketType; }
    int operator()(const ImagePacket&) const { return ImagePacketType; }
    int operator()(const SearchPacket&) const { return SearchPacketType; }
};

std::int32_t Len(const std::string& s) { return static_cast<std::int32_t>(s.size()); }

struct BodyLengthOf {
    std::int32_t operator()(const ProcessPacket&) const { return 24; }
    // The daemon never sends one; the client's class counts the whole body.
    std::int32_t operator()(const FileListPacket& p) const {
        return 4 + 28 * static_cast<std::int32_t>(p.Records.size());
    }
    std::int32_t operator()(const StatusPacket& p) const { return 40 + Len(p.ClientText); }
    std::int32_t operator()(const QVPacket&) const { return 28; }
    std::int32_t operator()(const MessagePacket& p) const { return Len(p.Text) + 12; }
    std::int32_t operator()(const ImagePacket& p) const { return p.Data ? 8 + p.Count : 8; }
    std::int32_t operator()(const SearchPacket& p) const {
        std::int32_t n = 16 + 4 * static_cast<std::int32_t>(p.Patterns.size());
        for (const auto& s : p.Patterns) n += Len(s);
        return n;
    }
};

void AppendText(std::string& out, const std::string& text) {
    AppendInt32LE(out, Len(text));
    out += text;
}

template <std::size_t N>
void AppendBytes(std::string& out, const std::array<std::uint8_t, N>& bytes) {
    out.append(reinterpret_cast<const char*>(bytes.data()), N);
}

struct BodyWriter {
    std::string& out;
    void operator()(const ProcessPacket& p) const {
        for (auto v : {p.ProcessStart, p.ProcessStop, p.FileStart, p.FileStop}) AppendInt32LE(out, v);
        AppendBytes(out, p.ProcessDigest);
        AppendBytes(out, p.FileDigest);
    }
    void operator()(const FileListPacket& p) const {
        AppendInt32LE(out, static_cast<std::int32_t>(p.Records.size()));
        for (const auto& r : p.Records) AppendBytes(out, r);
    }
    void operator()(const StatusPacket& p) const {
        AppendInt32LE(out, p.Mask);
        AppendInt32LE(out, p.Flags);
        AppendText(out, p.ClientText);
        AppendInt32LE(out, p.GameType);
        AppendText(out, p.FileListText);
        AppendText(out, p.ConnectionText);
        for (auto v : p.Values) AppendInt32LE(out, v);
        AppendInt32LE(out, static_cast<std::int32_t>(p.Processes.size()));
        for (const auto& e : p.Processes) {
            AppendInt32LE(out, Len(e.Name));
            AppendInt32LE(out, static_cast<std::int32_t>(e.Size));
            AppendInt32LE(out, e.ProcessFlags);
            out += e.Name;
        }
    }
    void operator()(const QVPacket& p) const {
        for (auto v : {p.Width, p.Height, p.Compression, p.Size, p.Method}) AppendInt32LE(out, v);
        std::uint64_t bits;
        std::memcpy(&bits, &p.Time, 8);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
        AppendInt32LE(out, p.Reserved);
    }
    void operator()(const MessagePacket& p) const {
        AppendInt32LE(out, p.Code);
        AppendInt32LE(out, p.Param);
        AppendText(out, p.Text);
    }
    void operator()(const ImagePacket& p) const {
        AppendInt32LE(out, p.Offset);
        AppendInt32LE(out, p.Count);
        if (p.Data) out += *p.Data;
    }
    void operator()(const SearchPacket& p) const {
        AppendInt32LE(out, p.Value1);
        AppendInt32LE(out, p.Value2);
        AppendInt32LE(out, p.Options);
        AppendInt32LE(out, static_cast<std::int32_t>(p.Patterns.size()));
        for (const auto& s : p.Patterns) AppendText(out, s);
    }
};

}  // namespace

int PacketTypeOf(const PacketBody& body) { return std::visit(TypeOf{}, body); }
std::int32_t BodyLengthFor(const PacketBody& body) { return std::visit(BodyLengthOf{}, body); }

std::string EncodeBody(const PacketBody& body) {
    std::string out;
    std::visit(BodyWriter{out}, body);
    return out;
}

std::string EncodeRawPlaintext(std::uint32_t typeWord, std::int32_t bodyLength, std::int32_t flags,
                               std::string_view body) {
    std::string out;
    AppendInt32LE(out, static_cast<std::int32_t>(typeWord));
    AppendInt32LE(out, bodyLength);
    AppendInt32LE(out, flags);
    out.append(body);
    return out;
}

std::string EncodePlaintext(const PacketBody& body, std::int32_t flags) {
    return EncodeRawPlaintext(EncodePacketType(PacketTypeOf(body)), BodyLengthFor(body), flags, EncodeBody(body));
}

// ---- Decoding -----------------------------------------------------------------

namespace {

class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    std::string_view Take(std::size_t n, const char* what) {
        if (n > data_.size() - pos_)
            throw EClientProtocol(std::string("Packet truncated in ") + what + ": need " + std::to_string(n) +
                                  " bytes, " + std::to_string(data_.size() - pos_) + " left");
        auto out = data_.substr(pos_, n);
        pos_ += n;
        return out;
    }
    std::uint32_t U32(const char* what) {
        auto b = Take(4, what);
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[i]);
        return v;
    }
    std::int32_t I32(const char* what) { return static_cast<std::int32_t>(U32(what)); }
    std::string Text(const char* what) {
        const std::int32_t n = I32(what);
        if (n < 1) return {};
        return std::string(Take(static_cast<std::size_t>(n), what));
    }
    template <std::size_t N>
    std::array<std::uint8_t, N> Bytes(const char* what) {
        std::array<std::uint8_t, N> out{};
        std::memcpy(out.data(), Take(N, what).data(), N);
        return out;
    }
    // Counts of repeated parts may not promise more than the rest can hold.
    std::size_t Count(std::int32_t n, std::size_t minEach, const char* what) {
        if (n < 0 || static_cast<std::size_t>(n) * minEach > data_.size() - pos_)
            throw EClientProtocol(std::string("Bad count in ") + what + ": " + std::to_string(n));
        return static_cast<std::size_t>(n);
    }
    std::string_view Rest() const { return data_.substr(pos_); }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

PacketBody ReadBody(int type, std::int32_t bodyLength, Reader& r) {
    switch (type) {
    case ProcessPacketType: {
        ProcessPacket p;
        p.ProcessStart = r.I32("ProcessStart");
        p.ProcessStop = r.I32("ProcessStop");
        p.FileStart = r.I32("FileStart");
        p.FileStop = r.I32("FileStop");
        p.ProcessDigest = r.Bytes<16>("ProcessDigest");
        p.FileDigest = r.Bytes<16>("FileDigest");
        return p;
    }
    case FileListPacketType: {
        FileListPacket p;
        const std::size_t n = r.Count(r.I32("file count"), 28, "file list");
        for (std::size_t i = 0; i < n; ++i) p.Records.push_back(r.Bytes<28>("file record"));
        return p;
    }
    case StatusPacketType: {
        StatusPacket p;
        p.Mask = r.I32("Mask");
        p.Flags = r.I32("Flags");
        p.ClientText = r.Text("ClientText");
        p.GameType = r.I32("GameType");
        p.FileListText = r.Text("FileListText");
        p.ConnectionText = r.Text("ConnectionText");
        for (auto& v : p.Values) v = r.I32("Value");
        const std::size_t n = r.Count(r.I32("ProcessCount"), 12, "process list");
        for (std::size_t i = 0; i < n; ++i) {
            ProcessEntry e;
            const std::int32_t nameLength = r.I32("process name length");
            e.Size = r.U32("process size");
            e.ProcessFlags = r.I32("process flags");
            if (nameLength > 0) e.Name = std::string(r.Take(static_cast<std::size_t>(nameLength), "process name"));
            p.Processes.push_back(std::move(e));
        }
        return p;
    }
    case QVPacketType: {
        QVPacket p;
        p.Width = r.I32("Width");
        p.Height = r.I32("Height");
        p.Compression = r.I32("Compression");
        p.Size = r.I32("Size");
        p.Method = r.I32("Method");
        auto b = r.Take(8, "Time");
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<std::uint8_t>(b[i]);
        std::memcpy(&p.Time, &bits, 8);
        p.Reserved = r.I32("Reserved");
        return p;
    }
    case MessagePacketType: {
        MessagePacket p;
        p.Code = r.I32("Code");
        p.Param = r.I32("Param");
        p.Text = r.Text("Text");
        return p;
    }
    case ImagePacketType: {
        ImagePacket p;
        p.Offset = r.I32("Offset");
        p.Count = r.I32("Count");
        if (p.Count >= 0 && static_cast<std::int64_t>(bodyLength) - 8 == p.Count)
            p.Data = std::string(r.Take(static_cast<std::size_t>(p.Count), "image data"));
        return p;
    }
    case SearchPacketType: {
        SearchPacket p;
        p.Value1 = r.I32("Value1");
        p.Value2 = r.I32("Value2");
        p.Options = r.I32("Options");
        const std::size_t n = r.Count(r.I32("PatternCount"), 4, "patterns");
        for (std::size_t i = 0; i < n; ++i) p.Patterns.push_back(r.Text("pattern"));
        return p;
    }
    default:
        throw EClientProtocol("Unknown packet type " + std::to_string(type));
    }
}

}  // namespace

Packet DecodePlaintext(std::string_view plaintext) {
    Reader r(plaintext);
    Packet p;
    p.TypeWord = r.U32("type word");
    p.Type = DecodePacketType(p.TypeWord);
    p.BodyLength = r.I32("body length");
    p.Flags = r.I32("flags");
    p.Body = ReadBody(p.Type, p.BodyLength, r);
    const std::string_view rest = r.Rest();
    if (rest.size() >= CipherBlockSize)
        throw EClientProtocol("Packet of type " + std::to_string(p.Type) + " has " + std::to_string(rest.size()) +
                              " bytes after its body");
    for (char ch : rest)
        if (ch != 0)
            throw EClientProtocol("Packet of type " + std::to_string(p.Type) + " has non-zero padding");
    p.Padding = rest.size();
    return p;
}

// ---- Session ------------------------------------------------------------------

ClientCipherSession::ClientCipherSession(std::string_view daemonReceiveKey, std::string_view daemonSendKey)
    : toDaemon_(daemonReceiveKey), fromDaemon_(daemonSendKey) {}

std::string ClientCipherSession::SealFrame(std::string_view plaintext) const {
    return MakeFrame(TransformPadded(toDaemon_, BlockTransform::Decrypt, plaintext));
}

std::string ClientCipherSession::SealPacket(const PacketBody& body, std::int32_t flags) const {
    return SealFrame(EncodePlaintext(body, flags));
}

std::string ClientCipherSession::OpenCiphertext(std::string_view ciphertext) const {
    if (ciphertext.size() % CipherBlockSize != 0)
        throw EClientProtocol("Frame of " + std::to_string(ciphertext.size()) + " bytes is not a whole number of blocks");
    return TransformPadded(fromDaemon_, BlockTransform::Encrypt, ciphertext);
}

Packet ClientCipherSession::OpenPacket(std::string_view ciphertext) const {
    return DecodePlaintext(OpenCiphertext(ciphertext));
}

std::string ClientCipherSession::DaemonSealFrame(std::string_view plaintext) const {
    return MakeFrame(TransformPadded(fromDaemon_, BlockTransform::Decrypt, plaintext));
}

std::string ClientCipherSession::DaemonOpenCiphertext(std::string_view ciphertext) const {
    return TransformPadded(toDaemon_, BlockTransform::Encrypt, ciphertext);
}

}  // namespace korvex::testclient
