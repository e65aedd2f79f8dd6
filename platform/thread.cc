/*
 * Runs detached threads under process-wide numbers and lets a thread block itself until another
 * resumes it by number. A thread-local holds the number, and a map of counts under one mutex links
 * sleeper and waker. The sleepers share one condition variable, so each wake-up makes them check
 * their own count again.
 */
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace orv::platform {
namespace {

std::atomic<ThreadId> g_next_id{1};
thread_local ThreadId t_id = 0;

ThreadId NewId() {
  ThreadId id;
  do {
    id = g_next_id.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0);  // after a wrap, 0 stays "no thread"
  return id;
}

// Suspend counts of the threads that have suspended themselves.
struct Suspensions {
  std::mutex mutex;
  std::condition_variable resumed;
  std::unordered_map<ThreadId, uint32_t> counts;
};

Suspensions& TheSuspensions() {
  static Suspensions* suspensions = new Suspensions;  // lives until the process ends
  return *suspensions;
}

}  // namespace

bool StartThread(ThreadEntry entry, void* argument, ThreadId* id) {
  const ThreadId new_id = NewId();
  *id = new_id;  // known before the thread runs
  try {
    // The number is captured by value, because the caller's *id may be gone by the time the thread
    // runs.
    std::thread thread([entry, argument, new_id] {
      t_id = new_id;
      entry(argument);
    });
    thread.detach();
  } catch (const std::system_error& error) {
    errno = error.code().value();
    return false;
  }
  return true;
}

ThreadId CurrentThreadId() {
  if (t_id == 0) t_id = NewId();
  return t_id;
}

void SuspendSelf() {
  const ThreadId self = CurrentThreadId();
  Suspensions& s = TheSuspensions();
  std::unique_lock<std::mutex> lock(s.mutex);
  ++s.counts[self];
  s.resumed.wait(lock, [&] { return s.counts[self] == 0; });
  s.counts.erase(self);
}

void ResumeThread(ThreadId id) {
  Suspensions& s = TheSuspensions();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.counts.find(id);
    // A resume is not saved up: one that arrives before the thread has suspended itself has no
    // effect.
    if (it == s.counts.end() || it->second == 0) return;
    --it->second;
  }
  s.resumed.notify_all();
}

bool SuspendOtherThread(ThreadId id) {
  errno = ENOTSUP;
  return false;
}

}  // namespace orv::platform
