/*
 * Exercises counting semaphores through the operations table on their objects: timed and endless
 * waits, the accepted range of counts, a refused allocation and use across threads. The tests
 * build a Sema, which turns a wait's status into a plain code, 0 meaning that a count was taken.
 * The threaded test shares two semaphores with its consumers, one handing out work and one
 * reporting back that a consumer has finished.
 */
#include "runtime/semaphore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/helpers/heap_faults.h"

#include "foundation/thread.h"
#include "platform/semaphore.h"
#include "runtime/memory.h"

namespace orv {
namespace {

constexpr StatusCode kBadHandle = 0x7C0009;

// Owns a semaphore object for the length of a test.
struct Sema {
  // SEMA_New hands back an object even when it refuses the count, so failure is read from status
  // and the destructor still has an object to destroy.
  explicit Sema(int32_t count) { object = SEMA_New(count, &status); }
  ~Sema() {
    // destroy leaves the object's own memory allocated, so MEM_Free must follow it, in this order.
    object->operations->destroy(object);
    MEM_Free(object);
  }
  uint32_t Wait(int32_t ms) { return STATUS_TakeCode(object->operations->wait(object, ms)); }
  void Release() { EXPECT_TRUE(object->operations->release(object).ok()); }
  Status status;
  SemaphoreObject* object;
};

TEST(SemaphoreTest, ZeroWaitAtCountZeroTimesOut) {
  Sema sema(1);
  ASSERT_TRUE(sema.status.ok());
  EXPECT_EQ(sema.Wait(0), 0u);
  EXPECT_EQ(sema.Wait(0), kSemaTimedOut);
  sema.Release();
  EXPECT_EQ(sema.Wait(0), 0u);
}

TEST(SemaphoreTest, TimedWaitLastsItsTime) {
  Sema sema(0);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(sema.Wait(60), kSemaTimedOut);
  // The bound is 5 ms below the 60 asked for, so a slightly early wakeup does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(55));
}

TEST(SemaphoreTest, CountsOutsideTheRangeAreRefused) {
  struct Case {
    int32_t count;
    bool made;
  };
  for (Case c : {Case{0, true}, Case{1000, true}, Case{1001, false}, Case{-1, false},
                 Case{INT32_MAX, false}}) {
    SCOPED_TRACE(c.count);
    Sema sema(c.count);
    if (c.made) {
      EXPECT_TRUE(sema.status.ok());
      EXPECT_NE(sema.object->box, nullptr);
    } else {
      EXPECT_EQ(sema.status.code(), kSemaNotCreated);
      EXPECT_EQ(sema.object->box, nullptr);
      // A wait on an object without semaphore fails; it never counts as taken.
      EXPECT_EQ(sema.Wait(0), kBadHandle);
      EXPECT_EQ(sema.Wait(kSemaWaitForever), kBadHandle);
      sema.Release();
    }
  }
}

TEST(SemaphoreTest, NoMemoryForTheSemaphoreGivesSema5) {
  // The fault is matched by allocation size; refused() below proves that it really hit the
  // semaphore and not that the count was rejected for another reason.
  test::RefuseNextOfSize refuse(sizeof(platform::CountingSemaphore));
  Sema sema(1);
  EXPECT_TRUE(refuse.refused());
  EXPECT_EQ(sema.status.code(), kSemaNotCreated);
  EXPECT_EQ(sema.object->box, nullptr);
}

TEST(SemaphoreTest, CountNeverPassesTheMaximum) {
  Sema sema(kSemaMaximumCount);
  sema.Release();  // refused by the system, still success
  for (int i = 0; i < kSemaMaximumCount; ++i) ASSERT_EQ(sema.Wait(0), 0u) << i;
  EXPECT_EQ(sema.Wait(0), kSemaTimedOut);
}

TEST(SemaphoreTest, NothingGivesZero) {
  Sema sema(0);
  uint32_t out = 7;
  EXPECT_TRUE(sema.object->operations->nothing(sema.object, &out).ok());
  EXPECT_EQ(out, 0u);
}

struct Consumer {
  SemaphoreObject* work;
  SemaphoreObject* done;
  int takes;
  std::atomic<int>* taken;
};

// Takes its share of counts, then releases done once. A failed wait ends the loop early but still
// reaches that release, so the test is not left waiting and sees the shortfall in taken instead.
void Consume(void* argument) {
  auto* consumer = static_cast<Consumer*>(argument);
  for (int i = 0; i < consumer->takes; ++i) {
    if (!consumer->work->operations->wait(consumer->work, kSemaWaitForever).ok()) break;
    consumer->taken->fetch_add(1);
  }
  (void)consumer->done->operations->release(consumer->done);
}

// Counts released by one thread are taken exactly once by waiting threads.
TEST(SemaphoreTest, ReleasesReachWaitersOnOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kTakes = 250;
  Sema work(0);
  Sema done(0);
  std::atomic<int> taken{0};
  Consumer consumers[kThreads];
  for (Consumer& consumer : consumers) {
    consumer = {work.object, done.object, kTakes, &taken};
    Status status;
    ThreadObject* thread = THREAD_New(&Consume, 0, 0, &consumer, &status);
    ASSERT_NE(thread, nullptr);
    // Deletes the thread object while the thread may still be blocked on work; this is no join.
    // The done semaphore takes that role, keeping the consumers array and both semaphores alive
    // until four reports have arrived.
    THREAD_Delete(thread);
  }
  EXPECT_EQ(done.Wait(20), kSemaTimedOut);  // nothing released yet
  // 4 * 250 = 1000 releases, a count the range test accepts, so none is dropped even if no
  // consumer has run yet.
  for (int i = 0; i < kThreads * kTakes; ++i) work.Release();
  for (int t = 0; t < kThreads; ++t) ASSERT_EQ(done.Wait(5000), 0u);
  EXPECT_EQ(taken.load(), kThreads * kTakes);
  EXPECT_EQ(work.Wait(0), kSemaTimedOut);
}

}  // namespace
}  // namespace orv
