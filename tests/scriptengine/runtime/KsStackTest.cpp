#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KsRuntimeTestTypes.h"
#include "scriptengine/runtime/uKsRuntime.h"

namespace korvex::ks {
namespace {

using test::TypeSet;

constexpr std::uint32_t kEntryHeader = sizeof(TKsTypeRec*);

TEST(KsStack, ANewStackHasOneBlock) {
    TKsStack s;
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.StorageCapacity(), TKsStack::BLOCK_SIZE);
}

TEST(KsStack, EntriesAreTypeThenValueRoundedUp) {
    TypeSet ts;
    TKsStack s;
    struct Case {
        TKsBaseType code;
        std::uint32_t advance;
    } cases[] = {
        {BASE_U8, 16},
        {BASE_S32, 16},
        {BASE_EXTENDED, kEntryHeader + sizeof(long double)},
        {BASE_VARIANT, 24},
        {BASE_POINTER, kEntryHeader + sizeof(TKsPointerValue)},
    };
    for (const auto& c : cases) {
        const std::uint32_t before = s.Length();
        void* e = s.Push(ts.Plain(c.code));
        EXPECT_EQ(s.Length() - before, c.advance) << BaseTypeName(c.code);
        EXPECT_EQ(TKsStack::EntryType(e)->BaseType, c.code);
        EXPECT_EQ(s.ItemAt(s.Count() - 1), e);
    }
    EXPECT_EQ(s.ItemAt(s.Count()), nullptr);
}

TEST(KsStack, GrowingNeverMovesAnEntry) {
    TypeSet ts;
    TKsTypeRec* st = ts.Plain(BASE_STRING);
    TKsTypeRec* big = ts.StaticArray(ts.Plain(BASE_U8), 5000);   // larger than a block
    TKsStack s;
    std::vector<void*> entries;
    for (int i = 0; i < 2000; ++i) {
        void* e = s.Push(i % 97 == 0 ? big : st);
        if (TKsStack::EntryType(e) == st) StrSlotSetText<char>(TKsStack::EntryValue(e), std::to_string(i));
        entries.push_back(e);
    }
    EXPECT_GT(s.StorageCapacity(), 10 * TKsStack::BLOCK_SIZE);
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(s.ItemAt(i), entries[i]);
        if (TKsStack::EntryType(entries[i]) == st) {
            ASSERT_EQ(StrSlotView<char>(TKsStack::EntryValue(entries[i])), std::to_string(i));
        }
    }
}

TEST(KsStack, PoppingReleasesStorageWithHysteresis) {
    TypeSet ts;
    TKsTypeRec* chunk = ts.StaticArray(ts.Plain(BASE_U8), TKsStack::BLOCK_SIZE - kEntryHeader);   // one block each
    TKsTypeRec* small = ts.Plain(BASE_S32);
    TKsStack s;
    s.Push(small);
    for (int i = 0; i < 9; ++i) s.Push(chunk);
    EXPECT_EQ(s.StorageCapacity(), 10 * TKsStack::BLOCK_SIZE);
    s.Pop();   // 8 blocks in use, 2 spare: kept
    EXPECT_EQ(s.StorageCapacity(), 10 * TKsStack::BLOCK_SIZE);
    while (s.Count() > 1) s.Pop();
    EXPECT_EQ(s.Length(), 16u);
    EXPECT_EQ(s.StorageCapacity(), TKsStack::BLOCK_SIZE);   // beyond the next 4096 multiple above the length
    s.Pop();
    EXPECT_EQ(s.Length(), 0u);
    s.Pop();   // empty: nothing
    EXPECT_EQ(s.Count(), 0u);
}

TEST(KsStack, PoppingFinalizesTheValue) {
    TypeSet ts;
    TKsStack s;
    TKsAnsiString kept("held by the stack too");
    void* e = s.Push(ts.Plain(BASE_STRING));
    StrSlotSet<char>(TKsStack::EntryValue(e), kept);
    EXPECT_EQ(kept.GetRec()->RefCount, 2);
    s.Pop();
    EXPECT_EQ(kept.GetRec()->RefCount, 1);
    void* v = s.Push(ts.Plain(BASE_VARIANT));
    TKsVariant::Store(TKsStack::EntryValue(v), TKsVariant::FromAnsi(kept));
    s.Clear();
    EXPECT_EQ(kept.GetRec()->RefCount, 1);
    EXPECT_EQ(s.StorageCapacity(), 0u);
    s.Push(ts.Plain(BASE_S32));   // usable after Clear
    EXPECT_EQ(s.Count(), 1u);
}

