#include "kez/kezStreamFilters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kez/kezBasicEncryptionFilters.h"
#include "kez/kezBlowfishEncryptionFilter.h"
#include "kez/Streams.h"

namespace korvex {
namespace {

const std::string kKey = "fixed handshake key text, forty-eight bytes long";

std::string Pattern(std::size_t length) {
    std::string s(length, '\0');
    for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char>(i * 131 + 7);
    return s;
}

std::string Padded(std::string s) {
    s.resize((s.size() + 7) / 8 * 8, '\0');
    return s;
}

// Writes the text through a one-filter stream in chunks of `chunk` bytes and
// flushes; answers what reached the memory stream.
std::string Filter(std::shared_ptr<IStreamFilter> filter, const std::string& text, std::size_t chunk = 0) {
    TMemoryStream memory;
    TkezFilteredStream stream(memory, {std::move(filter)});
    if (chunk == 0) chunk = text.size() + 1;
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        auto n = static_cast<std::int32_t>(std::min(chunk, text.size() - at));
        EXPECT_EQ(stream.Write(text.data() + at, n), n);
    }
    stream.Flush();
    return memory.AsString();
}

// The block transform applied to every 8-byte block of a padded text.
std::string EachBlock(const std::string& text, void (TBlowfishEncryptionAlgorithm::*transform)(void*)) {
    TBlowfishEncryptionAlgorithm bf(kKey);
    std::string out = Padded(text);
    for (std::size_t at = 0; at < out.size(); at += 8) (bf.*transform)(out.data() + at);
    return out;
}

TEST(BlowfishFilters, RoundTripsPadToWholeBlocks) {
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 13u, 256u, 100003u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string plain = Pattern(length);
        const std::string cipher = Filter(CreateBlowfishEncryptFilter(kKey), plain);
        EXPECT_EQ(cipher.size(), (length + 7) / 8 * 8);
        EXPECT_EQ(Filter(CreateBlowfishDecryptFilter(kKey), cipher), Padded(plain));
    }
}

TEST(BlowfishFilters, SendingFilterDecryptsBlocksAndReceivingFilterEncrypts) {
    // The client undoes our sending filter with EncryptBlock and feeds our
    // receiving filter with DecryptBlock output.
    const std::string plain = Pattern(29);
    EXPECT_EQ(Filter(CreateBlowfishEncryptFilter(kKey), plain),
              EachBlock(plain, &TBlowfishEncryptionAlgorithm::DecryptBlock));
    EXPECT_EQ(Filter(CreateBlowfishDecryptFilter(kKey), plain),
              EachBlock(plain, &TBlowfishEncryptionAlgorithm::EncryptBlock));
}

TEST(BlowfishFilters, ChunkingDoesNotChangeTheOutput) {
    const std::string plain = Pattern(1000);
    const std::string whole = Filter(CreateBlowfishEncryptFilter(kKey), plain);
    for (std::size_t chunk : {1u, 3u, 7u, 8u, 13u, 64u, 999u})
        EXPECT_EQ(Filter(CreateBlowfishEncryptFilter(kKey), plain, chunk), whole) << "chunks of " << chunk;
}

TEST(BlowfishFilters, ThirteenBytesBecomeTwoBlocksEndingInZeros) {
    const std::string plain = Pattern(13);
    std::string back = Filter(CreateBlowfishDecryptFilter(kKey), Filter(CreateBlowfishEncryptFilter(kKey), plain));
    ASSERT_EQ(back.size(), 16u);
    EXPECT_EQ(back.substr(0, 13), plain);
    EXPECT_EQ(back.substr(13), std::string(3, '\0'));
}

TEST(BlockFilter, HoldsBackAPartialBlockUntilFlush) {
    TMemoryStream memory;
    TkezFilteredStream stream(memory, {CreateBlowfishEncryptFilter(kKey)});
    const std::string plain = Pattern(16);
    stream.Write(plain.data(), 7);
    EXPECT_EQ(memory.Size(), 0u);
    stream.Write(plain.data() + 7, 1);
    EXPECT_EQ(memory.Size(), 8u);
    stream.Flush();
    EXPECT_EQ(memory.Size(), 8u) << "a flush with nothing waiting writes nothing";
    stream.Write(plain.data() + 8, 3);
    stream.Flush();
    stream.Flush();
    EXPECT_EQ(memory.Size(), 16u);
}

