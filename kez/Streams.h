// Byte streams in the manner of the run-time library: an abstract stream with
// read, write, seek and resize, and a stream held in memory. The cipher filters
// write through them; packets are built and parsed in memory streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/TObject.h"

namespace korvex {

// Seek origins: 0 from the beginning, 1 from the current position, 2 from the
// end. Kept a plain enumeration since callers may pass any other value, which a
// stream must treat sensibly.
enum TSeekOrigin : std::uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
public:
    std::string ClassName() const override { return "TStream"; }

    // Transfer up to count bytes; the answer is the number moved.
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
    virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
    // Offsets are 64-bit; a 32-bit offset widens with its sign.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    // Streams that cannot change their size ignore it.
    virtual void SetSize(std::int64_t newSize);

    std::int64_t GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, soBeginning); }
    // The end position, the current position restored.
    virtual std::int64_t GetSize();

    // All or nothing: a short transfer raises EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int32_t count);
    void WriteBuffer(const void* buffer, std::int32_t count);
};

class TMemoryStream : public TStream {
public:
    std::string ClassName() const override { return "TMemoryStream"; }

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // Shrinking keeps the allocation, so an emptied stream refills without
    // allocating again.
    void SetSize(std::int64_t newSize) override;
    std::int64_t GetSize() override { return static_cast<std::int64_t>(FData.size()); }

    void Clear();
    std::uint8_t* Memory() { return FData.data(); }
    const std::uint8_t* Memory() const { return FData.data(); }
    std::size_t Size() const { return FData.size(); }
    // The bytes allocated, kept when the stream shrinks.
    std::size_t Capacity() const { return FData.capacity(); }
    std::string AsString() const { return std::string(FData.begin(), FData.end()); }

private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

}  // namespace korvex
