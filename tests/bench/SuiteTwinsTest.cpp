// Each program of the wide suite (bench/suite) prints, run by the engine,
// exactly what its Lua twin prints under lua5.4, at the program's small test
// size: once as the daemon runs scripts (no instruction hook) and once with
// the hook (every instruction on its own), where the main block must also
// leave the run stack empty. The bench times the same pairs.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "bench/suite/Programs.h"
#include "tests/support/ToolRunner.h"

namespace korvex::ks::suite {

void PrintTo(const TSuiteProgram& p, std::ostream* os) { *os << p.Name << " " << p.TestSize; }

namespace {

const std::string kDir = KORVEX_BENCH_SUITE;
// Far more than any program takes at its test size; a runaway ends early.
constexpr std::uint64_t kStepBudget = 10000000;

std::string LuaOutput(const TSuiteProgram& p) {
    const std::string lua = KORVEX_LUA54;
    if (lua.empty()) {
        ADD_FAILURE() << "lua5.4 was not found when the build was configured (scripts/setup test installs it)";
        return {};
    }
    const testsupport::ToolResult r = testsupport::RunTool(lua, {SuiteFile(kDir, p, ".lua"), std::to_string(p.TestSize)});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    return r.Out;
}

TKsScriptResult EngineRun(const TSuiteProgram& p, bool hooked) {
    TSuiteHost host(kStepBudget);
    host.Runner.Params = {std::to_string(p.TestSize)};
    host.Runner.FastPaths = !hooked;
    return host.Runner.Run(ReadSuiteFile(SuiteFile(kDir, p, ".pas")));
}

class SuiteTwins : public ::testing::TestWithParam<TSuiteProgram> {};

TEST_P(SuiteTwins, SameOutputAsTheLuaTwin) {
    const TSuiteProgram& p = GetParam();
    const std::string expected = LuaOutput(p);
    ASSERT_FALSE(expected.empty()) << "the twin printed nothing";
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "with the instruction hook" : "as the daemon runs it");
        const TKsScriptResult r = EngineRun(p, hooked);
        EXPECT_EQ(r.Err, "");   // no compiler message either: the programs compile clean
        EXPECT_EQ(r.ExitCode, KSCC_EXIT_DONE);
        EXPECT_EQ(r.Out, expected);
        if (hooked) {
            EXPECT_EQ(r.RunStackLeft, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SuiteTwins, ::testing::ValuesIn(kSuitePrograms),
                         [](const ::testing::TestParamInfo<TSuiteProgram>& info) { return std::string(info.param.Name); });

// A program added to the folder without a row (or a row without its files)
// would be left out of both the bench and this test without a word.
TEST(SuiteTwinsFolder, EveryProgramHasItsTwinAndARow) {
    std::set<std::string> rows, programs;
    for (const TSuiteProgram& p : kSuitePrograms) {
        EXPECT_TRUE(rows.insert(p.Name).second) << p.Name << " has two rows";
        EXPECT_TRUE(std::filesystem::exists(SuiteFile(kDir, p, ".pas"))) << p.Name;
        EXPECT_TRUE(std::filesystem::exists(SuiteFile(kDir, p, ".lua"))) << p.Name;
    }
    for (const auto& entry : std::filesystem::directory_iterator(kDir))
        if (entry.path().extension() == ".pas") programs.insert(entry.path().stem().string());
    EXPECT_EQ(programs, rows);
}

}  // namespace
}  // namespace korvex::ks::suite