// The run-stack paths of the executor's calls: the pushes of a size found
// once and the pops of many entries at once leave the stack as single pushes
// and pops do.
TEST(KsStack, SizedPushesAndPopToMatchSinglePushesAndPops) {
    TypeSet ts;
    TKsTypeRec* empty = ts.Record({});
    TKsTypeRec* s32 = ts.Plain(BASE_S32);
    TKsTypeRec* str = ts.Plain(BASE_STRING);
    TKsTypeRec* ptr = ts.Plain(BASE_POINTER);
    TKsTypeRec* chunk = ts.StaticArray(ts.Plain(BASE_U8), 200);
    TKsAnsiString kept("held by an entry");
    std::vector<TKsTypeRec*> manyBlocks(64, chunk);
    manyBlocks.push_back(s32);
    const std::vector<std::vector<TKsTypeRec*>> cases = {
        {s32, s32, ptr, s32}, {empty, s32, empty, empty, s32}, {s32, str, ptr, s32, str}, manyBlocks};
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const auto& types = cases[c];
        for (std::uint32_t height = 0; height <= types.size(); ++height) {
            TKsStack single, sized;
            for (TKsTypeRec* t : types) single.Push(t);
            // Pairs where they fit, else one sized push, else the slow path.
            for (std::size_t i = 0; i < types.size();) {
                TKsTypeRec* t = types[i];
                const std::uint32_t size = TKsStack::QuickEntrySize(t);
                ASSERT_NE(size, 0u);
                if (i + 1 < types.size()) {
                    TKsTypeRec* u = types[i + 1];
                    if (auto* e = static_cast<std::uint8_t*>(sized.TryPushPair(t, size, u, TKsStack::QuickEntrySize(u)))) {
                        std::memset(e + kEntryHeader, 0, t->Size);   // a pair's values are the caller's to write
                        std::memset(e + size + kEntryHeader, 0, u->Size);
                        i += 2;
                        continue;
                    }
                }
                if (!sized.TryPushSized<true>(t, size)) sized.Push(t);
                ++i;
            }
            ASSERT_EQ(sized.Length(), single.Length()) << c;
            for (std::uint32_t i = 0; i < types.size(); ++i) {
                if (types[i] != str) continue;
                StrSlotSet<char>(TKsStack::EntryValue(single.ItemAt(i)), kept);
                StrSlotSet<char>(TKsStack::EntryValue(sized.ItemAt(i)), kept);
            }
            void* const singleAt = single.ItemAt(height);
            void* const sizedAt = sized.ItemAt(height);
            while (single.Count() > height) single.Pop();
            sized.PopTo(height);
            EXPECT_EQ(sized.Count(), single.Count()) << c << " " << height;
            EXPECT_EQ(sized.Length(), single.Length()) << c << " " << height;
            EXPECT_EQ(sized.StorageCapacity(), single.StorageCapacity()) << c << " " << height;
            // The next push goes where it would after single pops.
            const bool singleSame = single.Push(s32) == singleAt;
            EXPECT_EQ(sized.Push(s32) == sizedAt, singleSame) << c << " " << height;
            EXPECT_EQ(sized.Length(), single.Length()) << c << " " << height;
        }
    }
    EXPECT_EQ(kept.GetRec()->RefCount, 1);   // every entry's string let go of
}

TEST(KsStack, SetCapacity) {
    TypeSet ts;
    TKsStack s;
    s.SetCapacity(20000);
    EXPECT_GE(s.StorageCapacity(), 20000u);
    void* e = s.Push(ts.Plain(BASE_S64));
    s.SetCapacity(100);
    EXPECT_EQ(s.ItemAt(0), e);
    EXPECT_GE(s.StorageCapacity(), 100u);
    try {
        s.SetCapacity(s.Length() - 1);
        FAIL();
    } catch (const Exception& err) {
        EXPECT_EQ(err.Message, "Capacity should be >= Length");
    }
    s.Pop();
    s.SetCapacity(0);
    EXPECT_EQ(s.StorageCapacity(), 0u);
}

