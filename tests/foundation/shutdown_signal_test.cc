/*
 * Checks stop-signal handling from outside and from inside. The process tests start shutdown_child
 * with its output on a pipe, send it real signals, then compare the lines it prints and its exit
 * code. The other tests call SIG_OnSignal in this process and watch the ShutdownSignal made
 * beforehand, which the handler finds by itself because it is given just a signal number. One runs
 * it on a second thread, since the call blocks until the acknowledgement; the other refuses the
 * semaphore's memory and replaces the clock.
 */
#include "foundation/shutdown_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/helpers/heap_faults.h"

#include "runtime/semaphore.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "platform/semaphore.h"
#include "runtime/memory.h"
#include "tests/helpers/test_env.h"

extern char** environ;

namespace orv {
namespace {

// shutdown_child with its standard output on a pipe.
class Child {
 public:
  Child() {
    int fds[2];
    // With O_CLOEXEC neither original descriptor survives into the child; just the copy made as
    // descriptor 1 does. The pipe therefore reaches its end when the child exits.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The child starts as from a shell, whatever this process blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these two flags posix_spawn ignores the mask and the default set stored in the
    // attributes.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string path = test::TestProgram("shutdown_child");
    char* argv[] = {path.data(), nullptr};
    // posix_spawn reports failure by its return value and may leave pid_ unspecified, so it is put
    // back to -1, which started() and the destructor test for.
    if (posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end open, read would not report the end of the output and
    // Line would wait out its limit.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    // A child that Wait has already reaped has pid_ at -1 and is skipped here, as its number may
    // by then belong to another process.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  bool started() const { return pid_ > 0; }
  void Signal(int signal) { kill(pid_, signal); }

  // The next line of output ("" at the end or after two seconds).
  std::string Line() {
    // The limit is set once per call, so output arriving in small pieces does not extend the two
    // seconds.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      // One read may bring several lines. After "stop\nworker done\n" this call returns "stop",
      // and the next finds "worker done" in buffer_ without polling.
      size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          limit - std::chrono::steady_clock::now());
      pollfd fd = {out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      ssize_t got = read(out_, chunk, sizeof chunk);
      // At the end of the output, text without a closing newline stays in buffer_ and is not
      // returned.
      if (got <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  // The child's wait status, waiting up to two seconds (-1 if still running).
  int Wait() {
    // 400 rounds of 5 ms make the two seconds.
    for (int i = 0; i < 400; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

struct SignalCase {
  const char* name;
  std::vector<int> signals;
};
// googletest finds this by its name and shows the case's name in messages instead of its raw
// bytes.
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class StopSignalProcessTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StopSignalProcessTest, ChildStopsInOrder) {
  Child child;
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Line(), "ready");
  for (int signal : GetParam().signals) child.Signal(signal);
  std::vector<std::string> lines;
  // An empty line ends the loop, so a child that hangs shows up as missing lines after two
  // seconds, not as a test that never ends.
  for (std::string line; !(line = child.Line()).empty();) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"stop", "worker done", "handler C", "handler B",
                                             "handler A"}));
  int status = child.Wait();
  // A child killed by the signal itself would fail here, because WIFEXITED holds just for a normal
  // exit.
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

// Releases `done` once SIG_OnSignal has returned, so a wait on `done` tells whether the handler is
// still inside.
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
  // Looked at as soon as the flag is seen, so the handler has to publish the semaphore before it
  // sets stop.
  EXPECT_NE(signal->semaphore.load(), nullptr);
  // The 50 ms must run out: with stop set but no acknowledgement, the handler may not return.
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

// Notes each requested sleep and returns at once, so the handler's 60000 ms pause costs the test
// no time.
class RecordingClock : public platform::Clock {
 public:
  int64_t NowSeconds() override { return 0; }
  uint64_t MonotonicMillis() override { return 0; }
  void SleepMillis(uint32_t milliseconds) override { slept.push_back(milliseconds); }
  std::vector<uint32_t> slept;
};

TEST(ShutdownSignalTest, WithoutSemaphoreTheHandlerSleepsAndSetsNothing) {
  ShutdownSignal* signal = SIG_NewShutdownSignal();
  RecordingClock clock;
  platform::Clock* before_clock = platform::SetClock(&clock);
  bool refused = false;
  {
    // Matches by size, so the handler's semaphore is what fails; the block ends the refusal right
    // after the call.
    test::RefuseNextOfSize refuse(sizeof(platform::CountingSemaphore));
    SIG_OnSignal(2);
    refused = refuse.refused();
  }
  platform::SetClock(before_clock);

  EXPECT_TRUE(refused);
  EXPECT_EQ(clock.slept, std::vector<uint32_t>{60000});
  EXPECT_EQ(signal->stop.load(), 0u);
  EXPECT_EQ(signal->semaphore.load(), nullptr);
  SIG_DeleteShutdownSignal(signal);
}

}  // namespace
}  // namespace orv
