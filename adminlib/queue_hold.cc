#include "adminlib/queue_hold.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "adminlib/job_queue.h"
#include "platform/host_path.h"
#include "platform/test_failpoint.h"

namespace orv {
namespace {

constexpr const char kMarkPrefix[] = "administration program ";

// The hold file's gate for one change or one look (see hold_lock.h): a
// holder's hold and mark change together, and whoever reads them sees
// both before or both after, never "process unknown" for a holder whose
// mark is being written or cleared. Where the gate cannot be taken the
// hold goes on without it.
class HoldGate {
 public:
  HoldGate(platform::HoldLockFile* file, platform::HoldKind kind) : file_(file), taken_(file->WaitGate(kind)) {}
  ~HoldGate() {
    if (taken_) file_->ReleaseGate();
  }
  HoldGate(const HoldGate&) = delete;
  HoldGate& operator=(const HoldGate&) = delete;

 private:
  platform::HoldLockFile* file_;
  bool taken_;
};

}  // namespace

std::string QueueHoldPath(const std::string& installation) {
  std::string text = installation;
  if (text.empty()) return {};
  if (text.back() != '\\' && text.back() != '/') text += '\\';
  text += kQueueHoldFile;
  std::string host;
  if (!platform::ToHostPath(text, &host)) return {};
  return host;
}

std::string QueueHolderProcess(const std::string& mark) {
  // Read from a file anyone may have written: only a number that names a
  // running process is taken, and only one of this user's: the hold file is
  // the user's own, so no other user's process holds it (a pid reused by
  // one is no holder).
  constexpr size_t kPrefix = sizeof(kMarkPrefix) - 1;
  if (mark.compare(0, kPrefix, kMarkPrefix) == 0) {
    const std::string digits = mark.substr(kPrefix, mark.find('\n', kPrefix) - kPrefix);
    char* end = nullptr;
    errno = 0;
    const long pid = digits.empty() || digits.size() > 9 ? 0 : std::strtol(digits.c_str(), &end, 10);
    if (pid > 0 && errno == 0 && end != nullptr && *end == '\0' &&
        ::kill(static_cast<pid_t>(pid), 0) == 0) {
      return "process " + std::to_string(pid);
    }
  }
  return "process unknown";
}

bool CQueueHold::OpenFile(const std::string& installation, bool create) {
  Release();
  const std::string path = QueueHoldPath(installation);
  return !path.empty() && file_.Open(path, create);
}

std::string CQueueHold::ExclusiveHolder() const {
  return "an administration program (" + QueueHolderProcess(file_.ReadMark()) + ")";
}

Status CQueueHold::TakeForAdministration(const std::string& installation,
                                         bool* left_by_dead_holder, bool create) {
  *left_by_dead_holder = false;
  refused_by_.clear();
  if (!OpenFile(installation, create)) {
    const int error = errno;
    // A hold file that is there but that this user cannot lock (another
    // user's of the installation's group, a link in its place) may be held
    // by a job that this program cannot see, and a job that can lock it
    // would not see this program's hold: the installation is not taken.
    struct stat st;
    const std::string path = QueueHoldPath(installation);
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0) {
      Status status = STATUS_NewErrno(static_cast<uint32_t>(error));
      STATUS_Chain(&status, STATUS_New(kJobqExclusive, nullptr, "%s", installation.c_str()));
      return status;
    }
    return Status();
  }
  HoldGate gate(&file_, platform::HoldKind::kExclusive);
  switch (file_.TryTake(platform::HoldKind::kExclusive)) {
    case platform::HoldKind::kNone:
      break;
    case platform::HoldKind::kShared:
      file_.Close();
      refused_by_ = "a job that runs now";
      return STATUS_New(kApJobRunning, nullptr, "");
    case platform::HoldKind::kExclusive: {
      const std::string process = QueueHolderProcess(file_.ReadMark());
      file_.Close();
      refused_by_ = "another administration program (" + process + ")";
      return STATUS_New(kApAlreadyAdministered, nullptr, "%s", process.c_str());
    }
    case platform::HoldKind::kFailed:
      file_.Close();
      return Status();
  }
  held_ = true;
  *left_by_dead_holder = !file_.ReadMark().empty();
  // Taken, not yet marked: a test holds the program here.
  platform::FailpointPause("queue-hold-mark");
  marked_ = file_.WriteMark(kMarkPrefix + std::to_string(::getpid()) + "\n");
  return Status();
}

bool CQueueHold::TakeForJob(const std::string& installation,
                            const std::function<bool()>& queue_bit_clear, std::string* holder) {
  holder->clear();
  platform::HoldKind kind = platform::HoldKind::kShared;
  // kShared back: the holder that refused it went meanwhile; tried again.
  while (kind == platform::HoldKind::kShared) {
    if (!OpenFile(installation, true)) {
      kind = platform::HoldKind::kFailed;
      break;
    }
    HoldGate gate(&file_, platform::HoldKind::kShared);
    kind = file_.TryTake(platform::HoldKind::kShared);
    if (kind == platform::HoldKind::kNone) {
      // Nobody holds it exclusively: whatever the file or the queue's bit
      // says (an earlier holder's mark, nothing), no program holds the
      // queue.
      held_ = true;
      return true;
    }
    if (kind == platform::HoldKind::kExclusive) *holder = ExclusiveHolder();
    file_.Close();
  }
  if (kind == platform::HoldKind::kExclusive) return false;
  // Without a hold file that can be locked, the bit is all there is.
  if (!queue_bit_clear()) return true;
  *holder = "the queue's state word (its hold file " + QueueHoldPath(installation) +
            " cannot be locked)";
  return false;
}

void CQueueHold::Release() {
  if (held_ && marked_) {
    HoldGate gate(&file_, platform::HoldKind::kExclusive);
    (void)file_.ClearMark();
    // Unmarked, still held: a test holds the program here.
    platform::FailpointPause("queue-hold-unmarked");
    file_.Release();
  }
  marked_ = false;
  held_ = false;
  file_.Release();
  file_.Close();
}

}  // namespace orv
