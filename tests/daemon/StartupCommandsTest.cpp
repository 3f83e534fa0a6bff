#include <gtest/gtest.h>

#include "daemon/Daemon.h"

namespace korvex {
namespace {

struct StartupCase {
    TStringArray Args;
    TStringArray Commands;
};

TEST(StartupCommands, FromTheCommandLine) {
    const StartupCase cases[] = {
        {{}, {}},
        {{"+var", "set", "a", "1", "+echo", "hello"}, {"var set a 1", "echo hello"}},
        {{"+cmd1", "+cmd2", "args"}, {"cmd1", "cmd2 args"}},
        {{"echo", "hello", "world"}, {"echo hello world"}},
        {{"echo", "a+b"}, {"echo a", "b"}},
        {{"echo", "\"a b\""}, {"echo a b"}},
        {{"echo", "\"a;b\"", "+x"}, {"echo a;b", "x"}},
        {{"a;b"}, {"a", "b"}},
        {{"++a", "++"}, {"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildStartupCommands(c.Args), c.Commands) << Implode(c.Args, " ");
}

}  // namespace
}  // namespace korvex
