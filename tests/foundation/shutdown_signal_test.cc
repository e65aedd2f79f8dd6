#include "foundation/shutdown_signal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/helpers/child_process.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/heap_faults.h"

#include "runtime/semaphore.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "platform/semaphore.h"
#include "runtime/memory.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// shutdown_child with its standard output on a pipe, started as from a shell.
test::ChildOptions ShellLike() {
  test::ChildOptions options;
  options.pipe_stdout = true;
  options.default_signals = true;
  return options;
}

struct SignalCase {
  const char* name;
  std::vector<int> signals;
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class StopSignalProcessTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StopSignalProcessTest, ChildStopsInOrder) {
  test::ChildProcess child({test::TestProgram("shutdown_child")}, ShellLike());
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.ReadLine(2000), "ready");
  for (int signal : GetParam().signals) child.Signal(signal);
  std::vector<std::string> lines;
  for (std::string line; !(line = child.ReadLine(2000)).empty();) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"stop", "worker done", "handler C", "handler B",
                                             "handler A"}));
  const int code = child.Wait(2000);
  ASSERT_TRUE(code >= 0 && WIFEXITED(child.raw_status())) << "wait status " << child.raw_status();
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignalProcessTest,
    ::testing::Values(SignalCase{"Terminate", {SIGTERM}}, SignalCase{"Interrupt", {SIGINT}},
                      // The handler is still waiting when the next ones come.
                      SignalCase{"Repeated", {SIGTERM, SIGINT, SIGTERM}}),
    [](const auto& info) { return std::string(info.param.name); });

// In this process: the handler called directly on a thread of its own.
struct HandlerRun {
  int signal;
  SemaphoreObject* done;
};

void RunHandler(void* argument) {
  auto* run = static_cast<HandlerRun*>(argument);
  SIG_OnSignal(run->signal);
  (void)run->done->operations->release(run->done);
}

TEST(ShutdownSignalTest, HandlerWaitsForTheAcknowledgement) {
  ShutdownSignal* signal = SIG_NewShutdownSignal();
  EXPECT_EQ(signal->stop.load(), 0u);
  EXPECT_EQ(signal->semaphore.load(), nullptr);
  EXPECT_EQ(signal->acknowledged.load(), 0u);
  EXPECT_EQ(signal->operations->query_state(signal), 0u);
  signal->operations->acknowledge(signal);  // nobody waits: nothing happens

  Status status;
  HandlerRun run = {15, SEMA_New(0, &status)};
  ThreadObject* thread = THREAD_New(&RunHandler, 0, 0, &run, &status);
  ASSERT_NE(thread, nullptr);
  for (int i = 0; i < 400 && signal->stop.load() == 0; ++i) THREAD_Sleep(5);
  EXPECT_EQ(signal->stop.load(), 1u);
  EXPECT_NE(signal->semaphore.load(), nullptr);
  EXPECT_EQ(STATUS_TakeCode(run.done->operations->wait(run.done, 50)), kSemaTimedOut);

  signal->operations->acknowledge(signal);
  EXPECT_EQ(STATUS_TakeCode(run.done->operations->wait(run.done, 2000)), 0u);
  EXPECT_EQ(signal->semaphore.load(), nullptr);  // deleted with the handler's end
  signal->operations->acknowledge(signal);       // and not released again

  THREAD_Delete(thread);
  run.done->operations->destroy(run.done);
  MEM_Free(run.done);
  SIG_DeleteShutdownSignal(signal);
}

TEST(ShutdownSignalTest, WithoutSemaphoreTheHandlerSleepsAndSetsNothing) {
  ShutdownSignal* signal = SIG_NewShutdownSignal();
  test::FakeClock clock;
  platform::Clock* before_clock = platform::SetClock(&clock);
  bool refused = false;
  {
    test::RefuseNextOfSize refuse(sizeof(platform::CountingSemaphore));
    SIG_OnSignal(2);
    refused = refuse.refused();
  }
  platform::SetClock(before_clock);

  EXPECT_TRUE(refused);
  EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{60000});
  EXPECT_EQ(signal->stop.load(), 0u);
  EXPECT_EQ(signal->semaphore.load(), nullptr);
  SIG_DeleteShutdownSignal(signal);
}

}  // namespace
}  // namespace orv
