/*
 * Checks what happens to a status chain once it is reported. EH_ReportStatus takes the chain over
 * and hands it to the installed router, while EH_RouteStatus works on a chain the caller keeps.
 * The routing tests set the flags and callbacks of a StatusReporter, report chains built from test
 * message records, then look at the counters, the callbacks' notes in g_calls, the captured
 * standard output and the text log. The router and the message source are process-wide, so a test
 * that replaces one puts the old one back.
 */
#include "foundation/status_routing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/message_text.h"
#include "foundation/operation_id.h"
#include "platform/host_path.h"
#include "runtime/error_log.h"
#include "runtime/memory.h"
#include "runtime/message_records.h"
#include "foundation/reporter_fatal.h"
#include "runtime/status_reporter.h"
#include "tests/foundation/test_message_source.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

int g_routed = 0;
// Counts statuses, not calls, so a chain of two adds 2. The 7 matches no code used in the test, so
// getting it back shows that the router's result is passed on.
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
  // An empty status gives 0 without reaching the router, which is why the count stays at 2.
  EXPECT_EQ(EH_ReportStatus(nullptr, Status()), 0u);
  EXPECT_EQ(g_routed, 2);
  EH_SetStatusRouter(before);
}

// EXPECT_EXIT runs each call in a child process, as the call does not return. An exit code of 0 is
// turned into 1, so a fatal end cannot look like success. Without a chain the function returns 0
// and ends nothing, so that case runs directly.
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

TEST(StatusRoutingTest, SeverityComesFromTheLoadedClass) {
  Status status = STATUS_New(0x80001, nullptr, "");
  // Without message resources the built-in ERROR class applies.
  EXPECT_EQ(STATUS_IsSeverity(status.get(), kSeverityBigError), 1);
  EXPECT_EQ(STATUS_IsSeverity(status.get(), kSeverityWarning), 0);
  EXPECT_EQ(status->severity_class, STATUS_DefaultSeverityClass());
  // A null status has no severity, so the answer is 0 and not a crash.
  EXPECT_EQ(STATUS_IsSeverity(nullptr, kSeverityWarning), 0);
}

TEST(MessageTextTest, WithoutASourceEveryLookupIsNotFound) {
  void* data = nullptr;
  uint32_t length = 0;
  Status status = RSC_GetData(1, 0x80060, &data, &length);
  EXPECT_EQ(status.code(), kRscNotFound);
  ASSERT_EQ(status->argument_count, 2u);
  // The arguments come in the reverse of the call's order: the id first, then the type.
  EXPECT_EQ(status->arguments[0].value, 0x80060u);
  EXPECT_EQ(status->arguments[1].value, 1u);
  // RSC_Text turns the failed lookup into an empty optional, so the status code is not seen by its
  // caller.
  EXPECT_FALSE(RSC_Text(1, 0x80060).has_value());
}

// Answers every type and id with the same text, in memory from MEM_Alloc rather than the static
// array. The length of 14 counts the terminating zero, while the text that RSC_Text returns has
// just the 13 characters before it.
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

// What the reporter's callbacks saw.
struct Calls {
  int store = 0;
  int notify = 0;
  int display = 0;
  uint32_t prompt = 0;
  std::vector<std::string> stamped_names;
};
Calls g_calls;

Status StoreCallback(StatusReporter*, StatusObject* chain) {
  g_calls.store++;
  for (; chain != nullptr; chain = chain->next) {
    // A missing name is noted as "", so each status in the chain adds one entry.
    g_calls.stamped_names.push_back(chain->application_name ? chain->application_name : "");
  }
  return STATUS_New(0x5A0001, nullptr, "");  // results are not examined
}
Status NotifyCallback(StatusReporter*, StatusObject*) {
  g_calls.notify++;
  return Status();
}
// Notes the prompt it is given, so a test can tell which question the router asked.
uint16_t DisplayCallback(StatusReporter*, StatusObject*, uint32_t prompt) {
  g_calls.display++;
  g_calls.prompt = prompt;
  return 0;
}

