#include "platform/ConsoleInput.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

TEST(ConsoleInput, AnOverlongLineIsRefusedWholeAndTheNextOneComes) {
    using R = ConsoleInput::Result;
    const struct {
        const char* name;
        std::vector<std::string> writes;  // each read in turn; the writer closes after the last
        std::vector<std::pair<R, std::string>> reads;
    } cases[] = {
        {"whole in one write", {"abcdefg\nok\n"}, {{R::TooLong, ""}, {R::Line, "ok"}}},
        {"its tail arrives later", {"abcd", "efg\nok\n"}, {{R::TooLong, ""}, {R::Line, "ok"}}},
        {"at the cap, a CR does not count", {"abc\r\nabc"}, {{R::Line, "abc"}, {R::Line, "abc"}}},
        {"one byte over the cap", {"abcd\r\nok"}, {{R::TooLong, ""}, {R::Line, "ok"}}},
        {"unterminated at the end of input", {"abcdefg"}, {{R::TooLong, ""}, {R::EndOfInput, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe p;
        ConsoleInput in(p.fd[0]);
        std::size_t write = 0;
        for (const auto& [result, text] : c.reads) {
            if (write < c.writes.size()) p.Write(c.writes[write++]);
            if (write == c.writes.size() && p.fd[1] >= 0) p.CloseWriter();
            std::string line = "stale";
            EXPECT_EQ(in.ReadLine(line, 3), result);
            EXPECT_EQ(line, text);
        }
    }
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