TEST(BlockFilter, IsReusableAfterEveryFlush) {
    // One stream for many frames, emptied between them, as a connection uses it.
    TMemoryStream memory;
    TkezFilteredStream stream(memory, {CreateBlowfishEncryptFilter(kKey)});
    for (std::size_t length : {13u, 3u, 8u, 21u}) {
        memory.Clear();
        const std::string plain = Pattern(length);
        stream.Write(plain.data(), static_cast<std::int32_t>(plain.size()));
        stream.Flush();
        EXPECT_EQ(memory.AsString(), Filter(CreateBlowfishEncryptFilter(kKey), plain)) << "length " << length;
    }
}

TEST(BlockFilter, WorksForAnyBlockSize) {
    struct Identity : TkezBaseWriteableBlockFilter {
        Identity() : TkezBaseWriteableBlockFilter(5) {}
    };
    EXPECT_EQ(Filter(std::make_shared<Identity>(), "abcdefg"), std::string("abcdefg\0\0\0", 10));
    EXPECT_THROW(TkezBaseWriteableBlockFilter(0), EInvalidOperation);
    EXPECT_THROW(TkezWriteableEncryptionFilter(nullptr, false), EInvalidOperation);
}

TEST(BlockFilter, SeeksOnlyToTheStartAndCountsWaitingBytes) {
    TMemoryStream memory;
    TkezFilteredStream stream(memory, {CreateBlowfishEncryptFilter(kKey)});
    const std::string plain = Pattern(32);

    stream.Write(plain.data(), 5);
    EXPECT_EQ(stream.Seek(0, soCurrent), 5);
    stream.Write(plain.data() + 5, 8);
    EXPECT_EQ(stream.Seek(0, soCurrent), 13);
    EXPECT_EQ(stream.Seek(1234, soEnd), 13) << "origin 2 ignores its offset";
    EXPECT_EQ(stream.Seek(0, static_cast<TSeekOrigin>(7)), 13);

    EXPECT_EQ(stream.Seek(0, soBeginning), 0);
    stream.Flush();
    EXPECT_EQ(memory.Size(), 8u) << "the waiting 5 bytes were discarded";
    EXPECT_EQ(memory.GetPosition(), 0);

    stream.Write(plain.data(), 10);
    EXPECT_EQ(stream.Seek(-8, soCurrent), 0) << "a relative seek that lands on the start";
    stream.Flush();
    EXPECT_EQ(memory.Size(), 8u);

    stream.Write(plain.data(), 8);
    EXPECT_THROW(stream.Seek(4, soBeginning), EInvalidOperation);
    EXPECT_THROW(stream.Seek(-3, soCurrent), EInvalidOperation);
    try {
        stream.Seek(1, soBeginning);
        ADD_FAILURE() << "sought to 1";
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.Message, "Can only seek to beginning or current");
    }
}

// A filter that can only be linked: neither readable, writeable, seekable nor sizeable.
struct BareFilter : TkezBaseStreamFilter {};

// A writeable filter that tags what it passes on and notes its flushes.
struct TagFilter : TkezBaseStreamFilter, IWriteableStreamFilter {
    TagFilter(char tag, std::string& log) : Tag(tag), Log(log) {}
    std::int32_t Write(const void* buffer, std::int32_t count) override {
        std::string out = Tag + std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
        Supports<IWriteableStreamFilter>(NextFilter())->Write(out.data(), static_cast<std::int32_t>(out.size()));
        return count;
    }
    void Flush() override { Log.push_back(Tag); }
    char Tag;
    std::string& Log;
};

TEST(FilteredStream, TheLastFilterGivenIsTheTop) {
    std::string flushes;
    TMemoryStream memory;
    {
        TkezFilteredStream stream(memory, {std::make_shared<TagFilter>('A', flushes),
                                           std::make_shared<TagFilter>('B', flushes)});
        stream.Write("x", 1);
        EXPECT_EQ(memory.AsString(), "ABx");
        stream.Flush();
        EXPECT_EQ(flushes, "BA");
    }
    EXPECT_EQ(flushes, "BABA") << "destruction flushes";
}

