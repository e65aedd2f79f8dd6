/*
 * Keeps a process-wide linked list of callbacks that is pushed and popped at its head.
 * Registering, unregistering and running all bracket their list access with EXIT_Lock and
 * EXIT_Unlock, which do nothing until EXIT_CreateLock has published a semaphore. A hook installed
 * during static initialisation makes a fatal engine stop run the same list before the run-time's
 * own cleanup.
 */
#include "foundation/exit_handlers.h"

#include <atomic>

#include "engine/ct_engine.h"
#include "runtime/memory.h"
#include "runtime/process_hooks.h"
#include "runtime/semaphore.h"

namespace orv {
namespace {

struct ExitNode {
  ExitHandler function;
  ExitNode* next;
  void* argument;
};

ExitNode* g_head = nullptr;
std::atomic<SemaphoreObject*> g_lock{nullptr};

// A fatal stop of the record engine ends the process as a normal end does:
// the exit handlers, then the run-time library's two process-end steps.
void EndProcessOnFatal() {
  EXIT_RunHandlers();
  PROC_ExitCleanup();
  PROC_ExitFinal();
}

[[maybe_unused]] const bool g_engine_end_installed = [] {
  CT_SetProcessEndHook(EndProcessOnFatal);
  return true;
}();

}  // namespace

void EXIT_Lock() {
  if (SemaphoreObject* lock = g_lock.load(std::memory_order_acquire)) {
    (void)lock->operations->wait(lock, kSemaWaitForever);
  }
}

void EXIT_Unlock() {
  if (SemaphoreObject* lock = g_lock.load(std::memory_order_acquire)) {
    (void)lock->operations->release(lock);
  }
}

void EXIT_CreateLock() {
  if (g_lock.load(std::memory_order_acquire) != nullptr) return;
  Status status;
  SemaphoreObject* lock = SEMA_New(1, &status);
  SemaphoreObject* none = nullptr;
  // The exchange stores the pointer only while g_lock is still null, so racing callers end up
  // sharing one semaphore.
  if (!status.ok() || !g_lock.compare_exchange_strong(none, lock, std::memory_order_acq_rel)) {
    // Not made, or another thread made it first.
    lock->operations->destroy(lock);
    MEM_Free(lock);
  }
}

void EXIT_RegisterHandler(ExitHandler function, void* argument) {
  auto* node = static_cast<ExitNode*>(MEM_Alloc(sizeof(ExitNode)));
  node->function = function;
  node->argument = argument;
  EXIT_Lock();
  node->next = g_head;
  g_head = node;
  EXIT_Unlock();
}

void EXIT_RunHandlers() {
  EXIT_Lock();
  while (ExitNode* node = g_head) {
    // The node leaves the list before its handler is called and is freed only after the handler
    // returns.
    g_head = node->next;
    node->function(node->argument);
    MEM_Free(node);
  }
  EXIT_Unlock();
}

}  // namespace orv

namespace orv {

unsigned EXIT_UnregisterHandler(ExitHandler function, void* argument) {
  EXIT_Lock();
  // Walking the address of each link, g_head first, lets the first entry be removed like any
  // other.
  for (ExitNode** link = &g_head; *link != nullptr; link = &(*link)->next) {
    ExitNode* node = *link;
    if (node->function == function && node->argument == argument) {
      *link = node->next;
      EXIT_Unlock();
      MEM_Free(node);
      return 0;
    }
  }
  EXIT_Unlock();
  return 2;
}

}  // namespace orv
