// The client protocol's block cipher, a modified Blowfish, and the two filter
// factories keyed by a text. Our Blowfish differs from the published cipher in
// four ways, each switchable through TBlowfishVariant so that the published
// algorithm (and its test vectors) stays reachable:
//   - the round function adds only the low five bits of S1[b] and S3[d];
//   - the initial tables are stored with every word byte-reversed;
//   - blocks are read and written as little-endian words;
//   - the key text is folded into the key block by ExpandKey and the block is
//     read as little-endian words (published: the key bytes repeated, read
//     big-endian).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/TObject.h"
#include "kez/kezBasicEncryptionFilters.h"

namespace korvex {

struct TBlowfishVariant {
    bool MaskedRoundFunction = true;
    bool ReversedTables = true;
    bool LittleEndianBlocks = true;
    bool FoldedKey = true;

    // The cipher of the client protocol.
    static constexpr TBlowfishVariant Protocol() { return {}; }
    // The published Blowfish.
    static constexpr TBlowfishVariant Published() { return {false, false, false, false}; }
};

class TBlowfishEncryptionAlgorithm : public TObject, public IEncryptionAlgorithm {
public:
    static constexpr std::int32_t KeyBlockLastIndex = 71;

    explicit TBlowfishEncryptionAlgorithm(std::string_view keyText,
                                          const TBlowfishVariant& variant = TBlowfishVariant::Protocol());
    std::string ClassName() const override { return "TBlowfishEncryptionAlgorithm"; }

    std::int32_t GetBlockSize() const override { return 8; }
    void EncryptBlock(void* block) override;
    void DecryptBlock(void* block) override;
    void Prefetch() const override;

    // The same transforms on a block already split into its two words.
    void EncryptWords(std::uint32_t& left, std::uint32_t& right) const;
    void DecryptWords(std::uint32_t& left, std::uint32_t& right) const;

private:
    std::uint32_t F(std::uint32_t x) const {
        return ((S[0][x >> 24] + (S[1][(x >> 16) & 0xFF] & FAddMask)) ^ S[2][(x >> 8) & 0xFF]) +
               (S[3][x & 0xFF] & FAddMask);
    }
    void KeySetup(std::string_view keyText);
    void LoadBlock(const void* block, std::uint32_t& left, std::uint32_t& right) const;
    void StoreBlock(void* block, std::uint32_t left, std::uint32_t right) const;

    TBlowfishVariant FVariant;
    std::uint32_t FAddMask;  // 31 in the masked round function, else all bits
    std::uint32_t P[18];
    std::uint32_t S[4][256];
};

// The filter for what the daemon sends: every block goes through DecryptBlock
// (the client undoes it with EncryptBlock).
std::shared_ptr<IStreamFilter> CreateBlowfishEncryptFilter(std::string_view keyText);
// The filter for what the daemon receives: every block goes through
// EncryptBlock, undoing the client's DecryptBlock.
std::shared_ptr<IStreamFilter> CreateBlowfishDecryptFilter(std::string_view keyText);

}  // namespace korvex
