#include "foundation/status_routing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/message_text.h"
#include "runtime/memory.h"
#include "runtime/message_records.h"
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

namespace orv {
namespace {

TEST(StatusRoutingTest, SeverityComesFromTheLoadedClass) {
  Status status = STATUS_New(0x80001, nullptr, "");
  // Without message resources the built-in ERROR class applies.
  EXPECT_EQ(STATUS_IsSeverity(status.get(), kSeverityBigError), 1);
  EXPECT_EQ(STATUS_IsSeverity(status.get(), kSeverityWarning), 0);
  EXPECT_EQ(status->severity_class, STATUS_DefaultSeverityClass());
  EXPECT_EQ(STATUS_IsSeverity(nullptr, kSeverityWarning), 0);
}

TEST(MessageTextTest, WithoutASourceEveryLookupIsNotFound) {
  void* data = nullptr;
  uint32_t length = 0;
  Status status = RSC_GetData(1, 0x80060, &data, &length);
  EXPECT_EQ(status.code(), kRscNotFound);
  ASSERT_EQ(status->argument_count, 2u);
  EXPECT_EQ(status->arguments[0].value, 0x80060u);
  EXPECT_EQ(status->arguments[1].value, 1u);
  EXPECT_FALSE(RSC_Text(1, 0x80060).has_value());
}

Status FixedSource(uint16_t type, uint32_t id, void** data, uint32_t* length) {
  static const char kText[] = "Check of <%s>";
  *data = MEM_Alloc(sizeof kText);
  std::memcpy(*data, kText, sizeof kText);
  *length = sizeof kText;
  return Status();
}

TEST(MessageTextTest, TextsComeFromTheInstalledSource) {
  MessageSource before = RSC_SetMessageSource(&FixedSource);
  EXPECT_EQ(RSC_Text(1, 0x80061), "Check of <%s>");
  RSC_SetMessageSource(before);
}

}  // namespace
}  // namespace orv
