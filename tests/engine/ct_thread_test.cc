// The engine serves one thread and takes no lock of its own: a debug build
// stops a call made from another thread than the one that made its tables.
#include <gtest/gtest.h>

#include <thread>

#include "engine/ct_engine.h"
#include "tests/engine/ct_test_support.h"

namespace orv {
namespace {

using CtThreadTest = test::CtEngineTest;

TEST_F(CtThreadTest, CallFromAnotherThreadStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check exists in debug builds only";
#else
  EXPECT_EQ(CT_GetFile(1), nullptr);  // the owner's own calls are fine
  EXPECT_DEATH(
      {
        std::thread other([] { (void)CT_GetFile(1); });
        other.join();
      },
      "");
#endif
}

TEST_F(CtThreadTest, TablesMadeAgainBelongToTheThreadThatMadeThem) {
  std::thread other([] {
    CT_ReleaseTables();
    EXPECT_EQ(CT_Init(3, 132, 4), 0);
    EXPECT_EQ(CT_GetFile(1), nullptr);
    CT_ReleaseTables();
  });
  other.join();
  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  EXPECT_EQ(CT_GetFile(1), nullptr);
}

}  // namespace
}  // namespace orv