TEST(FilteredStream, MissingInterfacesRaiseNamedErrors) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<IStreamFilter>()> below;  // filter under the top, or none
        std::function<std::shared_ptr<IStreamFilter>()> top;
        std::function<void(TkezFilteredStream&)> call;
        const char* className;
        const char* message;
    };
    auto encrypt = [] { return CreateBlowfishEncryptFilter(kKey); };
    auto bare = [] { return std::make_shared<BareFilter>(); };
    char buffer[16] = {};
    const Case cases[] = {
        {"read", nullptr, encrypt, [&](TkezFilteredStream& s) { s.Read(buffer, 4); },
         "EStreamRead", "Top filter is not readable in call to Read"},
        {"set size", nullptr, encrypt, [](TkezFilteredStream& s) { s.SetSize(0); },
         "EStreamSize", "Top filter is not sizeable in call to SetSize"},
        {"write", nullptr, bare, [&](TkezFilteredStream& s) { s.Write(buffer, 4); },
         "EStreamWrite", "Top filter is not writeable in call to Write"},
        {"seek", nullptr, bare, [](TkezFilteredStream& s) { s.Seek(0, soBeginning); },
         "EStreamSeek", "Top filter is not seekable in call to Seek"},
        {"block", bare, encrypt, [&](TkezFilteredStream& s) { s.Write(buffer, 8); },
         "EStreamWrite", "Next filter not writeable in call to WriteBlock"},
        {"flushed block", bare, encrypt, [&](TkezFilteredStream& s) { s.Write(buffer, 3); s.Flush(); },
         "EStreamWrite", "Next filter not writeable in call to WriteBlock"},
        {"seek below", bare, encrypt, [](TkezFilteredStream& s) { s.Seek(0, soCurrent); },
         "EStreamSeek", "Next filter not seekable in call to Seek"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream memory;
        TStreamFilterArray filters;
        if (c.below) filters.push_back(c.below());
        filters.push_back(c.top());
        TkezFilteredStream stream(memory, filters);
        try {
            c.call(stream);
            ADD_FAILURE() << "no exception";
        } catch (const EStreamFilter& e) {
            EXPECT_EQ(e.ClassName(), c.className);
            EXPECT_EQ(e.Message, c.message);
        }
        EXPECT_EQ(memory.Size(), 0u);
        // Leaving the scope flushes into the broken chain again; that must not throw.
    }
}

TEST(FilteredStream, ConstructionNeedsAStreamAndFilters) {
    TMemoryStream memory;
    auto message = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const EInvalidOperation& e) {
            return e.Message;
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([&] { TkezFilteredStream s(memory, {}); }), "No filters");
    EXPECT_EQ(message([&] { TkezFilteredStream s(memory, {nullptr}); }), "No filters");
    EXPECT_EQ(message([&] { TkezFilteredStream s(std::unique_ptr<TStream>(), {CreateBlowfishEncryptFilter("")}); }),
              "No stream");
}

TEST(FilteredStream, OwnsItsStreamWhenGivenOneAndFlushesOnDestruction) {
    auto owned = std::make_unique<TkezFilteredStream>(std::make_unique<TMemoryStream>(),
                                                      TStreamFilterArray{CreateBlowfishDecryptFilter(kKey)});
    owned->Write("abc", 3);
    owned->Flush();
    EXPECT_EQ(owned->Stream().GetSize(), 8);
    owned.reset();  // frees the memory stream (the sanitizer build checks)

    TMemoryStream memory;
    { TkezFilteredStream borrowed(memory, {CreateBlowfishDecryptFilter(kKey)}); borrowed.Write("abc", 3); }
    EXPECT_EQ(memory.AsString(), Filter(CreateBlowfishDecryptFilter(kKey), "abc"));
}

TEST(FilteredStream, DestructionBreaksTheChain) {
    // A filter kept beyond its stream must not reach the freed chain below it.
    auto filter = CreateBlowfishEncryptFilter(kKey);
    {
        TMemoryStream memory;
        TkezFilteredStream stream(memory, {filter});
    }
    auto* writeable = Supports<IWriteableStreamFilter>(filter);
    ASSERT_NE(writeable, nullptr);
    char block[8] = {};
    EXPECT_THROW(writeable->Write(block, 8), EStreamWrite);
    EXPECT_EQ(filter->GetVersion(), "1.0.10.163");
}

TEST(MemoryStream, BehavesLikeTheRunTimeLibrarysStream) {
    TMemoryStream m;
    char buffer[8] = {};
    EXPECT_EQ(m.Read(buffer, 8), 0);
    m.Seek(4, soBeginning);
    EXPECT_EQ(m.Write("xy", 2), 2);
    EXPECT_EQ(m.AsString(), std::string("\0\0\0\0xy", 6)) << "writing past the end fills the gap";
    m.SetPosition(1);
    EXPECT_EQ(m.Read(buffer, 8), 5);
    m.SetSize(3);
    EXPECT_EQ(m.GetPosition(), 3) << "shrinking pulls the position back to the end";
    EXPECT_EQ(m.Seek(-1, soEnd), 2);
    m.SetPosition(-2);
    EXPECT_EQ(m.Read(buffer, 1), 0);
    EXPECT_EQ(m.Write("z", 1), 0);
    m.SetPosition(0);
    EXPECT_THROW(m.ReadBuffer(buffer, 4), EReadError);
}

}  // namespace
}  // namespace korvex
