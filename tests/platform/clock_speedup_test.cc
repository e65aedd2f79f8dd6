// The process-wide speed-up of the clock for test runs of whole programs.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv::test {
namespace {

struct Outcome {
  unsigned factor = 0;
  unsigned long long took = 0;
};

// Runs the child with ORV_CLOCK_SPEEDUP set to `value` ("" leaves it unset).
Outcome RunWith(const std::string& value, bool sleep_expected_short) {
  ChildOptions options;
  options.pipe_stdout = true;
  if (!value.empty()) options.env.push_back("ORV_CLOCK_SPEEDUP=" + value);
  ChildProcess child({TestProgram("clock_speedup_child")}, options);
  std::istringstream line(child.ReadLine(sleep_expected_short ? 5000 : 10000));
  Outcome outcome;
  line >> outcome.factor >> outcome.took;
  EXPECT_EQ(child.Wait(10000), 0);
  return outcome;
}

TEST(ClockSpeedupTest, SleepsShortenedByTheFactorFromTheEnvironment) {
  Outcome sped = RunWith("100", true);
  EXPECT_EQ(sped.factor, 100u);
  EXPECT_LT(sped.took, 250u);  // 5 ms asked of the machine
}

TEST(ClockSpeedupTest, UnsetOrInvalidValuesKeepRealTime) {
  for (const char* value : {"", "1", "0", "abc", "20x", "1001"}) {
    Outcome real = RunWith(value, false);
    EXPECT_EQ(real.factor, 1u) << value;
    EXPECT_GE(real.took, 500u) << value;
  }
}

}  // namespace
}  // namespace orv::test
