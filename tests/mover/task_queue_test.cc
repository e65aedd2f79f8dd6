// The task queue: order, time-outs, failing tasks, worker limits and stop.
#include "mover/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/thread.h"
#include "mover/mover_codes.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Runs a TaskQueue with real workers and checks what TQ_GetResult hands back for tasks that
// succeed, fail, throw or block. Tasks are plain functions taking two integers, so they reach test
// state through globals: g_order must point at a living vector before Record runs, and g_release
// holds workers inside WaitForRelease until it is set. TQ_Shutdown is called while the queue and
// that state are still in scope.
std::vector<uintptr_t>* g_order = nullptr;

// The second argument picks the outcome: 0 succeeds, while 0x290004 comes back as the result's
// code. The push is not locked, so tests using Record run one worker or post a single task.
Status Record(uintptr_t a, uintptr_t b) {
  g_order->push_back(a);
  if (b != 0) return STATUS_New(static_cast<StatusCode>(b), nullptr, "");
  return nullptr;
}

Status Throws(uintptr_t, uintptr_t) { throw std::runtime_error("task fault"); }

std::atomic<int> g_release{0};
Status WaitForRelease(uintptr_t, uintptr_t) {
  while (g_release.load() == 0) THREAD_Yield();
  return nullptr;
}

// The current directory belongs to the whole process, so it must be put back. Declared after the
// ScratchDir, this is destroyed first and leaves that directory before its owner goes.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& path)
      : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedCurrentDirectory() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

// Task failures are expected through TQ_GetResult; one arriving here fails the test.
void FailOnError(Status status) { ADD_FAILURE() << "queue failure " << std::hex << status.code(); }

TEST(TaskQueueTest, OneWorkerReturnsResultsInPostingOrder) {
  std::vector<uintptr_t> order;
  g_order = &order;
  TaskQueue queue;
  TQ_Start(&queue, 20, 1, 1, 0, &FailOnError);
  for (uintptr_t i = 1; i <= 10; ++i) {
    ASSERT_TRUE(TQ_Post(&queue, i, i == 4 ? 0x290004 : 0, &Record).ok());
  }
  for (uintptr_t i = 1; i <= 10; ++i) {
    uintptr_t a = 0, b = 0;
    TaskFunction function = nullptr;
    Status result;
    // The returned status covers the fetch alone; task 4's failure arrives in result.
    ASSERT_TRUE(TQ_GetResult(&queue, &a, &b, &function, &result, 5000).ok());
    EXPECT_EQ(a, i);
    EXPECT_EQ(function, &Record);
    EXPECT_EQ(result.code(), i == 4 ? 0x290004u : 0u);
  }
  EXPECT_EQ(order.size(), 10u);
  TQ_Shutdown(&queue);
}

TEST(TaskQueueTest, TimeOutGivesTq1AndNoTask) {
  TaskQueue queue;
  TQ_Start(&queue, 20, 1, 1, 0, &FailOnError);
  // Non-empty starting values prove that a time-out clears all four outputs.
  uintptr_t a = 9, b = 9;
  TaskFunction function = &Record;
  Status result = STATUS_New(0x290001, nullptr, "");
  EXPECT_EQ(TQ_GetResult(&queue, &a, &b, &function, &result, 20).code(), kTqTimedOut);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(function, nullptr);
  EXPECT_TRUE(result.ok());
  TQ_Shutdown(&queue);
}

TEST(TaskQueueTest, AThrowingTaskFailsAloneAndTheWorkerGoesOn) {
  test::ScratchDir dir;
  ScopedCurrentDirectory here(dir.path());
  std::vector<uintptr_t> order;
  g_order = &order;
  TaskQueue queue;
  TQ_Start(&queue, 20, 1, 1, 0, &FailOnError);
  ASSERT_TRUE(TQ_Post(&queue, 1, 0, &Throws).ok());
  ASSERT_TRUE(TQ_Post(&queue, 2, 0, &Record).ok());
  uintptr_t a = 0, b = 0;
  TaskFunction function = nullptr;
  Status result;
  ASSERT_TRUE(TQ_GetResult(&queue, &a, &b, &function, &result, 5000).ok());
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(result.code(), kTqTaskFailed);
  ASSERT_TRUE(TQ_GetResult(&queue, &a, &b, &function, &result, 5000).ok());
  EXPECT_EQ(a, 2u);
  EXPECT_TRUE(result.ok());
  TQ_Shutdown(&queue);
  std::ifstream file(dir.File("taskq.err"));
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "Exception occurred in the taskq handler\n");
}

TEST(TaskQueueTest, NoLiveWorkerMeansNoWaitForever) {
  TaskQueue queue;
  TQ_Start(&queue, 20, 0, 1, 0, &FailOnError);
  uintptr_t a = 0, b = 0;
  TaskFunction function = nullptr;
  Status result;
  // With no worker alive nothing could end a wait, so the call has to fail instead of blocking.
  EXPECT_EQ(TQ_GetResult(&queue, &a, &b, &function, &result, 0).code(), kTqTaskFailed);
  TQ_Shutdown(&queue);
}

TEST(TaskQueueTest, TenAskedStartSevenAndShutdownCompletes) {
  g_release = 0;
  TaskQueue queue;
  TQ_Start(&queue, 20, 10, 1, 0, &FailOnError);
  EXPECT_EQ(queue.alive.load(), 7u);
  // Seven workers hold seven of the nine tasks, which leaves two pending.
  for (uintptr_t i = 0; i < 9; ++i) ASSERT_TRUE(TQ_Post(&queue, i, 0, &WaitForRelease).ok());
  // A worker shows busy just before it takes its task.
  while (TQ_BusyCount(&queue) < 7 || TQ_PendingCount(&queue) > 2) THREAD_Yield();
  EXPECT_EQ(TQ_BusyCount(&queue), 7u);
  EXPECT_EQ(TQ_PendingCount(&queue), 2u);
  // Must precede the collecting loop, since no task can finish before it.
  g_release = 1;
  for (int i = 0; i < 9; ++i) {
    uintptr_t a = 0, b = 0;
    TaskFunction function = nullptr;
    Status result;
    ASSERT_TRUE(TQ_GetResult(&queue, &a, &b, &function, &result, 5000).ok());
  }
  TQ_Shutdown(&queue);
}

TEST(TaskQueueTest, StartThenShutdownAtOnceRepeated) {
  std::vector<uintptr_t> order;
  g_order = &order;
  for (int round = 0; round < 50; ++round) {
    TaskQueue queue;
    TQ_Start(&queue, 20, 1 + round % 3, 1, 0, &FailOnError);
    // Even rounds leave a failing task's result uncollected, so shutdown must cope with queued,
    // running or finished work.
    if (round % 2 == 0) (void)TQ_Post(&queue, 1, 0x290001, &Record);
    TQ_Shutdown(&queue);
  }
}

}  // namespace
}  // namespace orv