TEST(KsStack, RefusesWhatNoValueMayBe) {
    TypeSet ts;
    TKsStack s;
    s.Push(ts.Plain(BASE_S32));
    EXPECT_THROW(s.Push(nullptr), EKsRunError);
    // A value of the largest size, which no stack can hold beside its header.
    TKsTypeRec* largest = ts.StaticArray(ts.Plain(BASE_U8), static_cast<std::uint32_t>(MAX_VALUE_BYTES));
    try {
        s.Push(largest);
        FAIL();
    } catch (const EKsRunError& e) {
        EXPECT_EQ(e.Kind, erOutOfMemory);
    }
    EXPECT_EQ(s.Count(), 1u);
    EXPECT_EQ(s.Length(), 16u);
}

TEST(KsStack, TypedAccessorsByIndexFromEitherEnd) {
    TypeSet ts;
    TKsStack s;
    s.Push(ts.Plain(BASE_S32));
    s.Push(ts.Plain(BASE_DOUBLE));
    s.Push(ts.Plain(BASE_STRING));
    s.SetInt(0, -5);
    s.SetReal(-2, 2.5L);
    s.SetString(-1, "top");
    EXPECT_EQ(s.GetInt(0), -5);
    EXPECT_EQ(s.GetInt64(-3), -5);
    EXPECT_EQ(s.GetReal(1), 2.5L);
    EXPECT_EQ(s.GetString(-1), "top");
    EXPECT_THROW((void)s.GetString(0), Exception);   // an integer is no text
}

TEST(KsStack, AccessorErrors) {
    TypeSet ts;
    TKsStack s;
    s.Push(ts.Plain(BASE_STRING));
    s.Push(ts.Plain(BASE_CLASS));
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"SetInt on a string", [&] { s.SetInt(0, 1); }, "Type mismatch"},
        {"SetString on a class", [&] { s.SetString(-1, "x"); }, "Type mismatch"},
        {"SetReal on a string", [&] { s.SetReal(0, 1); }, "Type mismatch"},
        {"GetInt of a string", [&] { (void)s.GetInt(0); }, "Type Mismatch"},
        {"index past the top", [&] { (void)s.GetInt(2); }, "Out Of Stack Range"},
        {"index below the bottom", [&] { (void)s.GetInt(-3); }, "Out Of Stack Range"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, c.message) << c.name;
        }
    }
}

TEST(KsAttributes, ListsOfTypedValues) {
    TypeSet ts;
    TKsRuntimeAttributes attrs(nullptr);
    EXPECT_EQ(attrs.ItemAt(0), nullptr);
    TKsRuntimeAttribute* a = attrs.Add();
    a->AttribType = "MYATTRIBUTE";
    void* v = a->AddValue(ts.Plain(BASE_STRING));
    StrSlotSetText<char>(TKsStack::EntryValue(v), "argument");
    a->AddValue(ts.Plain(BASE_S32));
    EXPECT_EQ(attrs.ItemCount(), 1u);
    EXPECT_EQ(attrs.ItemAt(0), a);
    EXPECT_EQ(a->Owner(), &attrs);
    EXPECT_EQ(a->ValueCount(), 2u);
    EXPECT_EQ(a->ValueAt(0), v);
    EXPECT_EQ(a->ValueAt(2), nullptr);
}

TEST(KsProcRec, KindsKeepTheirData) {
    TKsInternalProcRec internal(nullptr);
    internal.Code = {9};
    internal.SetExportName("!MAIN");
    EXPECT_EQ(internal.Length(), 1u);
    EXPECT_EQ(internal.ExportNameHash, NameHash("!MAIN"));
    EXPECT_EQ(internal.Attributes().ItemCount(), 0u);

    TKsExternalProcRec external(nullptr);
    external.Name = "INTTOSTR";
    external.ProcPtr = [](TKsExec&, TKsExternalProcRec& p, TKsStack&, TKsStack& stack) {
        stack.SetString(-1, p.Name);
        return true;
    };
    TypeSet ts;
    TKsStack globals, stack;
    stack.Push(ts.Plain(BASE_STRING));
    alignas(16) std::uint8_t noExecutor[16] = {};
    EXPECT_TRUE(external.ProcPtr(*reinterpret_cast<TKsExec*>(noExecutor), external, globals, stack));
    EXPECT_EQ(stack.GetString(-1), "INTTOSTR");
}

}  // namespace
}  // namespace korvex::ks
