// A write lock that another process holds on a file, for tests of what a
// reader meets while it is held.
#pragma once

#include <sys/types.h>

#include <string>

namespace orv::test {

// A child process holding a write lock (fcntl, the whole file) on `file`
// from construction until Release or the object's end.
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::string& file);
  ~WriteLockHolder() { Release(); }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

  // Whether the child holds the lock (false once released).
  bool held() const { return child_ > 0; }
  // Has the child give the lock up and end, and waits for it.
  void Release();

 private:
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
};

}  // namespace orv::test
