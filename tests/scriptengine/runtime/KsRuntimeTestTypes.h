// Type records for the run-time tests, owned by one fixture object.
#pragma once

#include <memory>
#include <vector>

#include "scriptengine/runtime/uKsRuntime.h"

namespace korvex::ks::test {

class TypeSet {
public:
    TKsTypeRec* Plain(TKsBaseType code) { return Keep(std::make_unique<TKsTypeRec>(nullptr, code)); }
    TKsTypeRec_Record* Record(std::initializer_list<TKsTypeRec*> fields) {
        auto rec = std::make_unique<TKsTypeRec_Record>(nullptr);
        for (TKsTypeRec* f : fields) rec->AddField(f);
        return Keep(std::move(rec));
    }
    TKsTypeRec_Array* DynArray(TKsTypeRec* element) { return Keep(std::make_unique<TKsTypeRec_Array>(nullptr, element)); }
    TKsTypeRec_StaticArray* StaticArray(TKsTypeRec* element, std::uint32_t count) {
        return Keep(std::make_unique<TKsTypeRec_StaticArray>(nullptr, element, count));
    }
    TKsTypeRec_Set* Set(std::uint32_t bits) { return Keep(std::make_unique<TKsTypeRec_Set>(nullptr, bits)); }
    TKsTypeRec_ProcPtr* ProcPtr() { return Keep(std::make_unique<TKsTypeRec_ProcPtr>(nullptr, "\1\0")); }

private:
    template <class T>
    T* Keep(std::unique_ptr<T> type) {
        type->CalcSize();
        T* raw = type.get();
        FTypes.push_back(std::move(type));
        return raw;
    }

    std::vector<std::unique_ptr<TKsTypeRec>> FTypes;
};

// An interface object that counts the live instances of its kind.
class CountedIntf : public TKsInterfacedObject {
public:
    CountedIntf() { ++Live; }
    static inline int Live = 0;

protected:
    ~CountedIntf() override { --Live; }
};

// Storage for one value of a type, finalised and freed at scope end.
class Value {
public:
    explicit Value(const TKsTypeRec* type) : FType(type), FData(NewRunValue(type)) {}
    ~Value() { DisposeRunValue(FData, FType); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    void* Data() const { return FData; }
    std::uint8_t* Bytes() const { return static_cast<std::uint8_t*>(FData); }

private:
    const TKsTypeRec* FType;
    void* FData;
};

}  // namespace korvex::ks::test
