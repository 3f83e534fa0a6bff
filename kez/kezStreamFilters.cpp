#include "kez/kezStreamFilters.h"

#include "kez/kezVersion.h"

namespace korvex {

std::string TInternalCoreFilter::GetVersion() const { return KEZ_LIBRARY_VERSION; }

std::int32_t TInternalCoreFilter::Read(void* buffer, std::int32_t count) {
    return FStream->Read(buffer, count);
}

std::int32_t TInternalCoreFilter::Write(const void* buffer, std::int32_t count) {
    return FStream->Write(buffer, count);
}

std::int64_t TInternalCoreFilter::Seek(std::int64_t offset, TSeekOrigin origin) {
    return FStream->Seek(offset, origin);
}

void TInternalCoreFilter::SetSize(std::int64_t newSize) { FStream->SetSize(newSize); }

TkezFilteredStream::TkezFilteredStream(TStream& stream, TStreamFilterArray filters)
    : TkezFilteredStream(&stream, nullptr, std::move(filters)) {}

TkezFilteredStream::TkezFilteredStream(std::unique_ptr<TStream> stream, TStreamFilterArray filters)
    : TkezFilteredStream(nullptr, std::move(stream), std::move(filters)) {}

TkezFilteredStream::TkezFilteredStream(TStream* borrowed, std::unique_ptr<TStream> owned,
                                       TStreamFilterArray filters)
    : FStream(borrowed ? borrowed : owned.get()), FOwnedStream(std::move(owned)) {
    if (!FStream) throw EInvalidOperation("No stream");
    if (filters.empty()) throw EInvalidOperation("No filters");
    for (const auto& filter : filters)
        if (!filter) throw EInvalidOperation("No filters");

    FFilters.reserve(filters.size() + 1);
    FFilters.push_back(std::make_shared<TInternalCoreFilter>(*FStream));
    for (auto& filter : filters) FFilters.push_back(std::move(filter));
    for (std::size_t i = 1; i < FFilters.size(); ++i) FFilters[i]->SetNextFilter(FFilters[i - 1]);
    FTopReadable = Supports<IReadableStreamFilter>(FFilters.back());
    FTopWriteable = Supports<IWriteableStreamFilter>(FFilters.back());
    FTopSeekable = Supports<ISeekableStreamFilter>(FFilters.back());
    FTopSizeable = Supports<ISizeableStreamFilter>(FFilters.back());
    for (auto it = FFilters.rbegin(); it != FFilters.rend(); ++it)
        if (auto* writeable = Supports<IWriteableStreamFilter>(*it)) FWriteablesTopDown.push_back(writeable);
}

TkezFilteredStream::~TkezFilteredStream() {
    try {
        Flush();
    } catch (...) {
        // A destructor has no one to report to; whoever cares flushes first.
    }
    for (auto it = FFilters.rbegin(); it != FFilters.rend(); ++it) {
        try {
            (*it)->SetNextFilter(nullptr);
        } catch (...) {
            // Unlinking only forgets a pointer; as above, nobody to report to.
        }
    }
    FFilters.clear();
    FOwnedStream.reset();
}

std::int32_t TkezFilteredStream::Read(void* buffer, std::int32_t count) {
    if (!FTopReadable) throw EStreamRead("Top filter is not readable in call to Read");
    return FTopReadable->Read(buffer, count);
}

std::int32_t TkezFilteredStream::Write(const void* buffer, std::int32_t count) {
    if (!FTopWriteable) throw EStreamWrite("Top filter is not writeable in call to Write");
    return FTopWriteable->Write(buffer, count);
}

std::int64_t TkezFilteredStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (!FTopSeekable) throw EStreamSeek("Top filter is not seekable in call to Seek");
    return FTopSeekable->Seek(offset, origin);
}

void TkezFilteredStream::SetSize(std::int64_t newSize) {
    if (!FTopSizeable) throw EStreamSize("Top filter is not sizeable in call to SetSize");
    FTopSizeable->SetSize(newSize);
}

void TkezFilteredStream::Flush() {
    for (IWriteableStreamFilter* writeable : FWriteablesTopDown) writeable->Flush();
}

}  // namespace korvex
