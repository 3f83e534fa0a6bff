#include "core/PasswordGuard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {
namespace {

// One step of a scenario: the clock moves on by `After` ms, then a wrong
// password from `Address` (Fail, answering whether a lock starts) or the
// question whether it is refused (Ask).
struct Step {
    enum { Fail, Ask } Op;
    const char* Address;
    std::uint64_t After;
    bool Expected;
};

struct Scenario {
    const char* Name;
    std::vector<Step> Steps;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.Name; }

constexpr const char* A = "10.0.0.1";
constexpr const char* B = "10.0.0.2";

std::vector<Step> Fails(const char* address, int count, std::uint64_t apart = 1000) {
    return std::vector<Step>(static_cast<std::size_t>(count), Step{Step::Fail, address, apart, false});
}

std::vector<Step> Then(std::vector<Step> steps, std::initializer_list<Step> more) {
    steps.insert(steps.end(), more);
    return steps;
}

// Five failures, the last of which locks.
std::vector<Step> LockOut(const char* address) { return Then(Fails(address, 4), {{Step::Fail, address, 1000, true}}); }

std::vector<Scenario> Scenarios() {
    return {
        {"FourFailuresChangeNothing", Then(Fails(A, 4), {{Step::Ask, A, 0, false}})},
        {"TheFifthWithinAMinuteLocksOnce",
         Then(Fails(A, 4), {{Step::Fail, A, 1000, true}, {Step::Ask, A, 0, true}, {Step::Fail, A, 1000, false},
                            {Step::Fail, A, 1000, false}, {Step::Ask, A, 0, true}})},
        {"TheLockLastsAMinuteFromItsStartAndRefusalsDoNotProlongIt",
         Then(LockOut(A), {{Step::Ask, A, 59000, true}, {Step::Fail, A, 0, false}, {Step::Ask, A, 999, true},
                            {Step::Ask, A, 1, false}})},
        {"AfterTheLockTheAddressStartsAfresh",
         Then(LockOut(A), {{Step::Ask, A, 60000, false}, {Step::Fail, A, 0, false}, {Step::Fail, A, 0, false},
                            {Step::Fail, A, 0, false}, {Step::Fail, A, 0, false}, {Step::Fail, A, 0, true}})},
        {"FailuresSpreadOverMoreThanAMinuteNeverLock",
         Then(Fails(A, 12, 15001), {{Step::Ask, A, 0, false}})},
        {"TheWindowSlides",
         // Failures at 0, 10, 20 and 30 s: the ones at 61 and 71 s each find
         // only three others within a minute, the one at 72 s four.
         {{Step::Fail, A, 0, false}, {Step::Fail, A, 10000, false}, {Step::Fail, A, 10000, false},
          {Step::Fail, A, 10000, false}, {Step::Fail, A, 31000, false}, {Step::Fail, A, 10000, false},
          {Step::Fail, A, 1000, true}}},
        {"AddressesAreCountedApart",
         Then(Fails(A, 4), {{Step::Fail, B, 0, false}, {Step::Fail, B, 0, false}, {Step::Fail, B, 0, false},
                            {Step::Fail, B, 0, false}, {Step::Fail, A, 0, true}, {Step::Ask, B, 0, false}})},
        {"AnEmptyAddressIsNeverLocked", Then(Fails("", 10), {{Step::Ask, "", 0, false}})},
    };
}

class PasswordGuardScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(PasswordGuardScenario, Runs) {
    std::uint64_t now = 1000000;
    TPasswordGuard guard([&] { return now; });
    int n = 0;
    for (const Step& step : GetParam().Steps) {
        now += step.After;
        const bool got = step.Op == Step::Fail ? guard.Failed(step.Address) : guard.Locked(step.Address);
        EXPECT_EQ(got, step.Expected) << "step " << n << (step.Op == Step::Fail ? " (fail " : " (ask ") << step.Address
                                      << ")";
        ++n;
    }
}

INSTANTIATE_TEST_SUITE_P(TPasswordGuard, PasswordGuardScenario, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A guesser with many addresses makes the table forget the oldest ones,
// whose counts start over, and never grow past its bound; an address that
// is locked and still guessing stays locked.
TEST(TPasswordGuard, ManyAddressesForgetTheOldestCounts) {
    std::uint64_t now = 1000000;
    TPasswordGuard guard([&] { return now; });
    for (int i = 0; i < 4; ++i) guard.Failed("first");
    for (int i = 0; i < 5; ++i) guard.Failed("locked");
    for (std::size_t i = 0; i < TPasswordGuard::kMaxAddresses; ++i) {
        ++now;
        guard.Failed("a" + std::to_string(i));
        if (i % 64 == 0) guard.Failed("locked");  // refused, and seen again
    }
    EXPECT_FALSE(guard.Failed("first")) << "its four failures were forgotten";
    EXPECT_TRUE(guard.Locked("locked"));
}

TEST(TPasswordGuard, TheLockLineNamesTheAddressAndTheBounds) {
    EXPECT_EQ(TPasswordGuard::LockLine("10.0.0.1"),
              "10.0.0.1: 5 wrong passwords within a minute, refused for the next 60 seconds");
}

}  // namespace
}  // namespace korvex
