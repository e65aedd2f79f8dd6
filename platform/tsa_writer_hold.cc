#include "platform/tsa_writer_hold.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/test_failpoint.h"
#include "platform/tsa_own_files.h"

namespace orv::platform {
namespace {

// A lease's holder is told of a writer that waits by SIGIO, whose default
// ends the process. The service only asks whether one waits: the signal is
// ignored, unless the program handles it itself.
void IgnoreLeaseSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current = {};
    if (::sigaction(SIGIO, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      (void)::sigaction(SIGIO, &ignore, nullptr);
    }
  });
}

}  // namespace

TsaWriterHold::Result TsaWriterHold::Take(int dir, const std::string& leaf, const struct stat& named,
                                          struct stat* st) {
  Release();
  *st = named;
  if (!S_ISREG(named.st_mode)) return Result::kHeld;
  IgnoreLeaseSignal();
  const int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Result::kFailed;
  if (::fstat(fd, st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return Result::kFailed;
  }
  if (!S_ISREG(st->st_mode)) {
    ::close(fd);
    return Result::kHeld;
  }
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EAGAIN ? Result::kWriting : Result::kCannotTell;
  }
  fd_ = fd;
  return Result::kHeld;
}

bool TsaWriterHold::WriterWaiting() const {
  // A lease being broken reads as what it must become (F_UNLCK for a
  // writer), no longer as the read lease taken.
  return fd_ >= 0 && ::fcntl(fd_, F_GETLEASE) != F_RDLCK;
}

namespace {

// Whether the entry `name` of `dir` is the file `st` (links not followed).
bool NameHolds(int dir, const std::string& name, const struct stat& st) {
  struct stat there;
  return ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_ino == st.st_ino &&
         there.st_dev == st.st_dev;
}

bool Exchange(int dir, const std::string& a, const std::string& b) {
  return ::renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace

TsaWriterHold::Removal TsaWriterHold::RemoveName(int dir, const std::string& leaf,
                                                 const std::string& replacement) {
  aside_.clear();
  struct stat held;
  if (fd_ < 0 || ::fstat(fd_, &held) != 0) {
    errno = EBADF;
    return Removal::kFailed;
  }
  std::string aside;
  struct stat placed = {};
  if (replacement.empty()) {
    for (int attempt = 0; attempt < 100 && aside.empty(); ++attempt) {
      std::string name = TsaNewTemporaryName(leaf);
      if (::renameat2(dir, leaf.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
        aside = std::move(name);
      } else if (errno != EEXIST) {
        return Removal::kFailed;
      }
    }
    if (aside.empty()) {
      errno = EEXIST;
      return Removal::kFailed;
    }
  } else {
    if (::fstatat(dir, replacement.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0) return Removal::kFailed;
    if (!Exchange(dir, replacement, leaf)) {
      if (errno != EINVAL) return Removal::kFailed;
      // A file system that cannot trade two names: the replacement takes the
      // name outright, and a writer that reached the lease after the last
      // look opens the replaced file.
      if (::renameat2(dir, replacement.c_str(), dir, leaf.c_str(), 0) != 0) return Removal::kFailed;
      return Removal::kRemoved;
    }
    aside = replacement;
  }
  FailpointReach("tsa-remove-aside");
  FailpointPause("tsa-aside-", leaf);  // tests save a new version over the name here
  if (!NameHolds(dir, aside, held)) {
    // What went aside is not the held file: one renamed over the name after
    // the last look at it. It gets the name back (the replacement its own),
    // and the held file, which that rename took the name from, is left as
    // that left it.
    const bool back = replacement.empty()
                          ? ::renameat2(dir, aside.c_str(), dir, leaf.c_str(), RENAME_NOREPLACE) == 0
                          : NameHolds(dir, leaf, placed) && Exchange(dir, aside, leaf) &&
                                NameHolds(dir, aside, placed);
    if (back) return Removal::kReplaced;
    aside_ = std::move(aside);
    errno = EEXIST;
    return Removal::kLeftAside;
  }
  if (WriterWaiting()) {
    // The name back, but never over what a program put under it since: a
    // replacement is traded back only while the name still holds it.
    bool back = false;
    if (replacement.empty()) {
      back = ::renameat2(dir, aside.c_str(), dir, leaf.c_str(), RENAME_NOREPLACE) == 0;
    } else if (NameHolds(dir, leaf, placed) && Exchange(dir, aside, leaf)) {
      back = NameHolds(dir, aside, placed);
      // Another file took the name in the instant between the look and the
      // trade: it is given the name again, the held file going aside.
      if (!back) (void)Exchange(dir, aside, leaf);
    }
    // The writer waits for the lease: given up now, not at the caller's
    // leisure.
    Release();
    if (back) return Removal::kWriterCame;
    aside_ = std::move(aside);
    errno = EEXIST;
    return Removal::kLeftAside;
  }
  if (::unlinkat(dir, aside.c_str(), 0) != 0) {
    aside_ = std::move(aside);
    return Removal::kLeftAside;
  }
  return Removal::kRemoved;
}

void TsaWriterHold::Release() {
  if (fd_ < 0) return;
  (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace orv::platform
