// The executor's two ways to run, held against each other on compiled
// source: without the hook (the translated, typed forms, as the daemon runs
// scripts) and with a per-instruction hook (every instruction through the
// general routines). A fixed table of generated programs (the generator of
// the fuzz target FuzzTypedPaths, KsTypedPrograms.h) and the programs that
// target once found must end alike in both: lines written, every global,
// error kind, text, procedure and position, status, run stack, steps left.
#include <gtest/gtest.h>

#include "tests/fuzz/KsTypedPrograms.h"

namespace korvex::ks::testing {
namespace {

using korvex::fuzz::typed::Check;
using korvex::fuzz::typed::CheckBytes;
using korvex::fuzz::typed::CheckSource;
using korvex::fuzz::typed::Describe;
using korvex::fuzz::typed::SeedBytes;

constexpr std::uint32_t kSeeds = 500;

TEST(KsTypedPaths, GeneratedProgramsEndAlikeWithAndWithoutTheHook) {
    std::uint32_t compiled = 0, failed = 0, written = 0;
    for (std::uint32_t seed = 0; seed < kSeeds; ++seed) {
        const std::vector<std::uint8_t> bytes = SeedBytes(seed);
        const Check c = CheckBytes(bytes.data(), bytes.size());
        if (!c.Compiled) continue;
        ++compiled;
        failed += !c.Hooked.Ok;
        written += !c.Hooked.Out.empty();
        EXPECT_TRUE(c.Same()) << "seed " << seed << "\n"
                              << c.Source << "=== fast\n"
                              << Describe(c.Fast) << "=== hooked\n"
                              << Describe(c.Hooked);
    }
    // The generator still writes what the compiler takes, and the programs
    // still do something: some end in a run-time error, most write lines.
    EXPECT_GE(compiled, kSeeds * 9 / 10);
    EXPECT_GT(failed, kSeeds / 20);
    EXPECT_LT(failed, compiled / 2);
    EXPECT_GT(written, compiled / 2);
}

// Programs the fuzz target found, each with what the general routines
// (the hooked run) give. The first lines of a case's output and its error
// are enough to tell it; the whole outcome must be the same in both runs.
struct FoundCase {
    const char* Name;
    const char* Source;
    bool Ok;
    const char* Error;   // the hooked run's error text when not Ok
    const char* Out;     // the hooked run's lines
};

void PrintTo(const FoundCase& k, std::ostream* os) { *os << k.Name; }

const FoundCase kFound[] = {
    // Not found by the fuzzer: the shapes the translation is named for, so
    // that the table is never empty.
    {"AnElementUpdatedInPlaceByEveryWidth",
     "var a: array[0..2] of Byte; b: array[1..3] of ShortInt; n: array of Int64; i: LongInt;\n"
     "begin SetArrayLength(n, 2); for i := 0 to 2 do a[i] := a[i] + 200; for i := 1 to 3 do b[i] := b[i] - 100;\n"
     "  n[1] := n[1] + 5000000000; a[2] := a[2] + 100;\n"
     "  Writeln(IntToStr(a[2]) + ' ' + IntToStr(b[3]) + ' ' + IntToStr(n[1] div 1000)); b[0] := 1; end.",
     false, "Out Of Range", "44 -100 5000000\n"},
    {"AFieldDoubledAndAVarParameterOnAnElementOfAnElement",
     "type TR = record D: Double; C: Currency; A: array[0..1] of SmallInt; end;\n"
     "var r: array[0..1] of TR;\n"
     "procedure Bump(var x: SmallInt; var c: Currency); begin x := x * 2 + 1; c := c * 2; end;\n"
     "begin r[1].D := 1.5; r[1].D := r[1].D * 2; r[1].C := 1.25; Bump(r[1].A[1], r[1].C); Bump(r[1].A[1], r[0].C);\n"
     "  Writeln(FloatToStr(r[1].D) + ' ' + FloatToStr(r[1].C) + ' ' + IntToStr(r[1].A[1]));\n"
     "  try r[0].A[1] := r[0].A[1] div r[0].A[0]; except Writeln('caught'); end; end.",
     true, "", "3.000000000000 2.500000000000 3\ncaught\n"},
};

class KsTypedPathsFound : public ::testing::TestWithParam<FoundCase> {};

TEST_P(KsTypedPathsFound, EndsAlikeAndAsTheGeneralRoutinesSay) {
    const FoundCase& k = GetParam();
    const Check c = CheckSource(k.Source);
    ASSERT_TRUE(c.Compiled) << c.Fast.Messages;
    EXPECT_EQ(c.Hooked.Ok, k.Ok) << Describe(c.Hooked);
    if (!k.Ok) EXPECT_EQ(c.Hooked.Text, k.Error);
    EXPECT_EQ(c.Hooked.Out, k.Out);
    EXPECT_TRUE(c.Same()) << "=== fast\n" << Describe(c.Fast) << "=== hooked\n" << Describe(c.Hooked);
}

INSTANTIATE_TEST_SUITE_P(Found, KsTypedPathsFound, ::testing::ValuesIn(kFound),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace korvex::ks::testing
