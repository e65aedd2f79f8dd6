/*
 * Forks a child that locks the file, reports the outcome on one pipe and waits on another until
 * Release lets it go.
 */
#include "tests/helpers/write_lock_holder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test {

WriteLockHolder::WriteLockHolder(const std::string& file) {
  int ready[2];
  if (pipe(release_) != 0) return;
  if (pipe(ready) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    int fd = ::open(file.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Taken after the fork, since fcntl locks belong to a process and are not inherited. Zero
    // start and length cover the whole file.
    char c = fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release_[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  const bool held = child > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
  ::close(ready[0]);
  ::close(ready[1]);
  // Set before the check, so that Release also ends and reaps a child that got no lock.
  child_ = child;
  if (!held) Release();
}

void WriteLockHolder::Release() {
  if (child_ > 0) {
    (void)!::write(release_[1], "x", 1);
    int status = 0;
    waitpid(child_, &status, 0);
  }
  child_ = -1;
  for (int& end : release_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

}  // namespace orv::test
