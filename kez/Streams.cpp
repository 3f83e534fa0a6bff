#include "kez/Streams.h"

#include <algorithm>
#include <cstring>

namespace korvex {

void TStream::SetSize(std::int64_t) {}

std::int64_t TStream::GetSize() {
    std::int64_t position = Seek(0, soCurrent);
    std::int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::int32_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
    std::int64_t size = GetSize();
    if (count <= 0 || FPosition < 0 || FPosition >= size) return 0;
    auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, size - FPosition));
    std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0 || FPosition < 0) return 0;
    std::int64_t end = FPosition + count;
    if (end > GetSize()) FData.resize(static_cast<std::size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    switch (origin) {
        case soBeginning: FPosition = offset; break;
        case soCurrent: FPosition += offset; break;
        case soEnd: FPosition = GetSize() + offset; break;
        default: break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    FData.resize(static_cast<std::size_t>(std::max<std::int64_t>(newSize, 0)));
    FPosition = std::min(FPosition, GetSize());
}

void TMemoryStream::Clear() {
    FData.clear();
    FPosition = 0;
}

}  // namespace korvex
