#include "platform/tsa_writer_hold.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/xattr.h>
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

// A rename that the file system does not offer (a FUSE file system without
// it, say), as opposed to one that failed.
bool NotOffered(int error) { return error == EINVAL || error == ENOSYS; }

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the replacement is still just as it was placed and no other
// process has it open: then held under a write lease, which makes any later
// open wait (and show, to F_GETLEASE) until the lease is given up.
bool Untouched(int fd, const struct stat& before, const struct stat& after, bool* leased) {
  if (!*leased) {
    // Refused while any other process has it open.
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return false;
    *leased = true;
  }
  struct stat now;
  // A write, a truncation or an append moves its size or its modification
  // time (a stub's is a stamp of the past); anything else done to it since
  // the trade, its change time.
  return ::fcntl(fd, F_GETLEASE) == F_WRLCK && ::fstat(fd, &now) == 0 && now.st_size == before.st_size &&
         SameTime(now.st_mtim, before.st_mtim) && SameTime(now.st_ctim, after.st_ctim);
}

}  // namespace

TsaWriterHold::GiveBack TsaWriterHold::TradeBack(int dir, const std::string& leaf, const std::string& aside,
                                                  Placed* placed) {
  // Never over what a program put under the name since.
  if (!NameHolds(dir, leaf, placed->named)) return GiveBack::kNameTaken;
  const auto let_go = [placed] {
    if (placed->leased) (void)::fcntl(placed->fd, F_SETLEASE, F_UNLCK);
    placed->leased = false;
  };
  if (placed->fd >= 0 && !Untouched(placed->fd, placed->before, placed->after, &placed->leased)) {
    // A program opened it through the name: what it wrote, or writes, stays
    // under the name.
    let_go();
    return GiveBack::kReplacementOpened;
  }
  FailpointPause("tsa-trading-back-", leaf);  // tests save a new version over the name here
  if (!Exchange(dir, aside, leaf)) {
    let_go();
    return GiveBack::kNameTaken;
  }
  FailpointPause("tsa-traded-back-", leaf);  // tests open the replacement for writing here
  if (!NameHolds(dir, aside, placed->named)) {
    // Another file took the name in the instant between the look and the
    // trade: it is given the name again, the file traded back going aside.
    (void)Exchange(dir, aside, leaf);
    let_go();
    return GiveBack::kNameTaken;
  }
  // A program that looked the name up while the replacement had it, and
  // opens it for writing only now, waits on the lease: the replacement is
  // given the name again, with what it writes.
  if (placed->fd >= 0 && ::fcntl(placed->fd, F_GETLEASE) == F_UNLCK) {
    const bool again = Exchange(dir, aside, leaf);
    if (!again) {
      // It stays under the aside name, the user's data now: no walk may
      // take it for a temporary of the service's.
      (void)::fremovexattr(placed->fd, kTsaOwnMark);
    }
    let_go();
    return again ? GiveBack::kReplacementOpened : GiveBack::kReplacementAside;
  }
  return GiveBack::kBack;
}

TsaWriterHold::Removal TsaWriterHold::RemoveName(int dir, const std::string& leaf, const std::string& replacement,
                                                 int replacement_fd) {
  aside_.clear();
  why_ = AsideWhy::kNone;
  error_ = 0;
  struct stat held;
  if (fd_ < 0 || ::fstat(fd_, &held) != 0) {
    errno = EBADF;
    return Removal::kFailed;
  }
  std::string aside;
  Placed placed;
  if (replacement.empty()) {
    for (int attempt = 0; attempt < 100 && aside.empty(); ++attempt) {
      std::string name = TsaNewTemporaryName(leaf);
      if (::renameat2(dir, leaf.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
        aside = std::move(name);
      } else if (errno != EEXIST) {
        return NotOffered(errno) ? Removal::kCannotTrade : Removal::kFailed;
      }
    }
    if (aside.empty()) {
      errno = EEXIST;
      return Removal::kFailed;
    }
  } else {
    if (::fstatat(dir, replacement.c_str(), &placed.named, AT_SYMLINK_NOFOLLOW) != 0) return Removal::kFailed;
    if (replacement_fd >= 0) {
      placed.fd = replacement_fd;
      if (::fstat(replacement_fd, &placed.before) != 0) return Removal::kFailed;
    }
    if (!Exchange(dir, replacement, leaf)) {
      // Without the trade, the replacement could only take the name
      // outright, over whatever a program saved there after the last look,
      // and with no look for a writer after it.
      return NotOffered(errno) ? Removal::kCannotTrade : Removal::kFailed;
    }
    aside = replacement;
    if (placed.fd >= 0 && ::fstat(placed.fd, &placed.after) != 0) placed.after = placed.before;
  }
  FailpointReach("tsa-remove-aside");
  FailpointPause("tsa-aside-", leaf);  // tests save a new version over the name here
  if (!NameHolds(dir, aside, held)) {
    // What went aside is not the held file: one renamed over the name after
    // the last look at it. It gets the name back (the replacement its own),
    // and the held file, which that rename took the name from, is left as
    // that left it.
    GiveBack back = GiveBack::kNameTaken;
    if (replacement.empty()) {
      if (::renameat2(dir, aside.c_str(), dir, leaf.c_str(), RENAME_NOREPLACE) == 0) back = GiveBack::kBack;
    } else {
      back = TradeBack(dir, leaf, aside, &placed);
    }
    if (back == GiveBack::kBack) return Removal::kReplaced;
    aside_ = std::move(aside);
    why_ = back == GiveBack::kReplacementOpened ? AsideWhy::kSavedReplacementOpened
           : back == GiveBack::kReplacementAside ? AsideWhy::kReplacementAside
                                                 : AsideWhy::kSavedNameTaken;
    return Removal::kLeftAside;
  }
  if (WriterWaiting()) {
    // The name back, but never over what a program put under it since, nor
    // from a replacement a program opened.
    GiveBack back = GiveBack::kNameTaken;
    if (replacement.empty()) {
      if (::renameat2(dir, aside.c_str(), dir, leaf.c_str(), RENAME_NOREPLACE) == 0) back = GiveBack::kBack;
    } else {
      back = TradeBack(dir, leaf, aside, &placed);
    }
    // The writer waits for the lease: given up now, not at the caller's
    // leisure.
    Release();
    if (back == GiveBack::kBack) return Removal::kWriterCame;
    aside_ = std::move(aside);
    why_ = back == GiveBack::kReplacementOpened ? AsideWhy::kWriterReplacementOpened
           : back == GiveBack::kReplacementAside ? AsideWhy::kReplacementAside
                                                 : AsideWhy::kWriterNameTaken;
    return Removal::kLeftAside;
  }
  if (::unlinkat(dir, aside.c_str(), 0) != 0) {
    error_ = errno;
    aside_ = std::move(aside);
    why_ = AsideWhy::kNotRemoved;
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
