#include <gtest/gtest.h>

#include "scriptengine/runtime/uKsRuntime.h"

namespace korvex::ks {
namespace {

TEST(KsRunStrings, CopiesShareOneCountedBlock) {
    TKsAnsiString a("hello");
    TKsAnsiString b = a;
    ASSERT_EQ(a.GetRec(), b.GetRec());
    EXPECT_EQ(a.GetRec()->RefCount, 2);
    b = TKsAnsiString("other");
    EXPECT_EQ(a.GetRec()->RefCount, 1);
    EXPECT_EQ(a.GetView(), "hello");
}

TEST(KsRunStrings, EmptyTextHoldsNoBlockButGivesANul) {
    TKsAnsiString e("");
    EXPECT_EQ(e.GetRec(), nullptr);
    ASSERT_NE(e.CStr(), nullptr);
    EXPECT_EQ(e.CStr()[0], '\0');
    TKsWideString w(u"ab");
    EXPECT_EQ(w.CStr()[2], u'\0');
}

TEST(KsRunStrings, SelfAssignmentKeepsTheString) {
    TKsAnsiString a("keep me");
    const TKsAnsiString& alias = a;
    a = alias;
    EXPECT_EQ(a.GetView(), "keep me");
    EXPECT_EQ(a.GetRec()->RefCount, 1);
}

TEST(KsRunStrings, SlotCopyOntoItselfDoesNotFreeTheBlock) {
    void* slot = nullptr;
    StrSlotSetText<char>(&slot, "only reference");
    StrSlotCopy<char>(&slot, &slot);
    EXPECT_EQ(StrSlotView<char>(&slot), "only reference");
    EXPECT_EQ(StrSlotRec<char>(&slot)->RefCount, 1);
    StrSlotClear<char>(&slot);
    EXPECT_EQ(slot, nullptr);
}

TEST(KsRunStrings, UniqueCharsCopiesOnlyASharedBlock) {
    void* a = nullptr;
    void* b = nullptr;
    StrSlotSetText<char>(&a, "abc");
    char* own = StrSlotUniqueChars<char>(&a);
    EXPECT_EQ(own, StrSlotRec<char>(&a)->Chars());   // not shared: changed in place
    StrSlotCopy<char>(&b, &a);
    char* chars = StrSlotUniqueChars<char>(&a);
    chars[0] = 'X';
    EXPECT_EQ(StrSlotView<char>(&a), "Xbc");
    EXPECT_EQ(StrSlotView<char>(&b), "abc");
    StrSlotClear<char>(&a);
    StrSlotClear<char>(&b);
}

TEST(KsRunStrings, ConstantBlocksAreNeverCountedOrFreed) {
    struct {
        TKsStrRec<char> Rec;
        char Chars[4];
    } constant{{-1, 3, 3, 0}, {'a', 'b', 'c', '\0'}};
    {
        TKsAnsiString s = TKsAnsiString::Share(&constant.Rec);
        TKsAnsiString t = s;
        EXPECT_EQ(t.GetView(), "abc");
    }
    EXPECT_EQ(constant.Rec.RefCount, -1);
}

TEST(KsRunStrings, AStringPastTheCapRaisesOutOfMemory) {
    try {
        (void)detail::NewStrRec<char16_t>(MAX_VALUE_BYTES / 2);
        FAIL() << "no exception";
    } catch (const EKsRunError& e) {
        EXPECT_EQ(e.Kind, erOutOfMemory);
        EXPECT_EQ(e.Message, "Out of memory: a value of " + std::to_string(MAX_VALUE_BYTES + 2) +
                                 " bytes is over the limit of one value (256 MiB)");
    }
}

TEST(KsRunErrors, KindTexts) {
    EXPECT_EQ(ErrorKindText(erCustomError, "as given"), "as given");
    EXPECT_EQ(ErrorKindText(erCannotImport, std::string("NAME\0more", 9)), "Cannot Import NAME");
    EXPECT_EQ(ErrorKindText(erException, "Type Mismatch"), "Exception: Type Mismatch");
    EXPECT_EQ(ErrorKindText(150, ""), "Null variant error");
    EXPECT_EQ(ErrorKindText(25, ""), "Unknown error");
}

TEST(KsRunErrors, AllocationCheck) {
    EXPECT_NO_THROW(CheckScriptAllocation(0, 8));
    EXPECT_NO_THROW(CheckScriptAllocation(MAX_VALUE_BYTES / 8, 8));
    EXPECT_THROW(CheckScriptAllocation(MAX_VALUE_BYTES / 8 + 1, 8), EKsRunError);
    EXPECT_THROW(CheckScriptAllocation(-1, 1), EKsRunError);
    EXPECT_THROW(CheckScriptAllocation(INT64_MAX, 16), EKsRunError);   // no wrap-around in the product
}

}  // namespace
}  // namespace korvex::ks
