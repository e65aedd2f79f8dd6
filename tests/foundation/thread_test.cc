/*
 * Runs real threads against thread objects and checks identity, suspending and resuming, the
 * exit-handler lock and deletion by the thread itself. The thread bodies that report get a struct
 * on the test's stack and hand results back through semaphores: a body fills its fields and
 * releases, and the test reads them only after its wait returns. Waits of 5000 ms turn a hang into
 * a failure, while short waits that must time out show that a thread is held back.
 */
#include "foundation/thread.h"

#include <atomic>

#include <gtest/gtest.h>

#include "foundation/exit_handlers.h"
#include "runtime/semaphore.h"
#include "runtime/memory.h"

namespace orv {
namespace {

constexpr StatusCode kNotSupported = 0x7C0081;  // 0x7C0000 | ENOTSUP (129)

struct Sema {
  Sema() { object = SEMA_New(0, &status); }
  ~Sema() {
    // The operations are reached through the object, so destroy has to come before its memory is
    // freed.
    object->operations->destroy(object);
    MEM_Free(object);
  }
  // Gives 0 when a release came and kSemaTimedOut when the time ran out first.
  uint32_t Wait(int32_t ms) { return STATUS_TakeCode(object->operations->wait(object, ms)); }
  void Release() { (void)object->operations->release(object); }
  Status status;
  SemaphoreObject* object;
};

struct Probe {
  Sema started;
  Sema finish;
  Sema ended;
  ThreadObject* inside = nullptr;  // made by the thread for itself
  int is_current_inside = -1;
  ThreadObject* main_thread = nullptr;
  uint32_t suspend_other = 0;
};

// Stays on finish after reporting, so the test compares objects that name a thread still running.
void RunProbe(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  Status status;
  probe->inside = THREAD_NewCurrent(&status);
  probe->is_current_inside = THREAD_IsCurrent(probe->inside);
  probe->suspend_other = STATUS_TakeCode(THREAD_Suspend(probe->main_thread));
  probe->started.Release();
  (void)probe->finish.Wait(kSemaWaitForever);
  probe->ended.Release();  // the last touch of the probe
}

TEST(ThreadTest, ObjectsNameTheirThreads) {
  Probe probe;
  Status status;
  probe.main_thread = THREAD_NewCurrent(&status);
  ThreadObject* thread = THREAD_New(&RunProbe, 4096, 0, &probe, &status);
  ASSERT_TRUE(status.ok());
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(probe.started.Wait(5000), 0u);

  // Two objects made apart, one by the creator and one inside the thread, are equal because they
  // name the same thread.
  EXPECT_EQ(THREAD_Equal(thread, probe.inside), 1);
  EXPECT_EQ(probe.is_current_inside, 1);
  EXPECT_EQ(THREAD_IsCurrent(thread), 0);
  EXPECT_EQ(THREAD_IsCurrent(probe.main_thread), 1);
  EXPECT_EQ(THREAD_Equal(thread, probe.main_thread), 0);
  // Suspending another thread is refused, and the main thread ran on.
  EXPECT_EQ(probe.suspend_other, kNotSupported);

  ThreadObject again;
  // Fills storage the caller owns, so it is paired with THREAD_Close and not with THREAD_Delete.
  THREAD_InitCurrent(&again, &status);
  EXPECT_EQ(THREAD_Equal(&again, probe.main_thread), 1);
  THREAD_Close(&again);
  EXPECT_EQ(again.record, nullptr);
  EXPECT_EQ(THREAD_Equal(&again, &again), 0);  // names no thread

  probe.finish.Release();
  ASSERT_EQ(probe.ended.Wait(5000), 0u);
  THREAD_Delete(thread);
  THREAD_Delete(probe.inside);
  THREAD_Delete(probe.main_thread);
}

struct Sleeper {
  Sema about_to_suspend;
  Sema resumed;
  ThreadObject* self = nullptr;
};

void SuspendThenReport(void* argument) {
  auto* sleeper = static_cast<Sleeper*>(argument);
  Status status;
  sleeper->self = THREAD_NewCurrent(&status);
  sleeper->about_to_suspend.Release();
  Status suspended = THREAD_Suspend(sleeper->self);
  if (suspended.ok()) sleeper->resumed.Release();
}

TEST(ThreadTest, ASuspendedThreadWaitsForResume) {
  Sleeper sleeper;
  Status status;
  ThreadObject* thread = THREAD_New(&SuspendThenReport, 0, 0, &sleeper, &status);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(sleeper.about_to_suspend.Wait(5000), 0u);
  // No resume has been sent yet, so a report within these 50 ms would mean the suspend did not
  // hold.
  EXPECT_EQ(sleeper.resumed.Wait(50), kSemaTimedOut);
  // A resume that comes before the thread has stopped is lost, as on the
  // original platform, so keep resuming until it reports.
  uint32_t code = kSemaTimedOut;
  // At most 500 rounds of 10 ms, about five seconds, before the test gives up.
  for (int i = 0; i < 500 && code != 0; ++i) {
    EXPECT_TRUE(THREAD_Resume(thread).ok());
    code = sleeper.resumed.Wait(10);
  }
  EXPECT_EQ(code, 0u);
  THREAD_Delete(thread);
  THREAD_Delete(sleeper.self);
}

struct Registering {
  Sema done;
};

void Noop(void*) {}

void RegisterOne(void* argument) {
  EXIT_RegisterHandler(&Noop, nullptr);
  static_cast<Registering*>(argument)->done.Release();
}

// Starting a thread makes the exit-handler lock, so a registration waits while
// another thread holds it.
TEST(ThreadTest, StartingAThreadMakesTheExitLock) {
  Registering registering;
  Status status;
  ThreadObject first = {};
  // This first start only serves to make the lock before EXIT_Lock takes it below; Noop ignores
  // its null argument.
  THREAD_Start(&first, &Noop, 0, 0, nullptr, &status);
  ASSERT_TRUE(status.ok());
  THREAD_Close(&first);

  EXIT_Lock();
  ThreadObject* thread = THREAD_New(&RegisterOne, 0, 0, &registering, &status);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(registering.done.Wait(100), kSemaTimedOut);
  EXIT_Unlock();
  EXPECT_EQ(registering.done.Wait(5000), 0u);
  EXIT_RunHandlers();
  THREAD_Delete(thread);
}

struct SelfDeleting {
  ThreadObject* object = nullptr;
  // Released once THREAD_New's result is stored in object; without it the thread could still read
  // null there.
  Sema go;
  Sema gone;
};

void DeleteOwnObject(void* argument) {
  auto* self = static_cast<SelfDeleting*>(argument);
  (void)self->go.Wait(kSemaWaitForever);
  THREAD_Delete(self->object);
  self->object = nullptr;
  self->gone.Release();
}

// A thread may delete the object that names it and run on.
TEST(ThreadTest, AThreadMayDeleteItsOwnObject) {
  SelfDeleting self;
  Status status;
  self.object = THREAD_New(&DeleteOwnObject, 0, 0, &self, &status);
  ASSERT_NE(self.object, nullptr);
  self.go.Release();
  ASSERT_EQ(self.gone.Wait(5000), 0u);
  EXPECT_EQ(self.object, nullptr);
}

}  // namespace
}  // namespace orv
