#include "client/qvClientPackets.h"

#include <cstring>

#include "client/qvClientChannel.h"
#include "kez/Cipher.h"

namespace korvex {

namespace {

const char* const kTooShort = "Packet too short";

std::int64_t Remaining(TStream& s) { return s.GetSize() - s.GetPosition(); }

void ReadBytes(TStream& s, void* out, std::int64_t count) {
    if (count <= 0) return;
    if (count > Remaining(s) || s.Read(out, static_cast<std::int32_t>(count)) != count) throw EPacket(kTooShort);
}

std::uint32_t ReadUInt32(TStream& s) {
    std::uint8_t b[4];
    ReadBytes(s, b, 4);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::int32_t ReadInt32(TStream& s) { return static_cast<std::int32_t>(ReadUInt32(s)); }

// A count of parts of at least minEach bytes each; negative means none. A count
// the rest of the frame cannot hold is refused before anything is allocated.
std::size_t ReadCount(TStream& s, std::int64_t minEach) {
    const std::int32_t n = ReadInt32(s);
    if (n <= 0) return 0;
    if (static_cast<std::int64_t>(n) * minEach > Remaining(s)) throw EPacket(kTooShort);
    return static_cast<std::size_t>(n);
}

std::string ReadCounted(TStream& s, std::int32_t count) {
    if (count < 1) return {};
    if (count > Remaining(s)) throw EPacket(kTooShort);
    std::string out(static_cast<std::size_t>(count), '\0');
    ReadBytes(s, out.data(), count);
    return out;
}

std::string ReadText(TStream& s) { return ReadCounted(s, ReadInt32(s)); }

void WriteUInt32(TStream& s, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    s.WriteBuffer(b, 4);
}

void WriteInt32(TStream& s, std::int32_t v) { WriteUInt32(s, static_cast<std::uint32_t>(v)); }

std::int32_t Len(const std::string& s) { return static_cast<std::int32_t>(s.size()); }

void WriteText(TStream& s, const std::string& text) {
    WriteInt32(s, Len(text));
    s.WriteBuffer(text.data(), Len(text));
}

void ReadDouble(TStream& s, double& value) {
    std::uint8_t b[8];
    ReadBytes(s, b, 8);
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
    std::memcpy(&value, &bits, 8);
}

void WriteDouble(TStream& s, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    s.WriteBuffer(b, 8);
}

// Type word, body length and flags: the packet of the type the word carries.
std::unique_ptr<TCustomPacket> ReadHeader(TStream& s) {
    const std::int32_t type = DecodePacketType(ReadUInt32(s));
    auto packet = CreatePacketOfType(type);
    packet->PacketType = type;
    packet->BodyLength = ReadInt32(s);
    packet->Flags = ReadInt32(s);
    return packet;
}

}  // namespace

// ---- Packet classes ---------------------------------------------------------

void TCustomPacket::SaveToStream(TStream& stream) {
    WriteUInt32(stream, EncodePacketType(PacketType));
    WriteInt32(stream, BodyLength);
    WriteInt32(stream, Flags);
}

void TProcessPacket::LoadFromStream(TStream& s) {
    ProcessStart = ReadInt32(s);
    ProcessStop = ReadInt32(s);
    FileStart = ReadInt32(s);
    FileStop = ReadInt32(s);
    ReadBytes(s, ProcessDigest.data(), 16);
    ReadBytes(s, FileDigest.data(), 16);
}

void TProcessPacket::SaveToStream(TStream& s) {
    BodyLength = 24;  // what the client expects, although the body is 48 bytes
    TCustomPacket::SaveToStream(s);
    for (auto v : {ProcessStart, ProcessStop, FileStart, FileStop}) WriteInt32(s, v);
    s.WriteBuffer(ProcessDigest.data(), 16);
    s.WriteBuffer(FileDigest.data(), 16);
}

void TFileListPacket::LoadFromStream(TStream& s) {
    Records.clear();
    const std::size_t n = ReadCount(s, RecordSize);
    Records.resize(n);
    for (auto& r : Records) ReadBytes(s, r.data(), RecordSize);
}

void TFileListPacket::SaveToStream(TStream& s) {
    BodyLength = 4 + static_cast<std::int32_t>(RecordSize * Records.size());
    TCustomPacket::SaveToStream(s);
    WriteInt32(s, static_cast<std::int32_t>(Records.size()));
    for (const auto& r : Records) s.WriteBuffer(r.data(), RecordSize);
}

void TStatusPacket::LoadFromStream(TStream& s) {
    Mask = ReadInt32(s);
    StatusFlags = ReadInt32(s);
    ClientText = ReadText(s);
    GameType = ReadInt32(s);
    FileListText = ReadText(s);
    ConnectionText = ReadText(s);
    Value1 = ReadInt32(s);
    Value2 = ReadInt32(s);
    Value3 = ReadInt32(s);
    Value4 = ReadInt32(s);
    Value5 = ReadInt32(s);
    Processes.clear();
    const std::size_t n = ReadCount(s, 12);
    Processes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TProcessInfo info;
        const std::int32_t nameLength = ReadInt32(s);
        info.Size = ReadUInt32(s);
        info.Flags = ReadInt32(s);
        info.Name = ReadCounted(s, nameLength);
        Processes.push_back(std::move(info));
    }
}

void TStatusPacket::SaveToStream(TStream& s) {
    BodyLength = 40 + Len(ClientText);
    TCustomPacket::SaveToStream(s);
    WriteInt32(s, Mask);
    WriteInt32(s, StatusFlags);
    WriteText(s, ClientText);
    WriteInt32(s, GameType);
    WriteText(s, FileListText);
    WriteText(s, ConnectionText);
    for (auto v : {Value1, Value2, Value3, Value4, Value5}) WriteInt32(s, v);
    WriteInt32(s, static_cast<std::int32_t>(Processes.size()));
    for (const auto& p : Processes) {
        WriteInt32(s, Len(p.Name));
        WriteUInt32(s, p.Size);
        WriteInt32(s, p.Flags);
        s.WriteBuffer(p.Name.data(), Len(p.Name));
    }
}

TQVPacket::TQVPacket() : TCustomPacket(PT_QV), Time(platform::Now()) {}

void TQVPacket::LoadFromStream(TStream& s) {
    Width = ReadInt32(s);
    Height = ReadInt32(s);
    Compression = ReadInt32(s);
    Size = ReadInt32(s);
    Method = ReadInt32(s);
    ReadDouble(s, Time);
    Reserved = ReadInt32(s);
}

void TQVPacket::SaveToStream(TStream& s) {
    BodyLength = 28;  // the client's reading, although the body is 32 bytes
    TCustomPacket::SaveToStream(s);
    for (auto v : {Width, Height, Compression, Size, Method}) WriteInt32(s, v);
    WriteDouble(s, Time);
    WriteInt32(s, Reserved);
}

void TMessagePacket::LoadFromStream(TStream& s) {
    Code = ReadInt32(s);
    Param = ReadInt32(s);
    Text = ReadText(s);
}

void TMessagePacket::SaveToStream(TStream& s) {
    BodyLength = Len(Text) + 12;
    TCustomPacket::SaveToStream(s);
    WriteInt32(s, Code);
    WriteInt32(s, Param);
    WriteText(s, Text);
}

void TImagePacket::LoadFromStream(TStream& s) {
    Offset = ReadInt32(s);
    Count = ReadInt32(s);
    Data.clear();
    HasData = Count >= 0 && static_cast<std::int64_t>(BodyLength) - 8 == Count;
    if (HasData) Data = ReadCounted(s, Count);
}

void TImagePacket::SaveToStream(TStream& s) {
    std::int32_t count = Count;
    if (HasData) count = Len(Data);
    else if (count > MaxImageRequest) count = MaxImageRequest;
    BodyLength = HasData ? 8 + count : 8;
    TCustomPacket::SaveToStream(s);
    WriteInt32(s, Offset);
    WriteInt32(s, count);
    if (HasData) s.WriteBuffer(Data.data(), count);
}

void TSearchPacket::LoadFromStream(TStream& s) {
    Value1 = ReadInt32(s);
    Value2 = ReadInt32(s);
    Options = ReadInt32(s);
    Patterns.clear();
    const std::size_t n = ReadCount(s, 4);
    Patterns.reserve(n);
    for (std::size_t i = 0; i < n; ++i) Patterns.push_back(ReadText(s));
}

void TSearchPacket::SaveToStream(TStream& s) {
    BodyLength = 16 + 4 * static_cast<std::int32_t>(Patterns.size());
    for (const auto& p : Patterns) BodyLength += Len(p);
    TCustomPacket::SaveToStream(s);
    WriteInt32(s, Value1);
    WriteInt32(s, Value2);
    WriteInt32(s, Options);
    WriteInt32(s, static_cast<std::int32_t>(Patterns.size()));
    for (const auto& p : Patterns) WriteText(s, p);
}

std::unique_ptr<TCustomPacket> CreatePacketOfType(std::int32_t type) {
    switch (type) {
        case PT_PROCESS: return std::make_unique<TProcessPacket>();
        case PT_FILELIST: return std::make_unique<TFileListPacket>();
        case PT_STATUS: return std::make_unique<TStatusPacket>();
        case PT_QV: return std::make_unique<TQVPacket>();
        case PT_MESSAGE: return std::make_unique<TMessagePacket>();
        case PT_IMAGE: return std::make_unique<TImagePacket>();
        case PT_SEARCH: return std::make_unique<TSearchPacket>();
        case 14:
        case 20: throw EPacket("Unknown packet from client.");
        default: throw EPacket("Unknown packet from client");
    }
}

std::unique_ptr<TCustomPacket> DecodePacketPlaintext(std::string_view plaintext) {
    TMemoryStream s;
    s.WriteBuffer(plaintext.data(), static_cast<std::int32_t>(plaintext.size()));
    s.SetPosition(0);
    auto packet = ReadHeader(s);
    packet->LoadFromStream(s);
    return packet;
}

std::string EncodePacketPlaintext(TCustomPacket& packet) {
    TMemoryStream s;
    packet.SaveToStream(s);
    return s.AsString();
}

// ---- Over the channel -------------------------------------------------------

std::unique_ptr<TCustomPacket> TCustomPacket::ReceivePacket(TPacketChannel& c) {
    TLockHold hold(c.FReadLock);
    if (!c.FReceiving) throw EInvalidOperation("Connection has no keys yet");
    TMemoryStream& memory = *c.FReceivingMemory;
    struct Emptied {
        TMemoryStream& m;
        ~Emptied() { m.SetSize(0); }
    } emptied{memory};

    if (c.FPendingLength == -1) {
        const std::string word = c.FTransport.ReadFrameBytes(4);
        c.FPendingLength = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(word[0])) << 24 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(word[1])) << 16 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(word[2])) << 8 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(word[3])));
    }
    const auto length = static_cast<std::uint32_t>(c.FPendingLength);
    if (length > static_cast<std::uint32_t>(MaxFrameLength))
        throw EPacket("Packet size too large " + std::to_string(length));
    if (length == 0) throw EPacket("Empty packet");

    const std::string ciphertext = c.FTransport.ReadFrameBytes(length);
    c.FPendingLength = -1;
    // Sized once the bytes are here: a peer that announces a frame and sends
    // nothing more makes the daemon hold nothing for it.
    memory.SetSize(length);
    c.FReceiving->Seek(0, soBeginning);
    c.FReceiving->WriteBuffer(ciphertext.data(), static_cast<std::int32_t>(length));
    c.FReceiving->Flush();

    memory.SetPosition(0);
    auto packet = ReadHeader(memory);
    c.ClientFlags.fetch_or(packet->Flags);
    platform::TDateTime none = 0;
    if (packet->Flags != 0) c.FirstFlagsTime.compare_exchange_strong(none, platform::Now());
    packet->LoadFromStream(memory);
    return packet;
}

