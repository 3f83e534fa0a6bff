// ksrun, the raw-container runner: what it prints for a good run, a failed
// run, a failed load and a bad command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "KsExecFixture.h"
#include "support/ToolRunner.h"

namespace korvex::ks {
namespace {

using namespace test;
using testsupport::RunTool;

class KsRunTool : public ::testing::Test {
protected:
    std::string Write(const std::string& bytes) {
        char path[] = "/tmp/ksrun_test_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        if (fd >= 0) close(fd);
        std::ofstream(path, std::ios::binary) << bytes;
        Files.push_back(path);
        return path;
    }
    ~KsRunTool() override {
        for (const auto& f : Files) std::remove(f.c_str());
    }
    std::vector<std::string> Files;
};

TEST_F(KsRunTool, PrintsTheLoadTheRunAndTheExportedGlobals) {
    KsProgram p;
    KsStdTypes::AddTo(p);
    p.Variable(T::Int, "COUNT");
    p.Variable(T::Str, "NAME");
    p.Variable(T::Bool, "DONE");
    p.Variable(T::Int);
    p.Proc(KsCodeBuilder()
               .Assign(Global(0), ConstS32(T::Int, 42))
               .Assign(Global(1), ConstStr(T::Str, "it's"))
               .Assign(Global(2), ConstU8(T::Bool, 1))
               .Return()
               .Code(),
           "!MAIN");
    const auto r = RunTool(KSRUN_PATH, {Write(p.Build())});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "load: True\nrun: True\nstatus: 1\nCOUNT = 42\nNAME = 'it''s'\nDONE = True\n");
}

TEST_F(KsRunTool, FailuresAndUsage) {
    KsProgram failing;
    KsStdTypes::AddTo(failing);
    failing.Proc(KsCodeBuilder().Pop().Return().Code(), "!MAIN");
    auto r = RunTool(KSRUN_PATH, {"--dis", Write(failing.Build())});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, "proc 0 !MAIN\n    0  OP_POP\n    1  OP_RETURN\nload: True\nrun: False Out Of Stack Range\nstatus: 3\n");

    KsProgram importing;
    importing.Import("WRITELN");
    r = RunTool(KSRUN_PATH, {Write(importing.Build())});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, "load: False Cannot Import WRITELN\n");

    EXPECT_EQ(RunTool(KSRUN_PATH, {}).ExitCode, 64);
    EXPECT_EQ(RunTool(KSRUN_PATH, {"/nonexistent/file"}).ExitCode, 64);
}

}  // namespace
}  // namespace korvex::ks
