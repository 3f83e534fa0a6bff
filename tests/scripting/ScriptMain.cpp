#include "ScriptFixtures.h"

namespace {
// Before any executor is made.
const auto* const kBuiltins = ::testing::AddGlobalTestEnvironment(new korvex::testing::TBuiltinsEnvironment);
}  // namespace