// Sets up codes whose class is known in advance and a reporter with all three callbacks but only
// its display flag set. Each test turns on the other flags it needs.
class RoutingTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORV_DRIVES");
    // The notes are global and would otherwise carry over from the test before.
    g_calls = Calls();
    messages_.Standard();
    // Classes by kind (class id = 20 + kind), each shown on the console.
    for (uint32_t kind = 0; kind <= 8; ++kind) {
      // The kind can be read from the code: 0x420004 leads to class 24, which has kind 4, and
      // prints as NATV-4. The three flag words are for console, log and notification, in that
      // order.
      messages_.Class(20 + kind, kind, 0x106, 0x1B47, 0xC4F, "KIND");
      messages_.Header(0x420000 + kind, 20 + kind, 0, 0x420000 + kind, 0);
      messages_.Text(48, 0x420000 + kind, "Routed text.");
    }
    messages_.Class(30, kSeverityNote, 0, 0x4, 0, "QUIET");  // never on the console
    messages_.Header(0x420030, 30, 0, 0x420030, 0);
    messages_.Text(48, 0x420030, "Quiet text.");
    reporter_.display_flag = 1;
    reporter_.store_callback = &StoreCallback;
    reporter_.notify_callback = &NotifyCallback;
    reporter_.display_callback = &DisplayCallback;
  }

  // Reports and returns what was printed on standard output.
  std::string Report(Status chain, uint32_t* code = nullptr) {
    testing::internal::CaptureStdout();
    // The chain is moved in and freed by the call, so callers read the result and the counters
    // afterwards, not the statuses.
    uint32_t result = EH_ReportStatus(&reporter_, std::move(chain));
    if (code != nullptr) *code = result;
    return testing::internal::GetCapturedStdout();
  }

  std::vector<int> Counters() const {
    return std::vector<int>(reporter_.severity_counters,
                            reporter_.severity_counters + kSeverityCounterCount);
  }

  test::TestMessages messages_;
  StatusReporter reporter_{};
};

TEST_F(RoutingTest, NullChainTouchesNothing) {
  // With both flags on, a store or notify call made for an empty chain would show in g_calls.
  reporter_.store_flag = reporter_.notify_flag = 1;
  EXPECT_EQ(Report(Status()), "");
  EXPECT_EQ(Counters(), std::vector<int>(5, 0));
  EXPECT_EQ(g_calls.store + g_calls.notify + g_calls.display, 0);
}

TEST_F(RoutingTest, CountsOnceByTheLastStatusesKind) {
  // Row k is the counter set after one report of kind k. Kinds 1 and 2 have counters 1 and 2,
  // kinds 4 and 6 share counter 3, kind 8 has counter 4, and kinds 0, 3, 5 and 7 fall into counter
  // 0.
  const std::vector<std::vector<int>> expected = {
      {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 1, 0},
      {1, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 1},
  };
  for (uint32_t kind = 0; kind <= 8; ++kind) {
    // The counters add up over reports, so each round starts again from zero.
    std::memset(reporter_.severity_counters, 0, sizeof reporter_.severity_counters);
    // The first status's kind does not matter.
    Status chain = STATUS_New(0x420008 - (kind == 8 ? 1 : 0), nullptr, "");
    // The chain starts with kind 8, or with kind 7 when the last status is itself of kind 8, so
    // the two kinds always differ and the counter shows which one was used.
    STATUS_Chain(&chain, STATUS_New(0x420000 + kind, nullptr, ""));
    uint32_t code = 0;
    Report(std::move(chain), &code);
    EXPECT_EQ(Counters(), expected[kind]) << "kind " << kind;
    // The result is the code of the first status, although the counting goes by the last.
    EXPECT_EQ(code, 0x420008u - (kind == 8 ? 1 : 0));
  }
  // An operating-system error without resources is a warning.
  std::memset(reporter_.severity_counters, 0, sizeof reporter_.severity_counters);
  Report(STATUS_NewErrno(2));
  // Error number 2 finds no header and takes the warning class of system errors, which is kind 2.
  EXPECT_EQ(Counters(), (std::vector<int>{0, 0, 1, 0, 0}));
}

