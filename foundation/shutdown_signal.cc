#include "foundation/shutdown_signal.h"

#include <mutex>
#include <new>

#include "runtime/semaphore.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "runtime/memory.h"

namespace orv {
namespace {

constexpr ShutdownSignalOperations kOperations = {&SIG_QueryState, &SIG_Acknowledge};
constexpr uint32_t kNoSemaphoreSleepMillis = 60000;

// Guards the process's object and the handler's semaphore pointer, so that
// an acknowledgement never releases a semaphore the handler is deleting.
std::mutex g_mutex;
ShutdownSignal* g_process_signal = nullptr;

void DeleteSemaphore(SemaphoreObject* semaphore) {
  semaphore->operations->destroy(semaphore);
  MEM_Free(semaphore);
}

}  // namespace

uint32_t SIG_QueryState(ShutdownSignal* object) { return object->state; }

void SIG_Acknowledge(ShutdownSignal* object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (SemaphoreObject* semaphore = object->semaphore.load()) {
    (void)semaphore->operations->release(semaphore);
  }
}

void SIG_Construct(ShutdownSignal* object) {
  new (object) ShutdownSignal{&kOperations, 0, nullptr, 0, 0};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_process_signal = object;
  }
  // Without a signal thread the signals keep their default action.
  (void)platform::TakeStopSignals(&SIG_OnSignal);
}

ShutdownSignal* SIG_NewShutdownSignal() {
  auto* object = static_cast<ShutdownSignal*>(MEM_Alloc(sizeof(ShutdownSignal)));
  SIG_Construct(object);
  return object;
}

void SIG_DeleteShutdownSignal(ShutdownSignal* object) {
  if (object == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_process_signal == object) g_process_signal = nullptr;
  }
  object->~ShutdownSignal();
  MEM_Free(object);
}

void SIG_OnSignal(int signal) {
  Status status;
  SemaphoreObject* semaphore = SEMA_New(1, &status);
  if (!status.ok()) {
    status.reset();
    DeleteSemaphore(semaphore);
    platform::CurrentClock().SleepMillis(kNoSemaphoreSleepMillis);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_process_signal == nullptr) {
      DeleteSemaphore(semaphore);
      return;
    }
    g_process_signal->semaphore.store(semaphore);
    g_process_signal->stop.store(1);
  }
  // The first wait takes the one count; the second lasts until the program
  // acknowledges, which it may never do.
  (void)semaphore->operations->wait(semaphore, kSemaWaitForever);
  (void)semaphore->operations->wait(semaphore, kSemaWaitForever);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_process_signal != nullptr && g_process_signal->semaphore.load() == semaphore) {
      g_process_signal->semaphore.store(nullptr);
    }
  }
  DeleteSemaphore(semaphore);
}

}  // namespace orv
