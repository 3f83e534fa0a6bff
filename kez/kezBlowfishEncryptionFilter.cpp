#include "kez/kezBlowfishEncryptionFilter.h"

#include <cstring>

#include "kez/kezBitMath.h"
#include "kez/kezBlowfishTables.h"

namespace korvex {

namespace {

std::uint32_t LoadWord(const std::uint8_t* p, bool littleEndian) {
    if (littleEndian)
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

void StoreWord(std::uint8_t* p, std::uint32_t v, bool littleEndian) {
    if (!littleEndian) v = ByteSwap32(v);
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

}  // namespace

TBlowfishEncryptionAlgorithm::TBlowfishEncryptionAlgorithm(std::string_view keyText,
                                                           const TBlowfishVariant& variant)
    : FVariant(variant), FAddMask(variant.MaskedRoundFunction ? 31u : 0xFFFFFFFFu) {
    KeySetup(keyText);
}

void TBlowfishEncryptionAlgorithm::KeySetup(std::string_view keyText) {
    auto initial = [this](std::uint32_t word) { return FVariant.ReversedTables ? ByteSwap32(word) : word; };
    for (int i = 0; i < 18; ++i) P[i] = initial(BlowfishInitialP[i]);
    for (int s = 0; s < 4; ++s)
        for (int j = 0; j < 256; ++j) S[s][j] = initial(BlowfishInitialS[s][j]);

    std::uint8_t key[KeyBlockLastIndex + 1];
    if (FVariant.FoldedKey) {
        ExpandKey(keyText, key, KeyBlockLastIndex);
    } else {
        std::memset(key, 0, sizeof key);
        if (!keyText.empty())
            for (std::size_t i = 0; i < sizeof key; ++i) key[i] = std::uint8_t(keyText[i % keyText.size()]);
    }
    for (int i = 0; i < 18; ++i) P[i] ^= LoadWord(key + 4 * i, FVariant.FoldedKey);

    std::uint32_t left = 0, right = 0;
    for (int i = 0; i < 18; i += 2) {
        EncryptWords(left, right);
        P[i] = left;
        P[i + 1] = right;
    }
    for (int s = 0; s < 4; ++s) {
        for (int j = 0; j < 256; j += 2) {
            EncryptWords(left, right);
            S[s][j] = left;
            S[s][j + 1] = right;
        }
    }
}

void TBlowfishEncryptionAlgorithm::EncryptWords(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left, r = right;
    for (int k = 0; k < 16; ++k) {
        l ^= P[k];
        std::uint32_t t = r ^ F(l);
        r = l;
        l = t;
    }
    left = r ^ P[17];
    right = l ^ P[16];
}

void TBlowfishEncryptionAlgorithm::DecryptWords(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left, r = right;
    for (int k = 17; k >= 2; --k) {
        l ^= P[k];
        std::uint32_t t = r ^ F(l);
        r = l;
        l = t;
    }
    left = r ^ P[0];
    right = l ^ P[1];
}

void TBlowfishEncryptionAlgorithm::Prefetch() const {
    constexpr std::size_t kLine = 64;
    const auto* p = reinterpret_cast<const char*>(P);
    for (std::size_t at = 0; at < sizeof P; at += kLine) __builtin_prefetch(p + at);
    const auto* s = reinterpret_cast<const char*>(S);
    for (std::size_t at = 0; at < sizeof S; at += kLine) __builtin_prefetch(s + at);
}

void TBlowfishEncryptionAlgorithm::LoadBlock(const void* block, std::uint32_t& left,
                                             std::uint32_t& right) const {
    const auto* p = static_cast<const std::uint8_t*>(block);
    left = LoadWord(p, FVariant.LittleEndianBlocks);
    right = LoadWord(p + 4, FVariant.LittleEndianBlocks);
}

void TBlowfishEncryptionAlgorithm::StoreBlock(void* block, std::uint32_t left, std::uint32_t right) const {
    auto* p = static_cast<std::uint8_t*>(block);
    StoreWord(p, left, FVariant.LittleEndianBlocks);
    StoreWord(p + 4, right, FVariant.LittleEndianBlocks);
}

void TBlowfishEncryptionAlgorithm::EncryptBlock(void* block) {
    std::uint32_t left, right;
    LoadBlock(block, left, right);
    EncryptWords(left, right);
    StoreBlock(block, left, right);
}

void TBlowfishEncryptionAlgorithm::DecryptBlock(void* block) {
    std::uint32_t left, right;
    LoadBlock(block, left, right);
    DecryptWords(left, right);
    StoreBlock(block, left, right);
}

std::shared_ptr<IStreamFilter> CreateBlowfishEncryptFilter(std::string_view keyText) {
    return std::make_shared<TkezWriteableEncryptionFilter>(
        std::make_shared<TBlowfishEncryptionAlgorithm>(keyText), /*decrypting=*/true);
}

std::shared_ptr<IStreamFilter> CreateBlowfishDecryptFilter(std::string_view keyText) {
    return std::make_shared<TkezWriteableEncryptionFilter>(
        std::make_shared<TBlowfishEncryptionAlgorithm>(keyText), /*decrypting=*/false);
}

}  // namespace korvex
