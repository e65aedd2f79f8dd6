// The console programs' stop signal.
//
// Ctrl+C (SIGINT) or SIGTERM must not kill a program halfway: the signal only
// sets the stop flag, and the program's loops test it and end in order. The
// signals are taken by one signal thread, whose handler sets the flag and
// then blocks until the program acknowledges (SIG_Acknowledge), so the
// process is not ended by the signal while it shuts down.
//
// The signals are blocked in the thread that constructs the object and in
// every thread it starts later, so a program constructs its ShutdownSignal
// first, before it starts any other thread. One object exists per process;
// the handler works on the one constructed last.
#pragma once

#include <atomic>
#include <cstdint>

namespace orv {

struct SemaphoreObject;
struct ShutdownSignal;

// The operation table, in slot order.
struct ShutdownSignalOperations {
  uint32_t (*query_state)(ShutdownSignal* object);  // slot 0
  void (*acknowledge)(ShutdownSignal* object);      // slot 1
};

struct ShutdownSignal {
  const ShutdownSignalOperations* operations;
  std::atomic<uint32_t> stop;                 // 1 once a stop signal came
  std::atomic<SemaphoreObject*> semaphore;    // the waiting handler's semaphore, or null
  std::atomic<uint32_t> acknowledged;         // read by cancel tests; nothing sets it
  uint32_t state;                             // 0
};

// Returns the state word.
uint32_t SIG_QueryState(ShutdownSignal* object);

// When a handler waits for the acknowledgement, releases it once.
void SIG_Acknowledge(ShutdownSignal* object);

// Clears the object, sets its operations, makes it the process's object and
// has SIG_OnSignal take SIGINT and SIGTERM on the signal thread.
void SIG_Construct(ShutdownSignal* object);

// A new object made by SIG_Construct.
ShutdownSignal* SIG_NewShutdownSignal();

// Frees an object made by SIG_NewShutdownSignal; it is no longer the
// process's object. Signals that come later set no flag.
void SIG_DeleteShutdownSignal(ShutdownSignal* object);

// The handler (signal 2 or 15): makes a semaphore of count 1, sets the stop
// flag and waits twice, the second time until the acknowledgement; then
// deletes the semaphore. When no semaphore can be made it sleeps 60000 ms
// and returns without setting the flag.
void SIG_OnSignal(int signal);

}  // namespace orv