TEST_F(RoutingTest, CallbacksByFlags) {
  struct Case {
    uint8_t store, notify;
    int stores, notifies;
  };
  // All four combinations are tried, so neither callback can depend on the other's flag.
  const Case cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    g_calls = Calls();
    reporter_.store_flag = c.store;
    reporter_.notify_flag = c.notify;
    Report(STATUS_New(0x420004, nullptr, ""));
    EXPECT_EQ(g_calls.store, c.stores);
    EXPECT_EQ(g_calls.notify, c.notifies);
  }
  // Flags without callbacks are harmless.
  reporter_.store_callback = nullptr;
  reporter_.notify_callback = nullptr;
  // Both flags are still 1 from the last case while the pointers are null, so this passes by
  // returning at all.
  Report(STATUS_New(0x420004, nullptr, ""));
}

TEST_F(RoutingTest, ConsoleOrDisplayCallback) {
  // Display flag, console word set, no prompt: the console report.
  std::string printed = Report(STATUS_New(0x420004, nullptr, ""));
  EXPECT_NE(printed.find("KIND:           (1 of 1)   NATV-4"), std::string::npos) << printed;
  EXPECT_NE(printed.find("DESCRIPTION:    Routed text."), std::string::npos);
  EXPECT_EQ(g_calls.display, 0);

  // Prompt flag with a display callback: asked, nothing printed.
  reporter_.prompt_flag = 1;
  EXPECT_EQ(Report(STATUS_New(0x420004, nullptr, "")), "");
  EXPECT_EQ(g_calls.display, 1);
  EXPECT_EQ(g_calls.prompt, kReportedChainPrompt);

  // Prompt flag without a callback: the console again.
  reporter_.display_callback = nullptr;
  EXPECT_NE(Report(STATUS_New(0x420004, nullptr, "")), "");

  // A class whose console word is 0, or the display flag clear: nothing shown.
  reporter_.display_callback = &DisplayCallback;
  // The prompt flag is still set and the callback is back, so the class's console word is tested
  // before the choice between prompt and console.
  EXPECT_EQ(Report(STATUS_New(0x420030, nullptr, "")), "");
  reporter_.display_flag = 0;
  EXPECT_EQ(Report(STATUS_New(0x420004, nullptr, "")), "");
  // Still the single call from the prompt case: neither the quiet class nor the cleared display
  // flag got as far as the callback.
  EXPECT_EQ(g_calls.display, 1);
}

TEST_F(RoutingTest, TextLogThroughTheSharedLog) {
  test::ScratchDir scratch;
  PathName* path = PATH_New(kPathDefaultCapacity);
  ASSERT_EQ(PATH_Set(path, platform::FromHostPath(scratch.File("ORV.LOG")).c_str()), 0);
  ErrorLog* log = EH_OpenLogObject(path);
  reporter_.error_log = log;
  reporter_.text_log_flag = 1;
  // Keeps the console out of it, so the test depends on the log alone.
  reporter_.display_flag = 0;
  Report(STATUS_New(0x420004, nullptr, ""));
  Report(STATUS_New(0x420030, nullptr, ""));
  EXPECT_EQ(log->stream, nullptr);  // every open was closed again
  // The user count is back to 0 after two reports, so each report gives up its hold on the shared
  // log.
  EXPECT_EQ(log->users, 0u);
  std::ifstream in(scratch.File("ORV.LOG"));
  std::stringstream contents;
  contents << in.rdbuf();
  // Log word 0x1B47 for the first (code line, description, ...), 0x4 for the second.
  EXPECT_NE(contents.str().find("KIND:           (1 of 1)   NATV-4"), std::string::npos);
  // The quiet class, never shown on the console, is still logged: the log goes by its own flag
  // word. Reports are appended in the order they were made.
  EXPECT_LT(contents.str().find("DESCRIPTION:    Routed text."),
            contents.str().find("DESCRIPTION:    Quiet text."));

  // Text-log flag clear: nothing more is written.
  reporter_.text_log_flag = 0;
  Report(STATUS_New(0x420004, nullptr, ""));
  std::ifstream again(scratch.File("ORV.LOG"));
  std::stringstream after;
  after << again.rdbuf();
  // Comparing the whole contents also catches a rewrite of the file, not just an added report.
  EXPECT_EQ(after.str(), contents.str());
  EH_CloseLogObject(log);
}

