#include "core/FailureReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

// One event on a clock of whole seconds: a failure of `Lost` lines (0: a
// delivery that worked) at second `At`, and what the report answers.
struct TStep {
    int At;
    std::uint64_t Lost;
    std::string Said;  // empty: nothing
};

struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
};

TEST(FailureReport, TellsTheFirstFailureThenOnceAMinuteThenTheEnd) {
    const char* first = "ERROR EWriteError Write error: No space left on device";
    const char* more = "Writer log.f: still failing, %s more line(s) lost: Write error: No space left on device";
    auto still = [&](const char* count) {
        std::string text = more;
        return text.replace(text.find("%s"), 2, count);
    };
    const TCase cases[] = {
        {"a working output says nothing", {{0, 0, ""}, {100, 0, ""}}},
        {"a lone failure and its end",
         {{0, 1, first}, {1, 0, "Writer log.f: working again, 1 line(s) lost in all"}, {2, 0, ""}}},
        {"a flood within the minute is one line",
         {{0, 1, first}, {1, 1, ""}, {30, 5, ""}, {59, 1, ""},
          {60, 0, "Writer log.f: working again, 8 line(s) lost in all"}}},
        {"a long streak: one count line a minute, counting since the last line",
         {{0, 1, first}, {10, 3, ""}, {60, 1, still("4")}, {61, 2, ""}, {119, 1, ""},
          {120, 1, still("4")}, {500, 1, still("1")}, {501, 0, "Writer log.f: working again, 10 line(s) lost in all"}}},
        {"a new streak starts again with the first text",
         {{0, 1, first}, {1, 0, "Writer log.f: working again, 1 line(s) lost in all"}, {2, 1, first},
          {3, 1, ""}, {4, 0, "Writer log.f: working again, 2 line(s) lost in all"}}},
        {"a batch lost at once counts its lines",
         {{0, 250, first}, {61, 100, still("100")}, {62, 0, "Writer log.f: working again, 350 line(s) lost in all"}}},
    };
    for (const auto& c : cases) {
        std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
        const auto start = now;
        TFailureReport report([&now] { return now; });
        for (const auto& step : c.Steps) {
            now = start + std::chrono::seconds(step.At);
            const char* reason = "Write error: No space left on device";
            const auto said = step.Lost > 0 ? report.Failed(first, "Writer log.f", reason, step.Lost)
                                            : report.Succeeded("Writer log.f");
            if (!step.Said.empty())
                EXPECT_EQ(said.value_or("(nothing)"), step.Said) << c.Name << ", second " << step.At;
            else
                EXPECT_FALSE(said) << c.Name << ", second " << step.At << ": " << *said;
            EXPECT_EQ(report.Failing(), step.Lost > 0) << c.Name << ", second " << step.At;
        }
    }
}

}  // namespace
}  // namespace korvex
