// The client program's side of the client protocol's scramblers and cipher,
// written independently of the daemon's code so that the two can be checked
// against each other. Constants come from the shared "kez/CipherConstants.h".
//
// Direction, in one place: the daemon's sending stream runs every block through
// DecryptBlock and its receiving stream through EncryptBlock. The client
// therefore reads the daemon's frames (and the handshake block) with
// EncryptBlock and writes its own frames with DecryptBlock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Exceptions.h"

namespace korvex::testclient {

// A protocol violation seen by the test client (bad frame, truncated body, ...).
KORVEX_DECLARE_EXCEPTION(EClientProtocol, Exception)

// ---- Scramblers ---------------------------------------------------------------

// The header word the client puts in front of a packet of type `type`: (type AND
// 31) random bits among bits 0..30, XOR the packet-type mask.
std::uint32_t EncodePacketType(int type);
// A header word with `bits` (0..32) bits differing from the mask: 32 is the one
// word no encoder produces, for frames of a type that does not exist.
std::uint32_t TypeWordWithBits(int bits);
// Number of set bits of (word XOR mask): 0..32.
int DecodePacketType(std::uint32_t word);

// The daemon's reading of a version word, restated here to check our encoder.
std::uint32_t DecodeClientVersion(std::uint32_t word);
// A word whose DecodeClientVersion is `decoded`, with `high` as its top 16 bits
// where that leaves a solution (else another top half is chosen). nullopt when
// no 32-bit word decodes to that value.
std::optional<std::uint32_t> VersionWordForDecoded(std::uint32_t decoded, std::uint16_t high = 0);
// The word a client of version `version` sends (the daemon computes 255 minus the
// decoded value). nullopt when no word yields that version.
std::optional<std::uint32_t> EncodeClientVersion(std::int32_t version, std::uint16_t high = 0);
// The version the daemon derives from a word: 255 - decoded, signed 32-bit.
std::int32_t VersionFromWord(std::uint32_t word);

// As the daemon applies them.
std::string ScrambleString(std::string_view text);
std::string UnscrambleString(std::string_view text);
// The inverse of ScrambleString. (UnscrambleString is its own inverse.)
std::string UnscrambleScrambled(std::string_view text);

// The handshake key text the daemon derives from a stored (scrambled) form, and
// the stored form a daemon must be configured with to derive `keyText`.
std::string HandshakeKeyFromStored(std::string_view stored);
std::string StoredFormOfHandshakeKey(std::string_view keyText);

// Client message 24 carries the system id so that UnscrambleString restores it.
std::string ScrambleSystemId(std::string_view systemId);

// ---- Block cipher -----------------------------------------------------------

std::uint32_t RotateLeft32(std::uint32_t value, std::uint32_t count);

inline constexpr std::size_t KeyBlockSize = 72;
using KeyBlock = std::array<std::uint8_t, KeyBlockSize>;
// Folds a key text of any length into the 72-byte key block.
KeyBlock ExpandKey(std::string_view keyText);

inline constexpr std::size_t CipherBlockSize = 8;

// The protocol's modified Blowfish: byte-reversed pi tables, little-endian block
// halves, only the low five bits of S1 and S3 added in F, ExpandKey for the key.
class BlowfishVariant {
public:
    explicit BlowfishVariant(std::string_view keyText);

    void EncryptWords(std::uint32_t& l, std::uint32_t& r) const;
    void DecryptWords(std::uint32_t& l, std::uint32_t& r) const;
    // In place, on 8 bytes.
    void EncryptBlock(std::uint8_t* block) const;
    void DecryptBlock(std::uint8_t* block) const;

    const std::array<std::uint32_t, 18>& P() const { return p_; }
    const std::array<std::array<std::uint32_t, 256>, 4>& S() const { return s_; }

private:
    std::uint32_t F(std::uint32_t x) const;

    std::array<std::uint32_t, 18> p_{};
    std::array<std::array<std::uint32_t, 256>, 4> s_{};
};

// The published Blowfish (big-endian halves, byte key of 1..72 bytes), kept only
// to prove the pi tables with the published test vectors.
class StandardBlowfish {
public:
    explicit StandardBlowfish(std::string_view keyBytes);
    void EncryptBlock(std::uint8_t* block) const;
    void DecryptBlock(std::uint8_t* block) const;
    void EncryptWords(std::uint32_t& l, std::uint32_t& r) const;

private:
    std::uint32_t F(std::uint32_t x) const;

    std::array<std::uint32_t, 18> p_{};
    std::array<std::array<std::uint32_t, 256>, 4> s_{};
};

enum class BlockTransform { Encrypt, Decrypt };

// Write-only block stream over a byte buffer, as the protocol's block filter
// behaves: complete 8-byte blocks are transformed as they fill, Flush pads a
// partial block with zero bytes, SeekToStart drops a partial block and the
// output so far.
class BlockCipherWriter {
public:
    BlockCipherWriter(const BlowfishVariant& cipher, BlockTransform transform)
        : cipher_(cipher), transform_(transform) {}

    void Write(std::string_view bytes);
    void Flush();
    void SeekToStart();
    // Output length plus the bytes waiting in the partial block.
    std::size_t Position() const { return out_.size() + fill_; }
    std::size_t Pending() const { return fill_; }
    const std::string& Output() const { return out_; }
    // Hands the output over and leaves the writer empty.
    std::string TakeOutput();

private:
    const BlowfishVariant& cipher_;
    BlockTransform transform_;
    std::array<std::uint8_t, CipherBlockSize> block_{};
    std::size_t fill_ = 0;
    std::string out_;
};

// One write-and-flush through a fresh writer: `bytes` zero-padded to a multiple
// of 8 and transformed block by block.
std::string TransformPadded(const BlowfishVariant& cipher, BlockTransform transform, std::string_view bytes);

}  // namespace korvex::testclient
