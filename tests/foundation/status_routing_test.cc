#include "foundation/status_routing.h"

#include <gtest/gtest.h>

#include "service/reporter_fatal.h"
#include "service/status_reporter.h"

namespace orv {
namespace {

int g_routed = 0;
uint32_t CountingRouter(StatusReporter*, StatusObject* chain) {
  for (; chain != nullptr; chain = chain->next) ++g_routed;
  return 7;
}

TEST(StatusRoutingTest, ReportRoutesThroughTheInstalledRouterAndFrees) {
  StatusRouter before = EH_SetStatusRouter(&CountingRouter);
  g_routed = 0;
  Status chain = STATUS_New(0x80001, nullptr, "");
  STATUS_Chain(&chain, STATUS_New(0x80002, nullptr, ""));
  EXPECT_EQ(EH_ReportStatus(nullptr, std::move(chain)), 7u);
  EXPECT_EQ(g_routed, 2);
  EXPECT_EQ(EH_ReportStatus(nullptr, Status()), 0u);
  EXPECT_EQ(g_routed, 2);
  EH_SetStatusRouter(before);
}

TEST(StatusRoutingTest, FallbackRouterNamesEveryCode) {
  testing::internal::CaptureStderr();
  Status chain = STATUS_New(0x170009, nullptr, "");
  EXPECT_EQ(EH_RouteStatus(nullptr, chain.get()), 0x170009u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("0x170009"), std::string::npos);
}

TEST(StatusRoutingDeathTest, FatalEndsWithTheReportersExitCodeNeverZero) {
  StatusReporter reporter{};
  reporter.exit_code = 5;
  EXPECT_EXIT(EHMGR_Fatal(&reporter, STATUS_New(0x80004, nullptr, "")),
              testing::ExitedWithCode(5), "");
  reporter.exit_code = 0;
  EXPECT_EXIT(EHMGR_Fatal(&reporter, STATUS_New(0x80004, nullptr, "")),
              testing::ExitedWithCode(1), "");
  EXPECT_EQ(EHMGR_Fatal(&reporter, Status()), 0u);
}

}  // namespace
}  // namespace orv
