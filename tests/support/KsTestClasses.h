// Small host classes for the tests of class import and host calls (and the
// byte-code fuzz target): a base class with a virtual method, an indexed
// property, published properties and a constructor; a derived class that
// overrides the virtual method; an unrelated class. Header only, so the fuzz
// build can use it without the test support library.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/TObject.h"
#include "scriptengine/runtime/uKsRuntimeClassImport.h"
#include "scriptengine/runtime/uKsHostBind.h"

namespace korvex::ks::test {

class TTestBase : public TObject {
public:
    explicit TTestBase(std::string name = "base") : Name(std::move(name)) { ++Live; }
    ~TTestBase() override { --Live; }
    std::string ClassName() const override { return "TTestBase"; }

    virtual std::string Describe() const { return "base " + Name; }
    std::int32_t Add(std::int32_t a, std::int32_t b) {
        ++Calls;
        return a + b;
    }
    void Twice(std::int32_t& n) { n *= 2; }
    std::string GetItem(std::int32_t i) const {
        return i >= 0 && i < static_cast<std::int32_t>(Items.size()) ? Items[static_cast<std::size_t>(i)] : "";
    }
    // A list grows to the index a script names, as far as kMaxItems: past it
    // an EListError, as a real host list refuses an index it cannot hold.
    // (Kept small: a script may make many such objects, and the fuzz
    // targets run under a memory limit.)
    static constexpr std::int32_t kMaxItems = 4096;
    void SetItem(std::int32_t i, const std::string& value) {
        if (i < 0) return;
        if (i >= kMaxItems) throw EListError("List index out of bounds (" + std::to_string(i) + ")");
        if (static_cast<std::size_t>(i) >= Items.size()) Items.resize(static_cast<std::size_t>(i) + 1);
        Items[static_cast<std::size_t>(i)] = value;
    }
    // Raise from host code: an exception of the engine's root class, and a
    // foreign object.
    void Fail(const std::string& why) { throw EConvertError(why); }
    void FailForeign() { throw 42; }
    // Out of memory: 0 the system's (std::bad_alloc), else a container's own
    // limit (EOutOfMemory, which says what is over it).
    void FailMemory(std::int32_t how) {
        if (how == 0) throw std::bad_alloc();
        throw EOutOfMemory("Out of memory: a list of 9 entries is over the limit of one list (1 MiB)");
    }

    // Published
    std::int32_t GetCount() const { return static_cast<std::int32_t>(Items.size()); }
    void SetCount(std::int32_t n) {
        if (n > kMaxItems) throw EListError("List count out of bounds (" + std::to_string(n) + ")");
        Items.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    double GetRatio() const { return Ratio; }
    void SetRatio(double r) { Ratio = r; }
    std::string GetTitle() const { return Name; }
    void SetTitle(const std::string& t) { Name = t; }
    TKsMethod GetOnEvent() const { return OnEvent; }
    void SetOnEvent(const TKsMethod& m) { OnEvent = m; }

    std::string Name;
    std::vector<std::string> Items;
    double Ratio = 0;
    TKsMethod OnEvent;

    static inline int Live = 0;
    static inline int Calls = 0;
};

class TTestDerived : public TTestBase {
public:
    explicit TTestDerived(std::string name = "derived") : TTestBase(std::move(name)) {}
    std::string ClassName() const override { return "TTestDerived"; }
    std::string Describe() const override { return "derived " + Name; }
};

class TTestOther : public TObject {
public:
    std::string ClassName() const override { return "TTestOther"; }
};

// An interface that TTestBase objects hand out.
inline constexpr TKsGuid IID_ITestNamed{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                        0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};

class TTestNamed : public TKsInterfacedObject {
public:
    bool QueryInterface(const TKsGuid& iid, IKsUnknown*& obj) override {
        if (iid == IID_ITestNamed) {
            AddRef();
            obj = this;
            return true;
        }
        return TKsInterfacedObject::QueryInterface(iid, obj);
    }
};

inline const TKsHostClass& TestBaseClass() {
    static const TKsHostClass c = [] {
        TKsHostClass h = KsHostClass<TTestBase>("TTestBase");
        h.AddFactory("Create", KsConstructor<TTestBase, std::string>());
        h.AddPublished(KsPublishedOrdinal<&TTestBase::GetCount, &TTestBase::SetCount>("Count"));
        h.AddPublished(KsPublishedFloat<&TTestBase::GetRatio, &TTestBase::SetRatio>("Ratio"));
        h.AddPublished(KsPublishedString<&TTestBase::GetTitle, &TTestBase::SetTitle>("Title"));
        h.AddPublished(KsPublishedString<&TTestBase::GetTitle>("ReadOnlyTitle"));
        h.AddPublished(KsPublishedMethod<&TTestBase::GetOnEvent, &TTestBase::SetOnEvent>("OnEvent"));
        h.GetInterface = [](TObject&, const TKsGuid& iid, IKsUnknown*& intf) {
            auto* named = new TTestNamed;
            named->AddRef();
            const bool ok = named->QueryInterface(iid, intf);
            named->Release();
            return ok;
        };
        return h;
    }();
    return c;
}

inline const TKsHostClass& TestDerivedClass() {
    static const TKsHostClass c = [] {
        TKsHostClass h = KsHostClass<TTestDerived>("TTestDerived", &TestBaseClass());
        h.AddFactory("Create", KsConstructor<TTestDerived, std::string>());
        return h;
    }();
    return c;
}

inline const TKsHostClass& TestOtherClass() {
    static const TKsHostClass c = KsHostClass<TTestOther>("TTestOther");
    return c;
}

// The members the tests use, bound into an importer.
inline void BindTestClasses(TKsRuntimeClassImporter& importer) {
    TKsRuntimeClass& base = importer.EnsureClass(TestBaseClass());
    base.BindMethod(KsMethod<&TTestBase::Add>(), "Add");
    base.BindMethod(KsMethod<&TTestBase::Twice>(), "Twice");
    base.BindVirtualMethod(KsMethod<&TTestBase::Describe>(), "Describe");
    base.BindPropertyAccessors(KsMethod<&TTestBase::GetItem>(), KsMethod<&TTestBase::SetItem>(), "Items");
    base.BindPropertyAccessors(KsMethod<&TTestBase::GetItem>(), nullptr, "FirstItems");
    base.BindMethod(KsMethod<&TTestBase::Fail>(), "Fail");
    base.BindMethod(KsMethod<&TTestBase::FailForeign>(), "FailForeign");
    base.BindMethod(KsMethod<&TTestBase::FailMemory>(), "FailMemory");
    base.BindConstructor(KsConstructor<TTestBase, std::string>(), "Create");
    importer.EnsureClass(TestDerivedClass());
    importer.EnsureClass(TestOtherClass());
}

}  // namespace korvex::ks::test
