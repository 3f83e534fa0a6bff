#include "base/TObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace korvex {
namespace {

struct Thing : TObject {
    std::string ClassName() const override { return "Thing"; }
};

TEST(TObjectRegistry, ResolvesLiveObjectsAndForgetsDeadOnes) {
    auto a = std::make_unique<Thing>();
    THandle h = a->Handle();
    EXPECT_NE(h, 0u);
    EXPECT_EQ(TObject::Resolve(h), a.get());
    EXPECT_EQ(TObject::ResolveAs<Thing>(h), a.get());
    a.reset();
    EXPECT_EQ(TObject::Resolve(h), nullptr);
    EXPECT_EQ(TObject::Resolve(0), nullptr);
}

TEST(TObjectRegistry, AReusedSlotNeverAnswersAnOldHandle) {
    // Churn far past the reuse threshold; every old handle must stay dead.
    std::vector<THandle> dead;
    std::set<THandle> seen;
    for (int i = 0; i < 5000; ++i) {
        Thing t;
        EXPECT_TRUE(seen.insert(t.Handle()).second) << "handle value came back at " << i;
        dead.push_back(t.Handle());
    }
    Thing alive;
    for (THandle h : dead) EXPECT_EQ(TObject::Resolve(h), nullptr);
    EXPECT_EQ(TObject::Resolve(alive.Handle()), &alive);
}

TEST(TObjectRegistry, WrongTypeResolvesToNull) {
    struct Other : TObject {};
    Other o;
    EXPECT_EQ(TObject::ResolveAs<Thing>(o.Handle()), nullptr);
}

}  // namespace
}  // namespace korvex
