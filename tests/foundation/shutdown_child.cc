// Started by the stop-signal tests. Starts one thread early, takes the stop
// signals, starts a worker thread, registers three exit handlers and says "ready"; then loops
// until the stop flag is set and ends in order: "stop", the worker ends, the
// exit handlers run newest first, exit code 0. Each step is a line on
// standard output.
#include <cstdio>
#include <cstdlib>

#include "foundation/exit_handlers.h"
#include "runtime/semaphore.h"
#include "foundation/shutdown_signal.h"
#include "foundation/thread.h"
#include "runtime/process_hooks.h"
#include "runtime/status.h"

namespace {

orv::ShutdownSignal* g_signal = nullptr;
orv::SemaphoreObject* g_worker_done = nullptr;

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void Handler(void* argument) { Say(static_cast<const char*>(argument)); }

// A thread started before the stop signals were taken, so they are not
// blocked in it; a signal that lands here must still reach the signal thread.
void EarlyThread(void*) {
  for (;;) orv::THREAD_Sleep(1000);
}

// A thread started after the stop signals were taken: it inherits
// their blocking, so a signal never ends the process through it.
void Worker(void*) {
  while (g_signal->stop.load() == 0) orv::THREAD_Sleep(5);
  (void)g_worker_done->operations->release(g_worker_done);
}

}  // namespace

int main() {
  orv::Status status;
  orv::ThreadObject* early = orv::THREAD_New(&EarlyThread, 0, 0, nullptr, &status);
  if (early == nullptr) return 2;
  g_signal = orv::SIG_NewShutdownSignal();
  g_worker_done = orv::SEMA_New(0, &status);
  orv::ThreadObject* worker = orv::THREAD_New(&Worker, 0, 0, nullptr, &status);
  if (worker == nullptr) return 2;
  orv::EXIT_RegisterHandler(&Handler, const_cast<char*>("handler A"));
  orv::EXIT_RegisterHandler(&Handler, const_cast<char*>("handler B"));
  orv::EXIT_RegisterHandler(&Handler, const_cast<char*>("handler C"));
  Say("ready");

  for (int waited = 0; g_signal->stop.load() == 0; waited += 5) {
    if (waited > 5000) {
      Say("no signal");
      return 3;
    }
    orv::THREAD_Sleep(5);
  }
  Say("stop");
  if (!g_worker_done->operations->wait(g_worker_done, 2000).ok()) return 4;
  Say("worker done");
  orv::THREAD_Delete(worker);
  orv::EXIT_RunHandlers();
  orv::PROC_ExitCleanup();
  orv::PROC_ExitFinal();
  std::exit(0);
}
