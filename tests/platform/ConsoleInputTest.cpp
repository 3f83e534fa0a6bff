#include "platform/ConsoleInput.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace korvex::platform {
namespace {

struct Pipe {
    int fd[2];
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void Write(const std::string& s) { ASSERT_EQ(::write(fd[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    void CloseWriter() {
        ::close(fd[1]);
        fd[1] = -1;
    }
};

TEST(ConsoleInput, LinesPartialLinesAndEndOfInput) {
    Pipe p;
    ConsoleInput in(p.fd[0]);
    p.Write("one\r\ntwo\nthr");
    std::string line;
    ASSERT_EQ(in.ReadLine(line), ConsoleInput::Result::Line);
    EXPECT_EQ(line, "one");
    ASSERT_EQ(in.ReadLine(line), ConsoleInput::Result::Line);
    EXPECT_EQ(line, "two");
    p.Write("ee\n\nlast");
    ASSERT_EQ(in.ReadLine(line), ConsoleInput::Result::Line);
    EXPECT_EQ(line, "three");
    ASSERT_EQ(in.ReadLine(line), ConsoleInput::Result::Line);
    EXPECT_EQ(line, "");
    p.CloseWriter();
    ASSERT_EQ(in.ReadLine(line), ConsoleInput::Result::Line);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(in.ReadLine(line), ConsoleInput::Result::EndOfInput);
}

TEST(ConsoleInput, OverlongLinesAreCut) {
    Pipe p;
    ConsoleInput in(p.fd[0]);
    p.Write("abcdefg\n");
    std::string line;
    ASSERT_EQ(in.ReadLine(line, 3), ConsoleInput::Result::Line);
    EXPECT_EQ(line, "abc");
    ASSERT_EQ(in.ReadLine(line, 3), ConsoleInput::Result::Line);
    EXPECT_EQ(line, "def");
    ASSERT_EQ(in.ReadLine(line, 3), ConsoleInput::Result::Line);
    EXPECT_EQ(line, "g");
}

TEST(ConsoleInput, CloseWakesABlockedReader) {
    Pipe p;
    ConsoleInput in(p.fd[0]);
    auto reader = std::async(std::launch::async, [&] {
        std::string line;
        return in.ReadLine(line);
    });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    in.Close();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(reader.get(), ConsoleInput::Result::Closed);
    std::string line;
    EXPECT_EQ(in.ReadLine(line), ConsoleInput::Result::Closed);
}

}  // namespace
}  // namespace korvex::platform