void TCustomPacket::SendPacket(TPacketChannel& c) {
    if (c.Closing.load()) throw ESocketError("Disconnecting connection");
    TLockHold hold(c.FWriteLock);
    if (!c.FSending) throw EInvalidOperation("Connection has no keys yet");
    TMemoryStream& memory = *c.FSendingMemory;
    struct Emptied {
        TMemoryStream& m;
        ~Emptied() { m.Clear(); }
    } emptied{memory};

    // Rewinding the filtered stream also drops a block left half-written by a
    // packet that failed before.
    c.FSending->Seek(0, soBeginning);
    memory.Clear();
    SaveToStream(*c.FSending);
    c.FSending->Flush();
    const std::size_t size = memory.Size();
    if (size % 8 != 0) throw Exception("error, block not aligned");

    std::string frame(4 + size, '\0');
    const auto n = static_cast<std::uint32_t>(size);
    frame[0] = static_cast<char>(n >> 24);
    frame[1] = static_cast<char>(n >> 16);
    frame[2] = static_cast<char>(n >> 8);
    frame[3] = static_cast<char>(n);
    std::memcpy(frame.data() + 4, memory.Memory(), size);
    c.FTransport.QueueFrame(std::move(frame));
    c.SentPackets.fetch_add(1);
}

}  // namespace korvex
