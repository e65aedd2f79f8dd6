/*
 * Wraps the platform's counting semaphore in an object called through a table of functions.
 * SEMA_New builds the object and, if it can, the semaphore in `box`; a null `box` marks an object
 * without one, which the other operations accept.
 */
#include "runtime/semaphore.h"

#include <new>

#include "platform/errors.h"
#include "platform/semaphore.h"
#include "runtime/memory.h"

namespace orv {
namespace {

constexpr SemaphoreOperations kOperations = {&SEMA_Nothing, &SEMA_Wait, &SEMA_Release,
                                             &SEMA_Destroy};

}  // namespace

Status SEMA_Nothing(SemaphoreObject* object, uint32_t* out) {
  *out = 0;
  return Status();
}

Status SEMA_Wait(SemaphoreObject* object, int32_t milliseconds) {
  if (object == nullptr || object->box == nullptr) return STATUS_NewErrno(platform::kErrBadF);
  switch (object->box->Wait(milliseconds)) {
    case platform::CountingSemaphore::WaitResult::kAcquired:
      return Status();
    case platform::CountingSemaphore::WaitResult::kTimedOut:
      return STATUS_New(kSemaTimedOut, nullptr, "");
    case platform::CountingSemaphore::WaitResult::kFailed:
      break;
  }
  // The errno must be read before another call can change it.
  return STATUS_NewErrno(platform::CurrentErrno());
}

Status SEMA_Release(SemaphoreObject* object) {
  if (object != nullptr && object->box != nullptr) (void)object->box->Release();
  return Status();
}

void SEMA_Destroy(SemaphoreObject* object) {
  if (object->box != nullptr) {
    // The semaphore was built by placement new, so its destructor is called by hand before the
    // storage is freed. Clearing `box` makes a second destroy do nothing.
    object->box->~CountingSemaphore();
    MEM_Free(object->box);
    object->box = nullptr;
  }
}

SemaphoreObject* SEMA_New(int32_t initial_count, Status* status) {
  auto* object = static_cast<SemaphoreObject*>(MEM_Alloc(sizeof(SemaphoreObject)));
  object->operations = &kOperations;
  object->box = nullptr;
  void* storage = nullptr;
  if (platform::CountingSemaphore::Acceptable(initial_count, kSemaMaximumCount)) {
    storage = MEM_TryAlloc(sizeof(platform::CountingSemaphore));
  }
  // A refused count and failed memory both leave `storage` null. The caller still gets an object
  // to free.
  if (storage == nullptr) {
    *status = STATUS_New(kSemaNotCreated, nullptr, "");
    return object;
  }
  object->box = new (storage) platform::CountingSemaphore(initial_count, kSemaMaximumCount);
  *status = Status();
  return object;
}

}  // namespace orv
