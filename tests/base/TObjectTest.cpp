#include "base/TObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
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

TEST(TObjectRegistry, ResolvesWhileOtherThreadsMakeAndFreeObjects) {
    // Readers take no lock: a live handle keeps answering, dead ones never do,
    // while another thread fills new slots and reuses freed ones.
    Thing alive;
    std::vector<THandle> dead;
    for (int i = 0; i < 64; ++i) dead.push_back(Thing().Handle());
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (TObject::Resolve(alive.Handle()) != &alive) ++wrong;
                for (THandle h : dead)
                    if (TObject::Resolve(h)) ++wrong;
            }
        });
    for (int i = 0; i < 20000; ++i) {
        auto t = std::make_unique<Thing>();
        if (TObject::Resolve(t->Handle()) != t.get()) ++wrong;
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TObjectRegistry, WrongTypeResolvesToNull) {
    struct Other : TObject {};
    Other o;
    EXPECT_EQ(TObject::ResolveAs<Thing>(o.Handle()), nullptr);
}

// ResolveAs answers the object as the class asked for whichever way it
// finds it: the class itself (also where TObject is not its first base, so
// that the pointer moves), a class derived from it, a second base reached
// across, and none for a base-to-derived miss, an unrelated class or a
// freed object.
TEST(TObjectRegistry, ResolveAsAnswersTheObjectAsTheClassAsked) {
    struct Mixin {
        virtual ~Mixin() = default;
        int Word = 0;
    };
    struct Later : Mixin, TObject {};
    struct SubThing : Thing {};
    Thing thing;
    Later later;
    SubThing sub;
    THandle freed;
    {
        Thing gone;
        freed = gone.Handle();
    }
    struct Case {
        const char* what;
        const void* found;
        const void* expected;
    };
    const Case cases[] = {
        {"a Thing as Thing", TObject::ResolveAs<Thing>(thing.Handle()), &thing},
        {"a Later as Later", TObject::ResolveAs<Later>(later.Handle()), &later},
        {"a Later as its Mixin", TObject::ResolveAs<Mixin>(later.Handle()), static_cast<Mixin*>(&later)},
        {"a SubThing as Thing", TObject::ResolveAs<Thing>(sub.Handle()), static_cast<Thing*>(&sub)},
        {"a SubThing as SubThing", TObject::ResolveAs<SubThing>(sub.Handle()), &sub},
        {"a Thing as SubThing", TObject::ResolveAs<SubThing>(thing.Handle()), nullptr},
        {"a Later as Thing", TObject::ResolveAs<Thing>(later.Handle()), nullptr},
        {"a Thing as Mixin", TObject::ResolveAs<Mixin>(thing.Handle()), nullptr},
        {"a freed Thing", TObject::ResolveAs<Thing>(freed), nullptr},
        {"no handle", TObject::ResolveAs<Thing>(0), nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(c.found, c.expected) << c.what;
    EXPECT_NE(static_cast<const void*>(static_cast<TObject*>(&later)), static_cast<const void*>(&later));
}

}  // namespace
}  // namespace korvex
