// A child program of the tests, started without waiting and ended by the
// test: killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orv::test {

class ChildProcess {
 public:
  // Starts TestProgram(name) with the arguments; running() tells whether it did.
  ChildProcess(const std::string& name, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }
  // SIGKILL and reap.
  void Kill();
  // Waits at most `milliseconds` for the exit; the exit status, or -1.
  int Wait(int milliseconds);

 private:
  pid_t pid_ = -1;
};

}  // namespace orv::test
