/*
 * Starts helper programs with posix_spawn and runs test bodies in a fork, polling for their end
 * against a deadline. A ChildProcess holds the pid and the parent's pipe ends; Running, Wait and
 * Kill collect the child through Reap, which stores the exit code and clears pid_. From then on
 * Signal does nothing, and Wait and Kill return the stored code. RunUnprivileged forks by itself
 * and shares just ExitCodeOf.
 */
#include "tests/helpers/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/helpers/test_env.h"

extern char** environ;

namespace orv::test {

namespace {

using Steady = std::chrono::steady_clock;

// The compared name keeps its '=', so a replacement PATH=/x drops PATH=/bin but leaves PATHS=/y.
std::vector<std::string> Environment(const std::vector<std::string>& replace) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const std::string& r : replace) {
      const std::string name = r.substr(0, r.find('=') + 1);
      if (entry.rfind(name, 0) == 0) replaced = true;
    }
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), replace.begin(), replace.end());
  return out;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn is done. The
// closing null marks the end for exec and is the first element when `texts` is empty.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// A child killed by SIGKILL, signal 9, gives 137.
int ExitCodeOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv_in, const ChildOptions& options) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // O_CLOEXEC keeps the original pipe descriptors out of the child's program, while the copies
  // made by dup2 survive exec. A leaked write end would keep the child from seeing the end of its
  // input.
  if (options.pipe_stdin && pipe2(in, O_CLOEXEC) != 0) return;
  if (options.pipe_stdout && pipe2(out, O_CLOEXEC) != 0) {
    if (in[0] >= 0) {
      close(in[0]);
      close(in[1]);
    }
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in[0] >= 0) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  if (out[1] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else if (!options.stdout_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (!options.stderr_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.default_signals) {
    // The child starts as from a shell, whatever this process blocks.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Ignored signals stay ignored across exec, so clearing the mask alone would not be enough.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  std::vector<std::string> args = argv_in;
  std::vector<char*> argv = Pointers(args);
  std::vector<std::string> env_text = Environment(options.env);
  std::vector<char*> envp = Pointers(env_text);
  if (argv[0] == nullptr ||
      posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
    // A failed spawn leaves the pid unspecified, and the other methods test it for a live child.
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies. With out[1] still open here, ReadLine would never see the end of
  // the output.
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Kill();
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
}

// One deadline covers the whole call, however many reads a line takes. After a time-out a partial
// line stays in buffer_ for the next call; at the end of the output an unterminated last line is
// returned.
std::string ChildProcess::ReadLine(int timeout_ms) {
  const auto limit = Steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (from_child_ < 0) return "";
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Steady::now());
    pollfd fd = {from_child_, POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
    char chunk[256];
    ssize_t got = read(from_child_, chunk, sizeof chunk);
    if (got <= 0) {
      std::string rest;
      rest.swap(buffer_);
      return rest;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

bool ChildProcess::WriteInput(const std::string& text) {
  size_t done = 0;
  // A pipe may take less than asked, so each write goes on from `done`.
  while (to_child_ >= 0 && done < text.size()) {
    const ssize_t n = write(to_child_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return done == text.size();
}

void ChildProcess::CloseInput() {
  if (to_child_ >= 0) close(to_child_);
  to_child_ = -1;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

// Returns true once there is no child left to wait for. A waitpid error other than EINTR also ends
// the wait, with exit code -1. pid_ is cleared because the system may reuse the number, and a
// later kill would hit another process.
bool ChildProcess::Reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  raw_status_ = status;
  exit_code_ = got == pid_ ? ExitCodeOf(status) : -1;
  pid_ = -1;
  return true;
}

bool ChildProcess::Running() { return !Reap(false); }

int ChildProcess::Wait(int timeout_ms) {
  if (pid_ <= 0) return exit_code_;
  const auto limit = Steady::now() + std::chrono::milliseconds(timeout_ms);
  while (!Reap(false)) {
    if (Steady::now() >= limit) {
      ADD_FAILURE() << "child " << pid_ << " still running after " << timeout_ms << " ms";
      Kill();
      // Kill has just stored the code of the killed child; -1 replaces it to mark the time-out.
      return exit_code_ = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return exit_code_;
}

int ChildProcess::Kill() {
  if (pid_ <= 0) return exit_code_;
  kill(pid_, SIGKILL);
  Reap(true);
  return exit_code_;
}

int RunTestProgram(const std::string& name, const std::vector<std::string>& args,
                   const ChildOptions& options, int timeout_ms) {
  std::vector<std::string> argv{TestProgram(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv, options);
  if (!child.started()) return -1;
  return child.Wait(timeout_ms);
}

bool RunUnprivileged(const std::function<void()>& body, const std::vector<std::string>& hand_over,
                     int timeout_ms) {
  if (geteuid() != 0) {
    body();
    return !::testing::Test::HasFailure();
  }
  const passwd* nobody = getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  for (const std::string& path : hand_over) {
    std::error_code ignored;
    // lchown changes a symbolic link itself, not its target.
    if (lchown(path.c_str(), uid, gid) != 0) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
      if (lchown(entry.path().c_str(), uid, gid) != 0) return false;
    }
  }
  // Text still buffered would be copied by the fork and printed by both processes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The groups go first: after setuid the process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    body();
    // _exit skips the exit handlers inherited from the parent, and with them the stdio flush.
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  const auto limit = Steady::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return false;
    if (Steady::now() >= limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "unprivileged child still running after " << timeout_ms << " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ExitCodeOf(status) == 0;
}

}  // namespace orv::test
