/*
 * A detached thread polls the parent process id twice a second and raises SIGTERM in its own
 * process once that id differs from the one noted at the start.
 */
#include "platform/parent_watch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"

namespace orv::platform {
namespace {

constexpr uint32_t kLookMillis = 500;

void* Watch(void* argument) {
  // The id travels in the pointer's own value, so no storage has to outlive the starting call.
  const pid_t parent = static_cast<pid_t>(reinterpret_cast<intptr_t>(argument));
  while (::getppid() == parent) CurrentClock().SleepMillis(kLookMillis);
  ::kill(::getpid(), SIGTERM);
  return nullptr;
}

}  // namespace

bool StopWhenParentEnds() {
  const pid_t parent = ::getppid();
  pthread_t thread;
  const int error = pthread_create(&thread, nullptr, &Watch,
                                   reinterpret_cast<void*>(static_cast<intptr_t>(parent)));
  if (error != 0) {
    errno = error;
    return false;
  }
  pthread_detach(thread);
  return true;
}

}  // namespace orv::platform