TEST_F(RoutingTest, StampsReplaceEarlierStamps) {
  OperationId first_id{};
  first_id.number = 11;
  OperationId second_id{};
  second_id.number = 22;
  second_id.sequence = 4;
  char first_name[] = "FIRST";
  char second_name[] = "SECOND";
  StatusReporter first{};
  first.owner_name = first_name;
  first.operation_id = &first_id;
  StatusReporter second{};
  second.owner_name = second_name;
  second.operation_id = &second_id;

  Status chain = STATUS_New(0x420004, nullptr, "");
  STATUS_Chain(&chain, STATUS_New(0x420004, nullptr, ""));
  testing::internal::CaptureStdout();
  // EH_RouteStatus borrows the chain, so the same statuses can be routed again by a second
  // reporter and then be inspected.
  EH_RouteStatus(&first, chain.get());
  EH_RouteStatus(&second, chain.get());
  testing::internal::GetCapturedStdout();
  for (StatusObject* s = chain.get(); s != nullptr; s = s->next) {
    EXPECT_STREQ(s->application_name, "SECOND");
    ASSERT_NE(s->operation_id, nullptr);
    // The address must differ while the values match: each status holds a copy, so the stamp does
    // not depend on the reporter's own id staying alive.
    EXPECT_NE(s->operation_id, &second_id);
    EXPECT_EQ(s->operation_id->number, 22u);
    EXPECT_EQ(s->operation_id->sequence, 4u);
  }
  // A reporter without identity clears the stamps.
  StatusReporter anonymous{};
  // Stamping with an empty reporter removes the old name and id, so a chain does not keep the
  // identity of an earlier reporter.
  EH_StampChain(&anonymous, chain.get());
  EXPECT_EQ(chain->application_name, nullptr);
  EXPECT_EQ(chain->operation_id, nullptr);
}

TEST_F(RoutingTest, StoreSeesTheStampedChain) {
  char name[] = "KJOBCTL";
  reporter_.owner_name = name;
  reporter_.store_flag = 1;
  Status chain = STATUS_New(0x420004, nullptr, "");
  STATUS_Chain(&chain, STATUS_New(0x420002, nullptr, ""));
  Report(std::move(chain));
  // One name per status shows that the whole chain, not just its head, is stamped before the store
  // callback runs.
  EXPECT_EQ(g_calls.stamped_names, (std::vector<std::string>{"KJOBCTL", "KJOBCTL"}));
}

TEST_F(RoutingTest, WithoutReporterTheConsoleShowsTheChain) {
  testing::internal::CaptureStdout();
  Status chain = STATUS_New(0x170009, nullptr, "");
  // With no reporter there are no flags to consult: the chain goes to the console, and the first
  // code is still returned.
  EXPECT_EQ(EH_RouteStatus(nullptr, chain.get()), 0x170009u);
  std::string printed = testing::internal::GetCapturedStdout();
  // Found at position 0, so the report begins with its two line breaks and nothing is printed
  // before them.
  EXPECT_EQ(printed.find("\n\nERROR:          (1 of 1)   AP-9           Application Startup"), 0u)
      << printed;
  // Without a reporter there is no name to stamp, so the status stays unnamed.
  EXPECT_EQ(chain->application_name, nullptr);
}

}  // namespace
}  // namespace orv
