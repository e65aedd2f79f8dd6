// Counting semaphore objects.
//
// An unnamed semaphore with a maximum count of 1000, reached through a
// four-slot operation table. Any thread may wait and release. The object is
// made by SEMA_New and removed by its destroy operation followed by MEM_Free.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

namespace platform {
class CountingSemaphore;
}

inline constexpr StatusCode kSemaTimedOut = MakeStatusCode(kModuleSema, 1);   // SEMA-1
inline constexpr StatusCode kSemaNotCreated = MakeStatusCode(kModuleSema, 5); // SEMA-5

inline constexpr int32_t kSemaMaximumCount = 1000;
inline constexpr int32_t kSemaWaitForever = -1;

struct SemaphoreObject;

// The operation table, in slot order.
struct SemaphoreOperations {
  Status (*nothing)(SemaphoreObject* object, uint32_t* out);  // slot 0
  Status (*wait)(SemaphoreObject* object, int32_t milliseconds);  // slot 1
  Status (*release)(SemaphoreObject* object);  // slot 2
  void (*destroy)(SemaphoreObject* object);  // slot 3
};

struct SemaphoreObject {
  const SemaphoreOperations* operations;
  platform::CountingSemaphore* box;  // null when creation failed or after destroy
};

// Sets *out to 0.
Status SEMA_Nothing(SemaphoreObject* object, uint32_t* out);

// Takes one count, waiting at most `milliseconds` (negative: without limit).
// Success only when a count was taken; a time-out is SEMA-1; a wait that
// cannot be made (no semaphore, or the wait itself failed) is 0x7C0000 | errno.
Status SEMA_Wait(SemaphoreObject* object, int32_t milliseconds);

// Gives one count back. Always success; a release past the maximum, or on
// an object without semaphore, leaves the count unchanged.
Status SEMA_Release(SemaphoreObject* object);

// Closes the semaphore and empties the object (the object itself stays).
void SEMA_Destroy(SemaphoreObject* object);

// A new object whose semaphore starts at `initial_count`. When the semaphore
// cannot be made (a count outside 0..1000, or no memory) *status is SEMA-5
// and the object has no semaphore; otherwise *status is cleared.
SemaphoreObject* SEMA_New(int32_t initial_count, Status* status);

}  // namespace orv
