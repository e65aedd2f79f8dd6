/*
 * Routes SIGINT and SIGTERM to one detached thread, which records the stop and then calls the
 * current handler. TakeStopSignals sets this up once under g_mutex; the handler and the stop flag
 * are atomic because they are read without that lock.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace orv::platform {
namespace {

std::mutex g_mutex;
bool g_started = false;
pthread_t g_signal_thread;
std::atomic<StopSignalHandler> g_handler{nullptr};
std::atomic<bool> g_stop_came{false};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Runs on a thread that still has the stop signals unblocked: hands the
// signal to the signal thread, where it waits blocked until sigwait takes it.
void PassOn(int signal) {
  // This may interrupt code that is about to read errno, so its value is put back.
  int saved = errno;
  pthread_kill(g_signal_thread, signal);
  errno = saved;
}

void* SignalThread(void*) {
  const sigset_t set = StopSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    g_stop_came.store(true, std::memory_order_release);
    StopSignalHandler handler = g_handler.load(std::memory_order_acquire);
    // With a null handler the stop is still recorded for StopSignalCame.
    if (handler != nullptr) {
      handler(signal == SIGINT ? kSignalInterrupt : kSignalTerminate);
    }
  }
  return nullptr;
}

}  // namespace

bool TakeStopSignals(StopSignalHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_handler.store(handler, std::memory_order_release);
  const sigset_t set = StopSignals();
  sigset_t previous;
  // Blocked before pthread_create because the new thread inherits this mask, and sigwait needs the
  // signals blocked there.
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  if (g_started) return true;

  int error = pthread_create(&g_signal_thread, nullptr, &SignalThread, nullptr);
  if (error != 0) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    g_handler.store(nullptr, std::memory_order_release);
    errno = error;
    return false;
  }
  pthread_detach(g_signal_thread);
  g_started = true;

  // Installed only after the thread exists, since PassOn uses g_signal_thread.
  struct sigaction action = {};
  action.sa_handler = &PassOn;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

bool StopSignalCame() { return g_stop_came.load(std::memory_order_acquire); }

}  // namespace orv::platform
