#include "qvTestClientCipher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "kez/CipherConstants.h"
#include "platform/Random.h"
#include "qvTestPiTables.h"

namespace korvex::testclient {

namespace c = korvex::cipher;

// ---- Scramblers ---------------------------------------------------------------

std::uint32_t EncodePacketType(int type) {
    const int n = type & 31;
    std::uint32_t word = 0;
    while (std::popcount(word) < n) {
        const std::uint32_t bit = 1u << platform::Random(31);
        word |= bit;  // a bit already set just means another draw
    }
    return word ^ c::PacketTypeMask;
}

std::uint32_t TypeWordWithBits(int bits) {
    if (bits >= 32) return ~c::PacketTypeMask;
    if (bits <= 0) return c::PacketTypeMask;
    return ((1u << bits) - 1u) ^ c::PacketTypeMask;
}

int DecodePacketType(std::uint32_t word) { return std::popcount(word ^ c::PacketTypeMask); }

std::uint32_t DecodeClientVersion(std::uint32_t word) {
    const std::uint32_t low = (word ^ c::VersionXor) & 0xFFFFu;
    const std::uint32_t high = word >> 16;
    return ((high ^ low) - c::VersionOffset) / c::VersionDivisor;
}

std::optional<std::uint32_t> VersionWordForDecoded(std::uint32_t decoded, std::uint16_t high) {
    // The fold f = high XOR low must satisfy (f - offset) div divisor = decoded,
    // i.e. f - offset = decoded * divisor + r (mod 2^32) for some remainder r.
    for (std::uint64_t r = 0; r < c::VersionDivisor; ++r) {
        const std::uint64_t t = static_cast<std::uint64_t>(decoded) * c::VersionDivisor + r;
        if (t > 0xFFFFFFFFull) break;
        const std::uint32_t fold = static_cast<std::uint32_t>(t) + c::VersionOffset;
        if (fold > 0xFFFFu) continue;
        const std::uint32_t low = fold ^ high;
        return (static_cast<std::uint32_t>(high) << 16) | ((low ^ c::VersionXor) & 0xFFFFu);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> EncodeClientVersion(std::int32_t version, std::uint16_t high) {
    return VersionWordForDecoded(255u - static_cast<std::uint32_t>(version), high);
}

std::int32_t VersionFromWord(std::uint32_t word) {
    return static_cast<std::int32_t>(255u - DecodeClientVersion(word));
}

namespace {
std::uint8_t ScrambleByte(std::size_t position) {
    return static_cast<std::uint8_t>((position & c::PositionMask) + c::ScrambleOffset);
}
std::uint8_t UnscrambleByte(std::size_t position) {
    return static_cast<std::uint8_t>((position & c::PositionMask) - c::UnscrambleOffset);
}
}  // namespace

std::string ScrambleString(std::string_view text) {
    const std::size_t len = text.size();
    std::string out(len, '\0');
    for (std::size_t i = 1; i <= len; ++i)
        out[len - i] = static_cast<char>(static_cast<std::uint8_t>(text[i - 1]) ^ ScrambleByte(i));
    return out;
}

std::string UnscrambleString(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 1; i <= out.size(); ++i)
        out[i - 1] = static_cast<char>(static_cast<std::uint8_t>(out[i - 1]) ^ UnscrambleByte(i));
    return out;
}

std::string UnscrambleScrambled(std::string_view text) {
    const std::size_t len = text.size();
    std::string out(len, '\0');
    for (std::size_t i = 1; i <= len; ++i)
        out[i - 1] = static_cast<char>(static_cast<std::uint8_t>(text[len - i]) ^ ScrambleByte(i));
    return out;
}

std::string HandshakeKeyFromStored(std::string_view stored) { return ScrambleString(UnscrambleString(stored)); }

std::string StoredFormOfHandshakeKey(std::string_view keyText) {
    return UnscrambleString(UnscrambleScrambled(keyText));
}

std::string ScrambleSystemId(std::string_view systemId) { return UnscrambleString(systemId); }

// ---- Block cipher -----------------------------------------------------------

std::uint32_t RotateLeft32(std::uint32_t value, std::uint32_t count) { return std::rotl(value, static_cast<int>(count % 32)); }

namespace {

std::uint32_t LoadLE(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void StoreLE(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t LoadBE(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
void StoreBE(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

template <typename Table>
void LoadPiTables(Table& p, std::array<std::array<std::uint32_t, 256>, 4>& s, bool byteReversed) {
    const auto& pi = BlowfishPiWords();
    auto word = [&](std::size_t i) -> std::uint32_t {
        const std::uint32_t w = pi[i];
        if (!byteReversed) return w;
        return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
    };
    for (std::size_t i = 0; i < BlowfishPWords; ++i) p[i] = word(i);
    for (std::size_t box = 0; box < 4; ++box)
        for (std::size_t j = 0; j < BlowfishSBoxWords; ++j) s[box][j] = word(BlowfishPWords + box * BlowfishSBoxWords + j);
}

// Replaces P and then the S-boxes by the running encryption of a zero block.
template <typename Cipher>
void RunKeySchedule(Cipher& cipher, std::array<std::uint32_t, 18>& p,
                    std::array<std::array<std::uint32_t, 256>, 4>& s) {
    std::uint32_t l = 0, r = 0;
    for (std::size_t i = 0; i < 18; i += 2) {
        cipher.EncryptWords(l, r);
        p[i] = l;
        p[i + 1] = r;
    }
    for (auto& box : s)
        for (std::size_t j = 0; j < 256; j += 2) {
            cipher.EncryptWords(l, r);
            box[j] = l;
            box[j + 1] = r;
        }
}

}  // namespace

KeyBlock ExpandKey(std::string_view keyText) {
    KeyBlock key{};
    if (keyText.empty()) return key;
    std::string text(keyText);
    for (std::size_t next = 0; text.size() % KeyBlockSize != 0; ++next) text.push_back(text[next]);
    std::size_t index = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += 4) {
        const std::uint32_t k = LoadLE(reinterpret_cast<const std::uint8_t*>(text.data() + pos));
        std::uint8_t* slot = key.data() + 4 * index;
        StoreLE(slot, RotateLeft32(LoadLE(slot), k) ^ k);
        index = (index + 1) % 18;
    }
    return key;
}

BlowfishVariant::BlowfishVariant(std::string_view keyText) {
    LoadPiTables(p_, s_, true);
    const KeyBlock key = ExpandKey(keyText);
    for (std::size_t i = 0; i < 18; ++i) p_[i] ^= LoadLE(key.data() + 4 * i);
    RunKeySchedule(*this, p_, s_);
}

std::uint32_t BlowfishVariant::F(std::uint32_t x) const {
    const std::uint32_t a = x >> 24, b = (x >> 16) & 0xFF, cc = (x >> 8) & 0xFF, d = x & 0xFF;
    return ((s_[0][a] + (s_[1][b] & 31)) ^ s_[2][cc]) + (s_[3][d] & 31);
}

void BlowfishVariant::EncryptWords(std::uint32_t& l, std::uint32_t& r) const {
    for (int k = 0; k <= 15; ++k) {
        l ^= p_[k];
        const std::uint32_t nl = r ^ F(l);
        r = l;
        l = nl;
    }
    const std::uint32_t outL = r ^ p_[17], outR = l ^ p_[16];
    l = outL;
    r = outR;
}

void BlowfishVariant::DecryptWords(std::uint32_t& l, std::uint32_t& r) const {
    for (int k = 17; k >= 2; --k) {
        l ^= p_[k];
        const std::uint32_t nl = r ^ F(l);
        r = l;
        l = nl;
    }
    const std::uint32_t outL = r ^ p_[0], outR = l ^ p_[1];
    l = outL;
    r = outR;
}

void BlowfishVariant::EncryptBlock(std::uint8_t* block) const {
    std::uint32_t l = LoadLE(block), r = LoadLE(block + 4);
    EncryptWords(l, r);
    StoreLE(block, l);
    StoreLE(block + 4, r);
}

void BlowfishVariant::DecryptBlock(std::uint8_t* block) const {
    std::uint32_t l = LoadLE(block), r = LoadLE(block + 4);
    DecryptWords(l, r);
    StoreLE(block, l);
    StoreLE(block + 4, r);
}

StandardBlowfish::StandardBlowfish(std::string_view keyBytes) {
    if (keyBytes.empty() || keyBytes.size() > 72) throw EClientProtocol("Blowfish key must have 1 to 72 bytes");
    LoadPiTables(p_, s_, false);
    std::size_t pos = 0;
    for (auto& word : p_) {
        std::uint32_t k = 0;
        for (int b = 0; b < 4; ++b) {
            k = (k << 8) | static_cast<std::uint8_t>(keyBytes[pos]);
            pos = (pos + 1) % keyBytes.size();
        }
        word ^= k;
    }
    RunKeySchedule(*this, p_, s_);
}

std::uint32_t StandardBlowfish::F(std::uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
}

void StandardBlowfish::EncryptWords(std::uint32_t& l, std::uint32_t& r) const {
    for (int i = 0; i < 16; ++i) {
        l ^= p_[i];
        r ^= F(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= p_[16];
    l ^= p_[17];
}

void StandardBlowfish::EncryptBlock(std::uint8_t* block) const {
    std::uint32_t l = LoadBE(block), r = LoadBE(block + 4);
    EncryptWords(l, r);
    StoreBE(block, l);
    StoreBE(block + 4, r);
}

void StandardBlowfish::DecryptBlock(std::uint8_t* block) const {
    std::uint32_t l = LoadBE(block), r = LoadBE(block + 4);
    for (int i = 17; i > 1; --i) {
        l ^= p_[i];
        r ^= F(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= p_[1];
    l ^= p_[0];
    StoreBE(block, l);
    StoreBE(block + 4, r);
}

// ---- Block stream -------------------------------------------------------------

void BlockCipherWriter::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), CipherBlockSize - fill_);
        std::memcpy(block_.data() + fill_, bytes.data(), take);
        fill_ += take;
        bytes.remove_prefix(take);
        if (fill_ == CipherBlockSize) {
            if (transform_ == BlockTransform::Encrypt)
                cipher_.EncryptBlock(block_.data());
            else
                cipher_.DecryptBlock(block_.data());
            out_.append(reinterpret_cast<const char*>(block_.data()), CipherBlockSize);
            fill_ = 0;
        }
    }
}

void BlockCipherWriter::Flush() {
    static const char zero = 0;
    while (fill_ > 0) Write(std::string_view(&zero, 1));
}

void BlockCipherWriter::SeekToStart() {
    out_.clear();
    fill_ = 0;
}

std::string BlockCipherWriter::TakeOutput() {
    std::string out;
    out.swap(out_);
    return out;
}

std::string TransformPadded(const BlowfishVariant& cipher, BlockTransform transform, std::string_view bytes) {
    BlockCipherWriter writer(cipher, transform);
    writer.Write(bytes);
    writer.Flush();
    return writer.TakeOutput();
}

}  // namespace korvex::testclient
