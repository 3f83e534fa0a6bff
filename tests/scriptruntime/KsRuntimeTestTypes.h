// Helpers of the run-time tests.
#pragma once

#include "scriptengine/runtime/uKsRuntime.h"

namespace korvex::ks::test {

// An interface object that counts the live instances of its kind.
class CountedIntf : public TKsInterfacedObject {
public:
    CountedIntf() { ++Live; }
    static inline int Live = 0;

protected:
    ~CountedIntf() override { --Live; }
};

}  // namespace korvex::ks::test
