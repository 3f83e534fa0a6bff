// A small fixture for executor tests: the standard types, a few globals, a
// main procedure built with KsCodeBuilder, and a run that reports its result.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "scriptengine/runtime/uKsExec.h"
#include "support/KsCodeBuilder.h"

namespace korvex::ks::test {

using T = KsStdTypes;

// Globals every program of the fixture has, by index.
struct G {
    static constexpr std::uint32_t I0 = 0, I1 = 1, I2 = 2;   // LongInt
    static constexpr std::uint32_t S0 = 3, S1 = 4;           // string
    static constexpr std::uint32_t B0 = 5;                   // Boolean
    static constexpr std::uint32_t P0 = 6;                   // Pointer
    static constexpr std::uint32_t D0 = 7;                   // Double
    static constexpr std::uint32_t V0 = 8;                   // Variant
    static constexpr std::uint32_t L0 = 9;                   // Int64
};

inline void AddGlobals(KsProgram& p) {
    p.Variable(T::Int, "I0");
    p.Variable(T::Int, "I1");
    p.Variable(T::Int, "I2");
    p.Variable(T::Str, "S0");
    p.Variable(T::Str, "S1");
    p.Variable(T::Bool, "B0");
    p.Variable(T::Ptr);
    p.Variable(T::Dbl, "D0");
    p.Variable(T::Var, "V0");
    p.Variable(T::I64, "L0");
}

class ExecFixture : public ::testing::Test {
public:
    ExecFixture() {
        KsStdTypes::AddTo(Program);
        AddGlobals(Program);
    }

    // Loads the program (binding the host functions of Bind first) and runs
    // its main procedure.
    bool Load() {
        Exec = std::make_unique<TKsExec>();
        if (Bind) Bind(*Exec);
        const bool ok = Exec->LoadByteCode(Program.Build());
        EXPECT_TRUE(ok) << Exec->ErrorText();
        return ok;
    }
    bool Run(const std::string& mainCode) {
        Program.Proc(mainCode, "!MAIN");
        if (!Load()) return false;
        return Exec->ExecuteMain();
    }

    std::int32_t Int(std::uint32_t global) const { return KsLoad<std::int32_t>(Exec->GlobalValue(global)); }
    std::int64_t I64(std::uint32_t global) const { return KsLoad<std::int64_t>(Exec->GlobalValue(global)); }
    double Dbl(std::uint32_t global) const { return KsLoad<double>(Exec->GlobalValue(global)); }
    std::string Str(std::uint32_t global) const { return std::string(StrSlotView<char>(Exec->GlobalValue(global))); }
    bool Bool(std::uint32_t global) const { return KsLoad<std::uint8_t>(Exec->GlobalValue(global)) != 0; }

    KsProgram Program;
    std::function<void(TKsExec&)> Bind;
    std::unique_ptr<TKsExec> Exec;
};

}  // namespace korvex::ks::test
