// Block filters: bytes written are gathered into blocks of a fixed size, and
// each full block is transformed in place and written to the next filter. The
// last partial block goes out, padded with zero bytes, on Flush. The encryption
// filter transforms each block with a block cipher, in ECB mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kez/kezBasicStreamFilters.h"

namespace korvex {

// A block cipher keyed at construction; blocks are transformed in place.
class IEncryptionAlgorithm {
public:
    virtual ~IEncryptionAlgorithm() = default;
    virtual std::int32_t GetBlockSize() const = 0;
    virtual void DecryptBlock(void* block) = 0;
    virtual void EncryptBlock(void* block) = 0;
    // Starts loading the key's tables into the cache before blocks follow: a
    // client connection's key has gone cold by its next packet, and a round
    // that waits for each table load in turn costs ten times a warm one.
    virtual void Prefetch() const {}
};

// Write-only and seekable (to the start only); neither readable nor sizeable.
class TkezBaseWriteableBlockFilter : public TkezBaseStreamFilter,
                                     public IWriteableStreamFilter,
                                     public ISeekableStreamFilter {
public:
    explicit TkezBaseWriteableBlockFilter(std::int32_t blockSize);
    std::string ClassName() const override { return "TkezBaseWriteableBlockFilter"; }

    void SetNextFilter(std::shared_ptr<IStreamFilter> next) override;
    // Nothing reaches the next filter until a block is complete.
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    // Pads a waiting partial block with zero bytes and writes it; the next
    // filter is not flushed (the filtered stream flushes every filter).
    void Flush() override;
    // Only the start of the stream is a valid target; seeking there discards a
    // waiting partial block. Any other origin reports the position, counting
    // the bytes that wait in the block buffer.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    std::int32_t BlockSize() const { return FBlockSize; }
    std::int32_t FillCount() const { return FFillCount; }

protected:
    virtual void TransformBlock(std::uint8_t* block);
    virtual void WriteBlock();

private:
    std::int64_t SeekToStart(ISeekableStreamFilter& next);

    std::int32_t FBlockSize;
    std::vector<std::uint8_t> FBuffer;
    std::int32_t FFillCount = 0;
    // The next filter's writeable and seekable interfaces, found once per link.
    IWriteableStreamFilter* FNextWriteable = nullptr;
    ISeekableStreamFilter* FNextSeekable = nullptr;
};

class TkezWriteableEncryptionFilter : public TkezBaseWriteableBlockFilter {
public:
    // With `decrypting` set every block goes through DecryptBlock, else
    // through EncryptBlock.
    TkezWriteableEncryptionFilter(std::shared_ptr<IEncryptionAlgorithm> algorithm, bool decrypting);
    std::string ClassName() const override { return "TkezWriteableEncryptionFilter"; }

    bool Decrypting() const { return FDecrypting != 0; }
    std::int32_t Write(const void* buffer, std::int32_t count) override;

protected:
    void TransformBlock(std::uint8_t* block) override;

private:
    std::shared_ptr<IEncryptionAlgorithm> FAlgorithm;
    std::uint8_t FDecrypting;
};

// Folds a key text of any length into the key block of lastIndex + 1 bytes (a
// multiple of 4; the Blowfish filter uses 72). The text is repeated until its
// length is a multiple of the block size, then each of its little-endian
// 32-bit words k updates the block's words in turn, cyclically:
// w := RotateLeft32(w, k) xor k. An empty text leaves the block zero.
void ExpandKey(std::string_view keyText, std::uint8_t* keyBlock, std::int32_t lastIndex);

}  // namespace korvex
