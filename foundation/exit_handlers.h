// Process-wide exit handlers.
//
// Subsystems that own something to release at the end register a function
// with its argument; the process end runs them all, newest first. The list
// is guarded by a lock once the process has more than one thread: the lock
// is made before the first additional thread starts and is never removed.
// Handlers run with the lock held, so they must not register handlers.
#pragma once

namespace orv {

using ExitHandler = void (*)(void* argument);

// Puts (function, argument) in front of the list, under the lock.
void EXIT_RegisterHandler(ExitHandler function, void* argument);

// Under the lock, removes the newest entry of exactly (function, argument):
// 0, or 2 when there is none. An object deleted normally unregisters first,
// so the end of the process never deletes it twice.
unsigned EXIT_UnregisterHandler(ExitHandler function, void* argument);

// Under the lock, takes the handlers off the list newest first and calls
// each; the list is left empty.
void EXIT_RunHandlers();

// Waits for the lock without time limit, when there is one.
void EXIT_Lock();

// Releases the lock, when there is one.
void EXIT_Unlock();

// Makes the lock (count 1) unless it exists. A failure leaves the process
// without lock.
void EXIT_CreateLock();

}  // namespace orv
