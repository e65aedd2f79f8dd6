/*
 * Starts other programs with posix_spawn and arranges for each child to be collected. The three
 * public start functions go through Start, which finds the file and gives the child a fresh signal
 * state. SpawnProgram and SpawnProgramWithEnd then hand the child to a detached reaper thread,
 * while SpawnWatchedProgram leaves it to the caller, who reads its output and must collect it with
 * ProgramEnded. Children for whom no reaper could be started wait in g_unreaped, and the next
 * Start tries them again.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/clock.h"

extern char** environ;

namespace orv::platform {
namespace {

// Children whose reaper thread could not be started; they are collected
// without waiting at each later start.
std::mutex g_unreaped_mutex;
// Null until first needed and never freed, so a thread still running at process exit does not find
// it destroyed.
std::vector<pid_t>* g_unreaped = nullptr;

void CollectUnreaped() {
  std::lock_guard<std::mutex> lock(g_unreaped_mutex);
  if (g_unreaped == nullptr) return;
  std::erase_if(*g_unreaped, [](pid_t pid) {
    int status;
    pid_t result = waitpid(pid, &status, WNOHANG);
    // A child leaves the list once collected, or when ECHILD says there is nothing to wait for.
    // One still running gives 0 and stays for a later start.
    return result == pid || (result < 0 && errno == ECHILD);
  });
}

void* ReapChild(void* argument) {
  // The process number travels inside the pointer value itself, so there is no allocation to free.
  const pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(argument));
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// One small detached thread per child waits for it. It blocks every signal,
// so signals meant for the process never land on it.
void StartReaper(pid_t pid) {
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits its creator's mask. Blocking here, before pthread_create, leaves no
  // moment in which the reaper could take a signal; the caller's mask is put back afterwards.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attributes;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // ReapChild does nothing but wait, so a small stack is enough.
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t thread;
    started = pthread_create(&thread, &attributes, &ReapChild,
                             reinterpret_cast<void*>(static_cast<intptr_t>(pid))) == 0;
    pthread_attr_destroy(&attributes);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) {
    std::lock_guard<std::mutex> lock(g_unreaped_mutex);
    if (g_unreaped == nullptr) g_unreaped = new std::vector<pid_t>;
    g_unreaped->push_back(pid);
  }
}

bool ResolveProgram(const char* program, std::string* path) {
  if (program == nullptr || program[0] == '\0') {
    errno = EINVAL;
    return false;
  }
  if (program[0] == '/') {
    *path = program;
    return true;
  }
  // Reached only by names that do not start with a slash. If this program is /opt/app/main,
  // "worker" becomes /opt/app/worker, while "sub/worker" is refused with EINVAL.
  if (std::strchr(program, '/') != nullptr || std::strchr(program, '\\') != nullptr ||
      std::strcmp(program, ".") == 0 || std::strcmp(program, "..") == 0) {
    errno = EINVAL;
    return false;
  }
  if (!OwnProgramDirectory(path)) return false;
  *path += '/';
  *path += program;
  return true;
}

}  // namespace

bool OwnProgramDirectory(std::string* directory) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return false;
    // readlink cuts a long path without an error and adds no null. A result that fills the buffer
    // may therefore be cut, and is read again with twice the room: 256, 512 and so on.
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) {
    errno = ENOENT;
    return false;
  }
  // /opt/app/main has its last slash at 8 and gives /opt/app; a file directly under the root keeps
  // the single slash.
  buffer.resize(slash == 0 ? 1 : slash);
  *directory = std::move(buffer);
  return true;
}

namespace {

// Starts the program with standard output on `output_fd` when it is not -1.
bool Start(const char* program, const char* const* argv, int output_fd, pid_t* pid) {
  CollectUnreaped();
  std::string path;
  if (!ResolveProgram(program, &path)) return false;
  if (access(path.c_str(), F_OK) != 0) return false;  // errno ENOENT: nothing started

  posix_spawnattr_t attributes;
  // The posix_spawn calls return their error instead of setting errno, so it is copied for the
  // caller, after the cleanup that might change errno.
  int error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    errno = error;
    return false;
  }
  posix_spawn_file_actions_t actions;
  error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    posix_spawnattr_destroy(&attributes);
    errno = error;
    return false;
  }
  // The copy made by dup2 is not close-on-exec, so it survives as standard output while the
  // original pipe descriptor closes in the child.
  if (output_fd >= 0) posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  // The child starts clean: the parent's blocked stop signals and its own
  // signal actions are not passed on.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so these are set back to their default action
  // explicitly.
  for (int number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, number);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  error = posix_spawn(pid, path.c_str(), &actions, &attributes, const_cast<char* const*>(argv),
                      environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    return false;
  }
  return true;
}

}  // namespace

bool SpawnProgram(const char* program, const char* const* argv) {
  pid_t pid;
  if (!Start(program, argv, -1, &pid)) return false;
  StartReaper(pid);
  return true;
}

bool SpawnProgramWithEnd(const char* program, const char* const* argv, int* end) {
  *end = -1;
  pid_t pid;
  if (!Start(program, argv, -1, &pid)) return false;
  // Opened before the reaper may collect the child, so the number cannot
  // name another process yet.
  *end = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // Having no descriptor is not a failure: the program is already running, so the result is still
  // true.
  if (*end < 0) *end = -1;
  StartReaper(pid);
  return true;
}

bool ProgramEndSeen(int end) {
  if (end < 0) return false;
  pollfd entry{end, POLLIN, 0};
  int ready;
  while ((ready = poll(&entry, 1, 0)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

void CloseProgramEnd(int end) {
  if (end >= 0) close(end);
}

bool SpawnWatchedProgram(const char* program, const char* const* argv, WatchedProgram* child) {
  int ends[2];
  // Close-on-exec keeps the write end out of other children started meanwhile; a copy held there
  // would keep the reader from seeing the end of the output.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  pid_t pid;
  const bool started = Start(program, argv, ends[1], &pid);
  // Saved because the close calls below may change errno.
  const int saved = errno;
  // The parent's own write end must go, or ReadProgramOutput would never return 0.
  close(ends[1]);
  if (!started) {
    close(ends[0]);
    errno = saved;
    return false;
  }
  child->pid = pid;
  child->output = ends[0];
  // A descriptor of the process (close-on-exec) lets a wait for its end
  // wake when it comes.
  child->end = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return true;
}

bool ProgramEnded(WatchedProgram* child, int timeout_ms, int* exit_code) {
  if (child->pid <= 0) return false;
  // The deadline is on the monotonic clock, so setting the system time does not move it. With 0
  // the loop looks once and returns.
  const uint64_t until = CurrentClock().MonotonicMillis() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t result = waitpid(child->pid, &status, WNOHANG);
    if (result == child->pid) {
      *exit_code = WIFEXITED(status) ? WEXITSTATUS(status)
                   : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                         : -1;
      // Marks the child as collected: the exit code is given out once, and later calls to
      // ProgramEnded or SignalProgram return false. An exit with 3 gives 3, a death by signal 9
      // gives 137.
      child->pid = -1;
      if (child->end >= 0) close(child->end);
      child->end = -1;
      return true;
    }
    if (result < 0 && errno != EINTR) return false;
    const uint64_t now = CurrentClock().MonotonicMillis();
    if (now >= until) return false;
    if (child->end >= 0) {
      bool ended = false;
      // The wait is capped to fit a signed 32-bit number; the loop goes round again if time is
      // left. Whether the child has ended is decided by waitpid alone, not by `ended`.
      const uint64_t left = std::min<uint64_t>(until - now, 0x7FFFFFFF);
      (void)CurrentClock().WaitReadable(child->end, static_cast<uint32_t>(left), &ended);
    } else {
      CurrentClock().SleepMillis(10);  // without the descriptor: looked at in steps
    }
  }
}

bool SignalProgram(WatchedProgram* child, int signal) {
  // This also keeps -1 from reaching kill, which would take it as every process the caller may
  // signal.
  if (child->pid <= 0) {
    errno = ESRCH;
    return false;
  }
  // Through the process's descriptor where there is one: it names this
  // process and no later one, whatever became of its number.
  if (child->end >= 0) return syscall(SYS_pidfd_send_signal, child->end, signal, nullptr, 0) == 0;
  return kill(child->pid, signal) == 0;
}

long ReadProgramOutput(WatchedProgram* child, char* buffer, unsigned long size, int timeout_ms) {
  if (child->output < 0) {
    errno = EBADF;
    return -1;
  }
  pollfd entry{child->output, POLLIN, 0};
  int ready;
  while ((ready = poll(&entry, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  if (ready < 0) return -1;
  // EAGAIN tells a time-out from a real error. Output still in the pipe is read first, even after
  // the writer has gone, and only then does read return 0.
  if (ready == 0) {
    errno = EAGAIN;
    return -1;
  }
  ssize_t n;
  while ((n = read(child->output, buffer, size)) < 0 && errno == EINTR) {
  }
  return static_cast<long>(n);
}

void CloseProgramOutput(WatchedProgram* child) {
  // ProgramEnded leaves this descriptor open, so remaining output can be read after the child is
  // collected; the caller closes it here, and a second call does nothing.
  if (child->output >= 0) close(child->output);
  child->output = -1;
}

}  // namespace orv::platform
