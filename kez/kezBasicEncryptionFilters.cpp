#include "kez/kezBasicEncryptionFilters.h"

#include <algorithm>
#include <cstring>

#include "base/Exceptions.h"
#include "kez/kezBitMath.h"

namespace korvex {

namespace {

std::uint32_t LoadLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void StoreLE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

std::int32_t CheckedBlockSize(std::int32_t blockSize) {
    if (blockSize < 1) throw EInvalidOperation("Block size must be at least 1");
    return blockSize;
}

std::int32_t AlgorithmBlockSize(const std::shared_ptr<IEncryptionAlgorithm>& algorithm) {
    if (!algorithm) throw EInvalidOperation("No encryption algorithm");
    return algorithm->GetBlockSize();
}

}  // namespace

TkezBaseWriteableBlockFilter::TkezBaseWriteableBlockFilter(std::int32_t blockSize)
    : FBlockSize(CheckedBlockSize(blockSize)), FBuffer(static_cast<std::size_t>(FBlockSize)) {}

void TkezBaseWriteableBlockFilter::SetNextFilter(std::shared_ptr<IStreamFilter> next) {
    FNextWriteable = Supports<IWriteableStreamFilter>(next);
    FNextSeekable = Supports<ISeekableStreamFilter>(next);
    TkezBaseStreamFilter::SetNextFilter(std::move(next));
}

std::int32_t TkezBaseWriteableBlockFilter::Write(const void* buffer, std::int32_t count) {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::int32_t remaining = std::max(count, 0);
    while (remaining > 0) {
        std::int32_t n = std::min(remaining, FBlockSize - FFillCount);
        std::memcpy(FBuffer.data() + FFillCount, in, static_cast<std::size_t>(n));
        FFillCount += n;
        in += n;
        remaining -= n;
        if (FFillCount == FBlockSize) WriteBlock();
    }
    return count;
}

void TkezBaseWriteableBlockFilter::WriteBlock() {
    if (!FNextWriteable) throw EStreamWrite("Next filter not writeable in call to WriteBlock");
    TransformBlock(FBuffer.data());
    // The buffer now holds the transformed block: it is spent even if the
    // write below fails, so that a retry never transforms it twice.
    FFillCount = 0;
    if (FNextWriteable->Write(FBuffer.data(), FBlockSize) != FBlockSize)
        throw EInvalidOperation("Short write of a block in call to WriteBlock");
}

void TkezBaseWriteableBlockFilter::TransformBlock(std::uint8_t*) {}

void TkezBaseWriteableBlockFilter::Flush() {
    if (FFillCount == 0) return;
    std::fill(FBuffer.begin() + FFillCount, FBuffer.end(), std::uint8_t{0});
    FFillCount = FBlockSize;
    WriteBlock();
}

std::int64_t TkezBaseWriteableBlockFilter::SeekToStart(ISeekableStreamFilter& next) {
    std::int64_t position = next.Seek(0, soBeginning);
    FFillCount = 0;
    return position;
}

std::int64_t TkezBaseWriteableBlockFilter::Seek(std::int64_t offset, TSeekOrigin origin) {
    ISeekableStreamFilter* next = FNextSeekable;
    if (!next) throw EStreamSeek("Next filter not seekable in call to Seek");
    static const char* const kOnlyStart = "Can only seek to beginning or current";
    std::int64_t position;
    if (origin == soBeginning) {
        if (offset != 0) throw EInvalidOperation(kOnlyStart);
        position = SeekToStart(*next);
    } else if (origin == soCurrent && offset != 0) {
        if (next->Seek(0, soCurrent) + offset != 0) throw EInvalidOperation(kOnlyStart);
        position = SeekToStart(*next);
    } else {
        position = next->Seek(0, soCurrent);
    }
    return position + FFillCount;
}

TkezWriteableEncryptionFilter::TkezWriteableEncryptionFilter(
    std::shared_ptr<IEncryptionAlgorithm> algorithm, bool decrypting)
    : TkezBaseWriteableBlockFilter(AlgorithmBlockSize(algorithm)),
      FAlgorithm(std::move(algorithm)),
      FDecrypting(decrypting ? 1 : 0) {}

std::int32_t TkezWriteableEncryptionFilter::Write(const void* buffer, std::int32_t count) {
    if (count > 0 && FillCount() + count >= BlockSize()) FAlgorithm->Prefetch();
    return TkezBaseWriteableBlockFilter::Write(buffer, count);
}

void TkezWriteableEncryptionFilter::TransformBlock(std::uint8_t* block) {
    if (FDecrypting)
        FAlgorithm->DecryptBlock(block);
    else
        FAlgorithm->EncryptBlock(block);
}

void ExpandKey(std::string_view keyText, std::uint8_t* keyBlock, std::int32_t lastIndex) {
    const std::int32_t blockBytes = lastIndex + 1;
    if (blockBytes < 4 || blockBytes % 4 != 0)
        throw EInvalidOperation("Key block must hold whole 32-bit words");
    std::memset(keyBlock, 0, static_cast<std::size_t>(blockBytes));
    if (keyText.empty()) return;

    // The text repeated from its first character until its length is a
    // multiple of the block: byte i of the extended text is text[i mod length].
    const std::size_t length = keyText.size();
    const std::size_t extended = (length + blockBytes - 1) / blockBytes * blockBytes;
    const std::size_t words = static_cast<std::size_t>(blockBytes / 4);
    std::uint8_t k[4];
    for (std::size_t at = 0, word = 0; at < extended; at += 4, word = (word + 1) % words) {
        for (std::size_t b = 0; b < 4; ++b) k[b] = static_cast<std::uint8_t>(keyText[(at + b) % length]);
        std::uint32_t key = LoadLE32(k);
        std::uint8_t* w = keyBlock + word * 4;
        StoreLE32(w, RotateLeft32(LoadLE32(w), key) ^ key);
    }
}

}  // namespace korvex
