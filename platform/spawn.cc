#include "platform/spawn.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace orv::platform {
namespace {

// Children whose reaper thread could not be started; they are collected
// without waiting at each later start.
std::mutex g_unreaped_mutex;
std::vector<pid_t>* g_unreaped = nullptr;

void CollectUnreaped() {
  std::lock_guard<std::mutex> lock(g_unreaped_mutex);
  if (g_unreaped == nullptr) return;
  std::erase_if(*g_unreaped, [](pid_t pid) {
    int status;
    pid_t result = waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
  });
}

void* ReapChild(void* argument) {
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
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attributes;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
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
  buffer.resize(slash == 0 ? 1 : slash);
  *directory = std::move(buffer);
  return true;
}

bool SpawnProgram(const char* program, const char* const* argv) {
  CollectUnreaped();
  std::string path;
  if (!ResolveProgram(program, &path)) return false;
  if (access(path.c_str(), F_OK) != 0) return false;  // errno ENOENT: nothing started

  posix_spawnattr_t attributes;
  int error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    errno = error;
    return false;
  }
  // The child starts clean: the parent's blocked stop signals and its own
  // signal actions are not passed on.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, number);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid;
  error = posix_spawn(&pid, path.c_str(), nullptr, &attributes, const_cast<char* const*>(argv),
                      environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    return false;
  }
  StartReaper(pid);
  return true;
}

}  // namespace orv::platform
