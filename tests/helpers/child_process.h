// Child processes for tests: one launcher for helper programs and for forked
// bodies, every wait bounded so that a fault fails the test instead of
// hanging it until the test runner's time-out.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace orv::test {

// How a child is started.
struct ChildOptions {
  bool pipe_stdin = false;          // the child's stdin is a pipe (CloseInput ends it)
  bool pipe_stdout = false;         // the child's stdout is a pipe (ReadLine)
  std::string stdout_file;          // else, when set, stdout goes to this file
  std::string stderr_file;          // stderr goes to this file when set
  bool default_signals = false;     // no blocked signals, SIGINT and SIGTERM at default
  std::vector<std::string> env;     // NAME=VALUE entries replacing those of this process
};

// A running child. The destructor kills a child that is still running.
class ChildProcess {
 public:
  // argv[0] is the program's path.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of the child's output without its newline; "" at the end or
  // after `timeout_ms`.
  std::string ReadLine(int timeout_ms = 5000);
  // Writes to the child's stdin (pipe_stdin); false when not all was written.
  bool WriteInput(const std::string& text);
  // Closes the child's stdin.
  void CloseInput();
  // Sends a signal to a running child.
  void Signal(int signal);
  // True while the child has not exited (reaps it when it has).
  bool Running();
  // The exit code (128 + signal number for a killed child), waiting at most
  // `timeout_ms`; a child still running then is killed and -1 returned.
  int Wait(int timeout_ms = 60000);
  // Kills the child and reaps it; its exit code as Wait gives it.
  int Kill();
  // The raw wait status of the last reaped child.
  int raw_status() const { return raw_status_; }

 private:
  bool Reap(bool block);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int exit_code_ = -1;
  int raw_status_ = 0;
  std::string buffer_;
};

// Runs a helper program built beside the tests and returns its exit code
// (-1 when it could not start or ran past `timeout_ms`).
int RunTestProgram(const std::string& name, const std::vector<std::string>& args,
                   const ChildOptions& options = {}, int timeout_ms = 60000);

// The exit code of a waited child: its code, 128 + signal when killed.
int ExitCodeOf(int wait_status);

// Runs `body` in a forked child that first gives up the super-user's rights
// (when this process has them) for the unprivileged user, so that file
// permissions bind it; `hand_over` paths (recursively) are given to that user
// first. The child's failed expectations print as usual and make the result
// false; so do a failure to drop the rights and a child that runs past
// `timeout_ms`.
bool RunUnprivileged(const std::function<void()>& body,
                     const std::vector<std::string>& hand_over = {}, int timeout_ms = 30000);

}  // namespace orv::test
