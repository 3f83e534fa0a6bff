// Filtered streams: a stream whose writes (and, where the filters allow it,
// reads, seeks and resizes) pass down a chain of filters to an underlying
// stream. Filters are shared by reference; a filter tells what it can do by the
// interfaces it implements, which callers discover at run time (Supports).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "kez/Streams.h"

namespace korvex {

KORVEX_DECLARE_EXCEPTION(EStreamFilter, Exception)
KORVEX_DECLARE_EXCEPTION(EStreamRead, EStreamFilter)
KORVEX_DECLARE_EXCEPTION(EStreamWrite, EStreamFilter)
KORVEX_DECLARE_EXCEPTION(EStreamSeek, EStreamFilter)
KORVEX_DECLARE_EXCEPTION(EStreamSize, EStreamFilter)

class IStreamFilter {
public:
    virtual ~IStreamFilter() = default;
    // Links the filter to the one below it (none breaks the link).
    virtual void SetNextFilter(std::shared_ptr<IStreamFilter> next) = 0;
    virtual std::string GetVersion() const = 0;
};

class IReadableStreamFilter {
public:
    virtual ~IReadableStreamFilter() = default;
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
};

class IWriteableStreamFilter {
public:
    virtual ~IWriteableStreamFilter() = default;
    virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
    virtual void Flush() = 0;
};

class ISeekableStreamFilter {
public:
    virtual ~ISeekableStreamFilter() = default;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
};

class ISizeableStreamFilter {
public:
    virtual ~ISizeableStreamFilter() = default;
    virtual void SetSize(std::int64_t newSize) = 0;
};

using TStreamFilterArray = std::vector<std::shared_ptr<IStreamFilter>>;

// The filter's interface I, or nullptr when it does not implement it.
template <class I>
I* Supports(const std::shared_ptr<IStreamFilter>& filter) {
    return dynamic_cast<I*>(filter.get());
}

// The bottom of every chain: hands everything to the underlying stream.
class TInternalCoreFilter : public TObject,
                            public IStreamFilter,
                            public IReadableStreamFilter,
                            public IWriteableStreamFilter,
                            public ISeekableStreamFilter,
                            public ISizeableStreamFilter {
public:
    explicit TInternalCoreFilter(TStream& stream) : FStream(&stream) {}
    std::string ClassName() const override { return "TInternalCoreFilter"; }

    void SetNextFilter(std::shared_ptr<IStreamFilter>) override {}
    std::string GetVersion() const override;
    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    void Flush() override {}
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;

private:
    TStream* FStream;
};

class TkezFilteredStream : public TStream {
public:
    // Filters in the order given: the last one is the top filter that the
    // stream calls, and each passes its output to the one given before it.
    // The stream writes into `stream`, which it borrows ...
    TkezFilteredStream(TStream& stream, TStreamFilterArray filters);
    // ... or owns and frees.
    TkezFilteredStream(std::unique_ptr<TStream> stream, TStreamFilterArray filters);
    // Flushes (errors are swallowed here; call Flush first to see them), then
    // breaks the chain's links so that filters still referenced elsewhere let
    // go of the ones below.
    ~TkezFilteredStream() override;

    std::string ClassName() const override { return "TkezFilteredStream"; }

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;
    // Every writeable filter, top down, passes on what it holds back.
    virtual void Flush();

    TStream& Stream() { return *FStream; }

private:
    TkezFilteredStream(TStream* borrowed, std::unique_ptr<TStream> owned, TStreamFilterArray filters);

    TStream* FStream;
    std::unique_ptr<TStream> FOwnedStream;
    TStreamFilterArray FFilters;  // [0] is the core filter, back() the top
    // What the filters can do, found once: a filter's interfaces are those of
    // its type, and every packet of a connection passes here.
    IReadableStreamFilter* FTopReadable = nullptr;
    IWriteableStreamFilter* FTopWriteable = nullptr;
    ISeekableStreamFilter* FTopSeekable = nullptr;
    ISizeableStreamFilter* FTopSizeable = nullptr;
    std::vector<IWriteableStreamFilter*> FWriteablesTopDown;
};

}  // namespace korvex
