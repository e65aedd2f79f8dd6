#include "foundation/exit_handlers.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "runtime/semaphore.h"
#include "foundation/thread.h"

namespace orv {
namespace {

std::string g_calls;

void Record(void* argument) { g_calls += *static_cast<const char*>(argument); }

// This binary makes the exit-handler lock only inside death-test children
// (which run in fresh processes), so the other tests see a process without it.
class ExitHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    g_calls.clear();
  }
};

TEST_F(ExitHandlersTest, RunNewestFirstAndOnlyOnce) {
  static const char kA = 'A', kB = 'B', kC = 'C';
  EXIT_RegisterHandler(&Record, const_cast<char*>(&kA));
  EXIT_RegisterHandler(&Record, const_cast<char*>(&kB));
  EXIT_RegisterHandler(&Record, const_cast<char*>(&kC));
  EXIT_RunHandlers();
  EXPECT_EQ(g_calls, "CBA");
  EXIT_RunHandlers();
  EXPECT_EQ(g_calls, "CBA");

  // The emptied list takes new handlers.
  EXIT_RegisterHandler(&Record, const_cast<char*>(&kA));
  EXIT_RunHandlers();
  EXPECT_EQ(g_calls, "CBAA");
}

TEST_F(ExitHandlersTest, UnregisterRemovesTheNewestMatchingPairOnly) {
  static const char kA = 'A', kB = 'B';
  EXIT_RegisterHandler(&Record, const_cast<char*>(&kA));
  EXIT_RegisterHandler(&Record, const_cast<char*>(&kB));
  EXIT_RegisterHandler(&Record, const_cast<char*>(&kA));
  EXPECT_EQ(EXIT_UnregisterHandler(&Record, const_cast<char*>(&kA)), 0u);
  EXPECT_EQ(EXIT_UnregisterHandler(&Record, const_cast<char*>(&kB)), 0u);
  EXPECT_EQ(EXIT_UnregisterHandler(&Record, const_cast<char*>(&kB)), 2u);
  EXIT_RunHandlers();
  EXPECT_EQ(g_calls, "A");
  EXPECT_EQ(EXIT_UnregisterHandler(&Record, const_cast<char*>(&kA)), 2u);
}

TEST_F(ExitHandlersTest, WithoutLockLockingIsNoWait) {
  // With a lock of count 1 the second EXIT_Lock would never return.
  EXIT_Lock();
  EXIT_Lock();
  EXIT_Unlock();
  EXIT_Unlock();
  static const char kA = 'A';
  EXIT_RegisterHandler(&Record, const_cast<char*>(&kA));
  EXIT_RunHandlers();
  EXPECT_EQ(g_calls, "A");
}

struct Tag {
  int thread;
  char letter;
};
Tag g_tags[4][10];
std::string g_per_thread[4];

void RecordTagged(void* argument) {
  const Tag* tag = static_cast<const Tag*>(argument);
  g_per_thread[tag->thread] += tag->letter;
}

struct Registrar {
  int thread;
  int rounds;
  SemaphoreObject* done;
};

void RegisterMany(void* argument) {
  auto* registrar = static_cast<Registrar*>(argument);
  for (int round = 0; round < registrar->rounds; ++round) {
    for (Tag& tag : g_tags[registrar->thread]) EXIT_RegisterHandler(&RecordTagged, &tag);
  }
  (void)registrar->done->operations->release(registrar->done);
}

// Runs in a fresh process: four threads register at once, then the handlers
// run. The exit code tells the result.
[[noreturn]] void RegisterFromThreadsAndRun() {
  Status status;
  SemaphoreObject* done = SEMA_New(0, &status);
  Registrar registrars[4];
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) g_tags[t][i] = {t, static_cast<char>('a' + i)};
    registrars[t] = {t, 50, done};
    ThreadObject* thread = THREAD_New(&RegisterMany, 0, 0, &registrars[t], &status);
    if (thread == nullptr) std::_Exit(2);
    THREAD_Delete(thread);
  }
  for (int t = 0; t < 4; ++t) {
    if (!done->operations->wait(done, 5000).ok()) std::_Exit(3);
  }
  EXIT_RunHandlers();
  std::string expected;
  for (int round = 0; round < 50; ++round) expected += "jihgfedcba";
  for (const std::string& calls : g_per_thread) {
    if (calls != expected) std::_Exit(4);
  }
  std::_Exit(0);
}

// Threads registering at once lose no handler, and each thread's handlers
// still run newest first.
TEST_F(ExitHandlersTest, ThreadsRegisterUnderTheLock) {
  EXPECT_EXIT(RegisterFromThreadsAndRun(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orv
